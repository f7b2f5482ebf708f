// The radial and zoom blurs' rows sixteen pixels at a time (AVX-512 F and BW): the AVX2 rows'
// operations lane for lane (see PathBlurRowsAvx2.cpp for why the byte sums give the scalar kernel's
// mean; this file is compiled without contraction into fused multiply-adds).

#include "imaging/blocks/VectorTarget.h"
MORVANTA_VECTOR_TARGET_BEGIN("avx512f,avx512bw")
// GCC 12's gather and conversion intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#include "filters/blurs/PathBlurRows.h"

#include "filters/AreaFilter.h"

#include <immintrin.h>

#include <algorithm>

namespace {

// trunc(v) clamped to +-10^9, NaN giving 0: the scalar kernel's truncClamped.
inline __m512i truncClamped(__m512 v)
{
    const __m512 c = _mm512_min_ps(_mm512_max_ps(v, _mm512_set1_ps(-1.0e9f)), _mm512_set1_ps(1.0e9f));
    return _mm512_maskz_cvttps_epi32(_mm512_cmp_ps_mask(v, v, _CMP_ORD_Q), c);
}

// v rounded up to a multiple of the step (a power of two).
inline __m512i ceilStep(__m512i v, int step)
{
    return _mm512_and_si512(_mm512_add_epi32(v, _mm512_set1_epi32(step - 1)), _mm512_set1_epi32(-step));
}

// The pixels at (column, row): gathered inside the surface, the edge rules elsewhere.
template <bool clamp>
inline __m512i fetch(const PathBlurRowSource& s, __m512i column, __m512i row, int shift)
{
    if (s.grid) {
        const __m512i i = _mm512_srai_epi32(_mm512_sub_epi32(column, _mm512_set1_epi32(s.gridX)), shift);
        const __m512i j = _mm512_srai_epi32(_mm512_sub_epi32(row, _mm512_set1_epi32(s.gridY)), shift);
        const __mmask16 inside = _mm512_cmplt_epu32_mask(i, _mm512_set1_epi32(s.gridColumns)) &
                                 _mm512_cmplt_epu32_mask(j, _mm512_set1_epi32(s.gridRows));
        if (inside == 0xffff)
            return _mm512_i32gather_epi32(_mm512_add_epi32(_mm512_mullo_epi32(j, _mm512_set1_epi32(s.gridColumns)), i),
                                          s.grid, 4);
    }
    const __m512i left = _mm512_set1_epi32(s.x), top = _mm512_set1_epi32(s.y);
    const __m512i right = _mm512_set1_epi32(s.x + s.width - 1), bottom = _mm512_set1_epi32(s.y + s.height - 1);
    if (clamp) {
        column = _mm512_min_epi32(_mm512_max_epi32(column, left), right);
        row = _mm512_min_epi32(_mm512_max_epi32(row, top), bottom);
    }
    const __m512i index = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(row, top), _mm512_set1_epi32(s.width)),
                                           _mm512_sub_epi32(column, left));
    if (clamp) return _mm512_i32gather_epi32(index, s.bits, 4);
    const __mmask16 inside = _mm512_cmpge_epi32_mask(column, left) & _mm512_cmple_epi32_mask(column, right) &
                             _mm512_cmpge_epi32_mask(row, top) & _mm512_cmple_epi32_mask(row, bottom);
    const __m512i pixels = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, index, s.bits, 4);
    if (inside == 0xffff) return pixels;
    alignas(64) int xs[16], ys[16], out[16];
    _mm512_store_si512(xs, column);
    _mm512_store_si512(ys, row);
    _mm512_store_si512(out, pixels);
    for (int k = 0; k < 16; ++k)
        if (!(inside >> k & 1))
            out[k] = int(AreaFilter::samplePixel(s.surface, xs[k], ys[k], s.canvasWidth, s.canvasHeight));
    return _mm512_load_si512(out);
}

