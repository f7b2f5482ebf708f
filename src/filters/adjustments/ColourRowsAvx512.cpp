// The luma/colour-difference rows sixteen pixels a vector (AVX-512 F): the scalar kernels' integer
// operations lane for lane. Products the scalar code makes in 64 bits are made in 64 bits here too
// (even and odd lanes apart), and a 64-bit value the scalar code narrows to int keeps its low 32 bits.

#include "imaging/blocks/VectorTarget.h"
// Vector forms of the colour-adjustment row kernels, working on packed 32-bit pixels (alpha in the
// top byte, then red, green, blue) sixteen at a time. forVectors, or a loop of the same shape,
// loads up to sixteen pixels spaced step apart through load and runs a per-vector kernel. It
// writes the result back through store with the same lane mask, so a short last vector touches
// only pixels that exist. The kernels share lumaChroma, fromLumaChroma and pack for the
// fixed-point colour maths and gather their tables from the params structs. Each factory at the
// end returns its kernel only when the CPU reports AVX-512 F.
MORVANTA_VECTOR_TARGET_BEGIN("avx512f")
// GCC 12's gather intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "filters/adjustments/ColourRows.h"

#include "filters/adjustments/CurvesFilter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Lane numbers 0..15. Multiplied by step they give each lane's element offset for gathers and
// scatters, and vignetteRow adds them to the row's x.
inline __m512i laneIndex()
{
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The even lanes of two vectors for the first eight and the last eight of sixteen lanes.
inline void evenMasks(__mmask16 mask, __mmask16& lo, __mmask16& hi)
{
    // All sixteen pixels present: every even lane of both vectors, 0x5555 picking lanes 0, 2, ...,
    // 14.
    if (mask == 0xffff) {
        lo = hi = 0x5555;
        return;
    }
    unsigned l = 0, h = 0;
    // Moves bit j of each mask half to bit 2j, so pixel j maps to even lane 2j. For example, mask
    // 0x0007 (three pixels) gives lo 0x15 and hi 0.
    for (int j = 0; j < 8; ++j) {
        l |= ((unsigned(mask) >> j) & 1u) << (2 * j);
        h |= ((unsigned(mask) >> (j + 8)) & 1u) << (2 * j);
    }
    lo = __mmask16(l);
    hi = __mmask16(h);
}

// Up to sixteen pixels step apart (mask: the lanes that exist). Step 2 reads the two vectors they
// lie in and keeps their even lanes.
inline __m512i load(const quint32* in, int step, __mmask16 mask, __m512i offsets)
{
    // Masked-off lanes are zeroed and their memory is not accessed, so a short last vector does
    // not read past the row.
    if (step == 1) return _mm512_maskz_loadu_epi32(mask, in);
    if (step == 2) {
        __mmask16 lo, hi;
        evenMasks(mask, lo, hi);
        // With step 2, pixels 0..7 lie in the even lanes of the first sixteen quint32 and pixels
        // 8..15 in those of the next sixteen.
        const __m512i a = _mm512_maskz_loadu_epi32(lo, in), b = _mm512_maskz_loadu_epi32(hi, in + 16);
        // Indices 0..14 take a's even lanes and 16..30 take b's, packing the sixteen pixels in
        // order.
        return _mm512_permutex2var_epi32(
            a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
    }
    // Any other step gathers from in + lane*step, scale 4 bytes per quint32; lanes outside mask
    // keep the zero source.
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, offsets, in, 4);
}
// The inverse: only the lanes that exist are written, the pixels between are left alone.
inline void store(quint32* out, int step, __mmask16 mask, __m512i offsets, __m512i v)
{
    if (step == 1) {
        _mm512_mask_storeu_epi32(out, mask, v);
    } else if (step == 2) {
        __mmask16 lo, hi;
        evenMasks(mask, lo, hi);
        // Lane j is copied into lanes 2j and 2j+1, and the even-lane mask writes only lane 2j, so
        // the odd pixels in memory stay as they were.
        _mm512_mask_storeu_epi32(
            out, lo, _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7), v));
        _mm512_mask_storeu_epi32(
            out + 16, hi,
            _mm512_permutexvar_epi32(_mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15), v));
    } else {
        _mm512_mask_i32scatter_epi32(out, mask, offsets, v, 4);
    }
}

// Runs kernel(pixels) -> results over a row, sixteen pixels a vector, the last vector masked.
template <typename Kernel> inline void forVectors(const quint32* in, quint32* out, int count, int step, Kernel kernel)
{
    const __m512i offsets = _mm512_mullo_epi32(laneIndex(), _mm512_set1_epi32(step));
    for (int i = 0; i < count; i += 16) {
        const int n = count - i < 16 ? count - i : 16;
        // n = 16 gives 0xffff and a tail of 5 gives 0x001f; the unsigned 1u keeps the shift by 16
        // defined.
        const __mmask16 mask = __mmask16((1u << n) - 1u);
        // Widened before multiplying, so i*step is computed in ptrdiff_t rather than int.
        const ptrdiff_t k = ptrdiff_t(i) * step;
        store(out + k, step, mask, offsets, kernel(load(in + k, step, mask, offsets)));
    }
}

