#include "effects/HalftoneFilter.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"

#include <algorithm>
#include <cmath>

namespace {
class HalftonePassState : public FilterPassState
{
public:
    explicit HalftonePassState(int s) : size(s) {}
    const int size;
};
} // namespace

HalftoneFilter::HalftoneFilter() : AreaFilter(tr("Halftone")) {}

void HalftoneFilter::setSize(int size)
{
    if (size == m_size) return;
    m_size = size;
    Q_EMIT sizeChanged();
    Q_EMIT parameterChanged();
}

int HalftoneFilter::cellSize(int size)
{
    return std::clamp(size, 1, 100);
}

QRect HalftoneFilter::inputRect(const QRect& rect)
{
    const int g = cellSize(m_size);
    return rect.adjusted(-g, -g, g, g);
}

QString HalftoneFilter::controls() const
{
    return QStringLiteral("FilterDialogs/HalftoneControls.qml");
}

FilterPassStatePtr HalftoneFilter::preparePass(int)
{
    return std::make_shared<HalftonePassState>(cellSize(m_size));
}

int HalftoneFilter::dotCoverage(int l, float maxRadius, float d)
{
    const float r = (1.0f - float(l) / 255.0f) * maxRadius;
    const float outer = l > 252 ? 0.0f : (r + 0.75f) * (r + 0.75f);
    const float in = std::max(r - 0.75f, 0.0f);
    const float inner = in * in;
    if (inner >= d) return 0;
    if (outer <= d) return 255;
    const float t = (d - inner) / (outer - inner);
    return int(t * t * 255.0f * (3.0f - 2.0f * t));
}

void HalftoneFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const HalftonePassState*>(item->passState.get());
    const int s = state ? state->size : cellSize(m_size);
    const float R = float(s) * std::sqrt(0.5f);
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    const int left = src->x, top = src->y;
    const int right = src->x + std::max(src->width(), 1) - 1;
    const int bottom = src->y + std::max(src->height(), 1) - 1;
    auto shift = [s](int m) { return ((m / s) % 2 != 0) ? s / 2 : 0; };
    for (int y = a.top(); y <= a.bottom(); y += step) {
        if (!item->nextRow()) return;
        const int m = s * (y / s);
        const int rows[2] = {m, m + s};
        quint32* line = dst->scanLine(y);
        for (int x = a.left(); x <= a.right(); x += step) {
            const int u = s * (x / s);
            int grey = 255;
            unsigned alpha = 0;
            for (int cy : rows) {
                const int base = u + shift(cy);
                const float dy = float(y - cy);
                for (int cx : {base, base + s, base - s}) {
                    const quint32 p = src->pixel(std::clamp(cx, left, right), std::clamp(cy, top, bottom));
                    const float dx = float(x - cx);
                    const float d = dy * dy + dx * dx + 0.1f;
                    grey = std::min(grey, dotCoverage(EffectMath::luminance(p), R, d));
                    alpha = std::max(alpha, unsigned(p >> 24));
                }
            }
            line[x - dst->x] = (alpha << 24) | (unsigned(grey) * 0x010101u);
        }
    }
}
