// The radial and zoom blurs' rows eight pixels at a time (AVX2): the sample positions lane by lane
// with the operations of the scalar kernel (this file is compiled without contraction into fused
// multiply-adds), the mean from the samples' byte sums.
//
// The mean's bits without floats: the scalar kernel sums the 2n + 1 terms c x (the float nearest
// 1/255) in order, multiplies by the float nearest 1/(2n + 1) and by 255 and rounds to nearest. All
// terms are non-negative, so that value lies within 21 roundings of relative size 2^-24 of S / (2n + 1)
// for the byte sum S: within 3.1e-4, as it is at most 255. S / (2n + 1), 2n + 1 odd, is never nearer
// than 1/30 to a tie of the rounding, so the scalar result is the integer nearest S / (2n + 1),
// floor((S + n) / (2n + 1)), for every S.

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx2")

#include "filters/blurs/PathBlurRows.h"

#include "filters/AreaFilter.h"

#include <immintrin.h>

#include <algorithm>

namespace {

// trunc(v) clamped to +-10^9, NaN giving 0: the scalar kernel's truncClamped.
inline __m256i truncClamped(__m256 v)
{
    const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1.0e9f)), _mm256_set1_ps(1.0e9f));
    const __m256i t = _mm256_cvttps_epi32(c);
    const __m256i nan = _mm256_castps_si256(_mm256_cmp_ps(v, v, _CMP_UNORD_Q));
    return _mm256_andnot_si256(nan, t);
}

// v rounded up to a multiple of the step (a power of two).
inline __m256i ceilStep(__m256i v, int step)
{
    return _mm256_and_si256(_mm256_add_epi32(v, _mm256_set1_epi32(step - 1)), _mm256_set1_epi32(-step));
}

// The pixels at (column, row): gathered inside the surface, the edge rules elsewhere.
template <bool clamp>
inline __m256i fetch(const PathBlurRowSource& s, __m256i column, __m256i row, int shift)
{
    if (s.grid) {
        const __m256i i = _mm256_srai_epi32(_mm256_sub_epi32(column, _mm256_set1_epi32(s.gridX)), shift);
        const __m256i j = _mm256_srai_epi32(_mm256_sub_epi32(row, _mm256_set1_epi32(s.gridY)), shift);
        const __m256i outside = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), i), _mm256_cmpgt_epi32(i, _mm256_set1_epi32(s.gridColumns - 1))),
            _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), j), _mm256_cmpgt_epi32(j, _mm256_set1_epi32(s.gridRows - 1))));
        if (_mm256_testz_si256(outside, outside))
            return _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.grid),
                                          _mm256_add_epi32(_mm256_mullo_epi32(j, _mm256_set1_epi32(s.gridColumns)), i), 4);
    }
    const __m256i left = _mm256_set1_epi32(s.x), top = _mm256_set1_epi32(s.y);
    const __m256i right = _mm256_set1_epi32(s.x + s.width - 1), bottom = _mm256_set1_epi32(s.y + s.height - 1);
    const int* bits = reinterpret_cast<const int*>(s.bits);
    if (clamp) {
        column = _mm256_min_epi32(_mm256_max_epi32(column, left), right);
        row = _mm256_min_epi32(_mm256_max_epi32(row, top), bottom);
        const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(row, top), _mm256_set1_epi32(s.width)),
                                               _mm256_sub_epi32(column, left));
        return _mm256_i32gather_epi32(bits, index, 4);
    }
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(left, column), _mm256_cmpgt_epi32(column, right)),
        _mm256_or_si256(_mm256_cmpgt_epi32(top, row), _mm256_cmpgt_epi32(row, bottom)));
    const __m256i index = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(row, top), _mm256_set1_epi32(s.width)),
                                           _mm256_sub_epi32(column, left));
    const __m256i inside = _mm256_xor_si256(outside, _mm256_set1_epi32(-1));
    __m256i pixels = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), bits, _mm256_and_si256(index, inside), inside, 4);
    if (_mm256_testz_si256(outside, outside)) return pixels;
    alignas(32) int xs[8], ys[8], out[8], far[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(xs), column);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ys), row);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), pixels);
    _mm256_store_si256(reinterpret_cast<__m256i*>(far), outside);
    for (int k = 0; k < 8; ++k)
        if (far[k]) out[k] = int(AreaFilter::samplePixel(s.surface, xs[k], ys[k], s.canvasWidth, s.canvasHeight));
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(out));
}