inline __m512 joinHalves(__m256 lo, __m256 hi)
{
    // The halves are inserted as doubles because AVX-512 F has a 64x4 insert but no 32x8 one; the
    // bits are unchanged.
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
}

inline __m512i byteAt(__m512i p, int shift)
{
    // Shift 16 is red, 8 green and 0 blue, as lumaChroma reads them.
    return _mm512_and_si512(_mm512_srli_epi32(p, unsigned(shift)), _mm512_set1_epi32(0xff));
}
inline __m512i mul(__m512i a, int c)
{
    return _mm512_mullo_epi32(a, _mm512_set1_epi32(c));
}

// int((qint64(a) * qint64(b)) >> shift), lane for lane.
template <unsigned shift> inline __m512i mulShift64(__m512i a, __m512i b)
{
    // _mm512_mul_epi32 multiplies the signed low 32 bits of each 64-bit element (the even lanes)
    // into full 64-bit products, and the arithmetic shift keeps the sign. For example, a = -100000
    // and b = 70000 give -7000000000 >> 16 = -106812, where a 32-bit product would have wrapped.
    const __m512i even = _mm512_srai_epi64(_mm512_mul_epi32(a, b), shift);
    // Shifting each 64-bit element right by 32 moves the odd lanes into the low halves, so the
    // same multiply serves them.
    const __m512i odd =
        _mm512_srai_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(b, 32)), shift);
    // Odd results move back to the high halves, and mask 0xaaaa takes the odd 32-bit lanes from
    // them and the even ones from even.
    return _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
}
// int((qint64(a) * ca + qint64(b) * cb) >> shift), lane for lane.
template <unsigned shift> inline __m512i mulAddShift64(__m512i a, int ca, __m512i b, int cb)
{
    const __m512i va = _mm512_set1_epi32(ca), vb = _mm512_set1_epi32(cb);
    // Both products and their sum stay in 64 bits until after the shift.
    const __m512i even = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(a, va), _mm512_mul_epi32(b, vb)), shift);
    const __m512i ao = _mm512_srli_epi64(a, 32), bo = _mm512_srli_epi64(b, 32);
    const __m512i odd = _mm512_srai_epi64(_mm512_add_epi64(_mm512_mul_epi32(ao, va), _mm512_mul_epi32(bo, vb)), shift);
    return _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
}

