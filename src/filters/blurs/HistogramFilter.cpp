#include "filters/blurs/HistogramFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

#include "filters/PixelLanes.h"
#include "filters/blurs/MedianRows.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

using namespace ColourKernel;

HistogramFilter::HistogramFilter() : AreaFilter(tr("Median")) {}

MORVANTA_PARAM_SETTER(HistogramFilter, setRadius, int, m_params.radius, radiusChanged)
MORVANTA_PARAM_SETTER_FLOAT(HistogramFilter, setPercentile, m_params.percentile, percentileChanged)

QRect HistogramFilter::inputRect(const QRect& rect)
{
    const int r = std::clamp(m_params.radius, 0, maxMedianRadius);
    return rect.adjusted(-r, -r, r, r);
}

QString HistogramFilter::controls() const
{
    return QStringLiteral("FilterDialogs/MedianControls.qml");
}

FilterPassStatePtr HistogramFilter::preparePass(int)
{
    return makeState(m_params);
}

void HistogramFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    medianKernel(dst, src, item->region, passParams(item, m_params), item);
}

namespace {
// Compare-exchange of every byte of a vector: each channel of each pixel independently.
#define MEDIAN_SORT2(a, b)                                                                             \
    do {                                                                                               \
        const __m128i lo = _mm_min_epu8(a, b);                                                         \
        b = _mm_max_epu8(a, b);                                                                        \
        a = lo;                                                                                        \
    } while (0)

// The k-th smallest (0-based) of each channel over the 3 x 3 neighbourhoods of four pixels in a row:
// a 25-comparator sorting network on whole pixels, min and max taken byte by byte.
inline __m128i rankOfNine(const quint32* above, const quint32* row, const quint32* below, int k)
{
    __m128i v[9] = {_mm_loadu_si128((const __m128i*)(above - 1)), _mm_loadu_si128((const __m128i*)above),
                    _mm_loadu_si128((const __m128i*)(above + 1)), _mm_loadu_si128((const __m128i*)(row - 1)),
                    _mm_loadu_si128((const __m128i*)row),         _mm_loadu_si128((const __m128i*)(row + 1)),
                    _mm_loadu_si128((const __m128i*)(below - 1)), _mm_loadu_si128((const __m128i*)below),
                    _mm_loadu_si128((const __m128i*)(below + 1))};
    MEDIAN_SORT2(v[0], v[3]); MEDIAN_SORT2(v[1], v[7]); MEDIAN_SORT2(v[2], v[5]); MEDIAN_SORT2(v[4], v[8]);
    MEDIAN_SORT2(v[0], v[7]); MEDIAN_SORT2(v[2], v[4]); MEDIAN_SORT2(v[3], v[8]); MEDIAN_SORT2(v[5], v[6]);
    MEDIAN_SORT2(v[0], v[2]); MEDIAN_SORT2(v[1], v[3]); MEDIAN_SORT2(v[4], v[5]); MEDIAN_SORT2(v[7], v[8]);
    MEDIAN_SORT2(v[1], v[4]); MEDIAN_SORT2(v[3], v[6]); MEDIAN_SORT2(v[5], v[7]);
    MEDIAN_SORT2(v[0], v[1]); MEDIAN_SORT2(v[2], v[4]); MEDIAN_SORT2(v[3], v[5]); MEDIAN_SORT2(v[6], v[8]);
    MEDIAN_SORT2(v[2], v[3]); MEDIAN_SORT2(v[4], v[5]); MEDIAN_SORT2(v[6], v[7]);
    MEDIAN_SORT2(v[1], v[2]); MEDIAN_SORT2(v[3], v[4]); MEDIAN_SORT2(v[5], v[6]);
    return v[k];
}
#undef MEDIAN_SORT2

// A channel's rank level kept from one window to the next: level is the answer for the last window,
// below the number of window values under it. Moving it to a new rank c (1 <= c <= window size)
// gives the smallest level whose cumulative count reaches c, as a scan from 0 would.
struct RankTracker
{
    int level = 0;
    int below = 0;

