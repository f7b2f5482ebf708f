// AVX2 forms of the blend and stencil row kernels: eight pixels per iteration.

#include "imaging/BlendRow.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include "imaging/blocks/VectorTarget.h"
// Everything up to the END marker, including the included term and kernel templates, is compiled
// for AVX2, so that code may only run after the processor check in avx2BlendRow.
MORVANTA_VECTOR_TARGET_BEGIN("avx2")

#include "imaging/BlendTerms.h"

#include <immintrin.h>

#include <cstdint>

namespace {

// The lane type the shared templates are built on: eight 32-bit lanes, one 0xAARRGGBB pixel per
// lane.
struct VectorLane
{
    typedef std::uint32_t U __attribute__((vector_size(32)));
    typedef std::int32_t I __attribute__((vector_size(32)));
    typedef float F __attribute__((vector_size(32)));
    static constexpr int kWidth = 8;
    static I toI(U v) { return (I)v; }
    static U toU(I v) { return (U)v; }
    // The reciprocal table at indices 0..255 (also in lanes whose result is discarded).
    static I lut(I idx) { return (I)alphaReciprocalByDivision<VectorLane>((U)idx); }
    // Multiplies each 16-bit half of a lane separately and keeps the high 16 bits of each product.
    static U mulhi16(U a, U b) { return (U)_mm256_mulhi_epu16((__m256i)a, (__m256i)b); }
    // Unaligned load of eight pixels.
    static U load(const std::uint32_t* p)
    {
        return (U)_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(std::uint32_t* p, U v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), (__m256i)v);
    }
};

} // namespace

#include "imaging/BlendVectorKernels.h"

BlendRowKernel avx2BlendRow(int kernelId, bool masked)
{
    // A null result lets blendRow fall back to the scalar kernel on processors without AVX2.
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return vectorKernel(kernelId, masked);
}

MORVANTA_VECTOR_TARGET_END

#else

BlendRowKernel avx2BlendRow(int, bool)
{
    // Builds that are not x86-64 GCC-compatible never offer an AVX2 kernel.
    return nullptr;
}

#endif