inline __m512i clampByte(__m512i v)
{
    return _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// Channels plus integer luma and colour differences of sixteen pixels, lane for lane.
struct LumaChroma
{
    __m512i r, g, b, y, cb, cr;
};
inline LumaChroma lumaChroma(__m512i p)
{
    LumaChroma c;
    c.r = byteAt(p, 16);
    c.g = byteAt(p, 8);
    c.b = byteAt(p, 0);
    // The weights sum to 256 (77 + 150 + 29), with 128 added for rounding, so y stays in 0..255;
    // white gives (256*255 + 128) >> 8 = 255.
    c.y = _mm512_srai_epi32(
        _mm512_add_epi32(_mm512_add_epi32(mul(c.r, 77), mul(c.g, 150)), _mm512_add_epi32(mul(c.b, 29), _mm512_set1_epi32(128))),
        8);
    // 172 + 340 and 429 + 83 both make 512, so a grey pixel has cb = cr = 0. The arithmetic shift
    // rounds negatives down: pure red gives cb = -43860 >> 8 = -172.
    c.cb = _mm512_srai_epi32(_mm512_sub_epi32(_mm512_sub_epi32(mul(c.b, 512), mul(c.r, 172)), mul(c.g, 340)), 8);
    c.cr = _mm512_srai_epi32(_mm512_sub_epi32(_mm512_sub_epi32(mul(c.r, 512), mul(c.g, 429)), mul(c.b, 83)), 8);
    return c;
}
// max(|r - g|, |r - b|)
inline __m512i spread(const LumaChroma& c)
{
    // Lies in 0..255, so it can index a 256-entry gain table directly.
    return _mm512_max_epi32(_mm512_abs_epi32(_mm512_sub_epi32(c.r, c.g)), _mm512_abs_epi32(_mm512_sub_epi32(c.r, c.b)));
}
// fromLumaChroma's channels with its 64-bit products.
inline void fromLumaChroma(__m512i y, __m512i cb, __m512i cr, __m512i& r, __m512i& g, __m512i& b)
{
    // Red adds cr*358 >> 10, blue adds cb*453 >> 10, and green subtracts (cr*182 + cb*88) >> 10,
    // each clamped to 0..255. For example, y = 128, cb = 0, cr = 100 gives r = 162, g = 111, b =
    // 128.
    r = clampByte(_mm512_add_epi32(y, mulShift64<10>(cr, _mm512_set1_epi32(358))));
    g = clampByte(_mm512_sub_epi32(y, mulAddShift64<10>(cr, 182, cb, 88)));
    b = clampByte(_mm512_add_epi32(y, mulShift64<10>(cb, _mm512_set1_epi32(453))));
}
inline __m512i pack(__m512i alphaBits, __m512i r, __m512i g, __m512i b)
{
    // alphaBits must already sit in the top byte and r, g, b in 0..255, or the fields overlap.
    return _mm512_or_si512(_mm512_or_si512(alphaBits, _mm512_slli_epi32(r, 16)),
                           _mm512_or_si512(_mm512_slli_epi32(g, 8), b));
}
inline __m512i alphaBitsOf(__m512i p)
{
    return _mm512_and_si512(p, _mm512_set1_epi32(int(0xff000000u)));
}

void saturationRow(const SaturationRowParams& p, const quint32* in, quint32* out, int count, int step)
{
    const __m512i rotC = _mm512_set1_epi32(p.rotC), rotS = _mm512_set1_epi32(p.rotS);
    const int l = p.lightness;
    forVectors(in, out, count, step, [&](__m512i px) {
        const LumaChroma c = lumaChroma(px);
        // The per-lane gain is read from p.gainOf by spread, and cb and cr are scaled by gain >>
        // 16 through 64-bit products.
        const __m512i k = _mm512_i32gather_epi32(spread(c), p.gainOf, 4);
        __m512i cb = mulShift64<16>(c.cb, k);
        __m512i cr = mulShift64<16>(c.cr, k);
        if (p.rotate) {
            // Both rotated values come from the unrotated cb and cr; rotC and rotS act as 16-bit
            // fixed-point factors.
            const __m512i crr = _mm512_add_epi32(mulShift64<16>(cb, rotS), mulShift64<16>(cr, rotC));
            const __m512i cbr = _mm512_sub_epi32(mulShift64<16>(cb, rotC), mulShift64<16>(cr, rotS));
            cb = cbr;
            cr = crr;
        }
        __m512i r, g, b;
        fromLumaChroma(c.y, cb, cr, r, g, b);
        if (l > 0) {
            const __m512i v255 = _mm512_set1_epi32(255);
            // Computes 255 - (((255 - v)*(255 - l) + 255) >> 8). With l = 128, v = 0 becomes 128;
            // with l = 255, every v becomes 255.
            const auto lighten = [&](__m512i v) {
                return _mm512_sub_epi32(
                    v255, _mm512_srai_epi32(_mm512_add_epi32(mul(_mm512_sub_epi32(v255, v), 255 - l), v255), 8));
            };
            r = lighten(r);
            g = lighten(g);
            b = lighten(b);
        } else if (l < 0) {
            const auto darken = [&](__m512i v) {
                // Computes (v*(255 + l) + 255) >> 8. With l = -255, every v becomes 0; with l =
                // -1, 255 becomes 254.
                return _mm512_srai_epi32(_mm512_add_epi32(mul(v, l + 255), _mm512_set1_epi32(255)), 8);
            };
            r = darken(r);
            g = darken(g);
            b = darken(b);
        }
        return pack(alphaBitsOf(px), r, g, b);
    });
}

void photoPreserveRow(const qint32* lanes, const quint32* in, quint32* out, int count, int step)
{
    forVectors(in, out, count, step, [&](__m512i px) {
        const LumaChroma c = lumaChroma(px);
        // lanes holds three 256-entry tables, blue at 0, green at 256 and red at 512, each indexed
        // by that channel's byte.
        const __m512i qb = _mm512_i32gather_epi32(c.b, lanes, 4);
        const __m512i qg = _mm512_i32gather_epi32(c.g, lanes + 256, 4);
        const __m512i qr = _mm512_i32gather_epi32(c.r, lanes + 512, 4);
        // Colour differences come from the mapped channels, but luma stays the source's c.y.
        const __m512i cb = _mm512_srai_epi32(_mm512_sub_epi32(_mm512_sub_epi32(mul(qb, 512), mul(qr, 172)), mul(qg, 340)), 8);
        const __m512i cr = _mm512_srai_epi32(_mm512_sub_epi32(_mm512_sub_epi32(mul(qr, 512), mul(qg, 429)), mul(qb, 83)), 8);
        __m512i r, g, b;
        fromLumaChroma(c.y, cb, cr, r, g, b);
        return pack(alphaBitsOf(px), r, g, b);
    });
}

inline __m512i curvesPixels(const CurvesPassState& state, const qint32* tables, __m512i px)
{
    const bool saturate = state.saturate;
    const int* gain = state.gain.data();
    {
        const LumaChroma c = lumaChroma(px);
        __m512i r = c.r, g = c.g, b = c.b;
        if (saturate) {
            // The gain is multiplied in 32 bits and shifted by 16, then rebuilt with
            // fromLumaChroma's constants in 32-bit arithmetic.
            const __m512i k = _mm512_i32gather_epi32(spread(c), gain, 4);
            const __m512i cb2 = _mm512_srai_epi32(_mm512_mullo_epi32(c.cb, k), 16);
            const __m512i cr2 = _mm512_srai_epi32(_mm512_mullo_epi32(c.cr, k), 16);
            r = clampByte(_mm512_add_epi32(c.y, _mm512_srai_epi32(mul(cr2, 358), 10)));
            g = clampByte(_mm512_sub_epi32(c.y, _mm512_srai_epi32(_mm512_add_epi32(mul(cb2, 88), mul(cr2, 182)), 10)));
            b = clampByte(_mm512_add_epi32(c.y, _mm512_srai_epi32(mul(cb2, 453), 10)));
        }
        // tables holds four 256-entry tables, alpha at 0 and red, green, blue at 256, 512 and 768.
        // px >> 24 is already 0..255.
        const __m512i a = _mm512_i32gather_epi32(_mm512_srli_epi32(px, 24), tables, 4);
        const __m512i tr = _mm512_i32gather_epi32(r, tables + 256, 4);
        const __m512i tg = _mm512_i32gather_epi32(g, tables + 512, 4);
        const __m512i tb = _mm512_i32gather_epi32(b, tables + 768, 4);
        return pack(_mm512_slli_epi32(a, 24), tr, tg, tb);
    }
}

void curvesRowVector(const CurvesPassState& state, const qint32* tables, const quint32* in, quint32* out, int count,
                     int step)
{
    forVectors(in, out, count, step, [&](__m512i px) { return curvesPixels(state, tables, px); });
}

void presetRow(const CurvesPassState& state, const qint32* tables, const PresetBlendParams& blend, const quint32* in,
               quint32* out, int count, int step, int y)
{
    // This is float 0.3 widened to double, so dy subtracts float 0.3's value, not double 0.3.
    const double edge = double(0.3f);
    const int cy = blend.cy;
    // Gives the row's distance from cy relative to cy, less the edge, and never below 0. For
    // example, cy = 100 and y = 20 give about 0.8 - 0.3 = 0.5. When cy is 0 the result is 0 and no
    // division happens.
    const double dy = cy != 0 ? std::max(0.0, std::abs(double(cy - y) / double(cy)) - edge) : 0.0;
    const __m512d dy2 = _mm512_set1_pd(dy * dy);
    const __m512d half = _mm512_set1_pd(0.5 * double(blend.vignette)), one = _mm512_set1_pd(1.0);
    const __m512 unit = _mm512_set1_ps(0.003921568859368563f);
    const __m512 amount = _mm512_set1_ps(blend.blendAmount), keep = _mm512_set1_ps(1.0f - blend.blendAmount);
    const __m512 v255 = _mm512_set1_ps(255.0f), zero = _mm512_setzero_ps();
    const __m512 infinity = _mm512_set1_ps(std::numeric_limits<float>::infinity());
    const __m512i offsets = _mm512_mullo_epi32(laneIndex(), _mm512_set1_epi32(step));
    for (int i = 0; i < count; i += 16) {
        const int n = count - i < 16 ? count - i : 16;
        const __mmask16 mask = __mmask16((1u << n) - 1u);
        const ptrdiff_t k = ptrdiff_t(i) * step;
        const __m512i op = load(in + k, step, mask, offsets);
        // The curves result for these pixels. Its alpha byte is not used, because the output takes
        // op's alpha.
        const __m512i dp = curvesPixels(state, tables, op);
        // Computes 1 - vignette/2 * (dx2 + dy²) for eight lanes in double, reading the per-pixel
        // dx2 entries under the pixel mask. For example, vignette 1, dx2 0.04 and dy 0 give 0.98.
        const auto falloff = [&](const double* dx2, __mmask8 m) {
            const __m512d sum = _mm512_add_pd(_mm512_maskz_loadu_pd(m, dx2), dy2);
            return _mm512_cvtpd_ps(_mm512_sub_pd(one, _mm512_mul_pd(half, sum)));
        };
        // The low eight mask bits cover pixels i..i+7 and the high eight cover i+8..i+15.
        const __m512 f = joinHalves(falloff(blend.dx2 + i, __mmask8(mask)), falloff(blend.dx2 + i + 8, __mmask8(mask >> 8)));
        __m512i result = alphaBitsOf(op);
        // Shifts 0, 8 and 16 are blue, green and red. Each mixes the curves and source values by
        // blendAmount, scales by the falloff and brings the result back to 0..255.
        for (int shift = 0; shift <= 16; shift += 8) {
            const __m512 dc = _mm512_mul_ps(_mm512_cvtepi32_ps(byteAt(dp, shift)), unit);
            const __m512 oc = _mm512_mul_ps(_mm512_cvtepi32_ps(byteAt(op, shift)), unit);
            const __m512 c =
                _mm512_mul_ps(_mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(dc, amount), _mm512_mul_ps(oc, keep)), f), v255);
            // Non-finite values give 0; finite ones are clamped to 0..255.
            const __mmask16 finite = _mm512_cmp_ps_mask(_mm512_abs_ps(c), infinity, _CMP_LT_OQ);
            const __m512 clamped = _mm512_maskz_mov_ps(finite, _mm512_min_ps(_mm512_max_ps(c, zero), v255));
            // cvtps_epi32 rounds with the current mode, round-to-nearest-even by default.
            result = _mm512_or_si512(result, _mm512_slli_epi32(_mm512_cvtps_epi32(clamped), unsigned(shift)));
        }
        store(out + k, step, mask, offsets, result);
    }
}

