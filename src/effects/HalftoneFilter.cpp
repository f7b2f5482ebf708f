/*
 * Draws the halftone screen tile by tile. preparePass stores the clamped cell size in a pass
 * state, so every tile of the pass uses one size. processTile builds two radius tables per
 * luminance, then reads the dots of two cell rows for each pixel row. It fills each row either
 * with the AVX-512 row kernel from HalftoneRows.h or with the portable loop, and both give the
 * same bits. dotCoverage exposes the coverage of one dot on its own.
 */
#include "effects/HalftoneFilter.h"

#include "effects/EffectMath.h"
#include "effects/HalftoneRows.h"
#include "filters/FilterProcess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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
    // An equal value emits neither signal.
    if (size == m_size) return;
    m_size = size;
    Q_EMIT sizeChanged();
    Q_EMIT parameterChanged();
}

// For example, 0 gives 1 and 500 gives 100.
int HalftoneFilter::cellSize(int size)
{
    return std::clamp(size, 1, 100);
}

QRect HalftoneFilter::inputRect(const QRect& rect)
{
    // Uses the clamped size, so an out-of-range m_size still grows the rect by at most 100.
    const int g = cellSize(m_size);
    return rect.adjusted(-g, -g, g, g);
}

QString HalftoneFilter::controls() const
{
    return QStringLiteral("FilterDialogs/HalftoneControls.qml");
}

// A state of a missing or other type makes processTile fall back to cellSize(m_size).
FilterPassStatePtr HalftoneFilter::preparePass(int)
{
    return std::make_shared<HalftonePassState>(cellSize(m_size));
}

namespace {
// The coverage of a dot with squared inner and outer radii at squared distance d.
inline int coverage(float inner, float outer, float d)
{
    // This is a smoothstep between the squared radii. With inner 24.08, outer 41.05 and d 32.56, t
    // is 0.5 and the result is int(0.25 x 255 x 2) = 127.
    if (inner >= d) return 0;
    if (outer <= d) return 255;
    const float t = (d - inner) / (outer - inner);
    return int(t * t * 255.0f * (3.0f - 2.0f * t));
}

// The squared inner and outer radii of the dot of luminance l.
inline void dotRadii(int l, float maxRadius, float& inner, float& outer)
{
    const float r = (1.0f - float(l) / 255.0f) * maxRadius;
    // A luminance above 252 gets outer 0. Because d is always at least 0.1, such a dot is always
    // paper (255).
    outer = l > 252 ? 0.0f : (r + 0.75f) * (r + 0.75f);
    // The inner radius stops at 0 for small dots.
    const float in = std::max(r - 0.75f, 0.0f);
    inner = in * in;
}
} // namespace

int HalftoneFilter::dotCoverage(int l, float maxRadius, float d)
{
    float inner, outer;
    dotRadii(l, maxRadius, inner, outer);
    return coverage(inner, outer, d);
}

void HalftoneFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const HalftonePassState*>(item->passState.get());
    const int s = state ? state->size : cellSize(m_size);
    // Half the cell diagonal: 5.657 for s = 8, so the dot for luminance 0 has squared radii of
    // about 24.08 and 41.05.
    const float R = float(s) * std::sqrt(0.5f);
    const int step = item->region.effectiveStep();
    // The aligned region is cut to the destination and then aligned to the step again, so every
    // row written lies on the step grid inside dst.
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), step);
    // The rows are announced before the empty check, so an empty tile still begins its progress.
    item->beginRows(item->rowSteps());
    if (a.isEmpty()) return;
    const int left = src->x, top = src->y;
    // max(.., 1) keeps right >= left for an empty source, which std::clamp requires.
    const int right = src->x + std::max(src->width(), 1) - 1;
    const int bottom = src->y + std::max(src->height(), 1) - 1;
    // An odd cell row (row index m / s) is shifted by s / 2. For example, with s = 8, row 8 is
    // shifted by 4 and row 16 is not.
    auto shift = [s](int m) { return ((m / s) % 2 != 0) ? s / 2 : 0; };
    // The dot of every luminance, once per tile.
    std::array<float, 256> innerOf, outerOf;
    for (int l = 0; l < 256; ++l)
        dotRadii(l, R, innerOf[size_t(l)], outerOf[size_t(l)]);
    // A pixel at x sees the dots of cells x / s - 1 .. x / s + 1 (truncated) of the two cell rows nearest
    // above it; the cells the tile's pixels see, per cell row, are read once per pixel row.
    const int firstCell = a.left() / s - 1, cells = a.right() / s + 1 - firstCell + 1;
    const int count = (a.right() - a.left()) / step + 1;
    // Cell row 0 takes the first cells entries and cell row 1 the next cells.
    std::vector<float> inner(size_t(2 * cells)), outer(size_t(2 * cells));
    std::vector<quint32> alpha(size_t(2 * cells));
    // Per sample: its cell and its distance from the cell's left edge.
    std::vector<int> cellOf(static_cast<size_t>(count)), offsetOf(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        const int x = a.left() + k * step, q = x / s;
        cellOf[size_t(k)] = q - firstCell;
        offsetOf[size_t(k)] = x - s * q;
    }
    // Looked up once per process; null means the portable loop below is used.
    static const HalftoneRowKernel vector = avx512HalftoneRow();
    HalftoneRow row{{inner.data(), inner.data() + cells}, {outer.data(), outer.data() + cells},
                    {alpha.data(), alpha.data() + cells}, cellOf.data(), offsetOf.data(), count, s, {0, 0}, {0.0f, 0.0f}};
    for (int y = a.top(); y <= a.bottom(); y += step) {
        // A false nextRow stops the tile.
        if (!item->nextRow()) return;
        // The two cell rows are m and m + s. dy lies in 0..s-1 above the pixel and in -s..-1 below
        // it, and only its square is kept.
        const int m = s * (y / s);
        for (int r = 0; r < 2; ++r) {
            const int cy = m + r * s;
            row.shift[r] = shift(cy);
            const float dy = float(y - cy);
            row.dy2[r] = dy * dy;
            const int sy = std::clamp(cy, top, bottom);
            for (int c = 0; c < cells; ++c) {
                const int cx = s * (firstCell + c) + row.shift[r];
                // Dot centres outside the source are read from its nearest edge pixel.
                const quint32 p = src->pixel(std::clamp(cx, left, right), sy);
                const int l = EffectMath::luminance(p);
                const size_t at = size_t(r * cells + c);
                inner[at] = innerOf[size_t(l)];
                outer[at] = outerOf[size_t(l)];
                alpha[at] = p >> 24;
            }
        }
        quint32* line = dst->scanLine(y) + (a.left() - dst->x);
        if (vector) {
            vector(row, line, step);
            continue;
        }
        for (int k = 0; k < count; ++k) {
            int grey = 255;
            quint32 a8 = 0;
            for (int r = 0; r < 2; ++r) {
                const int c0 = cellOf[size_t(k)];
                // Same order as the vector kernel.
                for (int j : {0, 1, -1}) {
                    const float dx = float(offsetOf[size_t(k)] - row.shift[r] - j * s);
                    const float d = row.dy2[r] + dx * dx + 0.1f;
                    const int c = c0 + j;
                    grey = std::min(grey, coverage(row.inner[r][c], row.outer[r][c], d));
                    a8 = std::max(a8, row.alpha[r][c]);
                }
            }
            // grey x 0x010101 copies grey into R, G and B. For example, grey 128 gives 0x808080
            // under alpha a8.
            line[ptrdiff_t(k) * step] = (a8 << 24) | (unsigned(grey) * 0x010101u);
        }
    }
}
