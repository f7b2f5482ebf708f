#include "filters/BlurFilter.h"

#include "filters/TentBlurRows.h"

#include "filters/FilterProcess.h"
#include "filters/PixelLanes.h"
#include "imaging/blocks/ThreadScratch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

BlurFilter::BlurFilter() : AreaFilter(tr("Blur")) {}

void BlurFilter::setBlurX(float value)
{
    if (!(value < m_blurX || value > m_blurX)) return;
    m_blurX = value;
    m_blurY = value;
    Q_EMIT blurSizeChanged();
    Q_EMIT parameterChanged();
}

void BlurFilter::setBlurY(float value)
{
    if (!(value < m_blurY || value > m_blurY)) return;
    m_blurY = value;
    Q_EMIT blurSizeChanged();
    Q_EMIT parameterChanged();
}

void BlurFilter::setBlurSize(float value)
{
    const bool differs = value < m_blurX || value > m_blurX;
    const bool unequal = m_blurX < m_blurY || m_blurX > m_blurY;
    if (!differs && !unequal) return;
    m_blurX = value;
    m_blurY = value;
    Q_EMIT blurSizeChanged();
    Q_EMIT parameterChanged();
}

namespace {
// The reach inputRect grows by: ceil of the radius as the kernel clamps it.
int reach(float radius)
{
    if (!(radius > 0.0f)) return 0;
    return int(std::ceil(std::min(radius, maxBlurRadius)));
}
} // namespace

QRect BlurFilter::inputRect(const QRect& rect)
{
    const int gx = reach(m_blurX), gy = reach(m_blurY);
    return rect.adjusted(-gx, -gy, gx, gy);
}

QString BlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/BlurControls.qml");
}

FilterPassStatePtr BlurFilter::preparePass(int)
{
    return std::make_shared<BlurPassState>(m_blurX, m_blurY);
}

BlurFilter::Radii BlurFilter::passRadii(const FilterProcess* item) const
{
    // A subclass may keep its own state type; only a blur snapshot is read here.
    if (const auto* state = dynamic_cast<const BlurPassState*>(item->passState.get()))
        return {state->blurX, state->blurY};
    return {m_blurX, m_blurY};
}

void BlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const Radii radii = passRadii(item);
    const QSize canvas(item->canvasBounds.right() + 1, item->canvasBounds.bottom() + 1);
    tentBlur(dst, src, item->region, radii.x, radii.y, canvas, item);
}

int tentBlurRadius(float radius, int step)
{
    if (!(radius > 0.0f)) return 0;
    const int r = int(std::min(radius, maxBlurRadius));
    if (step >= 2) return std::max(step * (r / step), 2 * step);
    return r;
}

namespace {

using PixelLanes::AxisMap;

// Four channels in lanes (B, G, R, A). Premultiplied integers: colour x alpha and alpha x 255, so
// every channel is in 0..65025 and the float working colour is the integer / 65025.
struct Int4
{
    int32_t v[4];
};
struct Sum4
{
    int64_t v[4];
};

inline Int4 premultiplied(quint32 p)
{
    const int32_t a = int32_t(p >> 24);
    return {{int32_t(p & 0xff) * a, int32_t((p >> 8) & 0xff) * a, int32_t((p >> 16) & 0xff) * a, a * 255}};
}

inline int roundChannel(double v)
{
    return int(std::nearbyint(std::clamp(v, 0.0, 255.0)));
}

// weight is the sum of the tent weights (n^2 m^2): alpha = sum / (255 weight), colour = colour sum x
// 255 / alpha sum.
inline quint32 unpremultiplied(const Sum4& s, double weight)
{
    const int a = roundChannel(double(s.v[3]) / (255.0 * weight));
    if (s.v[3] <= 0) return quint32(a) << 24;
    const double alphaSum = double(s.v[3]);
    const int b = roundChannel(double(s.v[0]) * 255.0 / alphaSum);
    const int g = roundChannel(double(s.v[1]) * 255.0 / alphaSum);
    const int r = roundChannel(double(s.v[2]) * 255.0 / alphaSum);
    return (quint32(a) << 24) | (quint32(r) << 16) | (quint32(g) << 8) | quint32(b);
}

struct SourceView
{
    const quint32* bits;
    int width;
    quint32 outside;
    bool empty;

    quint32 at(int row, int column) const
    {
        if (empty) return 0;
        if (row < 0 || column < 0) return outside;
        return bits[ptrdiff_t(row) * width + column];
    }
};

} // namespace

