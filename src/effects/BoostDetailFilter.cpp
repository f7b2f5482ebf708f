/*
 * Implements Boost Detail on top of the surface blur. preparePass captures radius, threshold and
 * boost in a SurfaceBlurPassState, and processTile runs the surface blur with row finishing turned
 * on. finishRow then rewrites each blurred row with the amplified detail. boostDetailPixel is the
 * single-pixel form of the same formula.
 */
#include "effects/BoostDetailFilter.h"

#include "effects/DetailRows.h"
#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

using namespace EffectPixels;

BoostDetailFilter::BoostDetailFilter()
{
    setName(QStringLiteral("Boost Detail"));
    setRadius(8.0f);
    setThreshold(0.4f);
}

void BoostDetailFilter::setBoost(float value)
{
    // Equal values return early, and so does NaN, because every comparison with NaN is false.
    if (!(value < m_boost || value > m_boost)) return;
    m_boost = value;
    Q_EMIT boostChanged();
    Q_EMIT parameterChanged();
}

QString BoostDetailFilter::controls() const
{
    return QStringLiteral("FilterDialogs/BoostDetailControls.qml");
}

FilterPassStatePtr BoostDetailFilter::preparePass(int)
{
    return std::make_shared<SurfaceBlurPassState>(radius(), threshold(), m_boost);
}

quint32 boostDetailPixel(quint32 s, quint32 b, float boost)
{
    const int ls = lumaQuarter(s), lb = lumaQuarter(b);
    // For example, ls = 400, lb = 300 and boost 1 give v = 100 x 2 + 300 = 500, and 500 >> 2 =
    // 125.
    const float v = float(ls - lb) * (1.0f + boost) + float(lb);
    // The value is held within plus or minus 2^20 before the shift, so a huge boost cannot
    // overflow the int, and clampByte then limits it to 0..255.
    const int y = clampByte(truncClamped(double(v), -(1 << 20), 1 << 20) >> 2);
    return recombine(y, s);
}

void BoostDetailFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // The detail is boosted row by row as the surface blur makes its rows, from the guide's samples.
    surfaceBlur(dst, src, item, true);
}

void BoostDetailFilter::finishRow(const uint32_t* source, uint32_t* blurred, int count, FilterProcess* item)
{
    float boost = m_boost;
    // The boost captured when the pass was prepared takes precedence, so a setter call during a
    // run does not change tiles already under way.
    if (const auto* state = dynamic_cast<const SurfaceBlurPassState*>(item->passState.get()))
        boost = state->boost;
    // The factor passed is 1 + boost, and the result overwrites the blurred row in place.
    detailRowKernels().boostRow(source, blurred, count, 1.0f + boost, blurred);
}