void tintRow(const TintRowParams& p, const quint32* in, quint32* out, int count, int step)
{
    const __m512d amount = _mm512_set1_pd(p.amount);
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 scale = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
    forVectors(in, out, count, step, [&](__m512i px) {
        const LumaChroma c = lumaChroma(px);
        const __m512i luma3 = mul(c.y, 3);
        const __m512i channels[3] = {c.r, c.g, c.b};
        __m512i levels[3];
        for (int k = 0; k < 3; ++k) {
            // p.tintOf holds three doubles per luma level, so luma*3 + k is channel k's entry (0
            // red, 1 green, 2 blue). p.unitOf is indexed by the channel byte.
            const __m512i tintIndex = _mm512_add_epi32(luma3, _mm512_set1_epi32(k));
            // A double gather takes eight 32-bit indices, so the sixteen lanes are mixed in double
            // in two halves, narrowed to float and rejoined.
            const auto halfOf = [&](__m256i ci, __m256i ti) {
                const __m512d sv = _mm512_i32gather_pd(ci, p.unitOf, 8);
                const __m512d tv = _mm512_i32gather_pd(ti, p.tintOf, 8);
                return _mm512_cvtpd_ps(_mm512_add_pd(sv, _mm512_mul_pd(_mm512_sub_pd(tv, sv), amount)));
            };
            const __m256 lo = halfOf(_mm512_castsi512_si256(channels[k]), _mm512_castsi512_si256(tintIndex));
            const __m256 hi =
                halfOf(_mm512_extracti64x4_epi64(channels[k], 1), _mm512_extracti64x4_epi64(tintIndex, 1));
            __m512 x = _mm512_castpd_ps(
                _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
            // NaN gives 0 (max returns its second operand), then at most 1.
            x = _mm512_min_ps(_mm512_max_ps(x, zero), one);
            // Truncating x*255 + 0.5 gives the nearest level; x = 0.5 gives 128.
            const __m512i nearest = _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(x, scale), half));
            // p.least is read at nearest and nearest + 1, so entries 0..256 are used. The level is
            // nearest - 1 plus one for each of the two values x reaches. For example, x = 0.5 with
            // least[128] <= 0.5 < least[129] gives 128.
            const __m512 at = _mm512_i32gather_ps(nearest, p.least, 4);
            const __m512 next = _mm512_i32gather_ps(_mm512_add_epi32(nearest, _mm512_set1_epi32(1)), p.least, 4);
            __m512i level = _mm512_sub_epi32(nearest, _mm512_set1_epi32(1));
            level = _mm512_mask_add_epi32(level, _mm512_cmp_ps_mask(x, at, _CMP_GE_OQ), level, _mm512_set1_epi32(1));
            level = _mm512_mask_add_epi32(level, _mm512_cmp_ps_mask(x, next, _CMP_GE_OQ), level, _mm512_set1_epi32(1));
            levels[k] = level;
        }
        return pack(alphaBitsOf(px), levels[0], levels[1], levels[2]);
    });
}

