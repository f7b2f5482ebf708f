// The tent blur's row steps on AVX-512: integer sums (exact in any lane order) and the double
// rounding of the scalar kernel, operation for operation (this file is compiled without contraction).

#include "imaging/blocks/VectorTarget.h"
// Everything up to the matching end macro is compiled for these four extensions.
// tentBlurRowsAvx512 checks the processor before handing out the table that reaches these
// functions.
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw,avx512dq,avx512vl")

#include "filters/TentBlurRows.h"
#include "imaging/blocks/EvenPixelsAvx512.h"

#include <immintrin.h>

namespace {

void premultiply(const quint32* pixels, int step, int count, int32_t* conv)
{
    // Element offsets of four pixels for the gather, scaled by 4 bytes; step 3 gives 0, 3, 6, 9.
    const __m128i stride = _mm_mullo_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(step));
    // Four pixels an iteration with no tail, which is why count must be a multiple of 4.
    for (int k = 0; k < count; k += 4) {
        // Step 2 (the view's fit zoom): the even pixels of eight, the last left out by the mask.
        const __m128i p =
            step == 1 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + k))
            : step == 2
                ? _mm256_castsi256_si128(_mm256_permutexvar_epi32(
                      _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0),
                      _mm256_maskz_loadu_epi32(__mmask8(0x7f), pixels + ptrdiff_t(k) * 2)))
                : _mm_i32gather_epi32(reinterpret_cast<const int*>(pixels + ptrdiff_t(k) * step), stride, 4);
        // Zero-extends the 16 pixel bytes to 32-bit lanes, so every product below fits easily: at
        // most 255 x 255 = 65025.
        const __m512i c = _mm512_cvtepu8_epi32(p);                    // B G R A of four pixels
        const __m512i alpha = _mm512_shuffle_epi32(c, _MM_PERM_DDDD); // each pixel's alpha in its four lanes
        // Mask 0x8888 picks every fourth lane, the alpha lanes, and sets their factor to 255. A
        // pixel with B 10 and A 200 gives 2000 for blue and 51000 for alpha.
        const __m512i factor = _mm512_mask_mov_epi32(c, 0x8888, _mm512_set1_epi32(255));
        _mm512_storeu_si512(conv + ptrdiff_t(k) * 4, _mm512_mullo_epi32(factor, alpha));
    }
}

// d sums the second differences p[k] - 2 p[k - n] + p[k - 2n]. That telescopes to the newer n-wide
// box sum minus the older one, so |d| <= n x 65025 fits 32 bits; e sums d into the tent, kept in
// 64 bits.
void horizontal(const int32_t* conv, int n, int columnsRead, int64_t* slot)
{
    __m128i d = _mm_setzero_si128();
    __m256i e = _mm256_setzero_si256();
    auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(conv + ptrdiff_t(k) * 4)); };
    int k = 0;
    // The first 2n - 2 columns only warm up d and e, so output k goes to slot index k - first.
    // That gives columnsRead - 2n + 2 tents.
    const int first = 2 * n - 2;
    // For k < 2n, at(k - n) and at(k - 2n) read the 2n zero pixels the caller must place before
    // conv.
    for (; k < first && k < columnsRead; ++k) {
        const __m128i p1 = at(k - n);
        d = _mm_add_epi32(d, _mm_add_epi32(_mm_sub_epi32(at(k), _mm_add_epi32(p1, p1)), at(k - 2 * n)));
        e = _mm256_add_epi64(e, _mm256_cvtepi32_epi64(d));
    }
    // Same update as the warm-up loop, now storing each tent as four 64-bit channels at slot + 4
    // (k - first).
    for (; k < columnsRead; ++k) {
        const __m128i p1 = at(k - n);
        d = _mm_add_epi32(d, _mm_add_epi32(_mm_sub_epi32(at(k), _mm_add_epi32(p1, p1)), at(k - 2 * n)));
        e = _mm256_add_epi64(e, _mm256_cvtepi32_epi64(d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + ptrdiff_t(k - first) * 4), e);
    }
}

