#include "filters/GaussianBlurFilter.h"

#include "filters/FilterProcess.h"
#include "filters/PixelLanes.h"
#include "imaging/blocks/EvenPixelsAvx512.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// GCC 12's 512-bit conversion intrinsics start from a self-initialised register.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

GaussianBlurFilter::GaussianBlurFilter() : AreaFilter(tr("Gaussian Blur")) {}

void GaussianBlurFilter::setRadius(float radius)
{
    if (!(radius < m_radius || radius > m_radius)) return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    Q_EMIT parameterChanged();
}

QRect GaussianBlurFilter::inputRect(const QRect& rect)
{
    const int grow = int(double(clampGaussianRadius(m_radius)) * 4.0);
    return rect.adjusted(-grow, -grow, grow, grow);
}

int GaussianBlurFilter::passCount(int)
{
    return 2;
}

int GaussianBlurFilter::splitMode(int pass)
{
    return pass == 0 ? 1 : 2;
}

QString GaussianBlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/GaussianBlurControls.qml");
}

FilterPassStatePtr GaussianBlurFilter::preparePass(int)
{
    return std::make_shared<GaussianBlurPassState>(m_radius);
}

float GaussianBlurFilter::passRadius(const FilterProcess* item) const
{
    // A subclass may keep its own state type; only a Gaussian snapshot is read here.
    if (const auto* state = dynamic_cast<const GaussianBlurPassState*>(item->passState.get()))
        return state->radius;
    return m_radius;
}

void GaussianBlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    QRect grid;
    const bool compact = compactIntermediate(item, passCount(item->runMode), dst, src, &grid);
    gaussianPass(dst, src, item->region, passRadius(item),
                 item->pass == 0 ? GaussianDirection::Rows : GaussianDirection::Columns, item,
                 compact ? &grid : nullptr);
}

bool compactIntermediate(const FilterProcess* item, int passes, const ImageSurface* dst, const ImageSurface* src,
                         QRect* grid)
{
    // The samples of the work rectangle side by side from its top-left corner, so that the column
    // pass reads whole cache lines of samples instead of lines half made of the pixels between them.
    // Both passes decide it alike from the step, the work rectangle and the surface between them (dst
    // of the first, src of the second), which must hold the whole work rectangle, so every sample
    // lands in it and none is read from beyond it.
    const int s = item->region.effectiveStep();
    *grid = StepRect::alignToStep(item->work, s);
    const ImageSurface* const between = item->pass == 0 ? dst : src;
    return s >= 2 && item->pass < 2 && passes == 2 && dst != src && !grid->isEmpty() &&
           between->rect().contains(*grid);
}

float clampGaussianRadius(float radius)
{
    if (!(radius > 0.0f)) return 0.0f;
    return std::min(radius, maxGaussianRadius);
}

GaussianCoefficients gaussianCoefficients(double sigma)
{
    GaussianCoefficients g;
    if (sigma == 0.0 || std::isnan(sigma)) return g;
    const float q = float(double(1.695f) / sigma);
    // Only a sigma within a few float ulps of 0 (q overflows) or an infinite one (q = 0) gets here;
    // the identity is the limit of the first and a safe answer for the second.
    if (!std::isfinite(q) || q == 0.0f) return g;
    const float b = std::exp(-q);
    const float c = std::exp(-2.0f * q);
    const double k = (1.0 - b) * (1.0 - b) / (1.0 + 2.0 * q * b - c);
    g.a0 = k;
    g.a1 = k * b * (q - 1.0);
    g.a2 = k * b * (q + 1.0);
    g.a3 = -k * c;
    g.b1 = -2.0 * b;
    g.b2 = c;
    return g;
}

namespace {

using namespace PixelLanes;

// The recursion's coefficients as the filtering reads them (single precision), with the steady-state
// gains of the two runs for a constant input: (a0 + a1) / (1 + b1 + b2) and (a2 + a3) / (1 + b1 + b2).
struct Recursion
{
    __m128 a0, a1, a2, a3, b1, b2, causalStart, antiCausalStart;

    explicit Recursion(const GaussianCoefficients& g)
    {
        const float fa0 = float(g.a0), fa1 = float(g.a1), fa2 = float(g.a2), fa3 = float(g.a3);
        const float fb1 = float(g.b1), fb2 = float(g.b2);
        const double denominator = 1.0 + double(fb1) + double(fb2);
        a0 = _mm_set1_ps(fa0);
        a1 = _mm_set1_ps(fa1);
        a2 = _mm_set1_ps(fa2);
        a3 = _mm_set1_ps(fa3);
        b1 = _mm_set1_ps(fb1);
        b2 = _mm_set1_ps(fb2);
        causalStart = _mm_set1_ps(float((double(fa0) + double(fa1)) / denominator));
        antiCausalStart = _mm_set1_ps(float((double(fa2) + double(fa3)) / denominator));
    }
};

// One row or column of samples: where to read them and where to write the results (strides in pixels).
struct Lane
{
    const quint32* in;
    ptrdiff_t inStride;
    quint32* out;
    ptrdiff_t outStride;
};

// The causal run goes over a lane once to find its state at the start of every block of blockSamples
// samples; the anti-causal run then goes back block by block, recomputing each block's causal results
// from its saved state into a buffer of one block. The recomputation repeats the same operations on
// the same values, so the results are those of a single causal run kept whole, while the buffers stay
// in the first-level cache instead of holding a whole lane of floats.
constexpr int blockSamples = 64;
// Lanes filtered together at most.
constexpr int maxGroup = 32;
// Destinations of at least this many bytes receive streamed column output.
constexpr qint64 defaultStreamingBytes = qint64(32) << 20;
std::atomic<qint64> streamingBytes{defaultStreamingBytes};
// The largest buffer of causal results a group of lanes keeps whole (about the second-level cache).
constexpr size_t defaultWholeLaneBytes = size_t(2) << 20;
std::atomic<size_t> wholeLaneBytes{defaultWholeLaneBytes};

int blockCount(int n, int block)
{
    return (n + block - 1) / block;
}

// Lanes far apart in memory (columns) defeat the hardware prefetchers, which follow a stream within
// a page: the kernels ask for the samples prefetchDistance ahead of the causal run, and for the output
// lines of a block while they recompute its causal results, the first and last lane of a group
// covering the lines between them in the usual case of neighbouring columns.
constexpr int prefetchDistance = 16;

inline void prefetchInput(const Lane* lanes, int count, int i, int n)
{
    if (i >= n) return;
    __builtin_prefetch(lanes[0].in + i * lanes[0].inStride, 0, 3);
    __builtin_prefetch(lanes[count - 1].in + i * lanes[count - 1].inStride, 0, 3);
}

inline void prefetchOutput(const Lane* lanes, int count, int i)
{
    __builtin_prefetch(lanes[0].out + i * lanes[0].outStride, 1, 3);
    __builtin_prefetch(lanes[count - 1].out + i * lanes[count - 1].outStride, 1, 3);
}

// y = a0 x + a1 xp - b1 y1 - b2 y2 and y = a2 x1 + a3 x2 - b1 y1 - b2 y2: the runs' steps, one
// function each so that every recomputation is the same sequence of operations.
inline __m128 causalStep(const Recursion& k, __m128 x, __m128 xp, __m128 y1, __m128 y2)
{
    __m128 y = _mm_add_ps(_mm_mul_ps(k.a0, x), _mm_mul_ps(k.a1, xp));
    y = _mm_sub_ps(y, _mm_mul_ps(k.b1, y1));
    return _mm_sub_ps(y, _mm_mul_ps(k.b2, y2));
}

inline __m128 antiCausalStep(const Recursion& k, __m128 x1, __m128 x2, __m128 y1, __m128 y2)
{
    __m128 y = _mm_add_ps(_mm_mul_ps(k.a2, x1), _mm_mul_ps(k.a3, x2));
    y = _mm_sub_ps(y, _mm_mul_ps(k.b1, y1));
    return _mm_sub_ps(y, _mm_mul_ps(k.b2, y2));
}

// Filters R lanes of n samples side by side, so that the R recursions hide each other's latency.
// buf holds block x R vectors of the causal run, marks blockCount(n, block) x 3R vectors of saved
// states. Each sample is read before its result is written, so a lane may write where it reads.
template <int R>
void filterLanes(const Lane* lanes, int n, int block, const Recursion& k, __m128* buf, __m128* marks)
{
    const int blocks = blockCount(n, block);
    __m128 xp[R], y1[R], y2[R];
    for (int r = 0; r < R; ++r) {
        const __m128 x0 = loadPremultiplied(lanes[r].in[0]);
        xp[r] = x0;
        y1[r] = y2[r] = _mm_mul_ps(x0, k.causalStart);
    }
    for (int b = 0; b < blocks; ++b) {
        const bool last = b == blocks - 1;
        __m128* m = marks + ptrdiff_t(b) * 3 * R;
        for (int r = 0; r < R; ++r) {
            m[r] = xp[r];
            m[R + r] = y1[r];
            m[2 * R + r] = y2[r];
        }
        const int start = b * block, end = std::min(n, start + block);
        for (int i = start; i < end; ++i) {
            prefetchInput(lanes, R, i + prefetchDistance, n);
            __m128* o = buf + ptrdiff_t(i - start) * R;
            for (int r = 0; r < R; ++r) {
                const __m128 x = loadPremultiplied(lanes[r].in[i * lanes[r].inStride]);
                const __m128 y = causalStep(k, x, xp[r], y1[r], y2[r]);
                // The last block's results are the first the anti-causal run needs.
                if (last) o[r] = y;
                y2[r] = y1[r];
                y1[r] = y;
                xp[r] = x;
            }
        }
    }
    __m128 x1[R], x2[R], z1[R], z2[R];
    for (int r = 0; r < R; ++r) {
        const __m128 xn = loadPremultiplied(lanes[r].in[(n - 1) * lanes[r].inStride]);
        x1[r] = x2[r] = xn;
        z1[r] = z2[r] = _mm_mul_ps(xn, k.antiCausalStart);
    }
    for (int b = blocks - 1; b >= 0; --b) {
        const int start = b * block, end = std::min(n, start + block);
        if (b != blocks - 1) {
            const __m128* m = marks + ptrdiff_t(b) * 3 * R;
            for (int r = 0; r < R; ++r) {
                xp[r] = m[r];
                y1[r] = m[R + r];
                y2[r] = m[2 * R + r];
            }
            for (int i = start; i < end; ++i) {
                prefetchOutput(lanes, R, i);
                __m128* o = buf + ptrdiff_t(i - start) * R;
                for (int r = 0; r < R; ++r) {
                    const __m128 x = loadPremultiplied(lanes[r].in[i * lanes[r].inStride]);
                    const __m128 y = causalStep(k, x, xp[r], y1[r], y2[r]);
                    o[r] = y;
                    y2[r] = y1[r];
                    y1[r] = y;
                    xp[r] = x;
                }
            }
        }
        for (int i = end - 1; i >= start; --i) {
            const __m128* o = buf + ptrdiff_t(i - start) * R;
            for (int r = 0; r < R; ++r) {
                const __m128 x = loadPremultiplied(lanes[r].in[i * lanes[r].inStride]);
                const __m128 y = antiCausalStep(k, x1[r], x2[r], z1[r], z2[r]);
                lanes[r].out[i * lanes[r].outStride] = storeUnpremultiplied(_mm_add_ps(o[r], y));
                z2[r] = z1[r];
                z1[r] = y;
                x2[r] = x1[r];
                x1[r] = x;
            }
        }
    }
}

// The same arithmetic on two lanes at once in 256-bit vectors, one pixel per 128-bit half: every
// operation is the lane-wise IEEE operation of the four-lane code (no fused multiply-add: the file is
// compiled without contraction), so the results are identical.
#define WIDE_TARGET __attribute__((target("avx2")))

WIDE_TARGET inline __m256 loadPremultiplied2(quint32 p0, quint32 p1)
{
    const __m128i bytes = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(p0)), _mm_cvtsi32_si128(int(p1)));
    const __m256 f =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), _mm256_set1_ps(1.0f / 255.0f));
    const __m256 alpha = _mm256_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 scale = _mm256_or_ps(
        _mm256_and_ps(alpha, _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0))),
        _mm256_setr_ps(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f));
    return _mm256_mul_ps(f, scale);
}