// Kind 0 rotates, kind 1 zooms; clamp: every read outside the surface repeats an edge pixel;
// guarded: positions may be far or not a number.
template <int kind, bool clamp, bool guarded>
void row16(const PathBlurRowPass& pass, const PathBlurRowSource& source, int y, int x0, int count, quint32* out)
{
    const DirectionalBlurFilter::Path& path = pass.path;
    const int step = 1 << pass.stepShift;
    const int n = pass.n;
    const __m512 cx = _mm512_set1_ps(path.cx), cy = _mm512_set1_ps(path.cy);
    const float posY = float(y);
    const __m512 py0 = _mm512_set1_ps(posY);
    const __m512 dy = _mm512_set1_ps(posY - path.cy);
    const __m512 amount = _mm512_set1_ps(path.amount);
    const __m512 base = _mm512_set1_ps(pass.base), limit = _mm512_set1_ps(pass.limit);
    const int divisor = (65536 + 2 * n) / (2 * n + 1);
    const __m512i laneX =
        _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(step));
    for (int j = 0; j < count; j += 16) {
        const __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(x0 + j * step), laneX);
        const __m512 px0 = _mm512_cvtepi32_ps(xs);
        const __m512 dx = _mm512_sub_ps(px0, cx);
        // Path::length, and the scale of paths past the limit.
        __m512 L = _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(dx, dx), _mm512_mul_ps(dy, dy)));
        L = kind == 0 ? _mm512_mul_ps(L, amount) : _mm512_mul_ps(_mm512_mul_ps(L, amount), _mm512_set1_ps(0.2f));
        const __mmask16 longer = _mm512_cmp_ps_mask(L, limit, _CMP_GE_OQ);
        const __m512 scale = _mm512_mask_mov_ps(base, longer, _mm512_min_ps(_mm512_div_ps(limit, L), base));
        const __mmask16 offBase = _mm512_cmp_ps_mask(scale, base, _CMP_NEQ_UQ);
        alignas(64) float scales[16];
        if (offBase) _mm512_store_ps(scales, scale);
        // The samples first (the edge rules and the scalar rotations may call out), then their sums.
        alignas(64) __m512i pixels[15];
        for (int i = -n; i <= n; ++i) {
            __m512 qx, qy;
            if (kind == 0) {
                const __m512 c = _mm512_set1_ps(pass.cosT[i + n]), sn = _mm512_set1_ps(pass.sinT[i + n]);
                qx = _mm512_sub_ps(_mm512_add_ps(cx, _mm512_mul_ps(c, dx)), _mm512_mul_ps(sn, dy));
                qy = _mm512_add_ps(_mm512_add_ps(cy, _mm512_mul_ps(sn, dx)), _mm512_mul_ps(c, dy));
                if (offBase) {
                    // Rotations off the base scale: the scalar path's own sine and cosine.
                    alignas(64) float ox[16], oy[16];
                    _mm512_store_ps(ox, qx);
                    _mm512_store_ps(oy, qy);
                    for (int k = 0; k < 16; ++k)
                        if (offBase >> k & 1) {
                            const float pos[2] = {float(x0 + (j + k) * step), posY};
                            float p[2];
                            path.point(pos, float(i) * scales[k] / float(n), p);
                            ox[k] = p[0];
                            oy[k] = p[1];
                        }
                    qx = _mm512_load_ps(ox);
                    qy = _mm512_load_ps(oy);
                }
            } else {
                __m512 k = _mm512_set1_ps(pass.zoomT[i + n]);
                if (offBase) {
                    // t = i x scale / n, then Path::point's factor t x amount x 0.1.
                    const __m512 t = _mm512_div_ps(_mm512_mul_ps(_mm512_set1_ps(float(i)), scale), _mm512_set1_ps(float(n)));
                    k = _mm512_mul_ps(_mm512_mul_ps(t, amount), _mm512_set1_ps(0.1f));
                }
                qx = _mm512_add_ps(px0, _mm512_mul_ps(dx, k));
                qy = _mm512_add_ps(py0, _mm512_mul_ps(dy, k));
            }
            const __m512i column = ceilStep(guarded ? truncClamped(qx) : _mm512_cvttps_epi32(qx), step);
            const __m512i row = ceilStep(guarded ? truncClamped(qy) : _mm512_cvttps_epi32(qy), step);
            pixels[i + n] = fetch<clamp>(source, column, row, pass.stepShift);
        }
        // Byte sums: blue and red in the 16-bit halves of one vector, green and alpha of another.
        const __m512i bytes = _mm512_set1_epi32(0x00ff00ff);
        __m512i sumBR = _mm512_setzero_si512(), sumGA = sumBR;
        for (int i = 0; i < 2 * n + 1; ++i) {
            sumBR = _mm512_add_epi16(sumBR, _mm512_and_si512(pixels[i], bytes));
            sumGA = _mm512_add_epi16(sumGA, _mm512_and_si512(_mm512_srli_epi32(pixels[i], 8), bytes));
        }
        const __m512i half = _mm512_set1_epi16(short(n)), divide = _mm512_set1_epi16(short(divisor));
        const __m512i meanBR = _mm512_mulhi_epu16(_mm512_add_epi16(sumBR, half), divide);
        const __m512i meanGA = _mm512_mulhi_epu16(_mm512_add_epi16(sumGA, half), divide);
        const __m512i packed = _mm512_or_si512(meanBR, _mm512_slli_epi32(meanGA, 8));
        if (step == 1) {
            const int left = std::min(16, count - j);
            _mm512_mask_storeu_epi32(out + j, __mmask16((1u << left) - 1), packed);
        } else {
            _mm512_mask_i32scatter_epi32(out + size_t(j) * size_t(step),
                                         __mmask16((1u << std::min(16, count - j)) - 1), laneX, packed, 4);
        }
    }
}

template <int kind, bool clamp>
void rowOf(const PathBlurRowPass& pass, const PathBlurRowSource& source, int y, int x0, int count, quint32* out)
{
    (pass.guarded ? row16<kind, clamp, true> : row16<kind, clamp, false>)(pass, source, y, x0, count, out);
}

void row(const PathBlurRowPass& pass, const PathBlurRowSource& source, int y, int x0, int count, quint32* out)
{
    if (pass.path.kind == 0)
        (source.clampEdges ? rowOf<0, true> : rowOf<0, false>)(pass, source, y, x0, count, out);
    else
        (source.clampEdges ? rowOf<1, true> : rowOf<1, false>)(pass, source, y, x0, count, out);
}

} // namespace

PathBlurRowFn pathBlurRowAvx512()
{
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw")) return nullptr;
    return row;
}

MORVANTA_VECTOR_TARGET_END
