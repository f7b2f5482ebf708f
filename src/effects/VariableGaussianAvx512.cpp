/*
 * Runs the variable-width recursive Gaussian on sixteen lanes at once with AVX-512, and moves
 * pixels between the surfaces and the kernel's interleaved layout. lanes16 premultiplies each
 * sample and runs a causal pass forward, keeping its results in buf. It then runs an anticausal
 * pass backward, adds buf and stores unpremultiplied pixels. The moves read and write rows through
 * a 16 x 16 transpose, and columns through spread loads with prefetching; vignetteIndexRow
 * computes vignette table indices sixteen at a time. All three getters return null unless the
 * processor reports AVX-512 F, BW, DQ and VL, and the moves and index row reuse lanes16's check.
 */
#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw,avx512dq,avx512vl")
// GCC 12's conversion and gather intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "imaging/blocks/EvenPixelsAvx512.h"
#include "effects/VariableGaussianRows.h"

#include <immintrin.h>

namespace {

// Channels B, G, R, A of sixteen pixels as floats times the float nearest 1/255, colours times alpha
// (loadPremultiplied's products in its order; its alpha times 1 is alpha).
inline void loadPixels(const quint32* p, __m512 (&x)[4])
{
    // Alpha is the top byte and blue the low byte. Example: 0x80FF0000 gives a = 128/255 ≈ 0.502,
    // red 255/255 × 0.502 ≈ 0.502, and green and blue 0.
    const __m512i v = _mm512_loadu_si512(p);
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512 scale = _mm512_set1_ps(1.0f / 255.0f);
    const __m512 a = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(v, 24)), scale);
    x[0] = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(v, byte)), scale), a);
    x[1] = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, 8), byte)), scale), a);
    x[2] = _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(v, 16), byte)), scale), a);
    x[3] = a;
}

// storeUnpremultiplied for sixteen pixels: colours divided by alpha where alpha > 0 (else the pixel is
// 0), times 255, NaN to 0, clamped, rounded to nearest even and packed.
inline void storePixels(const __m512 (&y)[4], quint32* p)
{
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    // The ordered compare is false for NaN alpha as well as alpha <= 0, so such lanes become the
    // pixel 0.
    const __mmask16 positive = _mm512_cmp_ps_mask(y[3], zero, _CMP_GT_OQ);
    __m512i packed = _mm512_setzero_si512();
    for (int ch = 0; ch < 4; ++ch) {
        // Alpha is only masked, not divided, so channel 3 becomes alpha × 255 in the loop below.
        const __m512 c = ch == 3 ? _mm512_maskz_mov_ps(positive, y[3]) : _mm512_maskz_div_ps(positive, y[ch], y[3]);
        // max returns its second operand for a NaN first operand.
        const __m512 clamped = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(c, top), zero), top);
        // The clamp keeps each channel within 0..255, so the shifted bytes never overlap when
        // ORed; channel 0 lands in bits 0..7 and channel 3 in bits 24..31. Example: alpha 0.5 and
        // red 0.25 give 0.5 × 255 = 127.5, which rounds to 128.
        packed = _mm512_or_si512(packed, _mm512_slli_epi32(_mm512_cvtps_epi32(clamped), 8 * ch));
    }
    _mm512_storeu_si512(p, packed);
}

inline __m512 field(__m512i offsets, const VariableCoefficients* table, int member)
{
    // Offsets count floats, so the scale of 4 bytes turns them into byte offsets from the record's
    // chosen member.
    return _mm512_i32gather_ps(offsets, reinterpret_cast<const float*>(table) + member, 4);
}

// Float positions of the coefficients inside one eight-float record; the static_assert ties that
// size to the shift by 3 in offsetsAt.
constexpr int A0 = 0, A1 = 1, A2 = 2, A3 = 3, B1 = 4, B2 = 5, CausalStart = 6, AntiCausalStart = 7;
static_assert(sizeof(VariableCoefficients) == 8 * sizeof(float));