void vignetteRow(const VignetteRowParams& p, const quint32* in, quint32* out, int count, int step, int x0, int y)
{
    const float dy = std::abs(float(y) - p.cy);
    // Every pixel of the row lies outside the inner ellipse's box when it is above or below it.
    const bool rowOutside = p.iy > dy;
    // The box term (dy - ry)*ky and the rounded term's y part ((dy - iy)*ky, squared in double)
    // are constant along the row.
    const __m512 dyTerm = _mm512_set1_ps((dy - p.ry) * p.ky);
    const __m512d ay = _mm512_set1_pd(double((dy - p.iy) * p.ky));
    const __m512d ay2 = _mm512_mul_pd(ay, ay);
    const __m512d e = _mm512_set1_pd(double(p.e)), s = _mm512_set1_pd(p.s), negS = _mm512_set1_pd(-p.s);
    const __m512d twoS = _mm512_set1_pd(2.0 * p.s);
    const __m512d two = _mm512_set1_pd(2.0), three = _mm512_set1_pd(3.0);
    const __m512 cx = _mm512_set1_ps(p.cx), rx = _mm512_set1_ps(p.rx), ix = _mm512_set1_ps(p.ix);
    const __m512 kx = _mm512_set1_ps(p.kx), invM = _mm512_set1_ps(p.invM);
    const __m512 unit = _mm512_set1_ps(1.0f / 255.0f), v255 = _mm512_set1_ps(255.0f), zero = _mm512_setzero_ps();
    const __m512i offsets = _mm512_mullo_epi32(laneIndex(), _mm512_set1_epi32(step));
    for (int i = 0; i < count; i += 16) {
        const int n = count - i < 16 ? count - i : 16;
        const __mmask16 mask = __mmask16((1u << n) - 1u);
        const ptrdiff_t k = ptrdiff_t(i) * step;
        const __m512i px = load(in + k, step, mask, offsets);
        // Image x of each lane: x0 plus i*step plus the lane's offset.
        const __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(x0 + i * step), offsets);
        const __m512 dx = _mm512_abs_ps(_mm512_sub_ps(_mm512_cvtepi32_ps(xs), cx));
        // std::max(a, b) is (a < b ? b : a): max_ps(b, a).
        const __m512 outer = _mm512_max_ps(dyTerm, _mm512_mul_ps(_mm512_sub_ps(dx, rx), kx));
        // Lanes in useOuter take the box distance; the rest take sqrt(ax² + ay²) - e, computed in
        // double.
        const __mmask16 useOuter = rowOutside ? __mmask16(0xffff) : _mm512_cmp_ps_mask(ix, dx, _CMP_GT_OQ);
        const __m512 ax = _mm512_mul_ps(_mm512_sub_ps(dx, ix), kx);
        const auto roundDist = [&](__m256 axHalf) {
            const __m512d a = _mm512_cvtps_pd(axHalf);
            return _mm512_cvtpd_ps(_mm512_sub_pd(_mm512_sqrt_pd(_mm512_add_pd(_mm512_mul_pd(a, a), ay2)), e));
        };
        const __m512 round = joinHalves(roundDist(_mm512_castps512_ps256(ax)),
                                        roundDist(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(ax), 1))));
        const __m512 dist = _mm512_mask_mov_ps(round, useOuter, outer);
        const __m512 scaled = _mm512_mul_ps(dist, invM);
        // Smoothstep in double: t = (d + s)/(2s) and f = t²(3 - 2t). d <= -s gives 0 and d >= s
        // gives 1, and the low case wins because it is written last. For example, s = 1 and d = 0
        // give t = 0.5 and f = 0.5.
        const auto falloff = [&](__m256 half) {
            const __m512d nd = _mm512_cvtps_pd(half);
            const __m512d t = _mm512_div_pd(_mm512_add_pd(nd, s), twoS);
            __m512d f = _mm512_mul_pd(_mm512_mul_pd(t, t), _mm512_sub_pd(three, _mm512_mul_pd(two, t)));
            const __mmask8 low = _mm512_cmp_pd_mask(nd, negS, _CMP_LE_OQ);
            const __mmask8 high = __mmask8(_mm512_cmp_pd_mask(nd, s, _CMP_GE_OQ) & ~low);
            f = _mm512_mask_mov_pd(f, high, _mm512_set1_pd(1.0));
            f = _mm512_mask_mov_pd(f, low, _mm512_setzero_pd());
            return _mm512_cvtpd_ps(f);
        };
        const __m512 f = joinHalves(falloff(_mm512_castps512_ps256(scaled)),
                                    falloff(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(scaled), 1))));
        const __m512 keep = _mm512_sub_ps(_mm512_set1_ps(1.0f), f);
        __m512i result = alphaBitsOf(px);
        for (int shift = 0; shift <= 16; shift += 8) {
            const __m512i c = byteAt(px, shift);
            // p.tone maps each channel byte, and the channel becomes c*(1 - f) + tone[c]*f in 0..1
            // units, scaled back by 255.
            const __m512i toned = _mm512_i32gather_epi32(c, p.tone, 4);
            const __m512 mixed = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(c), unit), keep),
                                               _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(toned), unit), f));
            // max returns its second operand for a NaN first operand, so NaN becomes 0.
            const __m512 clamped = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(mixed, v255), zero), v255);
            result = _mm512_or_si512(result, _mm512_slli_epi32(_mm512_cvtps_epi32(clamped), unsigned(shift)));
        }
        // A falloff of 0 keeps the pixel as it is.
        result = _mm512_mask_mov_epi32(result, _mm512_cmp_ps_mask(f, zero, _CMP_EQ_OQ), px);
        store(out + k, step, mask, offsets, result);
    }
}

