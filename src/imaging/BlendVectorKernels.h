#pragma once

// The vector row kernels, written once for any vector lane type. A translation unit includes this
// after enabling its instruction set and defining, in the anonymous namespace, the struct VectorLane:
//   U, I        GCC vectors of uint32_t and int32_t (one pixel per element), kWidth elements;
//   toI, toU    reinterpreting casts; lut(I) the reciprocal table gathered at indices 0..255;
//   mulhi16(U, U) the high halves of the unsigned 16-bit products; load(p), store(p, U) unaligned.
// The arithmetic is that of BlendTerms.h, so the results are the scalar kernels' bits.

#include "imaging/BlendRow.h"
#include "imaging/BlendTerms.h"

namespace {

// The mixing step two channels per 32-bit lane: red and blue (and alpha and green) sit in the two
// 16-bit halves, where every product and sum stays below 65536, so one multiplication serves both.
// (e x sum) >> 16 becomes the high half of the 16-bit product e_lo x sum, plus sum itself when e is
// 65537 (outA = 1): e < 2^17 and sum < 2^16 make the two forms equal.
template <> struct LaneMix<VectorLane>
{
    using U = VectorLane::U;
    using I = VectorLane::I;

    template <class Mode> MORVANTA_BLEND_INLINE static U mix(U dst, U src, const Shares<U>& s)
    {
        const U dRB = dst & 0x00FF00FFu, dAG = (dst >> 8) & 0x00FF00FFu;
        const U sRB = src & 0x00FF00FFu, sAG = (src >> 8) & 0x00FF00FFu;
        U sumRB, sumAG;
        if constexpr (Mode::sourceTerm) {
            const U w = s.h + s.k;
            sumRB = w * sRB + s.keep * dRB;
            sumAG = w * sAG + s.keep * dAG;
        } else {
            const I dr = (I)(dRB >> 16), dg = (I)(dAG & 255u), db = (I)(dRB & 255u);
            const I sr = (I)(sRB >> 16), sg = (I)(sAG & 255u), sb = (I)(sRB & 255u);
            I br, bg, bb;
            Mode::template terms<VectorLane>(dr, dg, db, sr, sg, sb, br, bg, bb);
            // The alpha half gets a bounded by-product (no term), discarded below.
            sumRB = s.h * sRB + s.k * (((U)br << 16) | (U)bb) + s.keep * dRB;
            sumAG = s.h * sAG + s.k * (U)bg + s.keep * dAG;
        }
        const U eLo = s.e & 0xFFFFu;
        const U eLo2 = eLo | (eLo << 16);
        const U eHi = (U)(s.e > 0xFFFFu);
        const U rb = VectorLane::mulhi16(sumRB, eLo2) + (sumRB & eHi);
        const U ag = VectorLane::mulhi16(sumAG, eLo2) + (sumAG & eHi);
        return (s.outA << 24) | (rb & 0x00FF00FFu) | ((ag & 255u) << 8);
    }
};

template <class Op, bool Masked>
void vectorRow(uint32_t* out, const uint32_t* bottom, const uint32_t* top, const uint32_t* mask, int count,
               int o)
{
    using U = VectorLane::U;
    constexpr int n = VectorLane::kWidth;
    const U vo = U{} + uint32_t(o);
    int i = 0;
    for (; i + n <= count; i += n) {
        const U dst = VectorLane::load(bottom + i), src = VectorLane::load(top + i);
        const U c = Masked ? maskedCoverage(vo, src, VectorLane::load(mask + i)) : coverage(vo, src);
        const U res = Op::template apply<VectorLane>(dst, src, c);
        VectorLane::store(out + i, c == 0 ? dst : res);
    }
    const uint32_t uo = uint32_t(o);
    for (; i < count; ++i) {
        const uint32_t dst = bottom[i], src = top[i];
        const uint32_t c = Masked ? maskedCoverage(uo, src, mask[i]) : coverage(uo, src);
        out[i] = c ? Op::template apply<ScalarLane>(dst, src, c) : dst;
    }
}

BlendRowKernel vectorKernel(int kernelId, bool masked)
{
    if (kernelId < 0 || kernelId >= BlendKernel_Count) kernelId = BlendIndex_Normal;
    return withKernelOp(kernelId, [&]<class Op>() -> BlendRowKernel {
        return masked ? &vectorRow<Op, true> : &vectorRow<Op, false>;
    });
}

} // namespace