    inline void add(int v) { below += v < level; }
    inline void remove(int v) { below -= v < level; }
    inline int seek(const int* h, int c)
    {
        while (below >= c)
            below -= h[--level];
        while (below + h[level] < c)
            below += h[level++];
        return level;
    }
};
} // namespace

void medianKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                  const HistogramFilter::Params& params, FilterProcess* item, bool useNetworks)
{
    const float p = clampF(params.percentile, 0.01f, 1.0f);
    const int r = std::clamp(params.radius, 0, maxMedianRadius);
    const int s = region.effectiveStep();
    const QRect rr = StepRect::alignToStep(region.rect & dst->rect(), s);
    if (rr.isEmpty()) {
        dst->copyRegionFrom(src, region);
        if (item) item->beginRows(0);
        return;
    }
    const QRect sr = src->rect();
    const int span = s * ((2 * r) / s + 1); // the window's width in pixels, one step past its end
    const int side = span / s;               // samples per window row and column
    // Every window of a row is inside src for x in [insideLeft, insideRight].
    const int insideLeft = sr.left() + r, insideRight = sr.right() - (span - s - r);
    const int nineRank = int(9.0f * p) - 1; // the 3 x 3 window's rank when wholly inside src
    int hist[4][256];
    // Whole windows of up to 7 x 7 samples by networks where the processor has them.
    static const MedianRowFn vectorRowFn = medianRowAvx512();
    static const MedianPackFn vectorPack = medianPackAvx512();
    const MedianRowFn vectorRow = useNetworks ? vectorRowFn : nullptr;
    const int wholeRank = int(float(side * side) * p);
    MedianNetwork network;
    // The samples of whole windows: outputs first..last of each row (x = rr.left() + j x step).
    const int count = rr.width() / s;
    const int first = std::max(0, PixelLanes::ceilDiv(insideLeft - rr.left(), s));
    const int last = insideRight < rr.left() ? -1 : std::min(count - 1, (insideRight - rr.left()) / s);
    // The window rows' samples from x = rr.left() + first x step - r on, packed once per source row
    // into a ring of side rows (slot i % side for source row rr.top() - r + i x step).
    std::unique_ptr<quint32, void (*)(quint32*)> ring(nullptr, [](quint32* p) { ::operator delete[](p, std::align_val_t(64)); });
    int ringWidth = 0;
    int ringRow[MedianNetwork::maxNetworkSide];
    std::vector<quint32> scratch;
    if (vectorRow && side <= MedianNetwork::maxNetworkSide && r >= s && !(s == 1 && r == 1) && first <= last) {
        network = MedianNetwork::build(side, std::max(wholeRank, 1));
        ringWidth = medianRowWidth(side, last - first + 1);
        ring.reset(static_cast<quint32*>(::operator new[](size_t(side) * size_t(ringWidth) * 4, std::align_val_t(64))));
        std::fill(ringRow, ringRow + side, std::numeric_limits<int>::min());
        scratch.resize(size_t(side) * size_t(ringWidth) + 16);
    }
    // The rows the networks write whole (their windows' rows all inside src) need no copy first.
    int netTop = rr.bottom() + 1, netBottom = rr.bottom();
    int firstColumns = 0;
    for (int wx = rr.left() - r; wx <= rr.left() + r; wx += s)
        firstColumns += wx >= sr.left() && wx <= sr.right();
    if (network.side == side && firstColumns > 0) {
        netTop = rr.top() + std::max(0, PixelLanes::ceilDiv(sr.top() + r - rr.top(), s)) * s;
        const int lowest = std::min(rr.bottom(), sr.bottom() - (span - s - r));
        netBottom = lowest < rr.top() ? rr.top() - 1 : rr.top() + (lowest - rr.top()) / s * s;
    }
    auto copyRows = [&](int top, int bottom) {
        if (top <= bottom)
            dst->copyRegionFrom(src, StepRect(QRect(region.rect.left(), top, region.rect.width(), bottom - top + 1), s));
    };
    if (netTop > netBottom) {
        dst->copyRegionFrom(src, region);
    } else {
        copyRows(region.rect.top(), netTop - 1);
        copyRows(netBottom + 1, region.rect.bottom());
    }
    if (item) item->beginRows(rr.height() / s);
    for (int y = rr.top(); y <= rr.bottom(); y += s) {
        if (item && !item->nextRow()) {
            copyRows(std::max(y, netTop), netBottom + s - 1); // stopped: the rows left as copied
            return;
        }
        if (r < s) continue;
        const int rowFirst = y - r, rowLast = y - r + span - s;
        // Window rows inside src, reused for every column.
        const int firstIn = rowFirst >= sr.top() ? rowFirst : rowFirst + PixelLanes::ceilDiv(sr.top() - rowFirst, s) * s;
        const int rowsIn = firstIn > std::min(rowLast, sr.bottom()) ? 0 : (std::min(rowLast, sr.bottom()) - firstIn) / s + 1;
        auto columnIn = [&](int wx) { return wx >= sr.left() && wx <= sr.right(); };
        if (rowsIn == 0 || firstColumns == 0) continue; // the first window is empty: the row stays as copied
        quint32* out = dst->pixelAddress(rr.left(), y);
        const bool outRow = dst->rect().contains(rr.left(), y);

        if (s == 1 && r == 1 && rowsIn == 3) {
            // Radius 1 at full resolution: a sorting network wherever the window is whole, the window's
            // pixels counted directly at the row's ends.
            // Rows of src indexed by x - src->x.
            const quint32* above = src->scanLine(y - 1);
            const quint32* mid = src->scanLine(y);
            const quint32* below = src->scanLine(y + 1);
            const int ox = src->x;
            for (int x = rr.left(); x <= rr.right();) {
                if (x >= insideLeft && x + 3 <= insideRight && x + 3 <= rr.right() && nineRank >= 0) {
                    const __m128i v = rankOfNine(above + (x - ox), mid + (x - ox), below + (x - ox), nineRank);
                    if (outRow) _mm_storeu_si128((__m128i*)(out + (x - rr.left())), v);
                    x += 4;
                    continue;
                }
                if (x >= insideLeft && x <= insideRight) {
                    quint32 v = 0;
                    if (nineRank >= 0) {
                        quint8 c[4][9];
                        int i = 0;
                        for (const quint32* row : {above, mid, below})
                            for (int dx = -1; dx <= 1; ++dx, ++i) {
                                const quint32 q = row[x - ox + dx];
                                for (int ch = 0; ch < 4; ++ch)
                                    c[ch][i] = quint8(q >> (8 * ch));
                            }
                        for (int ch = 0; ch < 4; ++ch) {
                            std::nth_element(c[ch], c[ch] + nineRank, c[ch] + 9);
                            v |= quint32(c[ch][nineRank]) << (8 * ch);
                        }
                    }
                    if (outRow) out[x - rr.left()] = v;
                    ++x;
                    continue;
                }
                // A window cut by src's edge: its pixels inside src.
                quint8 c[4][9];
                int n = 0;
                for (int wy = y - 1; wy <= y + 1; ++wy)
                    for (int wx = x - 1; wx <= x + 1; ++wx) {
                        if (!sr.contains(wx, wy)) continue;
                        const quint32 q = *src->pixelAddress(wx, wy);
                        for (int ch = 0; ch < 4; ++ch)
                            c[ch][n] = quint8(q >> (8 * ch));
                        ++n;
                    }
                const int rank = int(float(n) * p);
                quint32 v = 0;
                if (rank >= 1)
                    for (int ch = 0; ch < 4; ++ch) {
                        std::nth_element(c[ch], c[ch] + rank - 1, c[ch] + n);
                        v |= quint32(c[ch][rank - 1]) << (8 * ch);
                    }
                if (outRow) out[x - rr.left()] = v;
                ++x;
            }
            continue;
        }

        if (network.side == side && rowsIn == side) {
            // Whole windows through the networks; windows cut by src's edge (at the row's ends) from
            // their pixels inside src.
            if (!outRow) continue;
            const quint32* rowStart[MedianNetwork::maxNetworkSide];
            for (int k = 0; k < side; ++k)
                rowStart[k] = src->scanLine(firstIn + k * s);
            auto cutWindow = [&](int x) {
                quint8 c[4][MedianNetwork::maxNetworkSide * MedianNetwork::maxNetworkSide];
                int n = 0;
                for (int k = 0; k < side; ++k)
                    for (int wx = x - r; wx <= x - r + span - s; wx += s) {
                        if (!columnIn(wx)) continue;
                        const quint32 q = rowStart[k][wx - src->x];
                        for (int ch = 0; ch < 4; ++ch)
                            c[ch][n] = quint8(q >> (8 * ch));
                        ++n;
                    }
                const int rank = int(float(n) * p);
                quint32 v = 0;
                if (rank >= 1)
                    for (int ch = 0; ch < 4; ++ch) {
                        std::nth_element(c[ch], c[ch] + rank - 1, c[ch] + n);
                        v |= quint32(c[ch][rank - 1]) << (8 * ch);
                    }
                return v;
            };
            for (int j = 0; j < count; ++j) {
                if (j == first && first <= last) {
                    if (wholeRank >= 1) {
                        const quint32* rows[MedianNetwork::maxNetworkSide];
                        const int left = rr.left() + first * s - r - src->x;
                        for (int k = 0; k < side; ++k) {
                            const int sourceRow = firstIn + k * s;
                            const int slot = ((sourceRow - (rr.top() - r)) / s) % side;
                            quint32* packed = ring.get() + size_t(slot) * size_t(ringWidth);
                            if (ringRow[slot] != sourceRow) {
                                vectorPack(rowStart[k] + left, s, last - first + side, packed, ringWidth);
                                ringRow[slot] = sourceRow;
                            }
                            rows[k] = packed;
                        }
                        vectorRow(network, rows, last - first + 1, s, out + first * s, scratch.data());
                    } else {
                        for (int i = first; i <= last; ++i)
                            out[i * s] = 0;
                    }
                    j = last;
                    continue;
                }
                out[j * s] = cutWindow(rr.left() + j * s);
            }
            continue;
        }

        // Sliding histograms; each channel's rank level moves from the last window's.
        std::memset(hist, 0, sizeof hist);
        RankTracker track[4];
        const quint32* rowPtr[2 * maxMedianRadius + 1];
        for (int k = 0; k < rowsIn; ++k)
            rowPtr[k] = src->scanLine(firstIn + k * s);
        const int ox = src->x;
        int n = 0;
        auto addColumn = [&](int wx) {
            for (int k = 0; k < rowsIn; ++k) {
                const quint32 q = rowPtr[k][wx - ox];
                const int c0 = (q >> 16) & 0xff, c1 = (q >> 8) & 0xff, c2 = q & 0xff, c3 = q >> 24;
                ++hist[0][c0];
                ++hist[1][c1];
                ++hist[2][c2];
                ++hist[3][c3];
                track[0].add(c0);
                track[1].add(c1);
                track[2].add(c2);
                track[3].add(c3);
            }
            n += rowsIn;
        };
        auto removeColumn = [&](int wx) {
            for (int k = 0; k < rowsIn; ++k) {
                const quint32 q = rowPtr[k][wx - ox];
                const int c0 = (q >> 16) & 0xff, c1 = (q >> 8) & 0xff, c2 = q & 0xff, c3 = q >> 24;
                --hist[0][c0];
                --hist[1][c1];
                --hist[2][c2];
                --hist[3][c3];
                track[0].remove(c0);
                track[1].remove(c1);
                track[2].remove(c2);
                track[3].remove(c3);
            }
            n -= rowsIn;
        };
        for (int wx = rr.left() - r; wx <= rr.left() + r; wx += s)
            if (columnIn(wx)) addColumn(wx);
        for (int x = rr.left(); x <= rr.right(); x += s) {
            const int c = int(float(n) * p);
            quint32 v = 0;
            if (c >= 1 && n > 0)
                v = quint32(track[3].seek(hist[3], c)) << 24 | quint32(track[0].seek(hist[0], c)) << 16 |
                    quint32(track[1].seek(hist[1], c)) << 8 | quint32(track[2].seek(hist[2], c));
            if (outRow) out[x - rr.left()] = v;
            if (columnIn(x - r)) removeColumn(x - r);
            if (columnIn(x - r + span)) addColumn(x - r + span);
        }
    }
}