// ColourDistanceRef::distance from the target terms (y4, u, v, a).
inline __m512i colourDistance(__m512i px, __m512i y4, __m512i u, __m512i v, __m512i a)
{
    const __m512i r = byteAt(px, 16), g = byteAt(px, 8), b = byteAt(px, 0);
    const __m512i luma = _mm512_add_epi32(_mm512_add_epi32(mul(r, 77), mul(g, 150)), _mm512_add_epi32(mul(b, 29), _mm512_set1_epi32(128)));
    // Luma shifted by 6 rather than 8 is on four times y's scale, matching y4.
    const __m512i dy = _mm512_sub_epi32(y4, _mm512_srai_epi32(luma, 6));
    const __m512i du = _mm512_sub_epi32(u, _mm512_srai_epi32(_mm512_sub_epi32(_mm512_sub_epi32(mul(b, 512), mul(r, 172)), mul(g, 340)), 8));
    const __m512i dv = _mm512_sub_epi32(v, _mm512_srai_epi32(_mm512_sub_epi32(_mm512_sub_epi32(mul(r, 512), mul(g, 429)), mul(b, 83)), 8));
    const __m512i da = _mm512_sub_epi32(a, _mm512_srli_epi32(px, 24));
    const __m512i chroma = _mm512_add_epi32(_mm512_mullo_epi32(du, du), _mm512_mullo_epi32(dv, dv));
    // Chroma counts twice: ((dy² + 2(du² + dv²)) >> 1 + 6*da²) >> 4. For example, a pixel
    // differing from the target only by 10 in alpha gives 600 >> 4 = 37, and an equal pixel gives
    // 0.
    const __m512i sum = _mm512_add_epi32(_mm512_mullo_epi32(dy, dy), _mm512_add_epi32(chroma, chroma));
    return _mm512_srai_epi32(_mm512_add_epi32(_mm512_srai_epi32(sum, 1), mul(_mm512_mullo_epi32(da, da), 6)), 4);
}

