#include "filters/GaussianBlurFilter.h"

#include "filters/FilterProcess.h"
#include "filters/PixelLanes.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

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
    gaussianBlurPass(dst, src, item->region, passRadius(item),
                     item->pass == 0 ? GaussianDirection::Rows : GaussianDirection::Columns, item);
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

// Filters R lanes of n samples side by side, so that the R recursions hide each other's latency.
// buf holds n x R vectors of the causal run. Each sample is read before its result is written, so a
// lane may write where it reads.
template <int R> void filterLanes(const Lane* lanes, int n, const Recursion& k, __m128* buf)
{
    __m128 xp[R], y1[R], y2[R];
    for (int r = 0; r < R; ++r) {
        const __m128 x0 = loadPremultiplied(lanes[r].in[0]);
        xp[r] = x0;
        y1[r] = y2[r] = _mm_mul_ps(x0, k.causalStart);
    }
    for (int i = 0; i < n; ++i) {
        __m128* b = buf + ptrdiff_t(i) * R;
        for (int r = 0; r < R; ++r) {
            const __m128 x = loadPremultiplied(lanes[r].in[i * lanes[r].inStride]);
            __m128 y = _mm_add_ps(_mm_mul_ps(k.a0, x), _mm_mul_ps(k.a1, xp[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(k.b1, y1[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(k.b2, y2[r]));
            b[r] = y;
            y2[r] = y1[r];
            y1[r] = y;
            xp[r] = x;
        }
    }
    __m128 x1[R], x2[R];
    for (int r = 0; r < R; ++r) {
        const __m128 xn = loadPremultiplied(lanes[r].in[(n - 1) * lanes[r].inStride]);
        x1[r] = x2[r] = xn;
        y1[r] = y2[r] = _mm_mul_ps(xn, k.antiCausalStart);
    }
    for (int i = n - 1; i >= 0; --i) {
        const __m128* b = buf + ptrdiff_t(i) * R;
        for (int r = 0; r < R; ++r) {
            const __m128 x = loadPremultiplied(lanes[r].in[i * lanes[r].inStride]);
            __m128 y = _mm_add_ps(_mm_mul_ps(k.a2, x1[r]), _mm_mul_ps(k.a3, x2[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(k.b1, y1[r]));
            y = _mm_sub_ps(y, _mm_mul_ps(k.b2, y2[r]));
            lanes[r].out[i * lanes[r].outStride] = storeUnpremultiplied(_mm_add_ps(b[r], y));
            y2[r] = y1[r];
            y1[r] = y;
            x2[r] = x1[r];
            x1[r] = x;
        }
    }
}

// The same arithmetic on two lanes at once in 256-bit vectors, one pixel per 128-bit half: every
// operation is the lane-wise IEEE operation of the four-lane code (no fused multiply-add), so the
// results are identical.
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

// filterLanes for 2P lanes, lanes 2p and 2p + 1 sharing a vector; buf holds n x 2P four-lane vectors.
template <int P> WIDE_TARGET void filterLanePairs(const Lane* lanes, int n, const Recursion& k, __m128* buf)
{
    const __m256 a0 = _mm256_broadcast_ps(&k.a0), a1 = _mm256_broadcast_ps(&k.a1);
    const __m256 a2 = _mm256_broadcast_ps(&k.a2), a3 = _mm256_broadcast_ps(&k.a3);
    const __m256 b1 = _mm256_broadcast_ps(&k.b1), b2 = _mm256_broadcast_ps(&k.b2);
    float* const fbuf = reinterpret_cast<float*>(buf);
    __m256 xp[P], y1[P], y2[P];
    for (int p = 0; p < P; ++p) {
        const Lane& l0 = lanes[2 * p];
        const Lane& l1 = lanes[2 * p + 1];
        const __m256 x0 = loadPremultiplied2(l0.in[0], l1.in[0]);
        xp[p] = x0;
        y1[p] = y2[p] = _mm256_mul_ps(x0, _mm256_broadcast_ps(&k.causalStart));
    }
    for (int i = 0; i < n; ++i) {
        float* b = fbuf + ptrdiff_t(i) * P * 8;
        for (int p = 0; p < P; ++p) {
            const Lane& l0 = lanes[2 * p];
            const Lane& l1 = lanes[2 * p + 1];
            const __m256 x = loadPremultiplied2(l0.in[i * l0.inStride], l1.in[i * l1.inStride]);
            __m256 y = _mm256_add_ps(_mm256_mul_ps(a0, x), _mm256_mul_ps(a1, xp[p]));
            y = _mm256_sub_ps(y, _mm256_mul_ps(b1, y1[p]));
            y = _mm256_sub_ps(y, _mm256_mul_ps(b2, y2[p]));
            _mm256_storeu_ps(b + p * 8, y);
            y2[p] = y1[p];
            y1[p] = y;
            xp[p] = x;
        }
    }
    __m256 x1[P], x2[P];
    for (int p = 0; p < P; ++p) {
        const Lane& l0 = lanes[2 * p];
        const Lane& l1 = lanes[2 * p + 1];
        const __m256 xn = loadPremultiplied2(l0.in[(n - 1) * l0.inStride], l1.in[(n - 1) * l1.inStride]);
        x1[p] = x2[p] = xn;
        y1[p] = y2[p] = _mm256_mul_ps(xn, _mm256_broadcast_ps(&k.antiCausalStart));
    }
    for (int i = n - 1; i >= 0; --i) {
        const float* b = fbuf + ptrdiff_t(i) * P * 8;
        for (int p = 0; p < P; ++p) {
            const Lane& l0 = lanes[2 * p];
            const Lane& l1 = lanes[2 * p + 1];
            const __m256 x = loadPremultiplied2(l0.in[i * l0.inStride], l1.in[i * l1.inStride]);
            __m256 y = _mm256_add_ps(_mm256_mul_ps(a2, x1[p]), _mm256_mul_ps(a3, x2[p]));
            y = _mm256_sub_ps(y, _mm256_mul_ps(b1, y1[p]));
            y = _mm256_sub_ps(y, _mm256_mul_ps(b2, y2[p]));
            storeUnpremultiplied2(_mm256_add_ps(_mm256_loadu_ps(b + p * 8), y), &l0.out[i * l0.outStride],
                                  &l1.out[i * l1.outStride]);
            y2[p] = y1[p];
            y1[p] = y;
            x2[p] = x1[p];
            x1[p] = x;
        }
    }
}

// The same arithmetic on four lanes at once in 512-bit vectors, one pixel per 128-bit quarter; again
// lane-wise IEEE operations without fused multiply-adds, so the results are identical.
#define WIDEST_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

WIDEST_TARGET inline __m512 loadPremultiplied4(quint32 p0, quint32 p1, quint32 p2, quint32 p3)
{
    const __m128i bytes = _mm_setr_epi32(int(p0), int(p1), int(p2), int(p3));
    const __m512 f = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)), _mm512_set1_ps(1.0f / 255.0f));
    const __m512 alpha = _mm512_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
    // Colour channels times alpha, alpha times 1.
    return _mm512_mul_ps(f, _mm512_mask_mov_ps(_mm512_set1_ps(1.0f), __mmask16(0x7777), alpha));
}

WIDEST_TARGET inline void storeUnpremultiplied4(__m512 v, quint32* o0, quint32* o1, quint32* o2, quint32* o3)
{
    const __m512 zero = _mm512_setzero_ps();
    const __m512 alpha = _mm512_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m512 divisor = _mm512_mask_mov_ps(_mm512_set1_ps(1.0f), __mmask16(0x7777), alpha);
    __m512 c = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(alpha, zero, _CMP_GT_OQ), _mm512_div_ps(v, divisor));
    c = _mm512_min_ps(_mm512_max_ps(_mm512_mul_ps(c, _mm512_set1_ps(255.0f)), zero), _mm512_set1_ps(255.0f));
    // 0..255 after the clamp, so narrowing keeps every value.
    const __m128i bytes = _mm512_cvtepi32_epi8(_mm512_cvtps_epi32(c));
    *o0 = quint32(_mm_cvtsi128_si32(bytes));
    *o1 = quint32(_mm_extract_epi32(bytes, 1));
    *o2 = quint32(_mm_extract_epi32(bytes, 2));
    *o3 = quint32(_mm_extract_epi32(bytes, 3));
}

// Sample i of the four lanes l[0..3], premultiplied.
WIDEST_TARGET inline __m512 loadLaneQuad(const Lane* l, ptrdiff_t i)
{
    return loadPremultiplied4(l[0].in[i * l[0].inStride], l[1].in[i * l[1].inStride], l[2].in[i * l[2].inStride],
                              l[3].in[i * l[3].inStride]);
}

// filterLanes for 4Q lanes, lanes 4q .. 4q + 3 sharing a vector; buf holds n x 4Q four-lane vectors.
template <int Q> WIDEST_TARGET void filterLaneQuads(const Lane* lanes, int n, const Recursion& k, __m128* buf)
{
    const __m512 a0 = _mm512_broadcast_f32x4(k.a0), a1 = _mm512_broadcast_f32x4(k.a1);
    const __m512 a2 = _mm512_broadcast_f32x4(k.a2), a3 = _mm512_broadcast_f32x4(k.a3);
    const __m512 b1 = _mm512_broadcast_f32x4(k.b1), b2 = _mm512_broadcast_f32x4(k.b2);
    float* const fbuf = reinterpret_cast<float*>(buf);
    __m512 xp[Q], y1[Q], y2[Q];
    for (int q = 0; q < Q; ++q) {
        const __m512 x0 = loadLaneQuad(lanes + 4 * q, 0);
        xp[q] = x0;
        y1[q] = y2[q] = _mm512_mul_ps(x0, _mm512_broadcast_f32x4(k.causalStart));
    }
    for (int i = 0; i < n; ++i) {
        float* b = fbuf + ptrdiff_t(i) * Q * 16;
        for (int q = 0; q < Q; ++q) {
            const __m512 x = loadLaneQuad(lanes + 4 * q, i);
            __m512 y = _mm512_add_ps(_mm512_mul_ps(a0, x), _mm512_mul_ps(a1, xp[q]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1[q]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2[q]));
            _mm512_storeu_ps(b + q * 16, y);
            y2[q] = y1[q];
            y1[q] = y;
            xp[q] = x;
        }
    }
    __m512 x1[Q], x2[Q];
    for (int q = 0; q < Q; ++q) {
        const __m512 xn = loadLaneQuad(lanes + 4 * q, n - 1);
        x1[q] = x2[q] = xn;
        y1[q] = y2[q] = _mm512_mul_ps(xn, _mm512_broadcast_f32x4(k.antiCausalStart));
    }
    for (int i = n - 1; i >= 0; --i) {
        const float* b = fbuf + ptrdiff_t(i) * Q * 16;
        for (int q = 0; q < Q; ++q) {
            const __m512 x = loadLaneQuad(lanes + 4 * q, i);
            __m512 y = _mm512_add_ps(_mm512_mul_ps(a2, x1[q]), _mm512_mul_ps(a3, x2[q]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b1, y1[q]));
            y = _mm512_sub_ps(y, _mm512_mul_ps(b2, y2[q]));
            const Lane* l = lanes + 4 * q;
            storeUnpremultiplied4(_mm512_add_ps(_mm512_loadu_ps(b + q * 16), y), &l[0].out[i * l[0].outStride],
                                  &l[1].out[i * l[1].outStride], &l[2].out[i * l[2].outStride],
                                  &l[3].out[i * l[3].outStride]);
            y2[q] = y1[q];
            y1[q] = y;
            x2[q] = x1[q];
            x1[q] = x;
        }
    }
}

std::atomic<int> vectorBitsAllowed{512};

// The widest vectors the kernel uses: 512, 256 or 128 bits.
int vectorBits()
{
    static const int available = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")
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

void filterLaneGroup(const Lane* lanes, int count, int n, const Recursion& k, __m128* buf, int bits)
{
    if (bits >= 512) {
        int r = 0;
        for (; r + 16 <= count; r += 16)
            filterLaneQuads<4>(lanes + r, n, k, buf);
        for (; r + 8 <= count; r += 8)
            filterLaneQuads<2>(lanes + r, n, k, buf);
        for (; r + 4 <= count; r += 4)
            filterLanePairs<2>(lanes + r, n, k, buf);
        for (; r < count; ++r)
            filterLanes<1>(lanes + r, n, k, buf);
        return;
    }
    if (bits >= 256) {
        int r = 0;
        for (; r + 16 <= count; r += 16)
            filterLanePairs<8>(lanes + r, n, k, buf);
        for (; r + 4 <= count; r += 4)
            filterLanePairs<2>(lanes + r, n, k, buf);
        for (; r < count; ++r)
            filterLanes<1>(lanes + r, n, k, buf);
        return;
    }
    if (count == 16) {
        filterLanes<16>(lanes, n, k, buf);
        return;
    }
    int r = 0;
    for (; r + 4 <= count; r += 4)
        filterLanes<4>(lanes + r, n, k, buf);
    for (; r < count; ++r)
        filterLanes<1>(lanes + r, n, k, buf);
}

} // namespace

void setGaussianWideVectors(bool on)
{
    setGaussianVectorBits(on ? 512 : 128);
}

void setGaussianVectorBits(int bits)
{
    vectorBitsAllowed.store(bits, std::memory_order_relaxed);
}

void gaussianBlurPass(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float radius,
                      GaussianDirection direction, FilterProcess* item)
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
    // neighbouring columns use whole cache lines.
    const int group = rows ? (bits >= 512 ? 8 : 4) : 16;

    std::vector<Vec4> buf;
    std::vector<quint32> gathered, scattered;
    try {
        buf.resize(size_t(samples) * group);
        gathered.resize(size_t(samples) * group);
        scattered.resize(size_t(samples) * group);
    } catch (const std::bad_alloc&) {
        return;
    }

    // Sample i of lane l is canvas pixel (x, y):
    //   rows:    x = r.left() + i s, y = r.top() + l s
    //   columns: x = r.left() + l s, y = r.top() + i s
    const AxisMap alongMap(rows ? r.left() : r.top(), s, samples, rows ? src->x : src->y,
                           rows ? src->width() : src->height(), src->wrapMode() == 1);
    const AxisMap acrossMap(rows ? r.top() : r.left(), s, laneCount, rows ? src->y : src->x,
                            rows ? src->height() : src->width(), src->wrapMode() == 1);
    const bool srcEmpty = src->isEmpty();
    const ptrdiff_t srcAlong = rows ? ptrdiff_t(s) : ptrdiff_t(src->width()) * s;
    const ptrdiff_t dstAlong = rows ? ptrdiff_t(s) : ptrdiff_t(dst->width()) * s;
    // Output samples inside dst along a lane, [firstOut, lastOut].
    const int dstAlongOrigin = rows ? dst->x : dst->y, dstAlongSize = rows ? dst->width() : dst->height();
    const int alongStart = rows ? r.left() : r.top();
    const int firstOut = std::max(0, ceilDiv(dstAlongOrigin - alongStart, s));
    const int lastOut = std::min(samples - 1, floorDiv(dstAlongOrigin + dstAlongSize - 1 - alongStart, s));

    Lane lanes[16];
    bool scatter[16];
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
            if (!srcEmpty && alongMap.direct && acrossIndex >= 0) {
                lane.in = rows ? src->constBits() + ptrdiff_t(acrossIndex) * src->width() + alongMap.index(0)
                               : src->constBits() + ptrdiff_t(alongMap.index(0)) * src->width() + acrossIndex;
                lane.inStride = srcAlong;
            } else {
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
            if (!scatter[j]) {
                lane.out = rows ? dst->pixelAddress(r.left(), across) : dst->pixelAddress(across, r.top());
                lane.outStride = dstAlong;
            } else {
                lane.out = scattered.data() + size_t(j) * samples;
                lane.outStride = 1;
                anyScatter = anyScatter || laneInDst;
            }
        }
        filterLaneGroup(lanes, count, samples, k, &buf.data()->v, bits);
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
