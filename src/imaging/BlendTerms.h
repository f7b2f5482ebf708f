#pragma once

// The per-pixel arithmetic of the blend and stencil operators, written once for any lane type: a
// lane type L supplies the unsigned and signed element types U and I (one pixel per element; plain
// 32-bit integers for the scalar kernels, 8-lane GCC vectors for the AVX2 kernels), reinterpreting
// casts between them and a table lookup. Every operation used behaves identically on scalars and on
// vector lanes, so both kernel families give the same bits by construction.
//
// Everything here has internal linkage on purpose: the scalar and the AVX2 translation units each
// compile their own copy for their own instruction set, and shared (inline) definitions could let
// the linker hand AVX2 code to a scalar caller.

#include "imaging/BlendRow.h"

#include <cstdint>
#include <type_traits>

// The kernels' per-pixel functions must fold into their loops: a call per vector of pixels costs
// more than the arithmetic.
#define MORVANTA_BLEND_INLINE inline __attribute__((always_inline))

namespace {

using std::uint32_t;

struct ScalarLane
{
    using U = uint32_t;
    using I = int32_t;
    static I toI(U v) { return I(v); }
    static U toU(I v) { return U(v); }
    // idx is always 0..255.
    static I lut(I idx) { return I(reciprocalTable[idx]); }
};

#ifdef __FAST_MATH__
#error "The blend kernels rely on correctly rounded single-precision division"
#endif

// reciprocalTable[a] (a = 0..255) for vector lanes, cheaper than a gather: 65536 / a + 1 from a
// single-precision division. For 1 <= a <= 255 the rounded quotient lies within 2^-8 / a of 65536 / a,
// and a quotient that is not an integer lies at least 1 / a below the next one, so truncating the
// rounded quotient gives the integer quotient exactly. L supplies the float vector type F.
template <class L> MORVANTA_BLEND_INLINE typename L::U alphaReciprocalByDivision(typename L::U a)
{
    using U = typename L::U;
    using I = typename L::I;
    using F = typename L::F;
    const U safe = a == 0 ? 1u : a;
    const F q = 65536.0f / __builtin_convertvector((I)safe, F);
    const U e = (U) __builtin_convertvector(q, I) + 1u;
    return a == 0 ? 0u : e;
}

// ---- Blend terms of the separable modes: B(D, S) per channel, both 0..255 ----

template <class I> MORVANTA_BLEND_INLINE I clampByte(I v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
template <class I> MORVANTA_BLEND_INLINE I atMost255(I v)
{
    return v > 255 ? 255 : v;
}
template <class I> MORVANTA_BLEND_INLINE I atLeast0(I v)
{
    return v < 0 ? 0 : v;
}
template <class I> MORVANTA_BLEND_INLINE I maxOf(I a, I b)
{
    return a > b ? a : b;
}
template <class I> MORVANTA_BLEND_INLINE I minOf(I a, I b)
{
    return a < b ? a : b;
}
template <class I> MORVANTA_BLEND_INLINE I screenHalf(I d, I s)
{
    return 255 - (((255 - s) * (255 - d) + 127) >> 7);
}
template <class I> MORVANTA_BLEND_INLINE I multiplyHalf(I d, I s)
{
    return (s * d + 127) >> 7;
}

struct TermNormal
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s) { return s; }
};
struct TermMultiply
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s) { return (s * d + 255) >> 8; }
};
struct TermScreen
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return 255 - (((255 - s) * (255 - d) + 255) >> 8);
    }
};
struct TermOverlay
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return d >= 128 ? screenHalf(d, s) : multiplyHalf(d, s);
    }
};
struct TermSoftLight
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return clampByte((d * (d + 2 * s) - ((d * s * d) >> 7)) >> 8);
    }
};
struct TermHardLight
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return s >= 128 ? screenHalf(d, s) : multiplyHalf(d, s);
    }
};
struct TermColourBurn
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return s == 0 ? 0 : clampByte(255 - (((255 - d) * L::lut(s)) >> 8));
    }
};
struct TermColourDodge
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return s == 255 ? 255 : atMost255((d * L::lut(255 - s)) >> 8);
    }
};
struct TermLinearBurn
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return atLeast0(s + d - 255);
    }
};
struct TermAdd
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s) { return atMost255(s + d); }
};
struct TermSubtract
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s) { return atLeast0(d - s); }
};
struct TermDifference
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return d > s ? d - s : s - d;
    }
};
struct TermLighten
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s) { return maxOf(s, d); }
};
struct TermDarken
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s) { return minOf(s, d); }
};
struct TermLinearLight
{
    // The upper half is offset by 256, the lower by 255.
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return s >= 128 ? atMost255(d + 2 * s - 256) : atLeast0(d + 2 * s - 255);
    }
};
struct TermPinLight
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return s >= 128 ? maxOf(d, 2 * s - 256) : minOf(d, 2 * s);
    }
};
struct TermVividLight
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        // One lookup serves both halves: the upper divides by 511 - 2S, the lower by 2S.
        const I r = L::lut(s >= 128 ? 511 - 2 * s : 2 * s);
        const I upper = atMost255((d * r) >> 8);
        const I lower = s == 0 ? 0 : clampByte(255 - (((255 - d) * r) >> 8));
        return s >= 128 ? upper : lower;
    }
};
struct TermExclusion
{
    template <class L, class I> MORVANTA_BLEND_INLINE static I term(I d, I s)
    {
        return clampByte(s + d - ((s * d + 127) >> 7));
    }
};

