/*
 * Sets the one feature flag from a CPUID probe that tests can replace; off x86 the hardware probe
 * returns all zeros.
 */
#include "app/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool cpuHasSse2 = false;

CpuIdRegisters hardwareCpuId(uint32_t leaf)
{
    CpuIdRegisters r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
#else
    (void)leaf;
#endif
    return r;
}

void detectCpuFeatures(CpuIdProbe probe)
{
    // Cleared first, so a null probe or a processor without leaf 1 leaves SSE2 off.
    cpuHasSse2 = false;
    if (!probe) return;
    const CpuIdRegisters leaf0 = probe(0);
    if (leaf0.eax >= 1) {
        const CpuIdRegisters leaf1 = probe(1);
        cpuHasSse2 = (leaf1.edx >> 26) & 1u;
    }
}