// Members m0..m3 of the sixteen records at offsets o (in floats): one broadcast each when the sixteen
// lanes take one record (as a tilt shift's columns do at every sample), else a gather each.
inline void fields(__m512i o, const VariableCoefficients* table, int m0, int m1, int m2, int m3, __m512& f0,
                   __m512& f1, __m512& f2, __m512& f3)
{
    // Reads lane 0's offset; a zero not-equal mask means all sixteen lanes name the same record.
    const int first = _mm_cvtsi128_si32(_mm512_castsi512_si128(o));
    if (!_mm512_cmpneq_epi32_mask(o, _mm512_set1_epi32(first))) {
        const float* record = reinterpret_cast<const float*>(table) + first;
        f0 = _mm512_set1_ps(record[m0]);
        f1 = _mm512_set1_ps(record[m1]);
        f2 = _mm512_set1_ps(record[m2]);
        f3 = _mm512_set1_ps(record[m3]);
        return;
    }
    f0 = field(o, table, m0);
    f1 = field(o, table, m1);
    f2 = field(o, table, m2);
    f3 = field(o, table, m3);
}

// n must be at least one, because the backward pass starts from sample n - 1. The output for each
// sample is the causal result held in buf plus the anticausal result.
void lanes16(const quint32* in, const int* idx, quint32* out, int n, const VariableCoefficients* table, float* buf)
{
    // Record offsets in floats; a sample whose sixteen indices repeat the last ones keeps their weights.
    auto offsetsAt = [&](int i) { return _mm512_slli_epi32(_mm512_loadu_si512(idx + ptrdiff_t(i) * 16), 3); };
    __m512 x[4], xp[4], y1[4], y2[4];
    __m512i offsets = offsetsAt(0);
    loadPixels(in, x);
    // The history before the first sample is that sample repeated; both previous outputs start at
    // it times the record's causal start factor.
    const __m512 causalStart = field(offsets, table, CausalStart);
    for (int ch = 0; ch < 4; ++ch) {
        xp[ch] = x[ch];
        y1[ch] = y2[ch] = _mm512_mul_ps(x[ch], causalStart);
    }
    __m512 a0 = field(offsets, table, A0), a1 = field(offsets, table, A1);
    __m512 b1 = field(offsets, table, B1), b2 = field(offsets, table, B2);
    // Forward recursion per channel: y = a0 x + a1 xprev - b1 y1 - b2 y2, in that order of
    // operations.
    for (int i = 0; i < n; ++i) {
        const __m512i o = offsetsAt(i);
        // The coefficients are reloaded only when some lane's offset differs from the last
        // sample's.
        if (_mm512_cmpneq_epi32_mask(o, offsets)) {
            offsets = o;
            fields(o, table, A0, A1, B1, B2, a0, a1, b1, b2);
        }
        loadPixels(in + ptrdiff_t(i) * 16, x);
        // Sample i takes 64 floats in buf: four channels of sixteen lanes, channel ch at float ch
        // × 16.
        float* b = buf + ptrdiff_t(i) * 64;
        for (int ch = 0; ch < 4; ++ch) {
            __m512 y = _mm512_add_ps(_mm512_mul_ps(a0, x[ch]), _mm512_mul_ps(a1, xp[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2[ch]));
            _mm512_storeu_ps(b + ch * 16, y);
            y2[ch] = y1[ch];
            y1[ch] = y;
            xp[ch] = x[ch];
        }
    }

    __m512 x1[4], x2[4];
    // The backward pass restarts from the last sample, using its own record for the start factor
    // and coefficients.
    offsets = offsetsAt(n - 1);
    loadPixels(in + ptrdiff_t(n - 1) * 16, x);
    const __m512 antiCausalStart = field(offsets, table, AntiCausalStart);
    for (int ch = 0; ch < 4; ++ch) {
        x1[ch] = x2[ch] = x[ch];
        y1[ch] = y2[ch] = _mm512_mul_ps(x[ch], antiCausalStart);
    }
    __m512 a2 = field(offsets, table, A2), a3 = field(offsets, table, A3);
    b1 = field(offsets, table, B1);
    b2 = field(offsets, table, B2);
    for (int i = n - 1; i >= 0; --i) {
        const __m512i o = offsetsAt(i);
        if (_mm512_cmpneq_epi32_mask(o, offsets)) {
            offsets = o;
            fields(o, table, A2, A3, B1, B2, a2, a3, b1, b2);
        }
        loadPixels(in + ptrdiff_t(i) * 16, x);
        const float* b = buf + ptrdiff_t(i) * 64;
        __m512 sum[4];
        for (int ch = 0; ch < 4; ++ch) {
            // The anticausal term uses the two following inputs rather than the current one; the
            // current input is shifted in only afterwards.
            __m512 y = _mm512_add_ps(_mm512_mul_ps(a2, x1[ch]), _mm512_mul_ps(a3, x2[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1[ch]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2[ch]));
            // Adds the causal value stored in buf for this sample, so the first pass must have
            // filled all n samples.
            sum[ch] = _mm512_add_ps(_mm512_loadu_ps(b + ch * 16), y);
            y2[ch] = y1[ch];
            y1[ch] = y;
            x2[ch] = x1[ch];
            x1[ch] = x[ch];
        }
        storePixels(sum, out + ptrdiff_t(i) * 16);
    }
}

} // namespace

namespace {

// Transposes sixteen vectors of sixteen pixels: four rounds interleaving vector k with vector k + 8.
inline void transpose16(__m512i (&v)[16])
{
    // low interleaves lanes 0..7 of v[k] with lanes 0..7 of v[k + 8] (index 16 names v[k + 8]'s
    // lane 0), and high does the same for lanes 8..15.
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    for (int round = 0; round < 4; ++round) {
        __m512i t[16];
        for (int k = 0; k < 8; ++k) {
            t[2 * k] = _mm512_permutex2var_epi32(v[k], low, v[k + 8]);
            t[2 * k + 1] = _mm512_permutex2var_epi32(v[k], high, v[k + 8]);
        }
        for (int k = 0; k < 16; ++k)
            v[k] = t[k];
    }
}

// How many samples ahead the gathers and scatters prefetch.
constexpr int PrefetchRows = 12;

// The lines of sixteen pixels spread apart from p.
inline void prefetchSpread(const quint32* p, int spread)
{
    const char* first = reinterpret_cast<const char*>(p);
    // Address of the sixteenth pixel; the loop touches each 64-byte line before it, and the call
    // after the loop covers the line holding it.
    const char* last = reinterpret_cast<const char*>(p + 15 * spread);
    for (const char* q = first; q < last; q += 64)
        _mm_prefetch(q, _MM_HINT_T0);
    _mm_prefetch(last, _MM_HINT_T0);
}

void gatherColumns(const quint32* bits, ptrdiff_t width, const PixelLanes::AxisMap& along, int first,
                   int spread, int n, quint32 outside, quint32* g)
{
    // Prefetches twelve samples ahead only while that sample exists and its index is non-negative.
    for (int i = 0; i < n; ++i) {
        if (i + PrefetchRows < n) {
            const int ahead = along.index(i + PrefetchRows);
            if (ahead >= 0) prefetchSpread(bits + ahead * width + first, spread);
        }
        // A negative index means the sample lies outside the source, so all sixteen lanes take
        // outside.
        const int row = along.index(i);
        const __m512i v =
            row < 0 ? _mm512_set1_epi32(int(outside)) : loadSpread16(bits + row * width + first, spread);
        _mm512_storeu_si512(g + ptrdiff_t(i) * 16, v);
    }
}

void scatterColumns(const quint32* o, quint32* line, ptrdiff_t lineStride, int n, int spread)
{
    for (int i = 0; i < n; ++i) {
        if (i + PrefetchRows < n) prefetchSpread(line + (i + PrefetchRows) * lineStride, spread);
        storeSpread16(line + i * lineStride, spread, _mm512_loadu_si512(o + ptrdiff_t(i) * 16));
    }
}

void gatherRows(const quint32* const* lines, int spread, int n, quint32* g)
{
    int i = 0;
    // Full blocks of sixteen samples go through one transpose; the remaining samples are copied
    // pixel by pixel.
    for (; i + 16 <= n; i += 16) {
        __m512i v[16];
        for (int j = 0; j < 16; ++j)
            v[j] = loadSpread16(lines[j] + i * spread, spread);
        transpose16(v);
        for (int k = 0; k < 16; ++k)
            _mm512_storeu_si512(g + ptrdiff_t(i + k) * 16, v[k]);
    }
    for (; i < n; ++i)
        for (int j = 0; j < 16; ++j)
            g[ptrdiff_t(i) * 16 + j] = lines[j][i * spread];
}

void scatterRows(const quint32* o, quint32* const* lines, int spread, int first, int last)
{
    int i = first;
    // i + 15 <= last means sixteen samples from i still lie within the inclusive range
    // first..last.
    for (; i + 15 <= last; i += 16) {
        __m512i v[16];
        for (int k = 0; k < 16; ++k)
            v[k] = _mm512_loadu_si512(o + ptrdiff_t(i + k) * 16);
        transpose16(v);
        for (int j = 0; j < 16; ++j)
            storeSpread16(lines[j] + i * spread, spread, v[j]);
    }
    for (; i <= last; ++i)
        for (int j = 0; j < 16; ++j)
            lines[j][i * spread] = o[ptrdiff_t(i) * 16 + j];
}

const VariableMoves16 moves16{gatherColumns, scatterColumns, gatherRows, scatterRows};

// count must be a multiple of sixteen, as whole vectors are stored. Positions are converted to
// doubles eight at a time, because a 512-bit register holds eight doubles, and the two halves are
// rejoined as sixteen floats.
void vignetteIndexRow(double c, double dd, float k, float cap, int alongStart, int step, int count, int* out)
{
    const __m512d cd = _mm512_set1_pd(c), ddv = _mm512_set1_pd(dd);
    const __m512 kv = _mm512_set1_ps(k), capv = _mm512_set1_ps(cap);
    const __m512i offsets = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                               _mm512_set1_epi32(step));
    for (int i = 0; i < count; i += 16) {
        const __m512i pos = _mm512_add_epi32(_mm512_set1_epi32(alongStart + i * step), offsets);
        const __m512d e0 = _mm512_sub_pd(cd, _mm512_cvtepi32_pd(_mm512_castsi512_si256(pos)));
        const __m512d e1 = _mm512_sub_pd(cd, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(pos, 1)));
        const __m256 d0 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(e0, e0), ddv));
        const __m256 d1 = _mm512_cvtpd_ps(_mm512_add_pd(_mm512_mul_pd(e1, e1), ddv));
        __m512 v = _mm512_mul_ps(_mm512_insertf32x8(_mm512_castps256_ps512(d0), d1, 1), kv);
        // The mask sets non-positive and NaN values to 0, min caps the rest, and cvtt truncates
        // toward zero.
        v = _mm512_min_ps(_mm512_maskz_mov_ps(_mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ), v), capv);
        _mm512_storeu_si512(out + i, _mm512_cvttps_epi32(v));
    }
}

} // namespace

VignetteIndexRow vignetteIndexRowAvx512()
{
    // Shares lanes16's processor check.
    return variableLanes16Avx512() ? vignetteIndexRow : nullptr;
}

const VariableMoves16* variableMoves16Avx512()
{
    return variableLanes16Avx512() ? &moves16 : nullptr;
}

VariableLanes16 variableLanes16Avx512()
{
    // Checked at run time, since this code is built for AVX-512 whatever the build machine
    // supports.
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
        !__builtin_cpu_supports("avx512dq") || !__builtin_cpu_supports("avx512vl"))
        return nullptr;
    return lanes16;
}

MORVANTA_VECTOR_TARGET_END