// ---- Luma re-lighting (Colour and Luminance) ----

// The colour (cr, cg, cb) with luma sum lc re-lit to the luma sum t (sums are 77 R + 150 G + 29 B).
template <class L>
MORVANTA_BLEND_INLINE void relight(typename L::I cr, typename L::I cg, typename L::I cb, typename L::I lc,
                                   typename L::I t, typename L::I& br, typename L::I& bg, typename L::I& bb)
{
    using I = typename L::I;
    using U = typename L::U;
    const I hi = lc >> 8;
    const U toBlack = L::toU(L::lut(hi));
    const U toWhite = L::toU(L::lut(255 - hi));
    const auto darkerMask = t < lc;
    // The products reach 65537 x 65025, beyond the signed range: they are taken unsigned.
    auto one = [&](I c) -> I {
        const I darker = atMost255(L::toI((toBlack * L::toU((c * t) >> 8)) >> 16));
        const I lighter = atLeast0(255 - L::toI((toWhite * L::toU(((255 - c) * (65280 - t)) >> 8)) >> 16));
        return darkerMask ? darker : lighter;
    };
    br = one(cr);
    bg = one(cg);
    bb = one(cb);
}

template <class I> MORVANTA_BLEND_INLINE I lumaSum(I r, I g, I b)
{
    return 77 * r + 150 * g + 29 * b;
}

// ---- The shared compositing step ----

// A pixel's shares of the result: h of the source where the destination is transparent, k of the
// overlap (the blend term), keep = d - k of the destination; outA the result's alpha, e its reciprocal.
template <class U> struct Shares
{
    U h, k, keep, outA, e;
};

// Mixes the colour channels from the shares: channel = (e (h S + k B + keep D)) >> 16. This is the
// literal form; a lane type may specialise it with an equivalent one that gives the same bits.
template <class L> struct LaneMix
{
    template <class Mode>
    MORVANTA_BLEND_INLINE static typename L::U mix(typename L::U dst, typename L::U src,
                                                   const Shares<typename L::U>& s)
    {
        using U = typename L::U;
        using I = typename L::I;
        const I dr = L::toI((dst >> 16) & 255u), dg = L::toI((dst >> 8) & 255u), db = L::toI(dst & 255u);
        const I sr = L::toI((src >> 16) & 255u), sg = L::toI((src >> 8) & 255u), sb = L::toI(src & 255u);
        I br, bg, bb;
        Mode::template terms<L>(dr, dg, db, sr, sg, sb, br, bg, bb);
        auto channel = [&](I dv, I sv, I bv) -> U {
            return ((s.e * (s.h * L::toU(sv) + s.k * L::toU(bv) + s.keep * L::toU(dv))) >> 16) & 255u;
        };
        return (s.outA << 24) | (channel(dr, sr, br) << 16) | (channel(dg, sg, bg) << 8) |
               channel(db, sb, bb);
    }
};

