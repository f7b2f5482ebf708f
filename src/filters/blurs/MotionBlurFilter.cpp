#include "filters/blurs/MotionBlurFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"
#include "filters/PixelLanes.h"
#include "filters/blurs/MotionBlurSamples.h"
#include "imaging/ColourTables.h"

#include <array>
#include <limits>
#include <memory>
#include <new>
#include <vector>

using namespace ColourKernel;

MotionBlurFilter::MotionBlurFilter() : AreaFilter(tr("Motion Blur")) {}

MORVANTA_PARAM_SETTER_FLOAT(MotionBlurFilter, setDistance, m_distance, distanceChanged)
MORVANTA_PARAM_SETTER_FLOAT(MotionBlurFilter, setAngle, m_angle, angleChanged)

MotionBlurFilter::Vector MotionBlurFilter::vectorOf(float distance, float angle)
{
    Vector v;
    const float d = clampF(distance, 0.0f, maxMotionDistance);
    if (!std::isfinite(angle)) angle = 0.0f;
    const float s = std::sin(angle), c = std::cos(angle);
    const float m = std::max(std::abs(s), std::abs(c));
    v.dirX = c / m;
    v.dirY = s / m;
    v.length = d * m;
    if (v.dirY < 0.0f) {
        v.dirX = -v.dirX;
        v.dirY = -v.dirY;
    }
    return v;
}

QRect MotionBlurFilter::inputRect(const QRect& rect)
{
    const Vector v = vectorOf(m_distance, m_angle);
    const int gx = std::abs(int(std::ceil(v.dirX * v.length)));
    const int gy = std::abs(int(std::ceil(v.dirY * v.length)));
    return rect.adjusted(-gx, -gy, gx, gy);
}

QString MotionBlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/MotionBlurControls.qml");
}

FilterPassStatePtr MotionBlurFilter::preparePass(int)
{
    return makeState(vectorOf(m_distance, m_angle));
}

void MotionBlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const Vector current = vectorOf(m_distance, m_angle);
    const Vector& v = item->passState ? passParams(item, current) : current;
    motionBlurKernel(dst, src, item->region, v, item->canvasBounds.size(), item);
}

namespace {

// An average of premultiplied lanes back to a pixel through the ten-bit table.
inline quint32 fromAverage(__m128 v)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    const float a = f[3];
    if (!(a > 0.0f)) return 0;
    auto colour = [&](float c) {
        const float t = c * 1023.0f / a + 0.5f;
        const int i = t >= 1023.0f ? 1023 : (t > 0.0f ? int(t) : 0);
        return quint32(tenBitToByteTable[size_t(i)]);
    };
    const float ta = a * 255.0f + 0.5f;
    const quint32 alpha = ta >= 255.0f ? 255u : (ta > 0.0f ? quint32(ta) : 0u);
    return alpha << 24 | colour(f[2]) << 16 | colour(f[1]) << 8 | colour(f[0]);
}

struct Tracer
{
    ImageSurface* dst;
    const ImageSurface* src;
    QRect region;
    int step;
    float dirX, dirY, length;
    int cols;
    std::vector<unsigned char>& visited;
    int readW, readH;
    int m;
    bool horizontal;
    __m128* ringA;
    __m128* ringB;
    // Reads whose 2 x 2 block lies inside a non-wrapping source skip the edge rules.
    bool direct;
    int directRight, directBottom; // last column and row a block may start at, plus one
    // The window's sample positions (m each) and the vector sampler, null where unavailable.
    float* positionX = nullptr;
    float* positionY = nullptr;
    MotionSamplesFn samples16 = nullptr;
    MotionSampleSource vectorSource{};

    inline quint32 read(int x, int y) const { return AreaFilter::samplePixel(src, x, y, readW, readH); }