WIDE_TARGET inline void storeUnpremultiplied2(__m256 v, quint32* o0, quint32* o1)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 alpha = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 divisor = _mm256_or_ps(
        _mm256_and_ps(alpha, _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0))),
        _mm256_setr_ps(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f));
    __m256 c = _mm256_and_ps(_mm256_div_ps(v, divisor), _mm256_cmp_ps(alpha, zero, _CMP_GT_OQ));
    c = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), zero), _mm256_set1_ps(255.0f));
    __m256i i = _mm256_cvtps_epi32(c);
    i = _mm256_packs_epi32(i, i);
    i = _mm256_packus_epi16(i, i);
    *o0 = quint32(_mm_cvtsi128_si32(_mm256_castsi256_si128(i)));
    *o1 = quint32(_mm_cvtsi128_si32(_mm256_extracti128_si256(i, 1)));
}

// The recursion's coefficients broadcast to both halves of a 256-bit vector.
struct WideRecursion
{
    __m256 a0, a1, a2, a3, b1, b2;
    WIDE_TARGET explicit WideRecursion(const Recursion& k)
        : a0(_mm256_broadcast_ps(&k.a0)), a1(_mm256_broadcast_ps(&k.a1)), a2(_mm256_broadcast_ps(&k.a2)),
          a3(_mm256_broadcast_ps(&k.a3)), b1(_mm256_broadcast_ps(&k.b1)), b2(_mm256_broadcast_ps(&k.b2))
    {
    }
};

WIDE_TARGET inline __m256 causalStep2(const WideRecursion& k, __m256 x, __m256 xp, __m256 y1, __m256 y2)
{
    __m256 y = _mm256_add_ps(_mm256_mul_ps(k.a0, x), _mm256_mul_ps(k.a1, xp));
    y = _mm256_sub_ps(y, _mm256_mul_ps(k.b1, y1));
    return _mm256_sub_ps(y, _mm256_mul_ps(k.b2, y2));
}

WIDE_TARGET inline __m256 antiCausalStep2(const WideRecursion& k, __m256 x1, __m256 x2, __m256 y1, __m256 y2)
{
    __m256 y = _mm256_add_ps(_mm256_mul_ps(k.a2, x1), _mm256_mul_ps(k.a3, x2));
    y = _mm256_sub_ps(y, _mm256_mul_ps(k.b1, y1));
    return _mm256_sub_ps(y, _mm256_mul_ps(k.b2, y2));
}

// Sample i of lanes l[0] and l[1], premultiplied.
WIDE_TARGET inline __m256 loadLanePair(const Lane* l, ptrdiff_t i)
{
    return loadPremultiplied2(l[0].in[i * l[0].inStride], l[1].in[i * l[1].inStride]);
}

// filterLanes for 2P lanes, lanes 2p and 2p + 1 sharing a vector; buf and marks as there (counted in
// four-lane vectors).
template <int P>
WIDE_TARGET void filterLanePairs(const Lane* lanes, int n, int block, const Recursion& rk, __m128* buf,
                                 __m128* marks)
{
    const WideRecursion k(rk);
    const int blocks = blockCount(n, block);
    float* const fbuf = reinterpret_cast<float*>(buf);
    float* const fmarks = reinterpret_cast<float*>(marks);
    __m256 xp[P], y1[P], y2[P];
    for (int p = 0; p < P; ++p) {
        const __m256 x0 = loadLanePair(lanes + 2 * p, 0);
        xp[p] = x0;
        y1[p] = y2[p] = _mm256_mul_ps(x0, _mm256_broadcast_ps(&rk.causalStart));
    }
    for (int b = 0; b < blocks; ++b) {
        const bool last = b == blocks - 1;
        float* m = fmarks + ptrdiff_t(b) * 3 * P * 8;
        for (int p = 0; p < P; ++p) {
            _mm256_storeu_ps(m + p * 8, xp[p]);
            _mm256_storeu_ps(m + (P + p) * 8, y1[p]);
            _mm256_storeu_ps(m + (2 * P + p) * 8, y2[p]);
        }
        const int start = b * block, end = std::min(n, start + block);
        for (int i = start; i < end; ++i) {
            prefetchInput(lanes, 2 * P, i + prefetchDistance, n);
            float* o = fbuf + ptrdiff_t(i - start) * P * 8;
            for (int p = 0; p < P; ++p) {
                const __m256 x = loadLanePair(lanes + 2 * p, i);
                const __m256 y = causalStep2(k, x, xp[p], y1[p], y2[p]);
                if (last) _mm256_storeu_ps(o + p * 8, y);
                y2[p] = y1[p];
                y1[p] = y;
                xp[p] = x;
            }
        }
    }
    __m256 x1[P], x2[P], z1[P], z2[P];
    for (int p = 0; p < P; ++p) {
        const __m256 xn = loadLanePair(lanes + 2 * p, n - 1);
        x1[p] = x2[p] = xn;
        z1[p] = z2[p] = _mm256_mul_ps(xn, _mm256_broadcast_ps(&rk.antiCausalStart));
    }
    for (int b = blocks - 1; b >= 0; --b) {
        const int start = b * block, end = std::min(n, start + block);
        if (b != blocks - 1) {
            const float* m = fmarks + ptrdiff_t(b) * 3 * P * 8;
            for (int p = 0; p < P; ++p) {
                xp[p] = _mm256_loadu_ps(m + p * 8);
                y1[p] = _mm256_loadu_ps(m + (P + p) * 8);
                y2[p] = _mm256_loadu_ps(m + (2 * P + p) * 8);
            }
            for (int i = start; i < end; ++i) {
                prefetchOutput(lanes, 2 * P, i);
                float* o = fbuf + ptrdiff_t(i - start) * P * 8;
                for (int p = 0; p < P; ++p) {
                    const __m256 x = loadLanePair(lanes + 2 * p, i);
                    const __m256 y = causalStep2(k, x, xp[p], y1[p], y2[p]);
                    _mm256_storeu_ps(o + p * 8, y);
                    y2[p] = y1[p];
                    y1[p] = y;
                    xp[p] = x;
                }
            }
        }
        for (int i = end - 1; i >= start; --i) {
            const float* o = fbuf + ptrdiff_t(i - start) * P * 8;
            for (int p = 0; p < P; ++p) {
                const Lane& l0 = lanes[2 * p];
                const Lane& l1 = lanes[2 * p + 1];
                const __m256 x = loadLanePair(lanes + 2 * p, i);
                const __m256 y = antiCausalStep2(k, x1[p], x2[p], z1[p], z2[p]);
                storeUnpremultiplied2(_mm256_add_ps(_mm256_loadu_ps(o + p * 8), y), &l0.out[i * l0.outStride],
                                      &l1.out[i * l1.outStride]);
                z2[p] = z1[p];
                z1[p] = y;
                x2[p] = x1[p];
                x1[p] = x;
            }
        }
    }
}

