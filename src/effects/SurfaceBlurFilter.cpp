#include "effects/SurfaceBlurFilter.h"

#include "effects/DetailRows.h"
#include "effects/EffectPixels.h"
#include "effects/SurfaceBlurRows.h"
#include "filters/FilterProcess.h"
#include "imaging/blocks/ThreadScratch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace EffectPixels;

namespace {
std::atomic<std::size_t> allocationLimit{0};
std::atomic<int> vectorBits{0};
std::atomic<int64_t> narrowBoundOverride{-1};

const SurfaceBlurRowKernels& rowKernels()
{
    static const SurfaceBlurRowKernels* const avx512 = surfaceBlurRowsAvx512();
    static const SurfaceBlurRowKernels* const avx2 = surfaceBlurRowsAvx2();
    const int bits = vectorBits.load(std::memory_order_relaxed);
    if (avx512 && (bits == 0 || bits >= 512)) return *avx512;
    if (avx2 && (bits == 0 || bits >= 256)) return *avx2;
    return surfaceBlurRowsBaseline();
}

// count samples of row y from x0 on, every step-th pixel, split into channel planes.
void loadGuideRow(const SurfaceBlurRowKernels& k, const ImageSurface* src, int x0, int y, int step, int count, int W,
                  int H, uint8_t* r, uint8_t* g, uint8_t* b, uint8_t* a)
{
    // The samples on the surface (a run in an unwrapped surface's row) split by the row kernel; those
    // beyond its edges as samplePixel reads them.
    int i0 = 0, i1 = 0;
    if (src->wrapMode() != 1 && !src->isEmpty() && y >= src->y && y < src->y + src->height() && count > 0) {
        const int64_t left = int64_t(src->x) - x0, right = int64_t(src->x) + src->width() - 1 - x0;
        i0 = int(std::clamp<int64_t>(left <= 0 ? 0 : (left + step - 1) / step, 0, count));
        i1 = right < 0 ? 0 : int(std::clamp<int64_t>(right / step + 1, 0, count));
        if (i0 < i1) {
            const size_t o = size_t(i0);
            k.splitRow(src->pixelAddress(x0 + i0 * step, y), step, i1 - i0, r + o, g + o, b + o, a + o);
        } else {
            i0 = i1 = 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (i == i0 && i1 > i0) {
            i = i1 - 1;
            continue;
        }
        const quint32 p = AreaFilter::samplePixel(src, x0 + i * step, y, W, H);
        r[i] = uint8_t(p >> 16);
        g[i] = uint8_t(p >> 8);
        b[i] = uint8_t(p);
        a[i] = uint8_t(p >> 24);
    }
}
} // namespace

int setSurfaceBlurVectorBits(int bits)
{
    vectorBits.store(bits);
    const SurfaceBlurRowKernels& k = rowKernels();
    return &k == surfaceBlurRowsAvx512() ? 512 : &k == surfaceBlurRowsAvx2() ? 256 : 128;
}

void surfaceBlurQuotients(const double* x, const double* d, int count, double* out)
{
    rowKernels().quotients(x, d, count, out);
}

void surfaceBlurFixedPoints(const double* v, int count, int32_t* out)
{
    rowKernels().fixedPoints(v, count, out);
}

void setSurfaceBlurNarrowSumBound(int64_t bound)
{
    narrowBoundOverride.store(bound);
}

void setSurfaceBlurAllocationLimit(std::size_t bytes)
{
    allocationLimit.store(bytes);
}

SurfaceBlurFilter::SurfaceBlurFilter() : AreaFilter(tr("Surface Blur")) {}

void SurfaceBlurFilter::setRadius(float value)
{
    if (!(value < m_radius || value > m_radius)) return;
    m_radius = value;
    Q_EMIT radiusChanged();
    Q_EMIT parameterChanged();
}

void SurfaceBlurFilter::setThreshold(float value)
{
    if (!(value < m_threshold || value > m_threshold)) return;
    m_threshold = value;
    Q_EMIT thresholdChanged();
    Q_EMIT parameterChanged();
}

QRect SurfaceBlurFilter::inputRect(const QRect& rect)
{
    return rect;
}

QString SurfaceBlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SurfaceBlurControls.qml");
}

