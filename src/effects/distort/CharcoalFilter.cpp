#include "effects/distort/CharcoalFilter.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"
#include "imaging/TextureCache.h"

#include <algorithm>

namespace {
class CharcoalState : public FilterPassState
{
public:
    CharcoalState(std::shared_ptr<const FilterPassState> d, float l, float s, const ImageSurface* o)
        : displacement(std::move(d)), lightness(l), softness(s), overlay(o)
    {
    }
    const std::shared_ptr<const FilterPassState> displacement;
    const float lightness;
    const float softness;
    const ImageSurface* const overlay;
};
} // namespace

CharcoalFilter::CharcoalFilter() : DistortFilter(tr("Charcoal"))
{
    acquireDisplacementTexture();
    m_overlay = TextureCache::acquire(QStringLiteral(":/Textures/Images/Filters/CharcoalOverlay.png"));
    if (m_overlay) m_overlay->setWrap(1);
    setAmount(80.0f);
}

CharcoalFilter::~CharcoalFilter()
{
    TextureCache::release(m_overlay);
}

void CharcoalFilter::setLightness(float value)
{
    if (!EffectMath::storeChanged(m_lightness, value)) return;
    Q_EMIT lightnessChanged();
    Q_EMIT parameterChanged();
}

void CharcoalFilter::setSoftness(float value)
{
    if (!EffectMath::storeChanged(m_softness, value)) return;
    Q_EMIT softnessChanged();
    Q_EMIT parameterChanged();
}

QString CharcoalFilter::texturePath() const
{
    return QStringLiteral(":/Textures/Images/Filters/Distort_Sketch.png");
}

QString CharcoalFilter::controls() const
{
    return QStringLiteral("FilterDialogs/CharcoalControls.qml");
}

FilterPassStatePtr CharcoalFilter::preparePass(int pass)
{
    return std::make_shared<CharcoalState>(DistortFilter::preparePass(pass),
                                           EffectMath::sane(m_lightness, 0.4f, 0.0f, 1.0f),
                                           EffectMath::sane(m_softness, 0.3f, 0.0f, 1.0f), m_overlay);
}

CharcoalFilter::Band CharcoalFilter::band(float lightness, float softness, float amount)
{
    const int t = int(128.0f * softness);
    const int r = int((1.0f - lightness) * 200.0f);
    return {std::clamp(r - t, 0, 254), std::clamp(r + t + 1, 1, 255),
            std::clamp(0.013333333656191826f * amount, 0.0f, 1.0f)};
}

int CharcoalFilter::charcoalValue(int L, int p, int lo, int hi, float k)
{
    int g;
    float h;
    if (L <= lo) {
        g = 0;
        h = 0.0f;
    } else if (L >= hi) {
        g = 255;
        h = (1.0f - k) * 255.0f;
    } else {
        const double s = double(L - lo) / double(hi - lo);
        g = int(float(s * s * (3.0 - 2.0 * s)) * 255.0f);
        h = float(g) * (1.0f - k);
    }
    const int o = g >= 128 ? 255 - (((255 - p) * (255 - g) + 127) >> 7) : (g * p + 127) >> 7;
    return std::clamp(int(float(o) * k + h), 0, 255);
}

void CharcoalFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const CharcoalState> state = std::dynamic_pointer_cast<const CharcoalState>(item->passState);
    if (!state) state = std::static_pointer_cast<const CharcoalState>(preparePass(item->pass));
    const auto* displacement = static_cast<const State*>(state->displacement.get());
    displace(dst, src, item, *displacement);
    if (item->stopRequested()) return;

    const Band b = band(state->lightness, state->softness, displacement->amount);
    const ImageSurface* overlay = state->overlay;
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    for (int y = a.top(); y <= a.bottom(); y += step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        for (int x = a.left(); x <= a.right(); x += step) {
            const quint32 p = line[x - dst->x];
            const int paper = overlay ? int(overlay->pixel(x, y) & 0xffu) : 128;
            const int v = charcoalValue(EffectMath::luminance(p), paper, b.lo, b.hi, b.k);
            line[x - dst->x] = (p & 0xff000000u) | (unsigned(v) * 0x010101u);
        }
    }
}
