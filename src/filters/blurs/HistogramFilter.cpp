#include "filters/blurs/HistogramFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

#include <cstring>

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
// The smallest level whose cumulative count reaches c (c >= 1, c <= total).
inline int rankLevel(const int* h, int c)
{
    int sum = 0;
    for (int d = 0; d < 256; ++d) {
        sum += h[d];
        if (sum >= c) return d;
    }
    return 255;
}
} // namespace

void medianKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                  const HistogramFilter::Params& params, FilterProcess* item)
{
    const float p = clampF(params.percentile, 0.01f, 1.0f);
    const int r = std::clamp(params.radius, 0, maxMedianRadius);
    const int s = region.effectiveStep();
    dst->copyRegionFrom(src, region);
    const QRect rr = StepRect::alignToStep(region.rect & dst->rect(), s);
    if (item) item->beginRows(rr.isEmpty() ? 0 : rr.height() / s);
    if (rr.isEmpty()) return;
    const QRect sr = src->rect();
    const int span = s * ((2 * r) / s + 1); // the window's width in pixels, one step past its end
    int hist[4][256];
    for (int y = rr.top(); y <= rr.bottom(); y += s) {
        if (item && !item->nextRow()) return;
        if (r < s) continue;
        std::memset(hist, 0, sizeof hist);
        int n = 0;
        auto account = [&](int x, int wy, int delta) {
            if (!sr.contains(x, wy)) return;
            const quint32 q = *src->pixelAddress(x, wy);
            hist[0][(q >> 16) & 0xff] += delta;
            hist[1][(q >> 8) & 0xff] += delta;
            hist[2][q & 0xff] += delta;
            hist[3][q >> 24] += delta;
            n += delta;
        };
        // Window rows inside src, reused for every column.
        int rowFirst = y - r, rowLast = y + r;
        for (int wy = rowFirst; wy <= rowLast; wy += s)
            for (int wx = rr.left() - r; wx <= rr.left() + r; wx += s)
                account(wx, wy, 1);
        if (n == 0) continue;
        quint32* out = dst->pixelAddress(rr.left(), y);
        const bool outRow = dst->rect().contains(rr.left(), y);
        for (int x = rr.left(); x <= rr.right(); x += s) {
            const int c = int(float(n) * p);
            quint32 v = 0;
            if (c >= 1 && n > 0)
                v = quint32(rankLevel(hist[3], c)) << 24 | quint32(rankLevel(hist[0], c)) << 16 |
                    quint32(rankLevel(hist[1], c)) << 8 | quint32(rankLevel(hist[2], c));
            if (outRow) out[x - rr.left()] = v;
            for (int wy = rowFirst; wy <= rowLast; wy += s) {
                if (wy < sr.top() || wy > sr.bottom()) continue;
                account(x - r, wy, -1);
                account(x - r + span, wy, 1);
            }
        }
    }
}