// The same arithmetic on four lanes at once in 512-bit vectors, one pixel per 128-bit quarter; again
// lane-wise IEEE operations without fused multiply-adds, so the results are identical.
#define WIDEST_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

WIDEST_TARGET inline __m512 loadPremultiplied4(__m128i bytes)
{
    const __m512 f =
        _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)), _mm512_set1_ps(1.0f / 255.0f));
    const __m512 alpha = _mm512_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
    // Colour channels times alpha, alpha times 1.
    return _mm512_mul_ps(f, _mm512_mask_mov_ps(_mm512_set1_ps(1.0f), __mmask16(0x7777), alpha));
}

WIDEST_TARGET inline __m512 loadPremultiplied4(quint32 p0, quint32 p1, quint32 p2, quint32 p3)
{
    return loadPremultiplied4(_mm_setr_epi32(int(p0), int(p1), int(p2), int(p3)));
}

// Four pixels, packed as bytes in pixel order.
WIDEST_TARGET inline __m128i unpremultipliedBytes4(__m512 v)
{
    const __m512 zero = _mm512_setzero_ps();
    const __m512 alpha = _mm512_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m512 divisor = _mm512_mask_mov_ps(_mm512_set1_ps(1.0f), __mmask16(0x7777), alpha);
    __m512 c = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(alpha, zero, _CMP_GT_OQ), _mm512_div_ps(v, divisor));
    c = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(c, _mm512_set1_ps(255.0f)), zero), _mm512_set1_ps(255.0f));
    // 0..255 after the clamp, so narrowing keeps every value.
    return _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(c));
}

WIDEST_TARGET inline void storeUnpremultiplied4(__m512 v, quint32* o0, quint32* o1, quint32* o2, quint32* o3)
{
    const __m128i bytes = unpremultipliedBytes4(v);
    *o0 = quint32(_mm_cvtsi128_si32(bytes));
    *o1 = quint32(_mm_extract_epi32(bytes, 1));
    *o2 = quint32(_mm_extract_epi32(bytes, 2));
    *o3 = quint32(_mm_extract_epi32(bytes, 3));
}

// Sample i of the four lanes l[0..3], premultiplied.
WIDEST_TARGET inline __m512 loadLaneQuad(const Lane* l, ptrdiff_t i)
{
    return loadPremultiplied4(l[0].in[i * l[0].inStride], l[1].in[i * l[1].inStride],
                              l[2].in[i * l[2].inStride], l[3].in[i * l[3].inStride]);
}

// The recursion's coefficients broadcast to the four quarters of a 512-bit vector.
struct WidestRecursion
{
    __m512 a0, a1, a2, a3, b1, b2;
    WIDEST_TARGET explicit WidestRecursion(const Recursion& k)
        : a0(_mm512_broadcast_f32x4(k.a0)), a1(_mm512_broadcast_f32x4(k.a1)),
          a2(_mm512_broadcast_f32x4(k.a2)), a3(_mm512_broadcast_f32x4(k.a3)),
          b1(_mm512_broadcast_f32x4(k.b1)), b2(_mm512_broadcast_f32x4(k.b2))
    {
    }
};

WIDEST_TARGET inline __m512 causalStep4(const WidestRecursion& k, __m512 x, __m512 xp, __m512 y1, __m512 y2)
{
    __m512 y = _mm512_add_ps(_mm512_mul_ps(k.a0, x), _mm512_mul_ps(k.a1, xp));
    y = _mm512_sub_ps(y, _mm512_mul_ps(k.b1, y1));
    return _mm512_sub_ps(y, _mm512_mul_ps(k.b2, y2));
}

WIDEST_TARGET inline __m512 antiCausalStep4(const WidestRecursion& k, __m512 x1, __m512 x2, __m512 y1,
                                            __m512 y2)
{
    __m512 y = _mm512_add_ps(_mm512_mul_ps(k.a2, x1), _mm512_mul_ps(k.a3, x2));
    y = _mm512_sub_ps(y, _mm512_mul_ps(k.b1, y1));
    return _mm512_sub_ps(y, _mm512_mul_ps(k.b2, y2));
}

// Samples i .. i + 3 of one lane whose samples are every stride-th pixel (1 or 2) from in, as four
// pixels in sample order: one load (of the eight pixels 2i .. 2i + 7 under a mask that leaves out the
// last, for stride 2, whose even pixels are kept).
WIDEST_TARGET inline __m128i loadSamples4(const quint32* in, int stride, ptrdiff_t i)
{
    if (stride == 1) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m256i p = _mm256_maskz_loadu_epi32(__mmask8(0x7f), in + 2 * i);
    return _mm256_castsi256_si128(_mm256_permutexvar_epi32(_mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0), p));
}

// The inverse: four pixels in sample order to samples i .. i + 3 of a lane of stride 1 or 2 (for 2,
// stored to the even places under a mask, the pixels between them left as they are).
WIDEST_TARGET inline void storeSamples4(quint32* out, int stride, ptrdiff_t i, __m128i p)
{
    if (stride == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), p);
        return;
    }
    const __m256i spread =
        _mm256_permutexvar_epi32(_mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), _mm256_castsi128_si256(p));
    _mm256_mask_storeu_epi32(out + 2 * i, __mmask8(0x55), spread);
}

// Samples i .. i + 3 of the four lanes l[0..3] whose samples are every stride-th pixel (1 or 2), one
// load per lane and a 4 x 4 transposition: x[j] holds sample i + j.
WIDEST_TARGET inline void loadLaneQuad4(const Lane* l, int stride, ptrdiff_t i, __m512 x[4])
{
    const __m128i r0 = loadSamples4(l[0].in, stride, i);
    const __m128i r1 = loadSamples4(l[1].in, stride, i);
    const __m128i r2 = loadSamples4(l[2].in, stride, i);
    const __m128i r3 = loadSamples4(l[3].in, stride, i);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    x[0] = loadPremultiplied4(_mm_unpacklo_epi64(t0, t1));
    x[1] = loadPremultiplied4(_mm_unpackhi_epi64(t0, t1));
    x[2] = loadPremultiplied4(_mm_unpacklo_epi64(t2, t3));
    x[3] = loadPremultiplied4(_mm_unpackhi_epi64(t2, t3));
}

// The inverse for output of stride 1 or 2: b[j] holds the pixels of sample i + j of the four lanes.
WIDEST_TARGET inline void storeLaneQuad4(const Lane* l, int stride, ptrdiff_t i, const __m128i b[4])
{
    const __m128i t0 = _mm_unpacklo_epi32(b[0], b[1]), t1 = _mm_unpacklo_epi32(b[2], b[3]);
    const __m128i t2 = _mm_unpackhi_epi32(b[0], b[1]), t3 = _mm_unpackhi_epi32(b[2], b[3]);
    storeSamples4(l[0].out, stride, i, _mm_unpacklo_epi64(t0, t1));
    storeSamples4(l[1].out, stride, i, _mm_unpackhi_epi64(t0, t1));
    storeSamples4(l[2].out, stride, i, _mm_unpacklo_epi64(t2, t3));
    storeSamples4(l[3].out, stride, i, _mm_unpackhi_epi64(t2, t3));
}

