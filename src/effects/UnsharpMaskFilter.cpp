/*
 * Sharpens by unsharp masking on top of the inherited Gaussian blur. Passes 0 and 1 are left to
 * the base class. In pass 2 the tile source is the blurred image and the item's run source is the
 * original. preparePass snapshots amount and a clamped threshold, and processTile uses the live
 * members only when the pass state is of another type.
 */
#include "effects/UnsharpMaskFilter.h"

#include "effects/DetailRows.h"
#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

#include <array>
#include <cstdlib>

using namespace EffectPixels;

UnsharpMaskFilter::UnsharpMaskFilter()
{
    setName(tr("Sharpen"));
    setRadius(3.0f);
}

void UnsharpMaskFilter::setAmount(float value)
{
    // The comparison is written this way so that an equal value and a NaN both return without
    // storing anything or emitting a signal.
    if (!(value < m_amount || value > m_amount)) return;
    m_amount = value;
    Q_EMIT amountChanged();
    Q_EMIT parameterChanged();
}

void UnsharpMaskFilter::setThreshold(int value)
{
    if (value == m_threshold) return;
    m_threshold = value;
    Q_EMIT thresholdChanged();
    Q_EMIT parameterChanged();
}

QString UnsharpMaskFilter::controls() const
{
    return QStringLiteral("FilterDialogs/UnsharpMaskControls.qml");
}

FilterPassStatePtr UnsharpMaskFilter::preparePass(int)
{
    return std::make_shared<UnsharpPassState>(radius(), m_amount, std::clamp(m_threshold, 0, 255));
}

float unsharpCorrection(int d, float amount, int threshold)
{
    // The ramp half-width h is capped by the distance to either end of 0..255 and by 20. With
    // threshold 10, h = 10, lo = 0 and hi = 20, so |d| = 5 gives d x amount x 5/20. Threshold 0
    // gives lo = hi = 0: every difference gets the full d x amount, and the division by hi - lo is
    // never reached.
    const int h = std::min({threshold, 255 - threshold, 20});
    const int lo = threshold - h, hi = threshold + h;
    const int ad = std::abs(d);
    float c;
    if (ad < lo)
        c = 0.0f;
    else if (ad < hi)
        c = float(d) * (amount / float(hi - lo)) * float(ad - lo);
    else
        c = float(d) * amount;
    return c;
}

quint32 unsharpPixel(quint32 s, quint32 q, float amount, int threshold)
{
    const int ls = lumaQuarter(s);
    const float c = unsharpCorrection(ls - lumaQuarter(q), amount, threshold);
    return recombine(correctedLuma(ls, c), s);
}

void unsharpFinish(ImageSurface* dst, const ImageSurface* blurred, FilterProcess* item, float amount, int threshold)
{
    const RegionWalk w = regionWalk(item->region, dst->rect());
    item->beginRows(w.rows);
    // Whole rows through the row kernel.
    const DetailRowKernels& k = detailRowKernels();
    const int s = w.step;
    const int count = w.x1 < w.x0 ? 0 : (w.x1 - w.x0) / s + 1;
    for (int y = w.y0; y <= w.y1; y += s) {
        // nextRow is called for every row, even when count is zero, so the calls match the count
        // given to beginRows; a false return stops the walk.
        if (!item->nextRow()) return;
        if (count == 0) continue;
        uint32_t* sv = detailRowBuffer(0, count);
        uint32_t* qv = detailRowBuffer(1, count);
        loadDetailRow(item->source, y, w.x0, s, count, sv);
        loadDetailRow(blurred, y, w.x0, s, count, qv);
        k.unsharpRow(sv, qv, count, amount, threshold, qv);
        storeDetailRow(qv, count, s, dst, y, w.x0);
    }
}

int UnsharpMaskFilter::passCount(int)
{
    return 3;
}

int UnsharpMaskFilter::splitMode(int pass)
{
    // The finishing is per pixel: any split gives the same pixels, and row strips give long rows.
    return pass < 2 ? GaussianBlurFilter::splitMode(pass) : 1;
}

void UnsharpMaskFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    if (item->pass < 2) {
        GaussianBlurFilter::processTile(dst, src, item);
        return;
    }
    float amount = m_amount;
    int threshold = std::clamp(m_threshold, 0, 255);
    if (const auto* state = dynamic_cast<const UnsharpPassState*>(item->passState.get())) {
        amount = state->amount;
        threshold = state->threshold;
    }
    unsharpFinish(dst, src, item, amount, threshold);
}
