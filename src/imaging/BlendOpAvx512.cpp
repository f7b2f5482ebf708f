// AVX-512 forms of the blend and stencil row kernels: sixteen pixels per iteration.

#include "imaging/BlendRow.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw")

#include "imaging/BlendTerms.h"

#include <immintrin.h>

#include <cstdint>

namespace {

struct VectorLane
{
    typedef std::uint32_t U __attribute__((vector_size(64)));
    typedef std::int32_t I __attribute__((vector_size(64)));
    typedef float F __attribute__((vector_size(64)));
    static constexpr int kWidth = 16;
    static I toI(U v) { return (I)v; }
    static U toU(I v) { return (U)v; }
    // The reciprocal table at indices 0..255 (also in lanes whose result is discarded).
    static I lut(I idx) { return (I)alphaReciprocalByDivision<VectorLane>((U)idx); }
    static U mulhi16(U a, U b) { return (U)_mm512_mulhi_epu16((__m512i)a, (__m512i)b); }
    static U load(const std::uint32_t* p) { return (U)_mm512_loadu_si512(p); }
    static void store(std::uint32_t* p, U v) { _mm512_storeu_si512(p, (__m512i)v); }
};

} // namespace

#include "imaging/BlendVectorKernels.h"

BlendRowKernel avx512BlendRow(int kernelId, bool masked)
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return vectorKernel(kernelId, masked);
}

MORVANTA_VECTOR_TARGET_END

#else

BlendRowKernel avx512BlendRow(int, bool)
{
    return nullptr;
}

#endif