// filterLanes for 4Q lanes, lanes 4q .. 4q + 3 sharing a vector; buf and marks as there (counted in
// four-lane vectors). Lanes of neighbouring pixels (rows) are read and written four samples at a time.
template <int Q>
WIDEST_TARGET void filterLaneQuads(const Lane* lanes, int n, int block, const Recursion& rk, __m128* buf,
                                   __m128* marks)
{
    const WidestRecursion k(rk);
    const int blocks = blockCount(n, block);
    float* const fbuf = reinterpret_cast<float*>(buf);
    float* const fmarks = reinterpret_cast<float*>(marks);
    // Lanes along rows read and write four samples at a time when every lane's samples are every
    // pixel or every second pixel (the view's step 2), on input and on output.
    const int inStride = int(lanes[0].inStride), outStride = int(lanes[0].outStride);
    bool packed = (inStride == 1 || inStride == 2) && (outStride == 1 || outStride == 2);
    for (int r = 1; r < 4 * Q; ++r)
        packed = packed && lanes[r].inStride == inStride && lanes[r].outStride == outStride;
    __m512 xp[Q], y1[Q], y2[Q];
    for (int q = 0; q < Q; ++q) {
        const __m512 x0 = loadLaneQuad(lanes + 4 * q, 0);
        xp[q] = x0;
        y1[q] = y2[q] = _mm512_mul_ps(x0, _mm512_broadcast_f32x4(rk.causalStart));
    }
    // One causal step of every quad at sample i (x[q] its input), the results to buf when store.
    auto causalAt = [&](int i, int start, bool store, const __m512* x) WIDEST_TARGET {
        float* o = fbuf + ptrdiff_t(i - start) * Q * 16;
        for (int q = 0; q < Q; ++q) {
            const __m512 y = causalStep4(k, x[q], xp[q], y1[q], y2[q]);
            if (store) _mm512_storeu_ps(o + q * 16, y);
            y2[q] = y1[q];
            y1[q] = y;
            xp[q] = x[q];
        }
    };
    // The causal run over [start, end).
    auto causalRun = [&](int start, int end, bool store, bool fetchOutput) WIDEST_TARGET {
        int i = start;
        if (packed) {
            for (; i + 4 <= end; i += 4) {
                __m512 xs[Q][4];
                for (int q = 0; q < Q; ++q)
                    loadLaneQuad4(lanes + 4 * q, inStride, i, xs[q]);
                for (int j = 0; j < 4; ++j) {
                    __m512 x[Q];
                    for (int q = 0; q < Q; ++q)
                        x[q] = xs[q][j];
                    causalAt(i + j, start, store, x);
                }
            }
        }
        for (; i < end; ++i) {
            if (!fetchOutput) prefetchInput(lanes, 4 * Q, i + prefetchDistance, n);
            if (fetchOutput) prefetchOutput(lanes, 4 * Q, i);
            __m512 x[Q];
            for (int q = 0; q < Q; ++q)
                x[q] = loadLaneQuad(lanes + 4 * q, i);
            causalAt(i, start, store, x);
        }
    };
    for (int b = 0; b < blocks; ++b) {
        float* m = fmarks + ptrdiff_t(b) * 3 * Q * 16;
        for (int q = 0; q < Q; ++q) {
            _mm512_storeu_ps(m + q * 16, xp[q]);
            _mm512_storeu_ps(m + (Q + q) * 16, y1[q]);
            _mm512_storeu_ps(m + (2 * Q + q) * 16, y2[q]);
        }
        const int start = b * block;
        causalRun(start, std::min(n, start + block), b == blocks - 1, false);
    }
    __m512 x1[Q], x2[Q], z1[Q], z2[Q];
    for (int q = 0; q < Q; ++q) {
        const __m512 xn = loadLaneQuad(lanes + 4 * q, n - 1);
        x1[q] = x2[q] = xn;
        z1[q] = z2[q] = _mm512_mul_ps(xn, _mm512_broadcast_f32x4(rk.antiCausalStart));
    }
    // One anti-causal step of every quad at sample i, returning the sums with the causal results.
    auto antiCausalAt = [&](int i, int start, const __m512* x, __m512* sum) WIDEST_TARGET {
        const float* o = fbuf + ptrdiff_t(i - start) * Q * 16;
        for (int q = 0; q < Q; ++q) {
            const __m512 y = antiCausalStep4(k, x1[q], x2[q], z1[q], z2[q]);
            sum[q] = _mm512_add_ps(_mm512_loadu_ps(o + q * 16), y);
            z2[q] = z1[q];
            z1[q] = y;
            x2[q] = x1[q];
            x1[q] = x[q];
        }
    };
    for (int b = blocks - 1; b >= 0; --b) {
        const int start = b * block, end = std::min(n, start + block);
        if (b != blocks - 1) {
            const float* m = fmarks + ptrdiff_t(b) * 3 * Q * 16;
            for (int q = 0; q < Q; ++q) {
                xp[q] = _mm512_loadu_ps(m + q * 16);
                y1[q] = _mm512_loadu_ps(m + (Q + q) * 16);
                y2[q] = _mm512_loadu_ps(m + (2 * Q + q) * 16);
            }
            causalRun(start, end, true, true);
        }
        int i = end - 1;
        if (packed) {
            // Samples i - 3 .. i, all read before any is written.
            for (; i - 3 >= start; i -= 4) {
                __m512 xs[Q][4];
                __m128i bytes[Q][4];
                for (int q = 0; q < Q; ++q)
                    loadLaneQuad4(lanes + 4 * q, inStride, i - 3, xs[q]);
                for (int j = 3; j >= 0; --j) {
                    __m512 x[Q], sum[Q];
                    for (int q = 0; q < Q; ++q)
                        x[q] = xs[q][j];
                    antiCausalAt(i - 3 + j, start, x, sum);
                    for (int q = 0; q < Q; ++q)
                        bytes[q][j] = unpremultipliedBytes4(sum[q]);
                }
                for (int q = 0; q < Q; ++q)
                    storeLaneQuad4(lanes + 4 * q, outStride, i - 3, bytes[q]);
            }
        }
        for (; i >= start; --i) {
            __m512 x[Q], sum[Q];
            for (int q = 0; q < Q; ++q)
                x[q] = loadLaneQuad(lanes + 4 * q, i);
            antiCausalAt(i, start, x, sum);
            for (int q = 0; q < Q; ++q) {
                const Lane* l = lanes + 4 * q;
                storeUnpremultiplied4(sum[q], &l[0].out[i * l[0].outStride], &l[1].out[i * l[1].outStride],
                                      &l[2].out[i * l[2].outStride], &l[3].out[i * l[3].outStride]);
            }
        }
    }
}

// filterLanes for 16G lanes (G <= maxTileGroups groups of sixteen, four lanes per 512-bit vector), for
// columns: the groups take turns every tileSamples samples, so that neighbouring cache lines of the
// same rows are read and written close together in time. A group of sixteen neighbouring columns
// (the usual case) reads and writes each sample as one whole cache line. buf holds block x 16G
// four-lane vectors, marks blockCount(n, block) x 3 x 16G. The order of the work differs from
// filterLaneQuads, the operations on every lane do not, so the results are identical.
constexpr int tileSamples = 8;
constexpr int maxTileGroups = 2;
static_assert(16 * maxTileGroups <= maxGroup);

// How the sixteen lanes l[0..15] lie at every sample, on input or on output: as sixteen neighbouring
// pixels (1), as the even pixels of thirty-one (2, the view's step 2), or otherwise (0).
int laneSpread(const Lane* l, bool input)
{
    for (const int spread : {1, 2}) {
        bool same = true;
        for (int j = 1; j < 16 && same; ++j)
            same = input ? l[j].in == l[0].in + spread * j && l[j].inStride == l[0].inStride
                         : l[j].out == l[0].out + spread * j && l[j].outStride == l[0].outStride;
        if (same) return spread;
    }
    return 0;
}

// Sample i of the sixteen lanes l[0..15] as four vectors, spread as laneSpread gives it: one load of
// neighbouring pixels, or two (the second under a mask that leaves out the last, odd pixel) whose
// even pixels are kept.
WIDEST_TARGET inline void loadLaneGroup(const Lane* l, int spread, ptrdiff_t i, __m512 x[4])
{
    if (spread) {
        const __m512i p = loadSpread16(l[0].in + i * l[0].inStride, spread);
        x[0] = loadPremultiplied4(_mm512_castsi512_si128(p));
        x[1] = loadPremultiplied4(_mm512_extracti32x4_epi32(p, 1));
        x[2] = loadPremultiplied4(_mm512_extracti32x4_epi32(p, 2));
        x[3] = loadPremultiplied4(_mm512_extracti32x4_epi32(p, 3));
        return;
    }
    for (int q = 0; q < 4; ++q)
        x[q] = loadLaneQuad(l + 4 * q, i);
}

// How a group of sixteen lanes writes a sample: pixel by pixel, as one cache line, as one cache line
// streamed past the caches (aligned lines of a large output that no later pass of this filter reads:
// it saves reading each line before writing it), or into the even places of thirty-one pixels under
// masks (the view's step 2), the pixels between them left as they are.
enum class GroupStore
{
    Pixels,
    Line,
    StreamedLine,
    EvenPixels
};