// Kind 0 rotates, kind 1 zooms; clamp: every read outside the surface repeats an edge pixel;
// guarded: positions may be far or not a number.
template <int kind, bool clamp, bool guarded>
void row8(const PathBlurRowPass& pass, const PathBlurRowSource& source, int y, int x0, int count, quint32* out)
{
    const DirectionalBlurFilter::Path& path = pass.path;
    const int step = 1 << pass.stepShift;
    const int n = pass.n;
    const __m256 cx = _mm256_set1_ps(path.cx), cy = _mm256_set1_ps(path.cy);
    const float posY = float(y);
    const __m256 py0 = _mm256_set1_ps(posY);
    const __m256 dy = _mm256_set1_ps(posY - path.cy);
    const __m256 amount = _mm256_set1_ps(path.amount);
    const __m256 base = _mm256_set1_ps(pass.base), limit = _mm256_set1_ps(pass.limit);
    // ceil(2^16 / (2n + 1)): the high half of (S + n) times it is floor((S + n) / (2n + 1)) for every
    // byte sum S of 2n + 1 samples.
    const int divisor = (65536 + 2 * n) / (2 * n + 1);
    const __m256i laneX = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
    for (int j = 0; j < count; j += 8) {
        const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x0 + j * step), laneX);
        const __m256 px0 = _mm256_cvtepi32_ps(xs);
        const __m256 dx = _mm256_sub_ps(px0, cx);
        // Path::length, and the scale of paths past the limit.
        __m256 L = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
        L = kind == 0 ? _mm256_mul_ps(L, amount) : _mm256_mul_ps(_mm256_mul_ps(L, amount), _mm256_set1_ps(0.2f));
        const __m256 longer = _mm256_cmp_ps(L, limit, _CMP_GE_OQ);
        const __m256 scale = _mm256_blendv_ps(base, _mm256_min_ps(_mm256_div_ps(limit, L), base), longer);
        const int offBase = _mm256_movemask_ps(_mm256_cmp_ps(scale, base, _CMP_NEQ_UQ));
        alignas(32) float scales[8];
        if (offBase) _mm256_store_ps(scales, scale);
        // The samples first (the edge rules and the scalar rotations may call out), then their sums.
        alignas(32) __m256i pixels[15];
        for (int i = -n; i <= n; ++i) {
            __m256 qx, qy;
            if (kind == 0) {
                const __m256 c = _mm256_set1_ps(pass.cosT[i + n]), sn = _mm256_set1_ps(pass.sinT[i + n]);
                qx = _mm256_sub_ps(_mm256_add_ps(cx, _mm256_mul_ps(c, dx)), _mm256_mul_ps(sn, dy));
                qy = _mm256_add_ps(_mm256_add_ps(cy, _mm256_mul_ps(sn, dx)), _mm256_mul_ps(c, dy));
                if (offBase) {
                    // Rotations off the base scale: the scalar path's own sine and cosine.
                    alignas(32) float ox[8], oy[8];
                    _mm256_store_ps(ox, qx);
                    _mm256_store_ps(oy, qy);
                    for (int k = 0; k < 8; ++k)
                        if (offBase >> k & 1) {
                            const float pos[2] = {float(x0 + (j + k) * step), posY};
                            float p[2];
                            path.point(pos, float(i) * scales[k] / float(n), p);
                            ox[k] = p[0];
                            oy[k] = p[1];
                        }
                    qx = _mm256_load_ps(ox);
                    qy = _mm256_load_ps(oy);
                }
            } else {
                __m256 k = _mm256_set1_ps(pass.zoomT[i + n]);
                if (offBase) {
                    // t = i x scale / n, then Path::point's factor t x amount x 0.1.
                    const __m256 t = _mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(float(i)), scale), _mm256_set1_ps(float(n)));
                    k = _mm256_mul_ps(_mm256_mul_ps(t, amount), _mm256_set1_ps(0.1f));
                }
                qx = _mm256_add_ps(px0, _mm256_mul_ps(dx, k));
                qy = _mm256_add_ps(py0, _mm256_mul_ps(dy, k));
            }
            const __m256i column = ceilStep(guarded ? truncClamped(qx) : _mm256_cvttps_epi32(qx), step);
            const __m256i row = ceilStep(guarded ? truncClamped(qy) : _mm256_cvttps_epi32(qy), step);
            pixels[i + n] = fetch<clamp>(source, column, row, pass.stepShift);
        }
        // Byte sums: blue and red in the 16-bit halves of one vector, green and alpha of another.
        const __m256i bytes = _mm256_set1_epi32(0x00ff00ff);
        __m256i sumBR = _mm256_setzero_si256(), sumGA = sumBR;
        for (int i = 0; i < 2 * n + 1; ++i) {
            sumBR = _mm256_add_epi16(sumBR, _mm256_and_si256(pixels[i], bytes));
            sumGA = _mm256_add_epi16(sumGA, _mm256_and_si256(_mm256_srli_epi32(pixels[i], 8), bytes));
        }
        const __m256i half = _mm256_set1_epi16(short(n)), divide = _mm256_set1_epi16(short(divisor));
        const __m256i meanBR = _mm256_mulhi_epu16(_mm256_add_epi16(sumBR, half), divide);
        const __m256i meanGA = _mm256_mulhi_epu16(_mm256_add_epi16(sumGA, half), divide);
        const __m256i packed = _mm256_or_si256(meanBR, _mm256_slli_epi32(meanGA, 8));
        if (step == 1 && count - j >= 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), packed);
        } else {
            alignas(32) quint32 lanes[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), packed);
            for (int k = 0; k < std::min(8, count - j); ++k)
                out[(j + k) * step] = lanes[k];
        }
    }
}

template <int kind, bool clamp>
void rowOf(const PathBlurRowPass& pass, const PathBlurRowSource& source, int y, int x0, int count, quint32* out)
{
    (pass.guarded ? row8<kind, clamp, true> : row8<kind, clamp, false>)(pass, source, y, x0, count, out);
}

void row(const PathBlurRowPass& pass, const PathBlurRowSource& source, int y, int x0, int count, quint32* out)
{
    if (pass.path.kind == 0)
        (source.clampEdges ? rowOf<0, true> : rowOf<0, false>)(pass, source, y, x0, count, out);
    else
        (source.clampEdges ? rowOf<1, true> : rowOf<1, false>)(pass, source, y, x0, count, out);
}

} // namespace

PathBlurRowFn pathBlurRowAvx2()
{
    if (!__builtin_cpu_supports("avx2")) return nullptr;
    return row;
}

MORVANTA_VECTOR_TARGET_END
