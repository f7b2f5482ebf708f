#pragma once

#include <cstdint>

struct CpuIdRegisters
{
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Executes CPUID for a leaf. Replaceable so that the refusal path can be exercised on any machine.
using CpuIdProbe = CpuIdRegisters (*)(uint32_t leaf);

// The processor's own answer.
CpuIdRegisters hardwareCpuId(uint32_t leaf);

// Set by detectCpuFeatures; the only processor feature the program consults.
extern bool cpuHasSse2;

// Leaf 0; when it reports at least one standard leaf, leaf 1 and SSE2 from EDX bit 26.
void detectCpuFeatures(CpuIdProbe probe = hardwareCpuId);