WIDEST_TARGET inline void storeLaneGroup(const Lane* l, GroupStore mode, ptrdiff_t i, const __m512 v[4])
{
    if (mode != GroupStore::Pixels) {
        __m512i p = _mm512_castsi128_si512(unpremultipliedBytes4(v[0]));
        p = _mm512_inserti32x4(p, unpremultipliedBytes4(v[1]), 1);
        p = _mm512_inserti32x4(p, unpremultipliedBytes4(v[2]), 2);
        p = _mm512_inserti32x4(p, unpremultipliedBytes4(v[3]), 3);
        quint32* out = l[0].out + i * l[0].outStride;
        if (mode == GroupStore::EvenPixels) {
            storeSpread16(out, 2, p);
        } else if (mode == GroupStore::StreamedLine) {
            _mm512_stream_si512(reinterpret_cast<__m512i*>(out), p);
        } else {
            _mm512_storeu_si512(out, p);
        }
        return;
    }
    for (int q = 0; q < 4; ++q) {
        const Lane* lq = l + 4 * q;
        storeUnpremultiplied4(v[q], &lq[0].out[i * lq[0].outStride], &lq[1].out[i * lq[1].outStride],
                              &lq[2].out[i * lq[2].outStride], &lq[3].out[i * lq[3].outStride]);
    }
}

WIDEST_TARGET void filterLaneTiles(const Lane* lanes, int G, int n, int block, const Recursion& rk,
                                   __m128* buf, __m128* marks, bool stream)
{
    constexpr int Q = 4;
    constexpr int groupFloats = Q * 16;
    const WidestRecursion k(rk);
    const int blocks = blockCount(n, block);
    float* const fbuf = reinterpret_cast<float*>(buf);
    float* const fmarks = reinterpret_cast<float*>(marks);
    int spread[maxTileGroups];
    GroupStore storeMode[maxTileGroups];
    for (int g = 0; g < G; ++g) {
        const Lane& l = lanes[16 * g];
        spread[g] = laneSpread(lanes + 16 * g, true);
        const int outSpread = laneSpread(lanes + 16 * g, false);
        const bool aligned = reinterpret_cast<std::uintptr_t>(l.out) % 64 == 0 && l.outStride % 16 == 0;
        storeMode[g] = outSpread == 2      ? GroupStore::EvenPixels
                       : outSpread != 1    ? GroupStore::Pixels
                       : stream && aligned ? GroupStore::StreamedLine
                                           : GroupStore::Line;
    }
    // The runs' states between tiles: xp, y1, y2 of the causal run and x1, x2, z1, z2 of the
    // anti-causal run, per group.
    alignas(64) float causal[maxTileGroups][3][groupFloats];
    alignas(64) float antiCausal[maxTileGroups][4][groupFloats];
    for (int g = 0; g < G; ++g) {
        __m512 x0[Q];
        loadLaneGroup(lanes + 16 * g, spread[g], 0, x0);
        for (int q = 0; q < Q; ++q) {
            const __m512 y0 = _mm512_mul_ps(x0[q], _mm512_broadcast_f32x4(rk.causalStart));
            _mm512_store_ps(causal[g][0] + q * 16, x0[q]);
            _mm512_store_ps(causal[g][1] + q * 16, y0);
            _mm512_store_ps(causal[g][2] + q * 16, y0);
        }
    }
    // The causal run over samples [t0, t1) of group g; with store, its results go to buf (rows from
    // start) and the output lines of those samples are fetched for the anti-causal run.
    auto causalTile = [&](int g, int t0, int t1, int start, bool store, bool fetchAhead) WIDEST_TARGET {
        const Lane* l = lanes + 16 * g;
        __m512 xp[Q], y1[Q], y2[Q];
        for (int q = 0; q < Q; ++q) {
            xp[q] = _mm512_load_ps(causal[g][0] + q * 16);
            y1[q] = _mm512_load_ps(causal[g][1] + q * 16);
            y2[q] = _mm512_load_ps(causal[g][2] + q * 16);
        }
        for (int i = t0; i < t1; ++i) {
            if (fetchAhead) {
                prefetchInput(l, 16, i + prefetchDistance, n);
                // Lanes spread over thirty-one pixels may cross a line between the first and the last.
                if (spread[g] == 2) prefetchInput(l + 8, 1, i + prefetchDistance, n);
            }
            if (store && storeMode[g] != GroupStore::StreamedLine) prefetchOutput(l, 16, i);
            float* o = fbuf + (ptrdiff_t(i - start) * G + g) * groupFloats;
            __m512 x[Q];
            loadLaneGroup(l, spread[g], i, x);
            for (int q = 0; q < Q; ++q) {
                const __m512 y = causalStep4(k, x[q], xp[q], y1[q], y2[q]);
                if (store) _mm512_storeu_ps(o + q * 16, y);
                y2[q] = y1[q];
                y1[q] = y;
                xp[q] = x[q];
            }
        }
        for (int q = 0; q < Q; ++q) {
            _mm512_store_ps(causal[g][0] + q * 16, xp[q]);
            _mm512_store_ps(causal[g][1] + q * 16, y1[q]);
            _mm512_store_ps(causal[g][2] + q * 16, y2[q]);
        }
    };
    const size_t markFloats = size_t(G) * 3 * groupFloats;
    for (int b = 0; b < blocks; ++b) {
        const bool last = b == blocks - 1;
        std::memcpy(fmarks + ptrdiff_t(b) * ptrdiff_t(markFloats), causal, sizeof(float) * markFloats);
        const int start = b * block, end = std::min(n, start + block);
        for (int t0 = start; t0 < end; t0 += tileSamples)
            for (int g = 0; g < G; ++g)
                causalTile(g, t0, std::min(end, t0 + tileSamples), start, last, true);
    }
    for (int g = 0; g < G; ++g) {
        __m512 xn[Q];
        loadLaneGroup(lanes + 16 * g, spread[g], n - 1, xn);
        for (int q = 0; q < Q; ++q) {
            const __m512 z0 = _mm512_mul_ps(xn[q], _mm512_broadcast_f32x4(rk.antiCausalStart));
            _mm512_store_ps(antiCausal[g][0] + q * 16, xn[q]);
            _mm512_store_ps(antiCausal[g][1] + q * 16, xn[q]);
            _mm512_store_ps(antiCausal[g][2] + q * 16, z0);
            _mm512_store_ps(antiCausal[g][3] + q * 16, z0);
        }
    }
    for (int b = blocks - 1; b >= 0; --b) {
        const int start = b * block, end = std::min(n, start + block);
        if (b != blocks - 1) {
            std::memcpy(causal, fmarks + ptrdiff_t(b) * ptrdiff_t(markFloats), sizeof(float) * markFloats);
            for (int t0 = start; t0 < end; t0 += tileSamples)
                for (int g = 0; g < G; ++g)
                    causalTile(g, t0, std::min(end, t0 + tileSamples), start, true, false);
        }
        for (int t1 = end; t1 > start; t1 -= tileSamples) {
            const int t0 = std::max(start, t1 - tileSamples);
            for (int g = 0; g < G; ++g) {
                const Lane* l = lanes + 16 * g;
                __m512 x1[Q], x2[Q], z1[Q], z2[Q];
                for (int q = 0; q < Q; ++q) {
                    x1[q] = _mm512_load_ps(antiCausal[g][0] + q * 16);
                    x2[q] = _mm512_load_ps(antiCausal[g][1] + q * 16);
                    z1[q] = _mm512_load_ps(antiCausal[g][2] + q * 16);
                    z2[q] = _mm512_load_ps(antiCausal[g][3] + q * 16);
                }
                for (int i = t1 - 1; i >= t0; --i) {
                    const float* o = fbuf + (ptrdiff_t(i - start) * G + g) * groupFloats;
                    __m512 x[Q], sum[Q];
                    loadLaneGroup(l, spread[g], i, x);
                    for (int q = 0; q < Q; ++q) {
                        const __m512 y = antiCausalStep4(k, x1[q], x2[q], z1[q], z2[q]);
                        sum[q] = _mm512_add_ps(_mm512_loadu_ps(o + q * 16), y);
                        z2[q] = z1[q];
                        z1[q] = y;
                        x2[q] = x1[q];
                        x1[q] = x[q];
                    }
                    storeLaneGroup(l, storeMode[g], i, sum);
                }
                for (int q = 0; q < Q; ++q) {
                    _mm512_store_ps(antiCausal[g][0] + q * 16, x1[q]);
                    _mm512_store_ps(antiCausal[g][1] + q * 16, x2[q]);
                    _mm512_store_ps(antiCausal[g][2] + q * 16, z1[q]);
                    _mm512_store_ps(antiCausal[g][3] + q * 16, z2[q]);
                }
            }
        }
    }
}

std::atomic<int> vectorBitsAllowed{512};

// The widest vectors the kernel uses: 512, 256 or 128 bits.
int vectorBits()
{
    static const int available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                         __builtin_cpu_supports("avx512dq") &&
                                         __builtin_cpu_supports("avx512vl")
                                     ? 512
                                 : __builtin_cpu_supports("avx2") ? 256
                                                                  : 128;
    return std::min(available, vectorBitsAllowed.load(std::memory_order_relaxed));
}

// Vector storage for std::vector (which would drop the vector type's attributes).
struct Vec4
{
    __m128 v;
};