// dst and src are 0xAARRGGBB, c the coverage 0..255; lanes whose c is 0 are the caller's to replace
// by dst. Mode supplies the blend terms.
template <class L, class Mode>
MORVANTA_BLEND_INLINE typename L::U compositeOver(typename L::U dst, typename L::U src, typename L::U c)
{
    using U = typename L::U;
    Shares<U> s;
    const U d = dst >> 24;
    s.h = ((65790u - 258u * d) * c) >> 16;
    s.k = (258u * d * c) >> 16;
    s.outA = d + s.h;
    s.e = L::toU(L::lut(L::toI(s.outA)));
    s.keep = d - s.k;
    return LaneMix<L>::template mix<Mode>(dst, src, s);
}

// A colour mode from a per-channel term.
template <class Term> struct SeparableMode
{
    // Normal's term is the source itself, which lets a mixer fold h S + k B into (h + k) S.
    static constexpr bool sourceTerm = std::is_same_v<Term, TermNormal>;
    template <class L, class I>
    MORVANTA_BLEND_INLINE static void terms(I dr, I dg, I db, I sr, I sg, I sb, I& br, I& bg, I& bb)
    {
        br = Term::template term<L>(dr, sr);
        bg = Term::template term<L>(dg, sg);
        bb = Term::template term<L>(db, sb);
    }
    template <class L>
    MORVANTA_BLEND_INLINE static typename L::U apply(typename L::U dst, typename L::U src, typename L::U c)
    {
        return compositeOver<L, SeparableMode>(dst, src, c);
    }
};

// Colour: the source colour re-lit to the destination's luma.
struct ModeColour
{
    static constexpr bool sourceTerm = false;
    template <class L, class I>
    MORVANTA_BLEND_INLINE static void terms(I dr, I dg, I db, I sr, I sg, I sb, I& br, I& bg, I& bb)
    {
        relight<L>(sr, sg, sb, lumaSum(sr, sg, sb), lumaSum(dr, dg, db), br, bg, bb);
    }
    template <class L>
    MORVANTA_BLEND_INLINE static typename L::U apply(typename L::U dst, typename L::U src, typename L::U c)
    {
        return compositeOver<L, ModeColour>(dst, src, c);
    }
};

// Luminance: the destination colour re-lit to the source's luma.
struct ModeLuminance
{
    static constexpr bool sourceTerm = false;
    template <class L, class I>
    MORVANTA_BLEND_INLINE static void terms(I dr, I dg, I db, I sr, I sg, I sb, I& br, I& bg, I& bb)
    {
        relight<L>(dr, dg, db, lumaSum(dr, dg, db), lumaSum(sr, sg, sb), br, bg, bb);
    }
    template <class L>
    MORVANTA_BLEND_INLINE static typename L::U apply(typename L::U dst, typename L::U src, typename L::U c)
    {
        return compositeOver<L, ModeLuminance>(dst, src, c);
    }
};

// ---- Stencils: the bottom pixel with only its alpha replaced ----

template <class L> MORVANTA_BLEND_INLINE typename L::U withAlpha(typename L::U dst, typename L::U alpha)
{
    return (alpha << 24) | (dst & 0xFFFFFFu);
}
template <class U> MORVANTA_BLEND_INLINE U topLuma(U src)
{
    return (77u * ((src >> 16) & 255u) + 150u * ((src >> 8) & 255u) + 29u * (src & 255u)) >> 8;
}

