/*
 * Turns a CanvasView and the project's surfaces into a painted canvas in two phases. While the
 * caller holds the lock, captureFrame copies only the exposed part of the composite level and the
 * selection mask into a CanvasFrame, or rebuilds the marching-ants cache. Later, paintFrame draws
 * the background, image frame, checkerboard, level and selection from that copy. paintImage chains
 * both phases for callers without a lock, copyShownPart does the view-to-surface mapping for both
 * surfaces, and paintGrid draws separately on top.
 */
#include "items/CanvasPainting.h"

#include "items/MarchingAnts.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace CanvasPainting {

QImage copyShownPart(const ImageSurface& surface, QSize span, const CanvasView& view, const QRect& exposed,
                     int margin, QRectF* target)
{
    *target = QRectF();
    const int sw = span.width(), sh = span.height();
    const int W = view.viewWidth(), H = view.viewHeight();
    if (!view.hasImage || sw <= 0 || sh <= 0 || W <= 0 || H <= 0) return QImage();
    const QPoint o = view.offset();
    const double ox = o.x(), oy = o.y();
    // The exposed area is clipped to the image's place in the view, whose corner sits at (-ox,
    // -oy).
    const QRectF shown = QRectF(-ox, -oy, W, H) & QRectF(exposed);
    if (shown.isEmpty()) return QImage();
    // These are surface pixels per view pixel; adding ox or oy makes view coordinates
    // image-relative before scaling. For example, span 1000, W 500 and ox -100 map exposed x 150
    // to 250 onto surface columns 100 to 300, widened by a margin of 2 to 98 to 302, which land at
    // view x 149 with width 102.
    const double fx = double(sw) / double(W), fy = double(sh) / double(H);
    // The surface may be smaller than the span it is drawn over (then the rest stays undrawn).
    const int cw = std::min(sw, surface.width()), ch = std::min(sh, surface.height());
    const int x0 = std::clamp(int(std::floor((shown.left() + ox) * fx)) - margin, 0, cw);
    const int x1 = std::clamp(int(std::ceil((shown.right() + ox) * fx)) + margin, 0, cw);
    const int y0 = std::clamp(int(std::floor((shown.top() + oy) * fy)) - margin, 0, ch);
    const int y1 = std::clamp(int(std::ceil((shown.bottom() + oy) * fy)) + margin, 0, ch);
    // Also covers an exposed area that maps entirely beyond the surface's clamped extent.
    if (x1 <= x0 || y1 <= y0) return QImage();
    *target = QRectF(-ox + double(x0) / fx, -oy + double(y0) / fy, double(x1 - x0) / fx, double(y1 - y0) / fy);
    // When the copy covers the whole span, the target is the exact image rectangle, free of the
    // rounding from the divisions.
    if (x0 == 0 && y0 == 0 && x1 == span.width() && y1 == span.height()) *target = QRectF(-ox, -oy, W, H);
    return surface.wrapImage().copy(QRect(x0, y0, x1 - x0, y1 - y0));
}

CanvasFrame captureFrame(const CanvasView& view, const CanvasPaintInputs& in, MarchingAnts& ants,
                         const QRect& exposed)
{
    CanvasFrame frame;
    if (!view.hasImage) return frame;
    // Two surface pixels each side cover the reach of the smooth filters.
    if (in.level && !in.level->isEmpty())
        frame.level = copyShownPart(*in.level, QSize(in.level->width(), in.level->height()), view, exposed, 2,
                                    &frame.levelTarget);
    if (in.selection && !in.selection->isEmpty()) {
        // A shown mask replaces the ants. Ants are rebuilt only when the selection is not clear or
        // a selection filter is active; otherwise nothing selection-related is captured.
        if (in.showSelection) {
            // The mask's first pw x ph pixels span the image.
            frame.selection =
                copyShownPart(*in.selection, QSize(view.pw, view.ph), view, exposed, 2, &frame.selectionTarget);
        } else if (!in.selectionClear || in.selectionFilterActive) {
            ants.prepare(view, *in.selection, in.selectionFilterActive);
            frame.ants = true;
        }
    }
    return frame;
}