void filterLaneGroup(const Lane* lanes, int count, int n, int block, const Recursion& k, __m128* buf,
                     __m128* marks, int bits, bool stream)
{
    if (bits >= 512) {
        int r = 0;
        if (count >= 16) {
            const int groups = std::min(maxTileGroups, count / 16);
            filterLaneTiles(lanes, groups, n, block, k, buf, marks, stream);
            r = groups * 16;
        }
        for (; r + 16 <= count; r += 16)
            filterLaneQuads<4>(lanes + r, n, block, k, buf, marks);
        for (; r + 8 <= count; r += 8)
            filterLaneQuads<2>(lanes + r, n, block, k, buf, marks);
        for (; r + 4 <= count; r += 4)
            filterLanePairs<2>(lanes + r, n, block, k, buf, marks);
        for (; r < count; ++r)
            filterLanes<1>(lanes + r, n, block, k, buf, marks);
        return;
    }
    if (bits >= 256) {
        int r = 0;
        for (; r + 16 <= count; r += 16)
            filterLanePairs<8>(lanes + r, n, block, k, buf, marks);
        for (; r + 4 <= count; r += 4)
            filterLanePairs<2>(lanes + r, n, block, k, buf, marks);
        for (; r < count; ++r)
            filterLanes<1>(lanes + r, n, block, k, buf, marks);
        return;
    }
    if (count == 16) {
        filterLanes<16>(lanes, n, block, k, buf, marks);
        return;
    }
    int r = 0;
    for (; r + 4 <= count; r += 4)
        filterLanes<4>(lanes + r, n, block, k, buf, marks);
    for (; r < count; ++r)
        filterLanes<1>(lanes + r, n, block, k, buf, marks);
}

// Opaque grey lanes (selection masks: 0xff000000 | v x 0x010101) in the widest vectors, sixteen
// lanes a vector with one channel each. In such lanes the four channels' recursions are those of the
// colour channel three times and of an alpha that is the same constant in every lane, so the alpha's
// run is taken once per pass (GreyAlpha) and the pixels are the four-channel kernels' bits.
std::atomic<bool> greyLanesAllowed{true};

// The alpha channel of an opaque lane of n samples: its premultiplied value, the sums of both runs at
// every sample, and the alpha byte of each output pixel (0 where the sum is not positive, whose pixel
// is 0). The same scalar operations as one lane of the vectors.
struct GreyAlpha
{
    float value = 0.0f;
    std::unique_ptr<float[]> sum;
    std::unique_ptr<quint32[]> top;

    bool prepare(int n, const Recursion& k)
    {
        sum.reset(new (std::nothrow) float[size_t(n)]);
        top.reset(new (std::nothrow) quint32[size_t(n)]);
        if (!sum || !top) return false;
        const __m128 x = _mm_mul_ss(_mm_set_ss(255.0f), _mm_set_ss(1.0f / 255.0f));
        value = _mm_cvtss_f32(x);
        __m128 y1 = _mm_mul_ss(x, k.causalStart), y2 = y1;
        for (int i = 0; i < n; ++i) {
            __m128 y = _mm_add_ss(_mm_mul_ss(k.a0, x), _mm_mul_ss(k.a1, x));
            y = _mm_sub_ss(y, _mm_mul_ss(k.b1, y1));
            y = _mm_sub_ss(y, _mm_mul_ss(k.b2, y2));
            sum[size_t(i)] = _mm_cvtss_f32(y);
            y2 = y1;
            y1 = y;
        }
        y1 = y2 = _mm_mul_ss(x, k.antiCausalStart);
        for (int i = n - 1; i >= 0; --i) {
            __m128 y = _mm_add_ss(_mm_mul_ss(k.a2, x), _mm_mul_ss(k.a3, x));
            y = _mm_sub_ss(y, _mm_mul_ss(k.b1, y1));
            y = _mm_sub_ss(y, _mm_mul_ss(k.b2, y2));
            const __m128 total = _mm_add_ss(_mm_set_ss(sum[size_t(i)]), y);
            sum[size_t(i)] = _mm_cvtss_f32(total);
            const __m128 zero = _mm_setzero_ps();
            // max returns its second operand for a NaN first operand.
            const __m128 c = _mm_min_ss(_mm_max_ss(_mm_mul_ss(total, _mm_set_ss(255.0f)), zero), _mm_set_ss(255.0f));
            top[size_t(i)] = _mm_comigt_ss(total, zero) ? quint32(_mm_cvtss_si32(c)) << 24 : 0u;
            y2 = y1;
            y1 = y;
        }
        return true;
    }
};

// gatherGreyLanes for sixteen lanes spread over neighbouring pixels (1) or the even pixels of
// thirty-one (2): each sample read as one or two lines, checked and narrowed to its low bytes sixteen
// at a time.
WIDEST_TARGET bool gatherGreyGroup(const Lane* lanes, int spread, int n, quint8* g)
{
    constexpr int greyPrefetchDistance = 2 * prefetchDistance;
    const quint32* const in = lanes[0].in;
    const ptrdiff_t stride = lanes[0].inStride;
    // Each pixel's low byte in its three colour bytes, and an opaque alpha: the grey pixel it must be.
    const __m512i grey =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128));
    const __m512i opaque = _mm512_set1_epi32(int(0xff000000u));
    for (int i = 0; i < n; ++i) {
        const quint32* p = in + i * stride;
        if (i + greyPrefetchDistance < n) {
            const quint32* ahead = p + greyPrefetchDistance * stride;
            __builtin_prefetch(ahead, 0, 3);
            __builtin_prefetch(ahead + 15 * spread, 0, 3);
        }
        const __m512i v = loadSpread16(p, spread);
        if (_mm512_cmpneq_epi32_mask(v, _mm512_or_si512(_mm512_shuffle_epi8(v, grey), opaque))) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(g + size_t(i) * 16), _mm512_cvtepi32_epi8(v));
    }
    return true;
}

// Writes sixteen grey lanes' pixels (o as filterGreyLanes leaves them) to lanes spread over
// neighbouring pixels (1) or the even pixels of thirty-one (2), a sample at a time.
WIDEST_TARGET void storeGreyGroup(const Lane* lanes, int spread, int n, const quint32* o)
{
    quint32* const out = lanes[0].out;
    const ptrdiff_t stride = lanes[0].outStride;
    for (int i = 0; i < n; ++i) {
        quint32* q = out + i * stride;
        if (i + prefetchDistance < n) {
            __builtin_prefetch(q + prefetchDistance * stride, 1, 3);
            __builtin_prefetch(q + prefetchDistance * stride + 15 * spread, 1, 3);
        }
        storeSpread16(q, spread, _mm512_loadu_si512(o + size_t(i) * 16));
    }
}

// The stride (1 or 2) every one of the sixteen lanes l[0..15] has on input or on output, else 0.
int laneStride(const Lane* l, bool input)
{
    const ptrdiff_t stride = input ? l[0].inStride : l[0].outStride;
    if (stride != 1 && stride != 2) return 0;
    for (int j = 1; j < 16; ++j)
        if ((input ? l[j].inStride : l[j].outStride) != stride) return 0;
    return int(stride);
}

// Whether all sixteen pixels are opaque grey (0xff000000 | v x 0x010101).
WIDEST_TARGET inline bool opaqueGrey16(__m512i v)
{
    // Each pixel's low byte in its three colour bytes, and an opaque alpha: the grey pixel it must be.
    const __m512i grey =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, -128, 4, 4, 4, -128, 8, 8, 8, -128, 12, 12, 12, -128));
    return !_mm512_cmpneq_epi32_mask(
        v, _mm512_or_si512(_mm512_shuffle_epi8(v, grey), _mm512_set1_epi32(int(0xff000000u))));
}

// gatherGreyLanes for sixteen lanes of stride 1 or 2 (rows): sixteen samples of every lane read as
// one or two lines, checked, narrowed to their low bytes and turned from lanes into samples by a
// 16 x 16 byte transposition; the last samples one at a time.
WIDEST_TARGET bool gatherGreyRows(const Lane* lanes, int stride, int n, quint8* g)
{
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i r[16];
        for (int j = 0; j < 16; ++j) {
            const __m512i v = loadSpread16(lanes[j].in + i * stride, stride);
            if (!opaqueGrey16(v)) return false;
            r[j] = _mm512_cvtepi32_epi8(v);
        }
        // Four rounds interleaving lane k with lane k + 8 transpose the sixteen by sixteen bytes.
        for (int round = 0; round < 4; ++round) {
            __m128i t[16];
            for (int k = 0; k < 8; ++k) {
                t[2 * k] = _mm_unpacklo_epi8(r[k], r[k + 8]);
                t[2 * k + 1] = _mm_unpackhi_epi8(r[k], r[k + 8]);
            }
            for (int k = 0; k < 16; ++k)
                r[k] = t[k];
        }
        for (int k = 0; k < 16; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(g + size_t(i + k) * 16), r[k]);
    }
    for (; i < n; ++i)
        for (int j = 0; j < 16; ++j) {
            const quint32 p = lanes[j].in[i * stride];
            if (p != (0xff000000u | (p & 0xffu) * 0x010101u)) return false;
            g[size_t(i) * 16 + j] = quint8(p);
        }
    return true;
}

