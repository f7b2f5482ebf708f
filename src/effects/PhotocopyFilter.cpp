#include "effects/PhotocopyFilter.h"

#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

using namespace EffectPixels;

PhotocopyFilter::PhotocopyFilter()
{
    setName(tr("Photocopy"));
    setBlurSize(4.0f);
}

void PhotocopyFilter::setRadius(float value)
{
    if (!(value < blurX() || value > blurX())) return;
    setBlurSize(value);
    Q_EMIT radiusChanged();
    Q_EMIT parameterChanged();
}

void PhotocopyFilter::setStrength(float value)
{
    if (!(value < m_strength || value > m_strength)) return;
    m_strength = value;
    Q_EMIT strengthChanged();
    Q_EMIT parameterChanged();
}

QString PhotocopyFilter::controls() const
{
    return QStringLiteral("FilterDialogs/PhotocopyControls.qml");
}

FilterPassStatePtr PhotocopyFilter::preparePass(int)
{
    return std::make_shared<PhotocopyPassState>(blurX(), blurY(), m_strength);
}

quint32 photocopyPixel(quint32 s, quint32 q, float strength)
{
    const int t = truncClamped(double(float(luma(q) - luma(s)) * strength), 0, 255);
    const int v = 255 - t;
    return pack(alpha(s), v, v, v);
}

void PhotocopyFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    BlurFilter::processTile(dst, src, item);
    if (item->stopRequested()) return;
    float strength = m_strength;
    if (const auto* state = dynamic_cast<const PhotocopyPassState*>(item->passState.get()))
        strength = state->strength;
    const RegionWalk w = regionWalk(item->region, dst->rect());
    item->rowsTotal.fetch_add(w.rows, std::memory_order_relaxed);
    for (int y = w.y0; y <= w.y1; y += w.step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        const RowReader source(src, y, w.x0, w.x1);
        for (int x = w.x0; x <= w.x1; x += w.step) {
            quint32& p = line[x - dst->x];
            p = photocopyPixel(source.at(x), p, strength);
        }
    }
}
