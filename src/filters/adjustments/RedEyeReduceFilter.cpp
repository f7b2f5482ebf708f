/*
 * Implements red-eye reduction: each pixel is blended toward a corrected colour whose blue, green
 * and red are pulled down in turn. The blend weight rises with how far red exceeds the larger of
 * green and blue, scaled by the amount.
 */
#include "filters/adjustments/RedEyeReduceFilter.h"

#include "filters/adjustments/ColourKernelSupport.h"

using namespace ColourKernel;

RedEyeReduceFilter::RedEyeReduceFilter() : PointFilter(tr("Reduce Red-Eye")) {}

MORVANTA_PARAM_SETTER_FLOAT(RedEyeReduceFilter, setAmount, m_amount, amountChanged)

bool RedEyeReduceFilter::supportsMonochrome() const
{
    return false;
}

FilterPassStatePtr RedEyeReduceFilter::preparePass(int)
{
    return makeState(m_amount);
}

void RedEyeReduceFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    redEyeKernel(dst, src, item->region, passParams(item, m_amount), item);
}

void redEyeKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float amount,
                  FilterProcess* item)
{
    // NaN counts as 0, and the clamp keeps the product finite. At 0.8, k is about 0.0157, so an
    // excess of 51 gives a weight of 0.8 and an excess of 64 or more gives 1.
    const float k = (std::isnan(amount) ? 0.0f : clampF(amount, -1.0e6f, 1.0e6f)) * (1.0f / 51.0f);
    pointWalk(dst, src, region, item, [&](quint32 p, int, int) {
        const int r = red(p), g = green(p), b = blue(p);
        const float w = clampUnit(float(r - std::max(g, b)) * k);
        // With a positive amount, red not above green and blue gives a weight of 0, which leaves
        // the pixel untouched.
        if (w == 0.0f) return p;
        const int b2 = std::min(b, (g + b) >> 1);
        const int g2 = std::min(g, (g + b2) >> 1);
        // Each corrected channel is at most its original value.
        const int r2 = std::min(r, std::max(g2, b2));
        const quint32 corrected = (p & 0xff000000u) | quint32(r2) << 16 | quint32(g2) << 8 | quint32(b2);
        const __m128 v = _mm_add_ps(_mm_mul_ps(loadLanes(p), _mm_set1_ps(1.0f - w)),
                                    _mm_mul_ps(loadLanes(corrected), _mm_set1_ps(w)));
        // Alpha is always taken from the source pixel.
        return (storeLanes(v) & 0x00ffffffu) | (p & 0xff000000u);
    });
}
