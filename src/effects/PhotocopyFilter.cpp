/*
 * Runs the base blur into dst, then replaces each blurred sample with a grey taken from how much
 * darker the source is than its blur. preparePass captures both blur sizes and the strength, and
 * processTile reads the strength back from that state, falling back to the member when the state
 * is absent. Rows lying wholly inside a source whose wrap mode is not 1 are read straight from its
 * scanlines; all others go through RowReader.
 */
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
    // Returns on an equal value and also on NaN, since both comparisons are false for NaN.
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

namespace {
// The photocopy of source pixel s over its blur q: t = (luma(q) - luma(s)) strength in single precision,
// truncated and held at 0..255 (NaN gives 0); grey 255 - t with s's alpha.
inline quint32 copyPixel(quint32 s, quint32 q, float strength)
{
    const float f = float(luma(q) - luma(s)) * strength;
    // Example: a luma difference of 40 at strength 2 gives f = 80, so t = 80 and grey 175; a
    // negative or NaN f gives t = 0, white.
    const int t = !(f > 0.0f) ? 0 : (f >= 255.0f ? 255 : int(f));
    const quint32 v = quint32(255 - t);
    return (s & 0xff000000u) | (v << 16) | (v << 8) | v;
}
} // namespace

quint32 photocopyPixel(quint32 s, quint32 q, float strength)
{
    return copyPixel(s, q, strength);
}

void PhotocopyFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    // The blur must be written first: the loop below reads each blurred pixel back from dst as q
    // and overwrites it in place.
    BlurFilter::processTile(dst, src, item);
    if (item->stopRequested()) return;
    float strength = m_strength;
    if (const auto* state = dynamic_cast<const PhotocopyPassState*>(item->passState.get()))
        strength = state->strength;
    const RegionWalk w = regionWalk(item->region, dst->rect());
    item->rowsTotal.fetch_add(w.rows, std::memory_order_relaxed);
    for (int y = w.y0; y <= w.y1; y += w.step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y) + (w.x0 - dst->x);
        // x1 is an inclusive sample column, so x0 = 10 and x1 = 14 at step 2 give 3 samples.
        const int count = (w.x1 - w.x0) / w.step + 1;
        if (src->wrapMode() != 1 && !src->isEmpty() && y >= src->y && y < src->y + src->height() &&
            w.x0 >= src->x && w.x1 < src->x + src->width()) {
            const quint32* in = src->scanLine(y) + (w.x0 - src->x);
            for (int k = 0; k < count; ++k) {
                quint32& p = line[ptrdiff_t(k) * w.step];
                p = copyPixel(in[ptrdiff_t(k) * w.step], p, strength);
            }
            continue;
        }
        const RowReader source(src, y, w.x0, w.x1);
        for (int k = 0; k < count; ++k) {
            quint32& p = line[ptrdiff_t(k) * w.step];
            p = copyPixel(source.at(w.x0 + k * w.step), p, strength);
        }
    }
}