void paintFrame(QPainter& painter, const CanvasView& view, const CanvasFrame& frame, const QPixmap* alphaGrid,
                MarchingAnts& ants)
{
    const float z = view.zoom;
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The checkerboard and frame are smoothed only below 2x zoom; the level uses its own threshold
    // further down.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, z < 2.0f);

    // Inclusive corners, so the fill covers exactly the truncated item size.
    painter.fillRect(QRect(QPoint(0, 0), QPoint(int(view.w) - 1, int(view.h) - 1)), QColor(50, 50, 50, 255));
    if (!view.hasImage) return;

    const QPoint o = view.offset();
    const int ox = o.x(), oy = o.y();
    const int W = view.viewWidth(), H = view.viewHeight();
    const QRectF imageRect(-ox, -oy, W, H);

    QPen framePen(Qt::black);
    framePen.setCosmetic(true);
    framePen.setWidth(1);
    painter.setPen(framePen);
    painter.setBrush(Qt::NoBrush);
    // An integer rectangle outlined with a one-pixel pen reaches one pixel past its inclusive
    // corners on the right and bottom, so the frame hugs the image on all four sides.
    painter.drawRect(QRect(QPoint(-ox - 1, -oy - 1), QPoint(W - ox - 1, H - oy - 1)));

    if (alphaGrid && !alphaGrid->isNull()) painter.drawTiledPixmap(imageRect, *alphaGrid, QPointF(0, 0));

    if (!frame.level.isNull()) {
        // The level is smoothed only when zoomed out, and smoothing is switched off again
        // afterwards so the selection mask is drawn unsmoothed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, z < 1.0f);
        painter.drawImage(frame.levelTarget, frame.level);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }

    // A copied mask takes priority; the ants are drawn from their cache only when no mask was
    // captured.
    if (!frame.selection.isNull()) {
        painter.drawImage(frame.selectionTarget, frame.selection);
    } else if (frame.ants) {
        ants.drawCache(painter, view);
    }
}

void paintImage(QPainter& painter, const CanvasView& view, const CanvasPaintInputs& in, MarchingAnts& ants)
{
    const QRect all(0, 0, int(std::ceil(view.w)), int(std::ceil(view.h)));
    // With no clip the whole item counts as exposed; a clip is rounded outwards to whole pixels
    // and limited to the item.
    const QRect exposed = painter.hasClipping() ? painter.clipBoundingRect().toAlignedRect() & all : all;
    paintFrame(painter, view, captureFrame(view, in, ants, exposed), in.alphaGrid, ants);
}

void paintGrid(QPainter& painter, const CanvasView& view, const CanvasGrid& grid)
{
    if (!grid.show || !view.hasImage) return;
    const QPoint o = view.offset();
    const float ox = float(o.x()), oy = float(o.y());
    const float W = float(view.viewWidth()), H = float(view.viewHeight());
    const float opacity = std::clamp(grid.opacity, 0.0f, 1.0f);

    painter.setRenderHint(QPainter::Antialiasing, false);
    // Difference mode keeps the lines visible over both light and dark parts of the image.
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    QPen pen(QColor(200, 200, 128, int(255.0f * opacity)));
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter.setPen(pen);
    // Spacing in view pixels: a 32-pixel grid at zoom 1/8 gives 4 and is drawn, while at zoom 1/12
    // it gives about 2.7 and is skipped.
    const float sx = float(grid.sizeX) * view.zoom;
    const float sy = float(grid.sizeY) * view.zoom;
    if (sx >= 4.0f) {
        // Lines start on the image's left edge and stop before its right edge, so no line is drawn
        // on the right border.
        for (float x = -ox; x < W - ox; x += sx)
            painter.drawLine(QPointF(x, -oy), QPointF(x, H - oy));
    }
    if (sy >= 4.0f) {
        for (float y = -oy; y < H - oy; y += sy)
            painter.drawLine(QPointF(-ox, y), QPointF(W - ox, y));
    }
    // Restores the default composition mode; antialiasing is left off.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

} // namespace CanvasPainting