// storeLanes for one channel: x 255, clamped to 0..255 (NaN gives 0), rounded to nearest even.
inline __m512i storeChannel(__m512 v)
{
    const __m512 c = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(v, _mm512_set1_ps(255.0f)), _mm512_setzero_ps()),
                                   _mm512_set1_ps(255.0f));
    return _mm512_cvtps_epi32(c);
}

void replaceColourRow(const ReplaceColourRowParams& p, const quint32* in, quint32* out, int count, int step)
{
    const __m512i y4 = _mm512_set1_epi32(p.y4), u = _mm512_set1_epi32(p.u), v = _mm512_set1_epi32(p.v);
    const __m512i a = _mm512_set1_epi32(p.a);
    const __m512 k = _mm512_set1_ps(p.k), one = _mm512_set1_ps(1.0f), unit = _mm512_set1_ps(1.0f / 255.0f);
    const __m512 lightness = _mm512_set1_ps(p.lightness), white = _mm512_set1_ps(p.white);
    forVectors(in, out, count, step, [&](__m512i px) {
        const __m512i d = colourDistance(px, y4, u, v, a);
        // std::min(x, 1) is (1 < x ? 1 : x): min_ps(1, x).
        const __m512 e = _mm512_min_ps(one, _mm512_mul_ps(_mm512_cvtepi32_ps(d), k));
        // e is the source colour's share: 0 at the target and 1 once d*k reaches 1. w is the
        // ramp's share.
        const __m512 w = _mm512_sub_ps(one, e);
        // p.ramp holds four floats per luma level, so y*4 + lane picks lane 0 blue, 1 green, 2
        // red, matching the 8*lane shifts.
        const __m512i rampIndex = _mm512_slli_epi32(lumaChroma(px).y, 2);
        // The mix is pulled towards white as mixed*(1 - w*lightness) + white*w*lightness. At d = 0
        // the pixel becomes the ramp colour with the full pull; at d*k >= 1 the source stays.
        const __m512 toward = _mm512_mul_ps(w, lightness);
        const __m512 keep = _mm512_sub_ps(one, toward), whiteTerm = _mm512_mul_ps(white, toward);
        // Alpha makes the same /255 and x255 round trip as the channels.
        __m512i result = _mm512_slli_epi32(
            storeChannel(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(px, 24)), unit)), 24);
        for (int lane = 0; lane < 3; ++lane) {
            const __m512 c = _mm512_mul_ps(_mm512_cvtepi32_ps(byteAt(px, 8 * lane)), unit);
            const __m512 r = _mm512_i32gather_ps(rampIndex, p.ramp + lane, 4);
            __m512 mixed = _mm512_add_ps(_mm512_mul_ps(c, e), _mm512_mul_ps(r, w));
            mixed = _mm512_add_ps(_mm512_mul_ps(mixed, keep), whiteTerm);
            result = _mm512_or_si512(result, _mm512_slli_epi32(storeChannel(mixed), unsigned(8 * lane)));
        }
        return result;
    });
}