// Writes sixteen grey lanes' pixels (o as filterGreyLanes leaves them) to lanes of stride 1 or 2
// (rows): sixteen samples turned into lanes by a 16 x 16 transposition, each lane's stored as one or
// two lines; the last samples one at a time.
WIDEST_TARGET void storeGreyRows(const Lane* lanes, int stride, int n, const quint32* o)
{
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m512i v[16];
        for (int k = 0; k < 16; ++k)
            v[k] = _mm512_loadu_si512(o + size_t(i + k) * 16);
        for (int round = 0; round < 4; ++round) {
            __m512i t[16];
            for (int k = 0; k < 8; ++k) {
                t[2 * k] = _mm512_permutex2var_epi32(v[k], low, v[k + 8]);
                t[2 * k + 1] = _mm512_permutex2var_epi32(v[k], high, v[k + 8]);
            }
            for (int k = 0; k < 16; ++k)
                v[k] = t[k];
        }
        for (int j = 0; j < 16; ++j)
            storeSpread16(lanes[j].out + i * stride, stride, v[j]);
    }
    for (; i < n; ++i)
        for (int j = 0; j < 16; ++j)
            lanes[j].out[i * stride] = o[size_t(i) * 16 + j];
}

// Reads sixteen lanes (count of them, the last repeated) into g, sample i of lane j at i x 16 + j,
// their grey levels; false when a sample is not opaque grey.
bool gatherGreyLanes(const Lane* lanes, int count, int n, quint8* g)
{
    if (count == 16) {
        if (const int spread = laneSpread(lanes, true)) return gatherGreyGroup(lanes, spread, n, g);
        if (const int stride = laneStride(lanes, true)) return gatherGreyRows(lanes, stride, n, g);
    }
    // Neighbouring columns: every line between the first and the last lane, further ahead than the
    // kernels (nothing else hides these reads).
    constexpr int greyPrefetchDistance = 2 * prefetchDistance;
    for (int i = 0; i < n; ++i) {
        if (i + greyPrefetchDistance < n) {
            const int ahead = i + greyPrefetchDistance;
            const char* first = reinterpret_cast<const char*>(lanes[0].in + ahead * lanes[0].inStride);
            const char* last =
                reinterpret_cast<const char*>(lanes[count - 1].in + ahead * lanes[count - 1].inStride);
            if (last >= first && last - first < 1024)
                for (const char* p = first; p < last; p += 64)
                    __builtin_prefetch(p, 0, 3);
            __builtin_prefetch(first, 0, 3);
            __builtin_prefetch(last, 0, 3);
        }
        quint8* row = g + size_t(i) * 16;
        quint32 odd = 0;
        for (int j = 0; j < count; ++j) {
            const quint32 p = lanes[j].in[i * lanes[j].inStride];
            odd |= p ^ (0xff000000u | (p & 0xffu) * 0x010101u);
            row[j] = quint8(p);
        }
        if (odd) return false;
        for (int j = count; j < 16; ++j)
            row[j] = row[count - 1];
    }
    return true;
}

// Sample i of sixteen grey lanes, colour times 1/255, times alpha: loadPremultiplied4's products.
WIDEST_TARGET inline __m512 loadGrey(const quint8* g, int i, __m512 scale, __m512 a)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + size_t(i) * 16));
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)), scale), a);
}

// Both runs over sixteen grey lanes of n samples (g as gatherGreyLanes leaves it), the colour channel
// with the four-channel kernels' operations, and the pixels out, sample i of lane j at i x 16 + j. buf
// holds n x 16 floats.
WIDEST_TARGET void filterGreyLanes(const quint8* g, int n, const Recursion& rk, const GreyAlpha& alpha,
                                   float* buf, quint32* out)
{
    const __m512 a0 = _mm512_set1_ps(_mm_cvtss_f32(rk.a0)), a1 = _mm512_set1_ps(_mm_cvtss_f32(rk.a1));
    const __m512 a2 = _mm512_set1_ps(_mm_cvtss_f32(rk.a2)), a3 = _mm512_set1_ps(_mm_cvtss_f32(rk.a3));
    const __m512 b1 = _mm512_set1_ps(_mm_cvtss_f32(rk.b1)), b2 = _mm512_set1_ps(_mm_cvtss_f32(rk.b2));
    const __m512 scale = _mm512_set1_ps(1.0f / 255.0f), a = _mm512_set1_ps(alpha.value);
    __m512 x = loadGrey(g, 0, scale, a);
    __m512 xp = x, y1 = _mm512_mul_ps(x, _mm512_set1_ps(_mm_cvtss_f32(rk.causalStart))), y2 = y1;
    for (int i = 0; i < n; ++i) {
        x = loadGrey(g, i, scale, a);
        __m512 y = _mm512_add_ps(_mm512_mul_ps(a0, x), _mm512_mul_ps(a1, xp));
        y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1));
        y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2));
        _mm512_storeu_ps(buf + size_t(i) * 16, y);
        y2 = y1;
        y1 = y;
        xp = x;
    }
    __m512 x1 = loadGrey(g, n - 1, scale, a), x2 = x1;
    y1 = y2 = _mm512_mul_ps(x1, _mm512_set1_ps(_mm_cvtss_f32(rk.antiCausalStart)));
    const __m512 zero = _mm512_setzero_ps(), top = _mm512_set1_ps(255.0f);
    for (int i = n - 1; i >= 0; --i) {
        x = loadGrey(g, i, scale, a);
        __m512 y = _mm512_add_ps(_mm512_mul_ps(a2, x1), _mm512_mul_ps(a3, x2));
        y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1));
        y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2));
        const __m512 total = _mm512_add_ps(_mm512_loadu_ps(buf + size_t(i) * 16), y);
        y2 = y1;
        y1 = y;
        x2 = x1;
        x1 = x;
        // unpremultipliedBytes4's colour: divided by the alpha sum, times 255, clamped, rounded; a
        // pixel whose alpha sum is not positive is 0.
        const quint32 alphaTop = alpha.top[size_t(i)];
        __m512i pixels = _mm512_setzero_si512();
        if (alpha.sum[size_t(i)] > 0.0f) {
            const __m512 c = _mm512_div_ps(total, _mm512_set1_ps(alpha.sum[size_t(i)]));
            const __m512 clamped = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(c, top), zero), top);
            pixels = _mm512_or_si512(_mm512_mullo_epi32(_mm512_cvtps_epi32(clamped), _mm512_set1_epi32(0x010101)),
                                     _mm512_set1_epi32(int(alphaTop)));
        }
        _mm512_storeu_si512(out + size_t(i) * 16, pixels);
    }
}

} // namespace

void setGaussianGreyLanes(bool on)
{
    greyLanesAllowed.store(on, std::memory_order_relaxed);
}

void setGaussianWideVectors(bool on)
{
    setGaussianVectorBits(on ? 512 : 128);
}

void setGaussianVectorBits(int bits)
{
    vectorBitsAllowed.store(bits, std::memory_order_relaxed);
}

void setGaussianWholeLaneBytes(size_t bytes)
{
    wholeLaneBytes.store(bytes, std::memory_order_relaxed);
}

size_t gaussianWholeLaneBytes()
{
    return defaultWholeLaneBytes;
}

void setGaussianStreamingBytes(qint64 bytes)
{
    streamingBytes.store(bytes, std::memory_order_relaxed);
}

qint64 gaussianStreamingBytes()
{
    return defaultStreamingBytes;
}

void gaussianBlurPass(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float radius,
                      GaussianDirection direction, FilterProcess* item)
{
    gaussianPass(dst, src, region, radius, direction, item, nullptr);
}

