// AVX2 forms of the blend and stencil row kernels: eight pixels per iteration in 32-bit lanes, the
// same arithmetic as the scalar kernels (BlendTerms.h), chosen at run time when the processor has AVX2.

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC target("avx2")

#include "imaging/BlendRow.h"
#include "imaging/BlendTerms.h"

#include <immintrin.h>

namespace {

typedef uint32_t V8u __attribute__((vector_size(32)));
typedef int32_t V8i __attribute__((vector_size(32)));

struct Avx2Lane
{
    using U = V8u;
    using I = V8i;
    static I toI(U v) { return (I)v; }
    static U toU(I v) { return (U)v; }
    // Every index is 0..255, also in lanes whose result is discarded.
    static I lut(I idx)
    {
        return (I)_mm256_i32gather_epi32(reinterpret_cast<const int*>(reciprocalTable.data()), (__m256i)idx, 4);
    }
};

inline V8u load8(const uint32_t* p)
{
    return (V8u)_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store8(uint32_t* p, V8u v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), (__m256i)v);
}

template <class Op, bool Masked>
void avx2Row(uint32_t* out, const uint32_t* bottom, const uint32_t* top, const uint32_t* mask, int count, int o)
{
    const V8u vo = V8u{} + uint32_t(o);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const V8u dst = load8(bottom + i), src = load8(top + i);
        const V8u c = Masked ? maskedCoverage(vo, src, load8(mask + i)) : coverage(vo, src);
        const V8u res = Op::template apply<Avx2Lane>(dst, src, c);
        store8(out + i, c == 0 ? dst : res);
    }
    const uint32_t uo = uint32_t(o);
    for (; i < count; ++i) {
        const uint32_t dst = bottom[i], src = top[i];
        const uint32_t c = Masked ? maskedCoverage(uo, src, mask[i]) : coverage(uo, src);
        out[i] = c ? Op::template apply<ScalarLane>(dst, src, c) : dst;
    }
}

} // namespace

BlendRowKernel simdBlendRow(int kernelId, bool masked)
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    if (kernelId < 0 || kernelId >= BlendKernel_Count) kernelId = BlendIndex_Normal;
    return withKernelOp(kernelId, [&]<class Op>() -> BlendRowKernel {
        return masked ? &avx2Row<Op, true> : &avx2Row<Op, false>;
    });
}

#else

#include "imaging/BlendRow.h"

BlendRowKernel simdBlendRow(int, bool)
{
    return nullptr;
}

#endif