// d2 and e2 carry the running first and second vertical sums between calls, so the caller owns
// them and calls row by row in order. A null back row counts as a row of zeros, as at the top of
// the image.
void vertical(const int64_t* slot, const int64_t* back1, const int64_t* back2, int64_t* d2, int64_t* e2, int count)
{
    for (int i = 0; i < count; i += 8) {
        // Masks the last partial vector: count 13 at i = 8 leaves 5 lanes and mask 0x1f. Masked
        // loads give zero and masked stores leave the other lanes untouched.
        const __mmask8 m = count - i >= 8 ? __mmask8(0xff) : __mmask8((1u << (count - i)) - 1);
        __m512i t = _mm512_maskz_loadu_epi64(m, slot + i);
        if (back1) {
            const __m512i b1 = _mm512_maskz_loadu_epi64(m, back1 + i);
            t = _mm512_sub_epi64(t, _mm512_add_epi64(b1, b1));
        }
        if (back2) t = _mm512_add_epi64(t, _mm512_maskz_loadu_epi64(m, back2 + i));
        const __m512i d = _mm512_add_epi64(_mm512_maskz_loadu_epi64(m, d2 + i), t);
        _mm512_mask_storeu_epi64(d2 + i, m, d);
        _mm512_mask_storeu_epi64(e2 + i, m, _mm512_add_epi64(_mm512_maskz_loadu_epi64(m, e2 + i), d));
    }
}

// Same as horizontal with e in 32 bits, so the result is exact only when tentFitsNarrowSums holds.
void horizontal32(const int32_t* conv, int n, int columnsRead, int32_t* slot)
{
    __m128i d = _mm_setzero_si128(), e = _mm_setzero_si128();
    auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(conv + ptrdiff_t(k) * 4)); };
    int k = 0;
    const int first = 2 * n - 2;
    for (; k < first && k < columnsRead; ++k) {
        const __m128i p1 = at(k - n);
        d = _mm_add_epi32(d, _mm_add_epi32(_mm_sub_epi32(at(k), _mm_add_epi32(p1, p1)), at(k - 2 * n)));
        e = _mm_add_epi32(e, d);
    }
    for (; k < columnsRead; ++k) {
        const __m128i p1 = at(k - n);
        d = _mm_add_epi32(d, _mm_add_epi32(_mm_sub_epi32(at(k), _mm_add_epi32(p1, p1)), at(k - 2 * n)));
        e = _mm_add_epi32(e, d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + ptrdiff_t(k - first) * 4), e);
    }
}

void vertical32(const int32_t* slot, const int32_t* back1, const int32_t* back2, int32_t* d2, int64_t* e2, int count)
{
    for (int i = 0; i < count; i += 16) {
        // Sixteen 32-bit lanes a vector, with the same tail masking as vertical.
        const __mmask16 m = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1);
        __m512i t = _mm512_maskz_loadu_epi32(m, slot + i);
        if (back1) {
            const __m512i b1 = _mm512_maskz_loadu_epi32(m, back1 + i);
            t = _mm512_sub_epi32(t, _mm512_add_epi32(b1, b1));
        }
        if (back2) t = _mm512_add_epi32(t, _mm512_maskz_loadu_epi32(m, back2 + i));
        const __m512i d = _mm512_add_epi32(_mm512_maskz_loadu_epi32(m, d2 + i), t);
        _mm512_mask_storeu_epi32(d2 + i, m, d);
        // d is widened in two halves of eight because e2 stays 64-bit. When at most eight lanes
        // remain, hi is 0 and the second store is skipped; count 20 at i = 16 gives lo 0x0f and hi
        // 0.
        const __mmask8 lo = __mmask8(m), hi = __mmask8(m >> 8);
        const __m512i dLo = _mm512_cvtepi32_epi64(_mm512_castsi512_si256(d));
        const __m512i dHi = _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(d, 1));
        _mm512_mask_storeu_epi64(e2 + i, lo, _mm512_add_epi64(_mm512_maskz_loadu_epi64(lo, e2 + i), dLo));
        if (hi)
            _mm512_mask_storeu_epi64(e2 + i + 8, hi, _mm512_add_epi64(_mm512_maskz_loadu_epi64(hi, e2 + i + 8), dHi));
    }
}

