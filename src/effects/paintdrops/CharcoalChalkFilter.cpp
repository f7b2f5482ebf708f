/*
 * Turns source pixels into charcoal or chalk drop colours. preparePass clamps brightness and
 * strokeDensity into the state, and sampleSource maps each drop's source pixel through
 * chalkColour. Mid-tones map to 0, and drops of alpha 0 are skipped, so the paper colour shows
 * there.
 */
#include "effects/paintdrops/CharcoalChalkFilter.h"

#include "effects/EffectMath.h"

#include <algorithm>

CharcoalChalkFilter::CharcoalChalkFilter() : PaintDropFilter(tr("Charcoal and Chalk"))
{
    setDropTexture(QStringLiteral(":/Textures/Images/Filters/CharcoalStroke.png"));
    setPaperTexture(QStringLiteral(":/Textures/Images/Patterns/RoughPaper.png"));
    setCopySource(false);
    setDropsPerCell(8);
    setBgCol(QColor(165, 145, 107, 255));
}

void CharcoalChalkFilter::setStrokeDensity(float value)
{
    if (!EffectMath::storeChanged(m_strokeDensity, value)) return;
    Q_EMIT strokeDensityChanged();
    Q_EMIT parameterChanged();
}

void CharcoalChalkFilter::setBrightness(float value)
{
    if (!EffectMath::storeChanged(m_brightness, value)) return;
    Q_EMIT brightnessChanged();
    Q_EMIT parameterChanged();
}

QString CharcoalChalkFilter::controls() const
{
    return QStringLiteral("FilterDialogs/CharcoalChalkControls.qml");
}

FilterPassStatePtr CharcoalChalkFilter::preparePass(int)
{
    auto state = makeState();
    state->brightness = EffectMath::sane(m_brightness, 0.5f, 0.0f, 1.0f);
    state->strokeDensity = EffectMath::sane(m_strokeDensity, 0.7f, 0.0f, 1.0f);
    return state;
}

quint32 CharcoalChalkFilter::chalkColour(quint32 p, float brightness, float strokeDensity)
{
    // A transparent source pixel yields no drop.
    if ((p >> 24) == 0) return 0;
    // Example at brightness 0.5 and density 0.7: d = 127, e = 88, c = int(-128 * 0.7 + 255) = 165.
    // L 44 gives charcoal alpha 127, and L 210 gives chalk alpha 45 / 90, so 127.
    const int d = int((1.0f - brightness) * 255.0f);
    const int L = EffectMath::luminance(p);
    const int e = int(float(d) * strokeDensity);
    if (L <= e) {
        // With e at 0 only L 0 gets here; it takes full alpha instead of dividing by zero.
        const float a = e == 0 ? 1.0f : std::clamp(1.0f - float(L) / float(e), 0.0f, 1.0f);
        return (quint32(int(a * 255.0f)) << 24) | 0x0c0c0du;
    }
    const int c = int(float(d - 255) * strokeDensity + 255.0f);
    if (L < c) return 0;
    // A c of 255 or more would make the divisor zero or negative, so full alpha is used.
    const float a = c >= 255 ? 1.0f : std::clamp(float(L - c) / float(255 - c), 0.0f, 1.0f);
    return (quint32(int(a * 255.0f)) << 24) | 0xe6e7e9u;
}

quint32 CharcoalChalkFilter::sampleSource(const ImageSurface* surface, int x, int y, const State& state) const
{
    return chalkColour(surface->pixel(x, y), state.brightness, state.strokeDensity);
}