void splitToneRow(const SplitToneRowParams& p, const quint32* in, quint32* out, int count, int step)
{
    const __m512 unit = _mm512_set1_ps(1.0f / 255.0f);
    forVectors(in, out, count, step, [&](__m512i px) {
        const __m512i y = lumaChroma(px).y;
        __m512 w[6];
        for (int i = 0; i < 6; ++i)
            w[i] = _mm512_i32gather_ps(y, p.weights[i], 4);
        const __m512i rampIndex = _mm512_slli_epi32(y, 2);
        __m512i result = _mm512_slli_epi32(
            storeChannel(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(px, 24)), unit)), 24);
        for (int lane = 0; lane < 3; ++lane) {
            const __m512 c = _mm512_mul_ps(_mm512_cvtepi32_ps(byteAt(px, 8 * lane)), unit);
            const __m512 hr = _mm512_i32gather_ps(rampIndex, p.highlightRamp + lane, 4);
            const __m512 sr = _mm512_i32gather_ps(rampIndex, p.shadowRamp + lane, 4);
            const __m512 hl = _mm512_add_ps(_mm512_mul_ps(w[0], c), _mm512_mul_ps(w[1], hr));
            const __m512 sh = _mm512_add_ps(_mm512_mul_ps(w[2], c), _mm512_mul_ps(w[3], sr));
            // Computes (w0*c + w1*highlight)*w4 + (w2*c + w3*shadow)*w5 per channel, with both
            // ramps read at y*4 + lane.
            const __m512 v = _mm512_add_ps(_mm512_mul_ps(hl, w[4]), _mm512_mul_ps(sh, w[5]));
            result = _mm512_or_si512(result, _mm512_slli_epi32(storeChannel(v), unsigned(8 * lane)));
        }
        return result;
    });
}

void selectColourRow(const SelectColourRowParams& p, const quint32* colours, quint32* out, int count, int step)
{
    const __m512i y4 = _mm512_set1_epi32(p.y4), u = _mm512_set1_epi32(p.u), v = _mm512_set1_epi32(p.v);
    const __m512i a = _mm512_set1_epi32(p.a);
    // Every distance (at most 28 bits) lies within a threshold of 2^31 or more.
    const bool allIn = p.t2 >= qint64(0x7fffffff);
    const __m512i t2 = _mm512_set1_epi32(allIn ? 0 : int(p.t2));
    const __m512 k = _mm512_set1_ps(p.k), one = _mm512_set1_ps(1.0f), v255 = _mm512_set1_ps(255.0f);
    const __m512i opaque = _mm512_set1_epi32(int(0xff000000u)), grey = _mm512_set1_epi32(0x010101);
    forVectors(colours, out, count, step, [&](__m512i px) {
        const __m512i d = colourDistance(px, y4, u, v, a);
        __m512i m = _mm512_set1_epi32(255);
        if (!allIn) {
            const __mmask16 over = _mm512_cmpgt_epi32_mask(d, t2);
            // std::min(x, 1) is (1 < x ? 1 : x): min_ps(1, x).
            const __m512 x = _mm512_min_ps(one, _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(d, t2)), k));
            // Lanes past t2 fade to trunc((1 - min(1, (d - t2)*k))*255), so d - t2 = 0.5/k gives
            // 127. Lanes within t2 keep 255.
            m = _mm512_mask_mov_epi32(m, over, _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_sub_ps(one, x), v255)));
        }
        // m*0x010101 copies m into red, green and blue, giving an opaque grey mask.
        return _mm512_or_si512(opaque, _mm512_mullo_epi32(m, grey));
    });
}

} // namespace

// Returns null when the running CPU lacks AVX-512 F, so the caller keeps another kernel; each
// factory below does the same.
SplitToneRowFn splitToneRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return splitToneRow;
}

ReplaceColourRowFn replaceColourRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return replaceColourRow;
}

SelectColourRowFn selectColourRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return selectColourRow;
}

PresetRowFn presetRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return presetRow;
}

VignetteRowFn vignetteRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return vignetteRow;
}

TintRowFn tintRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return tintRow;
}

SaturationRowFn saturationRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return saturationRow;
}

PhotoPreserveRowFn photoPreserveRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return photoPreserveRow;
}

CurvesRowFn curvesRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f")) return nullptr;
    return curvesRowVector;
}

MORVANTA_VECTOR_TARGET_END