void tentBlur(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float blurX, float blurY,
              const QSize& canvasSize, FilterProcess* item, bool useVectors, TentRowSink* sink)
{
    static const TentBlurRows* const vectorRows = tentBlurRowsAvx512();
    const TentBlurRows* const rows = useVectors ? vectorRows : nullptr;
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect, s);
    const int nx = r.isEmpty() ? 0 : r.width() / s;
    const int ny = r.isEmpty() ? 0 : r.height() / s;
    // Half-widths in samples; 1 is the identity (a single weight).
    const int n = std::max(1, tentBlurRadius(blurX, s) / s);
    const int m = std::max(1, tentBlurRadius(blurY, s) / s);
    // The outermost samples of a tent of half-width n have weight 0 and are not read.
    const int columnsRead = nx + 2 * n - 2;
    const int rowsRead = ny + 2 * m - 2;
    if (item) item->beginRows(nx > 0 && ny > 0 ? rowsRead + ny : 0);
    if (nx <= 0 || ny <= 0) return;

    const bool wrap = src->wrapMode() == 1;
    std::vector<quint32> sourceCopy;
    const int slotCount = std::min(2 * m + 1, rowsRead);
    // The vector rows keep the horizontal tents and the first vertical sums in 32 bits when every one of
    // them fits (half the memory streamed per row), else the tents alone when they and their second
    // differences fit; the second sums stay 64-bit.
    const bool narrow = rows && tentFitsNarrowSums(n, m);
    const bool narrowTents = rows && tentFitsNarrowTents(n);
    try {
        // Rows are written while later rows are still read; that is safe in place unless a read row can
        // map onto a written one (wrapping, or edge clamping from outside the region).
        if (dst == src && (wrap || !src->rect().contains(r)))
            sourceCopy.assign(src->constBits(), src->constBits() + src->pixelCount());
    } catch (const std::bad_alloc&) {
        return;
    }
    // The working rows, carved from this thread's kept block (a fresh block per work item cost its page
    // faults and their clearing): the premultiplied row, (2n + columnsRead) x 4 with the first 2n zero;
    // the ring of slotCount x nx x 4 horizontal tents of source rows (64 or 32 bits, each slot written
    // before it is read); the vertical first and second running sums, nx x 4 each, zero; the 32-bit
    // first sums where they fit, zero; one output row.
    const size_t lanes = size_t(nx) * 4;
    constexpr int partCount = 5;
    const size_t bytes[partCount] = {sizeof(int32_t) * size_t(2 * n + columnsRead) * 4,
                                     (narrowTents ? sizeof(int32_t) : sizeof(int64_t)) * size_t(slotCount) * lanes,
                                     sizeof(int64_t) * 2 * lanes, narrow && narrowTents ? sizeof(int32_t) * lanes : 0,
                                     sizeof(quint32) * size_t(nx)};
    size_t offsets[partCount + 1] = {0};
    for (int i = 0; i < partCount; ++i)
        offsets[i + 1] = offsets[i] + (bytes[i] + 63) / 64 * 64;
    const ThreadScratch scratch(offsets[partCount]);
    uint8_t* const block = scratch.data();
    if (!block) return;
    int32_t* const rowSums = reinterpret_cast<int32_t*>(block + offsets[0]);
    int64_t* const ring = narrowTents ? nullptr : reinterpret_cast<int64_t*>(block + offsets[1]);
    int32_t* const ring32 = narrowTents ? reinterpret_cast<int32_t*>(block + offsets[1]) : nullptr;
    int64_t* const sums = reinterpret_cast<int64_t*>(block + offsets[2]);
    int32_t* const d2narrow = reinterpret_cast<int32_t*>(block + offsets[3]);
    quint32* const out = reinterpret_cast<quint32*>(block + offsets[4]);
    std::memset(rowSums, 0, sizeof(int32_t) * size_t(2 * n) * 4);
    std::memset(sums, 0, bytes[2]);
    std::memset(d2narrow, 0, bytes[3]);
    const SourceView view{sourceCopy.empty() ? src->constBits() : sourceCopy.data(), src->width(),
                          src->outsideColour(), src->isEmpty()};
    const AxisMap xMap(r.left() - (n - 1) * s, s, columnsRead, src->x, src->width(), wrap,
                       canvasSize.width());
    const AxisMap yMap(r.top() - (m - 1) * s, s, rowsRead, src->y, src->height(), wrap, canvasSize.height());
    // The run of columns whose samples lie on the surface one step apart (all of them unless the row
    // reaches past an edge or wraps), in whole fours for the vector premultiply.
    int vectorFirst = 0, vectorColumns = 0;
    if (xMap.direct) {
        vectorColumns = columnsRead & ~3;
    } else {
        int best = 0;
        for (int k = 0; k < columnsRead;) {
            if (xMap.index(k) < 0) {
                ++k;
                continue;
            }
            int e = k + 1;
            while (e < columnsRead && xMap.index(e) == xMap.index(e - 1) + xMap.step)
                ++e;
            if (e - k > best) best = e - k, vectorFirst = k;
            k = e;
        }
        vectorColumns = best & ~3;
    }
    const double weight = double(n) * n * double(m) * m;
    int32_t* const conv = rowSums + size_t(2 * n) * 4;
    int64_t* const d2 = sums;
    int64_t* const e2 = sums + lanes;

    for (int j = 0; j < rowsRead; ++j) {
        if (item && !item->nextRow()) return;

        // Horizontal tent of source row j into its ring slot.
        const int row = yMap.index(j);
        int vectorEnd = 0;
        if (rows && row >= 0 && !view.empty && vectorColumns > 0) {
            // The columns that lie on the surface at the step, read straight from it.
            vectorEnd = vectorFirst + vectorColumns;
            rows->premultiply(view.bits + ptrdiff_t(row) * view.width + xMap.index(vectorFirst), xMap.step,
                              vectorColumns, conv + ptrdiff_t(vectorFirst) * 4);
        }
        for (int k = 0; k < columnsRead; ++k) {
            if (k == vectorFirst && vectorEnd > 0) k = vectorEnd;
            if (k >= columnsRead) break;
            const Int4 p = premultiplied(view.at(row, xMap.index(k)));
            for (int c = 0; c < 4; ++c)
                conv[k * 4 + c] = p.v[c];
        }
        if (narrowTents) {
            const size_t plane = size_t(nx) * 4;
            int32_t* const slot = ring32 + size_t(j % slotCount) * plane;
            rows->horizontal32(conv, n, columnsRead, slot);
            const int32_t* const back1 = j >= m ? ring32 + size_t((j - m) % slotCount) * plane : nullptr;
            const int32_t* const back2 = j >= 2 * m ? ring32 + size_t((j - 2 * m) % slotCount) * plane : nullptr;
            if (narrow)
                rows->vertical32(slot, back1, back2, d2narrow, e2, nx * 4);
            else
                rows->verticalTents32(slot, back1, back2, d2, e2, nx * 4);
        } else {
            int64_t* const slot = ring + size_t(j % slotCount) * nx * 4;
            if (rows) {
                rows->horizontal(conv, n, columnsRead, slot);
            } else {
                int32_t d[4] = {0, 0, 0, 0};
                int64_t e[4] = {0, 0, 0, 0};
                for (int k = 0; k < columnsRead; ++k) {
                    const int32_t* p0 = conv + k * 4;
                    const int32_t* p1 = conv + (k - n) * 4;
                    const int32_t* p2 = conv + (k - 2 * n) * 4;
                    for (int c = 0; c < 4; ++c) {
                        d[c] += p0[c] - 2 * p1[c] + p2[c];
                        e[c] += d[c];
                    }
                    if (k >= 2 * n - 2) {
                        int64_t* o = slot + size_t(k - (2 * n - 2)) * 4;
                        for (int c = 0; c < 4; ++c)
                            o[c] = e[c];
                    }
                }
            }

            // Vertical running sums over the ring; row j - (2m - 2) is complete.
            const int64_t* const back1 = j >= m ? ring + size_t((j - m) % slotCount) * nx * 4 : nullptr;
            const int64_t* const back2 =
                j >= 2 * m ? ring + size_t((j - 2 * m) % slotCount) * nx * 4 : nullptr;
            if (rows) {
                rows->vertical(slot, back1, back2, d2, e2, nx * 4);
            } else {
                for (int i = 0; i < nx * 4; ++i) {
                    int64_t t = slot[i];
                    if (back1) t -= 2 * back1[i];
                    if (back2) t += back2[i];
                    d2[i] += t;
                    e2[i] += d2[i];
                }
            }
        }
        if (j < 2 * m - 2) continue;

        if (item && !item->nextRow()) return;
        const int y = r.top() + (j - (2 * m - 2)) * s;
        if (y < dst->y || y >= dst->y + dst->height()) continue;
        const int vectorCount = rows ? nx & ~7 : 0;
        if (vectorCount) rows->output(e2, weight, vectorCount, out);
        for (int i = vectorCount; i < nx; ++i) {
            const Sum4 total{{e2[i * 4], e2[i * 4 + 1], e2[i * 4 + 2], e2[i * 4 + 3]}};
            out[size_t(i)] = unpremultiplied(total, weight);
        }
        const int x0 = r.left();
        if (sink) {
            sink->row(y, x0, s, out, nx);
            continue;
        }
        if (x0 >= dst->x && x0 + (nx - 1) * s < dst->x + dst->width()) {
            quint32* line = dst->pixelAddress(x0, y);
            if (rows && s <= 2)
                rows->store(out, nx, s, line);
            else
                for (int i = 0; i < nx; ++i)
                    line[ptrdiff_t(i) * s] = out[size_t(i)];
        } else {
            for (int i = 0; i < nx; ++i)
                dst->setPixel(x0 + i * s, y, out[size_t(i)]);
        }
    }
}