void gaussianPass(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float radius,
                  GaussianDirection direction, FilterProcess* item, const QRect* compact)
{
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect, s);
    const bool rows = direction == GaussianDirection::Rows;
    // Samples along a lane and lanes of the region.
    const int samples = r.isEmpty() ? 0 : (rows ? r.width() : r.height()) / s;
    const int laneCount = r.isEmpty() ? 0 : (rows ? r.height() : r.width()) / s;
    if (item) item->beginRows(laneCount);
    if (samples <= 0 || laneCount <= 0) return;

    const Recursion k(gaussianCoefficients(double(clampGaussianRadius(radius)) / s));
    const int bits = vectorBits();
    // Four rows hide the recursion's latency (eight in the widest vectors, two per vector); sixteen
    // neighbouring columns use whole cache lines, and in the widest vectors the columns of a whole
    // strip go together (filterLaneTiles).
    // Opaque grey lanes go sixteen a vector: rows are then read sixteen at a time, and filtered eight
    // at a time when they are not grey.
    const bool grey = bits >= 512 && greyLanesAllowed.load(std::memory_order_relaxed);
    const int unit = rows ? (bits >= 512 ? 8 : 4) : (bits >= 512 ? 16 * maxTileGroups : 16);
    const int group = rows && grey ? 16 : unit;
    // A group's causal results stay whole while they fit the second-level cache (no recomputation),
    // else they go in blocks.
    // Columns count a quarter of the limit: their lanes' lines (read, then read again and written by
    // the anti-causal run) share the cache with the results.
    const size_t wholeBytes = wholeLaneBytes.load(std::memory_order_relaxed) / (rows ? 1 : 4);
    const int block = size_t(samples) * unit * sizeof(Vec4) <= wholeBytes ? samples : blockSamples;
    // The grey lanes' working memory, allocated when first needed.
    GreyAlpha greyAlpha;
    std::unique_ptr<quint8[]> greyIn;
    std::unique_ptr<float[]> greyBuf;
    std::unique_ptr<quint32[]> greyOut;
    bool greyReady = false, greyFailed = !grey;

    // One block of causal results and the saved states of every block, for a whole group of lanes;
    // left uninitialised (the kernels write before they read). The lanes that must be gathered from
    // outside the source or scattered into part of dst get their buffers when first needed.
    const std::unique_ptr<Vec4[]> buf(new (std::nothrow) Vec4[size_t(block) * group]);
    const std::unique_ptr<Vec4[]> marks(new (std::nothrow)
                                            Vec4[size_t(blockCount(samples, block)) * 3 * group]);
    if (!buf || !marks) return;
    std::vector<quint32> gathered, scattered;
    auto reserveLanes = [&](std::vector<quint32>& v) {
        if (!v.empty()) return true;
        try {
            v.resize(size_t(samples) * group);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    };

    // Sample i of lane l is canvas pixel (x, y):
    //   rows:    x = r.left() + i s, y = r.top() + l s
    //   columns: x = r.left() + l s, y = r.top() + i s
    const AxisMap alongMap(rows ? r.left() : r.top(), s, samples, rows ? src->x : src->y,
                           rows ? src->width() : src->height(), src->wrapMode() == 1);
    const AxisMap acrossMap(rows ? r.top() : r.left(), s, laneCount, rows ? src->y : src->x,
                            rows ? src->height() : src->width(), src->wrapMode() == 1);
    const bool srcEmpty = src->isEmpty();
    // The column pass into a destination far larger than the caches streams whole output lines past
    // them (the final pass: nothing here reads them back).
    const bool stream =
        !rows && bits >= 512 &&
        qint64(dst->width()) * dst->height() * 4 >= streamingBytes.load(std::memory_order_relaxed);
    struct Fence
    {
        bool on;
        ~Fence()
        {
            // Streamed stores are weakly ordered: they are complete before the caller (or another
            // thread it signals) reads dst.
            if (on) _mm_sfence();
        }
    } fence{stream};
    const ptrdiff_t srcAlong = rows ? ptrdiff_t(s) : ptrdiff_t(src->width()) * s;
    const ptrdiff_t dstAlong = rows ? ptrdiff_t(s) : ptrdiff_t(dst->width()) * s;
    // Output samples inside dst along a lane, [firstOut, lastOut].
    const int dstAlongOrigin = rows ? dst->x : dst->y, dstAlongSize = rows ? dst->width() : dst->height();
    const int alongStart = rows ? r.left() : r.top();
    const int firstOut = std::max(0, ceilDiv(dstAlongOrigin - alongStart, s));
    const int lastOut = std::min(samples - 1, floorDiv(dstAlongOrigin + dstAlongSize - 1 - alongStart, s));

    Lane lanes[maxGroup];
    bool scatter[maxGroup];
    for (int l0 = 0; l0 < laneCount; l0 += group) {
        const int count = std::min(group, laneCount - l0);
        for (int j = 0; j < count; ++j)
            if (item && !item->nextRow()) return;
        bool anyScatter = false;
        for (int j = 0; j < count; ++j) {
            const int l = l0 + j;
            const int across = (rows ? r.top() : r.left()) + l * s;
            Lane& lane = lanes[j];
            const int acrossIndex = acrossMap.index(l);
            if (compact && !rows) {
                // Sample (x, y) of a compact input lies at compact's corner + ((x, y) - corner) / s.
                const int px = compact->left() + (across - compact->left()) / s - src->x;
                const int py = compact->top() + (r.top() - compact->top()) / s - src->y;
                lane.in = src->constBits() + ptrdiff_t(py) * src->width() + px;
                lane.inStride = src->width();
            } else if (!srcEmpty && alongMap.direct && acrossIndex >= 0) {
                lane.in = rows ? src->constBits() + ptrdiff_t(acrossIndex) * src->width() + alongMap.index(0)
                               : src->constBits() + ptrdiff_t(alongMap.index(0)) * src->width() + acrossIndex;
                lane.inStride = srcAlong;
            } else {
                if (!reserveLanes(gathered)) return;
                quint32* g = gathered.data() + size_t(j) * samples;
                for (int i = 0; i < samples; ++i) {
                    const int alongIndex = alongMap.index(i);
                    if (srcEmpty || acrossIndex < 0 || alongIndex < 0) {
                        g[i] = src->outsideColour();
                    } else {
                        g[i] = rows ? src->constBits()[ptrdiff_t(acrossIndex) * src->width() + alongIndex]
                                    : src->constBits()[ptrdiff_t(alongIndex) * src->width() + acrossIndex];
                    }
                }
                lane.in = g;
                lane.inStride = 1;
            }
            const int dstAcross = across - (rows ? dst->y : dst->x);
            const bool laneInDst = dstAcross >= 0 && dstAcross < (rows ? dst->height() : dst->width());
            scatter[j] = !(laneInDst && firstOut == 0 && lastOut == samples - 1);
            if (compact && rows) {
                // A compact output: sample (x, y) to compact's corner + ((x, y) - corner) / s.
                scatter[j] = false;
                lane.out = dst->pixelAddress(compact->left() + (r.left() - compact->left()) / s,
                                             compact->top() + (across - compact->top()) / s);
                lane.outStride = 1;
            } else if (!scatter[j]) {
                lane.out = rows ? dst->pixelAddress(r.left(), across) : dst->pixelAddress(across, r.top());
                lane.outStride = dstAlong;
            } else {
                if (!reserveLanes(scattered)) return;
                lane.out = scattered.data() + size_t(j) * samples;
                lane.outStride = 1;
                anyScatter = anyScatter || laneInDst;
            }
        }
        bool greyDone = false;
        if (!greyFailed && !greyReady) {
            greyIn.reset(new (std::nothrow) quint8[size_t(samples) * 16 * ((group + 15) / 16)]);
            greyBuf.reset(new (std::nothrow) float[size_t(samples) * 16]);
            greyOut.reset(new (std::nothrow) quint32[size_t(samples) * 16]);
            greyReady = greyIn && greyBuf && greyOut && greyAlpha.prepare(samples, k);
            greyFailed = !greyReady;
        }
        if (greyReady) {
            greyDone = true;
            for (int c0 = 0; c0 < count && greyDone; c0 += 16)
                greyDone = gatherGreyLanes(lanes + c0, std::min(16, count - c0), samples,
                                           greyIn.get() + size_t(samples) * c0);
        }
        if (greyDone) {
            for (int c0 = 0; c0 < count; c0 += 16) {
                filterGreyLanes(greyIn.get() + size_t(samples) * c0, samples, k, greyAlpha, greyBuf.get(),
                                greyOut.get());
                // Sample by sample across the lanes, so that neighbouring columns write whole lines.
                const int m = std::min(16, count - c0);
                if (m == 16) {
                    if (const int spread = laneSpread(lanes + c0, false)) {
                        storeGreyGroup(lanes + c0, spread, samples, greyOut.get());
                        continue;
                    }
                    if (const int stride = laneStride(lanes + c0, false)) {
                        storeGreyRows(lanes + c0, stride, samples, greyOut.get());
                        continue;
                    }
                }
                for (int i = 0; i < samples; ++i) {
                    if (i + prefetchDistance < samples) prefetchOutput(lanes + c0, m, i + prefetchDistance);
                    const quint32* o = greyOut.get() + size_t(i) * 16;
                    for (int j = 0; j < m; ++j) lanes[c0 + j].out[i * lanes[c0 + j].outStride] = o[j];
                }
            }
        } else {
            for (int c0 = 0; c0 < count; c0 += unit)
                filterLaneGroup(lanes + c0, std::min(unit, count - c0), samples, block, k, &buf[0].v, &marks[0].v,
                                bits, stream);
        }
        if (!anyScatter) continue;
        for (int j = 0; j < count; ++j) {
            if (!scatter[j]) continue;
            const int across = (rows ? r.top() : r.left()) + (l0 + j) * s;
            for (int i = firstOut; i <= lastOut; ++i) {
                const int along = alongStart + i * s;
                if (rows)
                    dst->setPixel(along, across, lanes[j].out[i]);
                else
                    dst->setPixel(across, along, lanes[j].out[i]);
            }
        }
    }
}