struct StencilInvAlpha
{
    template <class L>
    MORVANTA_BLEND_INLINE static typename L::U apply(typename L::U dst, typename L::U src, typename L::U c)
    {
        return withAlpha<L>(dst, ((255u - c) * (dst >> 24) + 255u) >> 8);
    }
};
struct StencilBlue
{
    template <class L>
    MORVANTA_BLEND_INLINE static typename L::U apply(typename L::U dst, typename L::U src, typename L::U c)
    {
        return withAlpha<L>(dst, ((src & 255u) * (dst >> 24) + 255u) >> 8);
    }
};
struct StencilStepLuma
{
    template <class L>
    MORVANTA_BLEND_INLINE static typename L::U apply(typename L::U dst, typename L::U src, typename L::U c)
    {
        const typename L::U da = dst >> 24, ls = topLuma(src);
        return withAlpha<L>(dst, da < ls ? da : ls);
    }
};
struct StencilInvStepLuma
{
    template <class L>
    MORVANTA_BLEND_INLINE static typename L::U apply(typename L::U dst, typename L::U src, typename L::U c)
    {
        const typename L::U da = dst >> 24, ls = topLuma(src);
        return withAlpha<L>(dst, da - (da < ls ? da : ls));
    }
};

// ---- Coverage ----

template <class U> MORVANTA_BLEND_INLINE U coverage(U o, U src)
{
    return (o * (src >> 24)) >> 8;
}
template <class U> MORVANTA_BLEND_INLINE U maskedCoverage(U o, U src, U m)
{
    return (((o * (src >> 24)) >> 8) * 258u * (m & 255u)) >> 16;
}

// Calls f.template operator()<Op>() with the operator type of a kernel id; ids out of range give Normal.
template <class F> inline decltype(auto) withKernelOp(int id, F&& f)
{
    switch (id) {
    case BlendIndex_Multiply:
        return f.template operator()<SeparableMode<TermMultiply>>();
    case BlendIndex_Screen:
        return f.template operator()<SeparableMode<TermScreen>>();
    case BlendIndex_Overlay:
        return f.template operator()<SeparableMode<TermOverlay>>();
    case BlendIndex_SoftLight:
        return f.template operator()<SeparableMode<TermSoftLight>>();
    case BlendIndex_HardLight:
        return f.template operator()<SeparableMode<TermHardLight>>();
    case BlendIndex_ColourBurn:
        return f.template operator()<SeparableMode<TermColourBurn>>();
    case BlendIndex_ColourDodge:
        return f.template operator()<SeparableMode<TermColourDodge>>();
    case BlendIndex_LinearBurn:
        return f.template operator()<SeparableMode<TermLinearBurn>>();
    case BlendIndex_Add:
        return f.template operator()<SeparableMode<TermAdd>>();
    case BlendIndex_Subtract:
        return f.template operator()<SeparableMode<TermSubtract>>();
    case BlendIndex_Difference:
        return f.template operator()<SeparableMode<TermDifference>>();
    case BlendIndex_Lighten:
        return f.template operator()<SeparableMode<TermLighten>>();
    case BlendIndex_Darken:
        return f.template operator()<SeparableMode<TermDarken>>();
    case BlendIndex_Luminance:
        return f.template operator()<ModeLuminance>();
    case BlendIndex_Colour:
        return f.template operator()<ModeColour>();
    case BlendIndex_LinearLight:
        return f.template operator()<SeparableMode<TermLinearLight>>();
    case BlendIndex_PinLight:
        return f.template operator()<SeparableMode<TermPinLight>>();
    case BlendIndex_VividLight:
        return f.template operator()<SeparableMode<TermVividLight>>();
    case BlendIndex_Exclusion:
        return f.template operator()<SeparableMode<TermExclusion>>();
    case BlendKernel_StencilInvAlpha:
        return f.template operator()<StencilInvAlpha>();
    case BlendKernel_StencilBlue:
        return f.template operator()<StencilBlue>();
    case BlendKernel_StencilStepLuma:
        return f.template operator()<StencilStepLuma>();
    case BlendKernel_StencilInvStepLuma:
        return f.template operator()<StencilInvStepLuma>();
    default:
        return f.template operator()<SeparableMode<TermNormal>>();
    }
}

} // namespace
