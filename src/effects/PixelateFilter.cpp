/*
 * Fills each pixel with the source pixel at the centre of its block, with blocks of the clamped
 * size starting at multiples of that size in canvas coordinates. preparePass captures the clamped
 * size, so the tile kernel uses one value for the whole pass, and it falls back to the member when
 * that state is absent. Only the sample columns and rows of the step grid are written.
 */
#include "effects/PixelateFilter.h"

#include "filters/FilterProcess.h"

#include <algorithm>

namespace {
class PixelatePassState : public FilterPassState
{
public:
    explicit PixelatePassState(int s) : size(s) {}
    const int size;
};
} // namespace

PixelateFilter::PixelateFilter() : AreaFilter(tr("Pixelate")) {}

void PixelateFilter::setSize(int size)
{
    if (size == m_size) return;
    m_size = size;
    Q_EMIT sizeChanged();
    Q_EMIT parameterChanged();
}

int PixelateFilter::blockSize(int size)
{
    // A size of zero or below becomes 1, so the block arithmetic never divides by zero.
    return std::clamp(size, 1, 1000);
}

QRect PixelateFilter::inputRect(const QRect& rect)
{
    const int g = blockSize(m_size);
    return rect.adjusted(-g, -g, g, g);
}

QString PixelateFilter::controls() const
{
    return QStringLiteral("FilterDialogs/PixelateControls.qml");
}

FilterPassStatePtr PixelateFilter::preparePass(int)
{
    return std::make_shared<PixelatePassState>(blockSize(m_size));
}

void PixelateFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const PixelatePassState*>(item->passState.get());
    const int s = state ? state->size : blockSize(m_size);
    const int step = item->region.effectiveStep();
    const QRect r = item->region.alignToStep() & dst->rect();
    const QRect a = StepRect::alignToStep(r, step);
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    // The source's extent in canvas columns and rows.
    const int sourceRight = src->x + src->width();
    const int sourceBottom = src->y + src->height();
    // Example: at size 10, column 23 has block start 20 and sample 25; if the source ends at 24,
    // the sample is held at 23. A block start already at or past the end is returned unchanged.
    auto sampleAt = [s](int c, int end) {
        const int b = s * (c / s);
        return b >= end ? b : std::min(b + s / 2, end - 1);
    };
    for (int y = a.top(); y <= a.bottom(); y += step) {
        if (!item->nextRow()) return;
        const int sy = sampleAt(y, sourceBottom);
        quint32* line = dst->scanLine(y);
        for (int x = a.left(); x <= a.right(); x += step)
            line[x - dst->x] = src->pixel(sampleAt(x, sourceRight), sy);
    }
}