FilterPassStatePtr SurfaceBlurFilter::preparePass(int)
{
    return std::make_shared<SurfaceBlurPassState>(m_radius, m_threshold, 0.0f);
}

int surfaceBlurWindow(float radius, int step)
{
    const int s = std::max(1, step);
    float r = radius;
    if (!(r > 0.0f)) r = 0.0f;
    r = std::min(r, maxSurfaceBlurRadius);
    const int whole = int(std::ceil(r));
    return s * ((whole + s - 1) / s);
}

double surfaceBlurEpsilon(float threshold)
{
    const double t = double(threshold);
    double e = (t * t) * (t * t);
    if (!(e >= 0.0001)) e = 0.0001; // NaN included
    return std::min(e, 1e6);
}

void SurfaceBlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    surfaceBlur(dst, src, item);
}

void SurfaceBlurFilter::finishRow(const uint32_t*, uint32_t*, int, FilterProcess*) {}

bool SurfaceBlurFilter::surfaceBlur(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, bool finishing)
{
    float radius = m_radius, threshold = m_threshold;
    if (const auto* state = dynamic_cast<const SurfaceBlurPassState*>(item->passState.get())) {
        radius = state->radius;
        threshold = state->threshold;
    }
    const int s = item->region.effectiveStep();
    const QRect a = item->region.alignToStep();
    const int nx = a.isEmpty() ? 0 : a.width() / s;
    const int ny = a.isEmpty() ? 0 : a.height() / s;
    item->beginRows(nx > 0 && ny > 0 ? ny : 0);
    if (nx <= 0 || ny <= 0) return true;

    const int R = surfaceBlurWindow(radius, s);
    const int r = R / s;
    const int span = 2 * r + 1;
    const double e = surfaceBlurEpsilon(threshold);
    const double n = double(span) * double(span);
    const int W = item->canvasBounds.right() + 1, H = item->canvasBounds.bottom() + 1;

    // Guide samples over the region grown by 2R, statistics over the region grown by R. The planes
    // stream down the work item: column sums of the statistics over the last 2r + 1 guide rows, a
    // ring of the last 2r + 1 coefficient rows and their column sums, so the working set is a few
    // rows (2r + 1 coefficient rows) rather than whole planes.
    const int gw = nx + 4 * r, gh = ny + 4 * r;
    const int mw = nx + 2 * r;
    const size_t guideCount = size_t(gw) * size_t(gh);
    const size_t ringRows = size_t(span) + 1;
    // The planes are carved from one block per thread, kept for its next work items (the preview's
    // tiles) unless it is large: a fresh block per item cost its page faults and their clearing.
    constexpr int planeCount = 10;
    const size_t counts[planeCount] = {4 * guideCount,
                                       sizeof(uint32_t) * 9 * size_t(gw),
                                       sizeof(uint32_t) * 9 * size_t(mw),
                                       sizeof(int32_t) * 12 * size_t(mw) * ringRows,
                                       sizeof(int64_t) * 12 * size_t(mw),
                                       sizeof(int64_t) * 12 * size_t(nx),
                                       sizeof(uint32_t) * size_t(nx),
                                       sizeof(uint32_t) * 12 * size_t(mw),
                                       sizeof(uint32_t) * 12 * size_t(nx),
                                       sizeof(int32_t) * ringRows};
    size_t offsets[planeCount + 1];
    offsets[0] = 0;
    size_t bytes = 0;
    for (int i = 0; i < planeCount; ++i) {
        offsets[i + 1] = offsets[i] + (counts[i] + 63) / 64 * 64;
        bytes += counts[i];
    }
    const size_t limit = allocationLimit.load();
    if (limit && bytes > limit) {
        reportKernelOutOfMemory(this);
        return false;
    }
    // The planes from this thread's kept block (a large one given back when the item ends).
    const ThreadScratch scratch(offsets[planeCount]);
    uint8_t* const block = scratch.data();
    if (!block) {
        reportKernelOutOfMemory(this);
        return false;
    }
    uint8_t* const guide = block + offsets[0];
    uint32_t* const statColumns = reinterpret_cast<uint32_t*>(block + offsets[1]);
    uint32_t* const stats = reinterpret_cast<uint32_t*>(block + offsets[2]);
    int32_t* const ring = reinterpret_cast<int32_t*>(block + offsets[3]);
    int64_t* const coefficientColumns = reinterpret_cast<int64_t*>(block + offsets[4]);
    int64_t* const coefficientSums = reinterpret_cast<int64_t*>(block + offsets[5]);
    uint32_t* const outRow = reinterpret_cast<uint32_t*>(block + offsets[6]);
    uint32_t* const narrowColumns = reinterpret_cast<uint32_t*>(block + offsets[7]);
    uint32_t* const narrowSums = reinterpret_cast<uint32_t*>(block + offsets[8]);
    int32_t* const rowLargest = reinterpret_cast<int32_t*>(block + offsets[9]);
    std::memset(statColumns, 0, counts[1]);
    std::memset(coefficientColumns, 0, counts[4]);
    std::memset(narrowColumns, 0, counts[7]);
    const SurfaceBlurRowKernels& k = rowKernels();

    // Load the guide: red, green, blue and alpha planes.
    uint8_t* const planeR = guide;
    uint8_t* const planeG = planeR + guideCount;
    uint8_t* const planeB = planeG + guideCount;
    uint8_t* const planeA = planeB + guideCount;
    const int gx0 = a.left() - 2 * R, gy0 = a.top() - 2 * R;
    // The source rows a few guide rows down are asked for ahead, so their cache lines arrive while this
    // row is split (each guide row starts a new page of the source, where the hardware would wait).
    constexpr int prefetchRows = 3;
    const int px0 = std::max(gx0, src->x), px1 = std::min(gx0 + (gw - 1) * s, src->x + src->width() - 1);
    const bool prefetch = src->wrapMode() != 1 && px0 <= px1;
    for (int j = 0; j < gh; ++j) {
        const int py = gy0 + (j + prefetchRows) * s;
        if (prefetch && j + prefetchRows < gh && py >= src->y && py < src->y + src->height()) {
            const char* p = reinterpret_cast<const char*>(src->pixelAddress(px0, py));
            const char* const last = reinterpret_cast<const char*>(src->pixelAddress(px1, py));
            for (; p < last; p += 64)
                __builtin_prefetch(p);
            __builtin_prefetch(last);
        }
        const size_t o = size_t(j) * gw;
        loadGuideRow(k, src, gx0, gy0 + j * s, s, gw, W, H, planeR + o, planeG + o, planeB + o, planeA + o);
    }
    if (item->stopRequested()) return false;

    uint32_t* statColumn[9];
    const uint32_t* statRow[9];
    for (int q = 0; q < 9; ++q) {
        statColumn[q] = statColumns + size_t(q) * gw;
        statRow[q] = stats + size_t(q) * mw;
    }
    int64_t* coefficientColumn[12];
    const int64_t* coefficientSum[12];
    uint32_t* narrowColumn[12];
    const uint32_t* narrowSum[12];
    for (int q = 0; q < 12; ++q) {
        coefficientColumn[q] = coefficientColumns + size_t(q) * mw;
        coefficientSum[q] = coefficientSums + size_t(q) * nx;
        narrowColumn[q] = narrowColumns + size_t(q) * mw;
        narrowSum[q] = narrowSums + size_t(q) * nx;
    }
    // The coefficient sums run in 32 bits (modular, twice the lanes and half the memory of 64) while
    // every window's true sum fits them: a window holds span^2 coefficients, each at most the largest
    // magnitude of its row, so an output row whose window rows all stay within narrowBound has exact
    // 32-bit sums. The first output row whose window does not moves the item to 64-bit sums for good,
    // rebuilt from the window's rows in the ring. Items start in 32 bits when coefficients just under 1
    // fit (windows of at most 2048 samples); the surface blur's coefficients rarely go beyond a few.
    const int64_t terms = int64_t(span) * int64_t(span);
    int64_t narrowBound = int64_t(INT32_MAX) / terms;
    if (const int64_t o = narrowBoundOverride.load(); o >= 0) narrowBound = std::min(narrowBound, o);
    bool narrow = terms <= 2048;
    auto ringRow = [&](int row, int32_t* planes[12]) {
        int32_t* base = ring + size_t(row % (span + 1)) * 12 * size_t(mw);
        for (int q = 0; q < 12; ++q)
            planes[q] = base + size_t(q) * mw;
    };
    auto addGuideRow = [&](int j, bool add) {
        const size_t o = size_t(j) * gw;
        k.verticalStats(planeR + o, planeG + o, planeB + o, gw, statColumn, add);
    };

    // Statistics row m covers guide rows m .. m + 2r; coefficient row m feeds output rows m - 2r .. m.
    // Each step down adds the entering row and takes the leaving one away in one pass; the ring keeps
    // one coefficient row more than the window so that the leaving row is still there.
    for (int j = 0; j < span - 1; ++j)
        addGuideRow(j, true);
    const int mh = ny + 2 * r;
    for (int m = 0; m < mh; ++m) {
        if (m == 0) {
            addGuideRow(2 * r, true);
        } else {
            const size_t o = size_t(m + 2 * r) * gw, lo = size_t(m - 1) * gw;
            k.slideStats(planeR + o, planeG + o, planeB + o, planeR + lo, planeG + lo, planeB + lo, gw, statColumn);
        }
        for (int q = 0; q < 9; ++q)
            k.boxStats(statColumn[q], mw, r, const_cast<uint32_t*>(statRow[q]));
        int32_t* coefficients[12];
        ringRow(m, coefficients);
        k.coefficientRow(statRow, mw, n, e, coefficients);
        if (narrow) {
            if (m < span) {
                rowLargest[size_t(m) % ringRows] = k.verticalCoefficients32(coefficients, mw, narrowColumn);
            } else {
                int32_t* leaving[12];
                ringRow(m - span, leaving);
                rowLargest[size_t(m) % ringRows] = k.slideCoefficients32(coefficients, leaving, mw, narrowColumn);
            }
        } else if (m < span) {
            k.verticalCoefficients(coefficients, mw, coefficientColumn, true);
        } else {
            int32_t* leaving[12];
            ringRow(m - span, leaving);
            k.slideCoefficients(coefficients, leaving, mw, coefficientColumn);
        }
        if (m < 2 * r) continue;

        // Output row j = m - 2r.
        const int j = m - 2 * r;
        if (!item->nextRow()) return false;
        if (narrow) {
            int32_t largest = 0;
            for (int t = j; t <= m; ++t)
                largest = std::max(largest, rowLargest[size_t(t) % ringRows]);
            if (largest > narrowBound) {
                // The window's rows summed afresh in 64 bits; the item slides those from here on.
                std::memset(coefficientColumns, 0, counts[4]);
                for (int t = j; t <= m; ++t) {
                    int32_t* rows[12];
                    ringRow(t, rows);
                    k.verticalCoefficients(rows, mw, coefficientColumn, true);
                }
                narrow = false;
            }
        }
        if (narrow) {
            for (int q = 0; q < 12; ++q)
                k.boxStats(narrowColumn[q], nx, r, const_cast<uint32_t*>(narrowSum[q]));
        } else {
            for (int q = 0; q < 12; ++q)
                k.boxCoefficients(coefficientColumn[q], nx, r, const_cast<int64_t*>(coefficientSum[q]));
        }

        const int y = a.top() + j * s;
        if (y < dst->y || y >= dst->y + dst->height()) continue;
        const size_t o = size_t(j + 2 * r) * gw + size_t(2 * r);
        if (narrow)
            k.outputRow32(narrowSum, planeR + o, planeG + o, planeB + o, planeA + o, nx, n, outRow);
        else
            k.outputRow(coefficientSum, planeR + o, planeG + o, planeB + o, planeA + o, nx, n, outRow);
        if (finishing) {
            // The source pixels of the row are the guide's samples.
            uint32_t* source = detailRowBuffer(0, nx);
            k.joinRow(planeR + o, planeG + o, planeB + o, planeA + o, nx, source);
            finishRow(source, outRow, nx, item);
        }
        // The samples i0 .. i1 - 1 of the row lie inside dst.
        const int i0 = std::max(0, (dst->x - a.left() + s - 1) / s);
        const int i1 = std::min(nx, (dst->x + dst->width() - a.left() + s - 1) / s);
        if (i0 < i1) k.storeRow(outRow + i0, i1 - i0, s, dst->scanLine(y) + (a.left() + i0 * s - dst->x));
    }
    return true;
}