void verticalTents32(const int32_t* slot, const int32_t* back1, const int32_t* back2, int64_t* d2, int64_t* e2,
                     int count)
{
    // Widens eight 32-bit tent differences and adds them into the 64-bit first and second sums
    // under mask m.
    auto step8 = [&](__m256i t, __mmask8 m, int i) {
        const __m512i d = _mm512_add_epi64(_mm512_maskz_loadu_epi64(m, d2 + i), _mm512_cvtepi32_epi64(t));
        _mm512_mask_storeu_epi64(d2 + i, m, d);
        _mm512_mask_storeu_epi64(e2 + i, m, _mm512_add_epi64(_mm512_maskz_loadu_epi64(m, e2 + i), d));
    };
    for (int i = 0; i < count; i += 16) {
        const __mmask16 m = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1);
        __m512i t = _mm512_maskz_loadu_epi32(m, slot + i);
        if (back1) {
            const __m512i b1 = _mm512_maskz_loadu_epi32(m, back1 + i);
            t = _mm512_sub_epi32(t, _mm512_add_epi32(b1, b1));
        }
        if (back2) t = _mm512_add_epi32(t, _mm512_maskz_loadu_epi32(m, back2 + i));
        step8(_mm512_castsi512_si256(t), __mmask8(m), i);
        // The upper eight lanes exist only when more than eight values remain.
        if (m >> 8) step8(_mm512_extracti64x4_epi64(t, 1), __mmask8(m >> 8), i + 8);
    }
}

