#include "effects/distort/DistortFilter.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"
#include "imaging/TextureCache.h"

#include <cmath>

DistortFilter::DistortFilter(const QString& name) : AreaFilter(name) {}

DistortFilter::~DistortFilter()
{
    TextureCache::release(m_texture);
}

void DistortFilter::setScale(float value)
{
    if (!EffectMath::storeChanged(m_scale, value)) return;
    Q_EMIT scaleChanged();
    Q_EMIT parameterChanged();
}

void DistortFilter::setAmount(float value)
{
    if (!EffectMath::storeChanged(m_amount, value)) return;
    Q_EMIT amountChanged();
    Q_EMIT parameterChanged();
}

float DistortFilter::saneScale(float scale)
{
    return EffectMath::sane(scale, 1.0f, 0.01f, 10000.0f);
}

float DistortFilter::saneAmount(float amount)
{
    return EffectMath::sane(amount, 20.0f, 0.0f, 500.0f);
}

QRect DistortFilter::inputRect(const QRect& rect)
{
    const int a = int(std::ceil(saneAmount(m_amount)));
    return rect.adjusted(-a, -a, a, a);
}

QString DistortFilter::controls() const
{
    return QStringLiteral("FilterDialogs/DistortControls.qml");
}

void DistortFilter::acquireDisplacementTexture()
{
    if (m_texture) return;
    m_texture = TextureCache::acquire(texturePath());
    if (m_texture) m_texture->setWrap(1);
}

void DistortFilter::onTargetChanged(Project*, ImageSurface*)
{
    acquireDisplacementTexture();
}

FilterPassStatePtr DistortFilter::preparePass(int)
{
    return std::make_shared<State>(saneScale(m_scale), saneAmount(m_amount), m_texture);
}

std::shared_ptr<const DistortFilter::State> DistortFilter::itemState(const FilterProcess* item)
{
    auto state = std::dynamic_pointer_cast<const State>(item->passState);
    if (!state) state = std::static_pointer_cast<const State>(DistortFilter::preparePass(item->pass));
    return state;
}

void DistortFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    displace(dst, src, item, *itemState(item));
}

void DistortFilter::displace(ImageSurface* dst, const ImageSurface* src, FilterProcess* item, const State& state)
{
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    const QSize canvas = EffectMath::canvasSize(item);
    const int W = canvas.width(), H = canvas.height();
    const ImageSurface* texture = state.texture;
    const float amount = state.amount;
    const bool direct = state.scale == 1.0f;
    const float inverse = 1.0f / state.scale;
    for (int y = a.top(); y <= a.bottom(); y += step) {
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        for (int x = a.left(); x <= a.right(); x += step) {
            if (!texture) {
                line[x - dst->x] = src->pixel(x, y);
                continue;
            }
            const quint32 t =
                direct ? texture->pixel(x, y)
                       : EffectMath::unpremultiply(
                             EffectMath::bilinear(texture, float(x) * inverse, float(y) * inverse, W, H));
            const float dx = amount * (float((t >> 16) & 0xffu) * 0.003921568859368563f - 0.5f);
            const float dy = amount * (float((t >> 8) & 0xffu) * 0.003921568859368563f - 0.5f);
            line[x - dst->x] =
                EffectMath::unpremultiply(EffectMath::bilinear(src, float(x) + dx, float(y) + dy, W, H));
        }
    }
}