    __m128 bilinear(float fx, float fy) const
    {
        const float flx = std::floor(fx), fly = std::floor(fy);
        const int x0 = int(flx), y0 = int(fly);
        const __m128 tx = _mm_set1_ps(fx - flx), ty = _mm_set1_ps(fy - fly);
        quint32 q00, q10, q01, q11;
        if (direct && x0 >= src->x && x0 < directRight && y0 >= src->y && y0 < directBottom) {
            // The four pixels inside a plain surface: straight from its rows.
            const quint32* p = src->constBits() + qsizetype(y0 - src->y) * src->width() + (x0 - src->x);
            q00 = p[0];
            q10 = p[1];
            q01 = p[src->width()];
            q11 = p[src->width() + 1];
        } else {
            q00 = read(x0, y0);
            q10 = read(x0 + 1, y0);
            q01 = read(x0, y0 + 1);
            q11 = read(x0 + 1, y0 + 1);
        }
        // Channels through the byte-to-float table's values (i x the float nearest 1/255), colours
        // times alpha, alpha kept.
        const __m128 p00 = PixelLanes::loadPremultiplied(q00), p10 = PixelLanes::loadPremultiplied(q10);
        const __m128 p01 = PixelLanes::loadPremultiplied(q01), p11 = PixelLanes::loadPremultiplied(q11);
        const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p10, p00), tx));
        const __m128 bottom = _mm_add_ps(p01, _mm_mul_ps(_mm_sub_ps(p11, p01), tx));
        return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), ty));
    }

    // v rounded up to a multiple of the step.
    inline int ceilStep(int v) const { return PixelLanes::ceilDiv(v, step) * step; }

    void mark(int x, int y)
    {
        visited[size_t((y - region.top()) / step) * size_t(cols) + size_t((x - region.left()) / step)] = 1;
    }

    void trace(int x0, int y0)
    {
        const float sx = float(step) * dirX, sy = float(step) * dirY;
        const float ox = horizontal ? 0.0f : -1.0f, oy = horizontal ? -1.0f : 0.0f;
        float px = float(x0) - 0.5f * length * dirX, py = float(y0) - 0.5f * length * dirY;
        // The window's m samples at positions one float sum after another, as the walk goes on: made
        // sixteen at a time where the vector path has them, summed in order. The running sums of one
        // block and the position sums of the next share a loop, so their latencies overlap.
        int made = 0;
        auto position = [&] {
            positionX[made] = px;
            positionY[made] = py;
            px += sx;
            py += sy;
            ++made;
        };
        while (made < std::min(m, 16))
            position();
        __m128 sa = _mm_setzero_ps(), sb = _mm_setzero_ps();
        for (int k0 = 0; k0 < m; k0 += 16) {
            const int k1 = std::min(m, k0 + 16);
            if (!(samples16 && k1 - k0 == 16 &&
                  samples16(vectorSource, positionX + k0, positionY + k0, ox, oy, ringA + k0, ringB + k0)))
                for (int k = k0; k < k1; ++k) {
                    ringA[k] = bilinear(positionX[k], positionY[k]);
                    ringB[k] = bilinear(positionX[k] + ox, positionY[k] + oy);
                }
            const int next = std::min(m, k1 + 16);
            for (int k = k0; k < k1; ++k) {
                sa = _mm_add_ps(sa, ringA[k]);
                sb = _mm_add_ps(sb, ringB[k]);
                if (made < next) position();
            }
        }
        walk(x0, y0, px, py, sa, sb, ringA, ringB);
    }

    // The line from (x0, y0) on, its window ready: sums sa, sb of the rings' m samples, the next sample
    // at (px, py).
    void walk(int x0, int y0, float px, float py, __m128 sa, __m128 sb, __m128* ringA, __m128* ringB)
    {
        const float sx = float(step) * dirX, sy = float(step) * dirY;
        const float ox = horizontal ? 0.0f : -1.0f, oy = horizontal ? -1.0f : 0.0f;
        const __m128 invM = _mm_set1_ps(1.0f / float(m));
        *dst->pixelAddress(x0, y0) = fromAverage(_mm_mul_ps(sa, invM));
        mark(x0, y0);
        float qx = float(x0), qy = float(y0);
        int oldest = 0;
        for (;;) {
            qx += sx;
            qy += sy;
            const int pxl = ceilStep(int(qx)), pyl = ceilStep(int(qy));
            if (!region.contains(pxl, pyl)) break;
            const __m128 a = bilinear(px, py), b = bilinear(px + ox, py + oy);
            sa = _mm_add_ps(_mm_sub_ps(sa, ringA[oldest]), a);
            sb = _mm_add_ps(_mm_sub_ps(sb, ringB[oldest]), b);
            ringA[oldest] = a;
            ringB[oldest] = b;
            if (++oldest == m) oldest = 0;
            px += sx;
            py += sy;
            const float f = horizontal ? qy - float(pyl) : qx - float(pxl);
            const __m128 v = _mm_add_ps(_mm_mul_ps(sa, _mm_set1_ps(1.0f - f)), _mm_mul_ps(sb, _mm_set1_ps(f)));
            *dst->pixelAddress(pxl, pyl) = fromAverage(_mm_mul_ps(v, invM));
            mark(pxl, pyl);
        }
    }
};

} // namespace

void motionBlurKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                      const MotionBlurFilter::Vector& vector, const QSize& canvas, FilterProcess* item)
{
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & dst->rect(), s);
    if (r.isEmpty() || src->isEmpty()) {
        if (item) item->beginRows(0);
        if (!r.isEmpty()) dst->copyRegionFrom(src, StepRect(r, s));
        return;
    }
    const int cols = r.width() / s, rows = r.height() / s;
    std::vector<unsigned char> visited(size_t(cols) * size_t(rows), 0);
    MotionBlurFilter::Vector v = vector;
    v.length = clampF(v.length, 0.0f, maxMotionDistance);
    if (!std::isfinite(v.dirX) || !std::isfinite(v.dirY)) v = MotionBlurFilter::Vector{1.0f, 0.0f, 0.0f};
    const int m = int(v.length / float(s) + 1.0f);
    Tracer t{dst, src, r, s, v.dirX, v.dirY, v.length, cols, visited,
             dst->x + dst->width(), dst->y + dst->height(), m, std::abs(v.dirX) > std::abs(v.dirY),
             nullptr, nullptr, src->wrapMode() != 1 && src->width() >= 2 && src->height() >= 2,
             src->x + src->width() - 1, src->y + src->height() - 1};
    // Over-aligned new: the rings hold m vectors each.
    std::unique_ptr<__m128[]> rings(new __m128[size_t(m) * 2]);
    t.ringA = rings.get();
    t.ringB = rings.get() + m;
    std::vector<float> positions(size_t(m) * 2);
    t.positionX = positions.data();
    t.positionY = positions.data() + m;
    // The vector sampler indexes the source with 32-bit offsets and compares coordinates as floats.
    static const MotionSamplesFn vectorSamples = motionSamplesAvx512();
    const auto exactFloat = [](qint64 v) { return v > -(qint64(1) << 24) && v < (qint64(1) << 24); };
    if (vectorSamples && t.direct && src->pixelCount() < (qint64(1) << 31) && exactFloat(src->x) &&
        exactFloat(src->y) && exactFloat(qint64(src->x) + src->width()) && exactFloat(qint64(src->y) + src->height())) {
        t.samples16 = vectorSamples;
        // The edge rule repeats the edge pixels when the surface reaches the read area's border.
        const bool clamp = src->x <= 0 && src->y <= 0 && src->x + src->width() >= t.readW &&
                           src->y + src->height() >= t.readH;
        t.vectorSource = {src->constBits(), src->x, src->y, src->width(), src->height(), clamp};
    }
    // Lines from the top edge, then from a side edge, in that order (a later line's pixel wins). With
    // the vector windows, sixteen lines' windows are made at once and the lines then walk one by one.
    // Lines whose every pixel a later line writes again are left out, and so is the rest of a line past
    // its last pixel no later line writes again:
    // - along a row (dirY exactly 0) every top-edge line stays on the top row, which the first side
    //   line writes whole, cell by cell;
    // - down a column (dirX exactly 0) side line j stays on the side column, where line j + 1 writes
    //   everything below its first pixel; the top-edge line down that column is all rewritten by them.
    const int sideX = v.dirX < 0.0f ? r.right() + 1 - s : r.left();
    std::vector<QPoint> starts;
    starts.reserve(size_t(cols + rows));
    if (v.dirY != 0.0f)
        for (int x = r.left(); x <= r.right(); x += s)
            if (!(v.dirX == 0.0f && x == sideX)) starts.emplace_back(x, r.top());
    const size_t topLines = starts.size();
    for (int y = r.top(); y <= r.bottom(); y += s)
        starts.emplace_back(sideX, y);
    const int sideLimit = v.dirX == 0.0f ? 1 : std::numeric_limits<int>::max();
    if (item) item->beginRows(int(starts.size()));
    static const MotionWindowsFn vectorWindows = motionWindowsAvx512();
    const MotionWindowsFn windows = t.samples16 ? vectorWindows : nullptr;
    // Taken when a batch first needs it (the vector walks, where available, need their own rings).
    std::unique_ptr<__m128[]> batchRings;
    const float ox = t.horizontal ? 0.0f : -1.0f, oy = t.horizontal ? -1.0f : 0.0f;
    // With the vector walk, sixteen lines are also walked at once; their pixels are then stored line by
    // line in the order above.
    static const MotionLinesFn vectorLines = motionLinesAvx512();
    const MotionLinesFn lines = t.samples16 && dst->pixelCount() < (qint64(1) << 31) ? vectorLines : nullptr;
    MotionLineWalk walk{};
    std::unique_ptr<void, void (*)(void*)> lineRings(nullptr, [](void* p) { ::operator delete[](p, std::align_val_t(64)); });
    const int capacity = std::max(cols, rows) + 2;
    std::vector<qint32> lineCell, lineOffset;
    std::vector<quint32> lineValue;
    if (lines) {
        static const std::array<quint32, 1024> tenBit = [] {
            std::array<quint32, 1024> table{};
            for (size_t i = 0; i < table.size(); ++i)
                table[i] = tenBitToByteTable[i];
            return table;
        }();
        walk = {float(s) * t.dirX, float(s) * t.dirY, ox, oy, 1.0f / float(m), m, s, t.horizontal,
                r.left(), r.top(), r.right(), r.bottom(), cols, dst->x, dst->y, dst->width(), tenBit.data(),
                std::numeric_limits<int>::max()};
        // Two rings of m samples, each sample sixteen lanes of four channels.
        lineRings.reset(::operator new[](size_t(m) * 2 * 256, std::align_val_t(64)));
        lineCell.resize(size_t(capacity) * 16);
        lineOffset.resize(size_t(capacity) * 16);
        lineValue.resize(size_t(capacity) * 16);
    }
    // Batches of sixteen lines keep to one edge's lines (the side lines may have a limit).
    for (size_t first = 0, count = 0; first < starts.size(); first += count) {
        count = std::min<size_t>(16, (first < topLines ? topLines : starts.size()) - first);
        walk.limit = first < topLines ? std::numeric_limits<int>::max() : sideLimit;
        alignas(64) float px[16], py[16];
        alignas(64) __m128 sums[32];
        if (lines) {
            alignas(64) int x0[16], y0[16], written[16];
            for (size_t j = 0; j < 16; ++j) {
                const QPoint p = starts[first + std::min(j, count - 1)];
                x0[j] = p.x();
                y0[j] = p.y();
                px[j] = float(p.x()) - 0.5f * t.length * t.dirX;
                py[j] = float(p.y()) - 0.5f * t.length * t.dirY;
            }
            if (lines(t.vectorSource, walk, x0, y0, px, py, lineRings.get(), capacity, lineCell.data(),
                      lineOffset.data(), lineValue.data(), written)) {
                quint32* const out = dst->bits();
                for (size_t j = 0; j < count; ++j) {
                    if (item && !item->nextRow()) return;
                    const size_t end = size_t(written[j]) * 16;
                    for (size_t k = j; k < end; k += 16) {
                        out[lineOffset[k]] = lineValue[k];
                        visited[size_t(lineCell[k])] = 1;
                    }
                }
                continue;
            }
        }
        bool ready = false;
        if (windows) {
            if (!batchRings) batchRings.reset(new __m128[size_t(m) * 32]);
            for (size_t j = 0; j < 16; ++j) {
                const QPoint p = starts[first + std::min(j, count - 1)];
                px[j] = float(p.x()) - 0.5f * t.length * t.dirX;
                py[j] = float(p.y()) - 0.5f * t.length * t.dirY;
            }
            ready = windows(t.vectorSource, px, py, float(s) * t.dirX, float(s) * t.dirY, ox, oy, m, batchRings.get(),
                            batchRings.get() + size_t(m) * 16, m, sums);
        }
        for (size_t j = 0; j < count; ++j) {
            if (item && !item->nextRow()) return;
            const QPoint p = starts[first + j];
            if (ready)
                t.walk(p.x(), p.y(), px[j], py[j], sums[j], sums[16 + j], batchRings.get() + j * size_t(m),
                       batchRings.get() + size_t(m) * 16 + j * size_t(m));
            else
                t.trace(p.x(), p.y());
        }
    }
    // Pixels no line reached: the mean of their left and right neighbours.
    const int cw = canvas.width(), ch = canvas.height();
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            if (visited[size_t(j) * size_t(cols) + size_t(i)]) continue;
            const int x = r.left() + i * s, y = r.top() + j * s;
            const __m128 a = PixelLanes::loadPremultiplied(AreaFilter::samplePixel(src, x - 1, y, cw, ch));
            const __m128 b = PixelLanes::loadPremultiplied(AreaFilter::samplePixel(src, x + 1, y, cw, ch));
            *dst->pixelAddress(x, y) =
                PixelLanes::storeUnpremultiplied(_mm_mul_ps(_mm_add_ps(a, b), _mm_set1_ps(0.5f)));
        }
}
