/*
 * Sharpens by blurring with the inherited blur, then pushing each pixel's luma away from its
 * blurred value. preparePass snapshots the blur sizes and the amount into a pass state, and
 * processTile prefers that state over the live member. processTile saves the sampled source pixels
 * when the blur runs in place, blurs, then rewrites each sampled pixel from its source and blurred
 * values.
 */
#include "effects/SimpleSharpenFilter.h"

#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

using namespace EffectPixels;

SimpleSharpenFilter::SimpleSharpenFilter()
{
    setName(tr("Sharpen"));
    setBlurSize(2.0f);
}

void SimpleSharpenFilter::setAmount(float value)
{
    // Returns on an equal value, and also on NaN, since both comparisons are then false; signals
    // go out only on a real change.
    if (!(value < m_amount || value > m_amount)) return;
    m_amount = value;
    Q_EMIT amountChanged();
    Q_EMIT parameterChanged();
}

FilterPassStatePtr SimpleSharpenFilter::preparePass(int)
{
    return std::make_shared<SimpleSharpenPassState>(blurX(), blurY(), m_amount);
}

quint32 simpleSharpenPixel(quint32 s, quint32 q, float amount)
{
    const int ls = lumaQuarter(s);
    return recombine(correctedLuma(ls, float(ls - lumaQuarter(q)) * amount), s);
}

void SimpleSharpenFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // The blur may run in place (the filter brushes): keep the source pixels the finishing reads.
    const RegionWalk w = regionWalk(item->region, dst->rect());
    // Holds the source pixels in the walk's order and stays empty unless the blur overwrites src;
    // the finishing loop reads it back in the same order through k.
    std::vector<quint32> original;
    if (dst == src && !w.empty()) {
        try {
            original.reserve(size_t((w.x1 - w.x0) / w.step + 1) * size_t((w.y1 - w.y0) / w.step + 1));
        } catch (const std::bad_alloc&) {
            reportKernelOutOfMemory(this);
            return;
        }
        for (int y = w.y0; y <= w.y1; y += w.step)
            for (int x = w.x0; x <= w.x1; x += w.step)
                original.push_back(src->pixel(x, y));
    }
    BlurFilter::processTile(dst, src, item);
    if (item->stopRequested()) return;
    float amount = m_amount;
    if (const auto* state = dynamic_cast<const SimpleSharpenPassState*>(item->passState.get()))
        amount = state->amount;
    item->rowsTotal.fetch_add(w.rows, std::memory_order_relaxed);
    size_t k = 0;
    for (int y = w.y0; y <= w.y1; y += w.step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        for (int x = w.x0; x <= w.x1; x += w.step) {
            const quint32 s = original.empty() ? src->pixel(x, y) : original[k++];
            quint32& p = line[x - dst->x];
            // p still holds the blurred value here: for example, quarter-lumas 100 and 80 at
            // amount 0.25 pass a correction of 5.
            p = simpleSharpenPixel(s, p, amount);
        }
    }
}
