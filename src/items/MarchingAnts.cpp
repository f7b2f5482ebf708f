/*
 * rebuild samples the mask once per visible view pixel and marks each pixel whose inside state
 * differs from the pixel to its left or above. It colours those pixels with moving stripes. The
 * result is cached per phase: prepare rebuilds only when the phase has moved on, the cache was
 * invalidated or a rebuild is forced, and drawCache draws what the last rebuild left.
 */
#include "items/MarchingAnts.h"

#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <vector>

bool MarchingAnts::isWhite(int c, int r, int phase)
{
    // Unsigned arithmetic wraps rather than going negative, so the bit tests work for any c, r and
    // phase. With phase 0, c=1 and r=0 give u=1 and v=0, so a is true and b is false: white.
    const uint32_t u = uint32_t(c) - uint32_t(phase);
    const uint32_t v = uint32_t(r) + uint32_t(phase);
    const bool a = (u & 7u) > (v & 7u);
    const bool b = ((u ^ v) & 8u) != 0;
    return a != b;
}

void MarchingAnts::draw(QPainter& painter, const CanvasView& view, const ImageSurface& mask,
                        bool rebuildAlways)
{
    prepare(view, mask, rebuildAlways);
    drawCache(painter, view);
}

void MarchingAnts::prepare(const CanvasView& view, const ImageSurface& mask, bool rebuildAlways)
{
    // invalidate sets the key to -1, which no phase (0 to 15) equals.
    if (!(m_cacheKey == m_phase && !rebuildAlways)) {
        m_cacheKey = m_phase;
        rebuild(view, mask);
    }
}

void MarchingAnts::drawCache(QPainter& painter, const CanvasView& view) const
{
    if (m_cache.isNull()) return;
    const QPoint o = view.offset();
    painter.drawImage(QPoint(std::max(0, -o.x()), std::max(0, -o.y())), m_cache);
}

void MarchingAnts::rebuild(const CanvasView& view, const ImageSurface& mask)
{
    const QPoint o = view.offset();
    const int tlx = -o.x(), tly = -o.y();
    const int W = view.viewWidth(), H = view.viewHeight();
    const int iw = int(view.w), ih = int(view.h);
    const int startX = std::max(0, -tlx);
    const int startY = std::max(0, -tly);
    // The cache is clipped to both the view and the image as shown: with W=800, startX=0 and
    // view.w=500, cols is 500.
    const int cols = std::min(W - startX, iw);
    const int rows = std::min(H - startY, ih);
    if (cols <= 0 || rows <= 0) {
        m_cache = QImage();
        return;
    }
    if (m_cache.width() != cols || m_cache.height() != rows ||
        m_cache.format() != QImage::Format_ARGB32_Premultiplied)
        m_cache = QImage(cols, rows, QImage::Format_ARGB32_Premultiplied);
    // A one-pixel-wide or -high image has no sample scale; its outline stays empty.
    if (W <= 1 || H <= 1 || mask.isEmpty()) {
        m_cache.fill(0);
        return;
    }

    const int mw = mask.width(), mh = mask.height();
    // This is mask pixels per view pixel: with mw=1000 and W=501, scaleX is 2, so view column 10
    // samples mask column 20.
    const float scaleX = float(mw) / float(W - 1);
    const float scaleY = float(mh) / float(H - 1);

    // Mask columns of every visible view column, one extra to the left for the neighbour test.
    std::vector<int> colOf(size_t(cols) + 1);
    for (int c = -1; c < cols; ++c) {
        const int vx = startX + c;
        colOf[size_t(c + 1)] = vx < 0 ? -1 : int(float(vx) * scaleX);
    }
    auto rowSamples = [&](int vy, std::vector<uint8_t>& out) {
        // out[c + 1] = inside(startX + c, vy); index 0 is the column left of the first.
        const int my = int(float(vy) * scaleY);
        const bool rowOk = my >= 0 && my < mh;
        const unsigned int* line = rowOk ? mask.constBits() + qsizetype(my) * mw : nullptr;
        for (int c = -1; c < cols; ++c) {
            const int mx = colOf[size_t(c + 1)];
            bool in = false;
            // A mask pixel counts as inside when its low byte is above 127; positions beyond the
            // mask count as outside.
            if (line && mx >= 0 && mx < mw) in = (line[mx] & 0xffu) > 127u;
            out[size_t(c + 1)] = in ? 1 : 0;
        }
    };

    std::vector<uint8_t> above(size_t(cols) + 1), cur(size_t(cols) + 1);
    const bool hasAboveRow = startY > 0;
    if (hasAboveRow) rowSamples(startY - 1, above);
    // When these hold, an inside pixel in the last cached column or row is outlined too.
    const bool lastColIsEdge = W + tlx <= iw;
    const bool lastRowIsEdge = H + tly <= ih;

    for (int r = 0; r < rows; ++r) {
        const int vy = startY + r;
        rowSamples(vy, cur);
        auto* out = reinterpret_cast<uint32_t*>(m_cache.scanLine(r));
        for (int c = 0; c < cols; ++c) {
            const int vx = startX + c;
            const bool in = cur[size_t(c + 1)] != 0;
            const bool left = vx > 0 ? cur[size_t(c)] != 0 : false;
            const bool up = vy > 0 ? above[size_t(c + 1)] != 0 : false;
            // A change from the pixel to the left or above marks the outline. View column 0 and
            // row 0 have no such neighbour, so an inside pixel there is always outlined.
            bool edge = in != left || in != up;
            if (!edge && in) {
                if ((c == cols - 1 && lastColIsEdge) || (r == rows - 1 && lastRowIsEdge)) edge = true;
            }
            // The stripes follow cache coordinates, and 0 is fully transparent in the
            // premultiplied format.
            out[c] = edge ? (isWhite(c, r, m_phase) ? 0xffffffffu : 0xff000000u) : 0u;
        }
        std::swap(above, cur);
    }
}