// round-to-nearest of v clamped to 0..255, as an int.
inline __m256i channel(__m512d v)
{
    // Clamps first so the value converted is a whole number in 0..255. The truncating conversion
    // then just drops the .0.
    const __m512d c = _mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(255.0));
    return _mm512_cvttpd_epi32(_mm512_roundscale_pd(c, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

// The quotients are the scalar kernel's divisions rounded to whole numbers. A product with the
// reciprocal lies within 1e-13 of the correctly rounded quotient (two roundings of 2^-53 each on values
// up to 255), so where it is more than 2^-20 away from a half-integer both round to the same whole
// number (and the clamp to 0..255, at whole numbers, keeps them together): one division a pixel serves
// its three colours, and a vector with a lane near a half-integer takes the divisions themselves.
inline __mmask8 nearHalf(__m512d q)
{
    // f is the signed distance to the nearest whole number, in -0.5..0.5. A lane counts as near a
    // half when |f| > 0.5 - 2^-20.
    const __m512d f = _mm512_sub_pd(q, _mm512_roundscale_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    return _mm512_cmp_pd_mask(_mm512_abs_pd(f), _mm512_set1_pd(0.5 - 0x1p-20), _CMP_GT_OQ);
}

void output(const int64_t* e2, double weight, int count, quint32* out)
{
    // The alpha channel sum is the mean alpha x 255 x weight, so dividing by 255 x weight gives
    // alpha. The reciprocal serves every vector unless a lane is near a half.
    const __m512d alphaScale = _mm512_set1_pd(255.0 * weight);
    const __m512d alphaReciprocal = _mm512_set1_pd(1.0 / (255.0 * weight));
    const __m512d full = _mm512_set1_pd(255.0);
    for (int i = 0; i < count; i += 8) {
        // Each pixel holds four int64 channels, so eight pixels fill v0..v3 with two pixels each.
        const int64_t* p = e2 + ptrdiff_t(i) * 4;
        const __m512i v0 = _mm512_loadu_si512(p), v1 = _mm512_loadu_si512(p + 8);
        const __m512i v2 = _mm512_loadu_si512(p + 16), v3 = _mm512_loadu_si512(p + 24);
        // Channel c of the eight pixels.
        auto plane = [&](int c) {
            // Indices 0..15 span v0 and v1, so c, c + 4, c + 8, c + 12 is channel c of pixels
            // 0..3. The second half of the pixels comes from v2 and v3 and goes into the upper 256
            // bits. The int64-to-double conversion is exact while sums stay below 2^53.
            const __m512i index = _mm512_setr_epi64(c, c + 4, c + 8, c + 12, c, c + 4, c + 8, c + 12);
            const __m512i lo = _mm512_permutex2var_epi64(v0, index, v1);
            const __m512i hi = _mm512_permutex2var_epi64(v2, index, v3);
            return _mm512_cvtepi64_pd(_mm512_inserti64x4(lo, _mm512_castsi512_si256(hi), 1));
        };
        const __m512d a = plane(3);
        // Lanes with zero alpha sum are left out of the near-half test, and their colour is
        // dropped by the final mask. That keeps the infinite 1/a from reaching the pixel.
        const __mmask8 covered = _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_GT_OQ);
        __m512d alphaQuotient = _mm512_mul_pd(a, alphaReciprocal);
        // The alpha quotient needs no covered mask: a = 0 gives 0, which is not near a half.
        if (nearHalf(alphaQuotient)) alphaQuotient = _mm512_div_pd(a, alphaScale);
        const __m256i alpha = channel(alphaQuotient);
        // Colour sums all 0 (a shadow's pixels): every colour is 0 x 255 / a = 0 where a > 0.
        const __m512i any = _mm512_or_si512(_mm512_or_si512(v0, v1), _mm512_or_si512(v2, v3));
        // Bits 0x77 are the blue, green and red int64 lanes of the ORed vectors, leaving out lanes
        // 3 and 7, which hold alpha.
        if (!(_mm512_test_epi64_mask(any, any) & 0x77)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_slli_epi32(alpha, 24));
            continue;
        }
        // Colour sums are colour x alpha x weights. Multiplying by 255 and dividing by a = alpha x
        // 255 x weights gives back the colour: colour 100 at alpha 200 and weight 1 gives 100 x
        // 200 x 255 / (200 x 255) = 100.
        const __m512d sb = _mm512_mul_pd(plane(0), full), sg = _mm512_mul_pd(plane(1), full);
        const __m512d sr = _mm512_mul_pd(plane(2), full);
        const __m512d reciprocal = _mm512_div_pd(_mm512_set1_pd(1.0), a);
        __m512d qb = _mm512_mul_pd(sb, reciprocal), qg = _mm512_mul_pd(sg, reciprocal);
        __m512d qr = _mm512_mul_pd(sr, reciprocal);
        // One covered lane near a half in any colour makes the whole vector redo all three colours
        // by true division.
        if ((nearHalf(qb) | nearHalf(qg) | nearHalf(qr)) & covered) {
            qb = _mm512_div_pd(sb, a);
            qg = _mm512_div_pd(sg, a);
            qr = _mm512_div_pd(sr, a);
        }
        const __m256i b = channel(qb), g = channel(qg), r = channel(qr);
        // Packs the pixel as 0xAARRGGBB, matching the B, G, R, A byte order read by premultiply.
        const __m256i colour = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b);
        const __m256i pixel = _mm256_or_si256(_mm256_slli_epi32(alpha, 24), _mm256_maskz_mov_epi32(covered, colour));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), pixel);
    }
}

void store(const quint32* out, int count, int step, quint32* line)
{
    int i = 0;
    // Sixteen pixels at a time go to storeSpread16 with the step, and the remaining count mod 16
    // are stored one by one.
    for (; i + 16 <= count; i += 16) {
        const __m512i v = _mm512_loadu_si512(out + i);
        quint32* q = line + ptrdiff_t(i) * step;
        storeSpread16(q, step, v);
    }
    for (; i < count; ++i) line[ptrdiff_t(i) * step] = out[i];
}

// The initialiser follows TentBlurRows' field order, so reordering either one pairs pointers with
// the wrong fields.
const TentBlurRows rows{premultiply, horizontal, vertical, output, horizontal32, vertical32, verticalTents32, store};

} // namespace

const TentBlurRows* tentBlurRowsAvx512()
{
    // All four extensions are required because the kernels mix 512-bit byte, quadword and 256-bit
    // masked forms.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    return &rows;
}

MORVANTA_VECTOR_TARGET_END
