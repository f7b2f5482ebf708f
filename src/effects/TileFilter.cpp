/*
 * Fills the output by repeating the source surface with wrap-around, shifted by the filter's x and
 * y offsets. preparePass snapshots both offsets, bounded to -10000..10000, into a TilePassState,
 * and processTile reads them from there, or bounds the live members itself when a tile runs
 * without that state. For each stepped row of the step-aligned area it picks the source row by
 * wrapping the shifted y, then copies whole runs at step 1 or walks source columns modulo the
 * width at larger steps. An empty source writes zeros.
 */
#include "effects/TileFilter.h"

#include "effects/EffectMath.h"
#include "filters/FilterProcess.h"

namespace {
class TilePassState : public FilterPassState
{
public:
    TilePassState(int x, int y) : xOffset(x), yOffset(y) {}
    const int xOffset;
    const int yOffset;
};

// The offsets as the kernel uses them, bounded to -10000..10000 by EffectMath::saneInt.
int saneOffset(int v)
{
    return EffectMath::saneInt(v, -10000, 10000);
}
} // namespace

TileFilter::TileFilter() : AreaFilter(tr("Tile")) {}

void TileFilter::setXOffset(int value)
{
    // An unchanged value emits nothing; any other is stored as given, unbounded, and only the
    // kernel bounds it.
    if (value == m_xOffset) return;
    m_xOffset = value;
    Q_EMIT xOffsetChanged();
    Q_EMIT parameterChanged();
}

void TileFilter::setYOffset(int value)
{
    if (value == m_yOffset) return;
    m_yOffset = value;
    Q_EMIT yOffsetChanged();
    Q_EMIT parameterChanged();
}

QRect TileFilter::inputRect(const QRect& rect)
{
    return rect;
}

QString TileFilter::controls() const
{
    return QStringLiteral("FilterDialogs/TileControls.qml");
}

bool TileFilter::isGenerator() const
{
    return true;
}

// The state holds its own copies, so every tile of the pass uses the same offsets even if the
// setters run meanwhile.
FilterPassStatePtr TileFilter::preparePass(int)
{
    return std::make_shared<TilePassState>(saneOffset(m_xOffset), saneOffset(m_yOffset));
}

void TileFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const TilePassState*>(item->passState.get());
    const int ox = state ? state->xOffset : saneOffset(m_xOffset);
    const int oy = state ? state->yOffset : saneOffset(m_yOffset);
    const int step = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    const int W = src->width(), H = src->height();
    // Offsets and coordinates stay far inside the int range (canvas sizes and +-10000), but the sums are
    // taken in 64 bits anyway.
    auto wrapped = [](qint64 v, int n) {
        // C++ % keeps the dividend's sign, hence the correction: v = -3, n = 10 gives m = -3,
        // returned as 7.
        qint64 m = v % n;
        return int(m < 0 ? m + n : m);
    };
    for (int y = a.top(); y <= a.bottom(); y += step) {
        // A false return stops the tile midway; rows already written stay as they are.
        if (!item->nextRow()) return;
        quint32* line = dst->scanLine(y);
        // With no source pixels there is nothing to wrap into (wrapped would divide by zero), so
        // the stepped places get 0.
        if (W <= 0 || H <= 0) {
            for (int x = a.left(); x <= a.right(); x += step)
                line[x - dst->x] = 0;
            continue;
        }
        // The destination y less the offset and the source origin, wrapped: y = 5, oy = 10, src->y
        // = 0, H = 8 gives -5, so source row 3.
        const quint32* row = src->constBits() + qsizetype(wrapped(qint64(y) - oy - src->y, H)) * W;
        int sx = wrapped(qint64(a.left()) - ox - src->x, W);
        // Reducing the step modulo W lets one subtraction wrap sx: W = 5, step = 8 gives advance
        // 3, and sx = 4 moves to 7, then 2.
        const int advance = step % W;
        if (step == 1) {
            // Whole runs of the source row.
            int x = a.left();
            while (x <= a.right()) {
                // A run ends at the source row's end or the area's right edge; the next one starts
                // again at column 0.
                const int n = std::min(W - sx, a.right() - x + 1);
                std::copy(row + sx, row + sx + n, line + (x - dst->x));
                x += n;
                sx = 0;
            }
            continue;
        }
        for (int x = a.left(); x <= a.right(); x += step) {
            line[x - dst->x] = row[sx];
            sx += advance;
            if (sx >= W) sx -= W;
        }
    }
}
