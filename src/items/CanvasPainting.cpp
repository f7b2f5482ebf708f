#include "items/CanvasPainting.h"

#include "items/MarchingAnts.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <algorithm>

namespace CanvasPainting {

void paintImage(QPainter& painter, const CanvasView& view, const CanvasPaintInputs& in, MarchingAnts& ants)
{
    const float z = view.zoom;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, z < 2.0f);

    painter.fillRect(QRect(QPoint(0, 0), QPoint(int(view.w) - 1, int(view.h) - 1)), QColor(50, 50, 50, 255));
    if (!view.hasImage) return;

    const QPoint o = view.offset();
    const int ox = o.x(), oy = o.y();
    const int W = view.viewWidth(), H = view.viewHeight();
    const QRectF imageRect(-ox, -oy, W, H);

    QPen frame(Qt::black);
    frame.setCosmetic(true);
    frame.setWidth(1);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // An integer rectangle outlined with a one-pixel pen reaches one pixel past its inclusive
    // corners on the right and bottom, so the frame hugs the image on all four sides.
    painter.drawRect(QRect(QPoint(-ox - 1, -oy - 1), QPoint(W - ox - 1, H - oy - 1)));

    if (in.alphaGrid && !in.alphaGrid->isNull())
        painter.drawTiledPixmap(imageRect, *in.alphaGrid, QPointF(0, 0));

    if (in.level && !in.level->isEmpty()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, z < 1.0f);
        painter.drawImage(imageRect, in.level->wrapImage());
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }

    if (in.selection && !in.selection->isEmpty()) {
        if (in.showSelection) {
            const QImage mask = in.selection->wrapImage();
            painter.drawImage(imageRect, mask, QRectF(0, 0, view.pw, view.ph));
        } else if (!in.selectionClear || in.selectionFilterActive) {
            ants.draw(painter, view, *in.selection, in.selectionFilterActive);
        }
    }
}

void paintGrid(QPainter& painter, const CanvasView& view, const CanvasGrid& grid)
{
    if (!grid.show || !view.hasImage) return;
    const QPoint o = view.offset();
    const float ox = float(o.x()), oy = float(o.y());
    const float W = float(view.viewWidth()), H = float(view.viewHeight());
    const float opacity = std::clamp(grid.opacity, 0.0f, 1.0f);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    QPen pen(QColor(200, 200, 128, int(255.0f * opacity)));
    pen.setCosmetic(true);
    pen.setWidth(1);
    painter.setPen(pen);
    const float sx = float(grid.sizeX) * view.zoom;
    const float sy = float(grid.sizeY) * view.zoom;
    if (sx >= 4.0f) {
        for (float x = -ox; x < W - ox; x += sx)
            painter.drawLine(QPointF(x, -oy), QPointF(x, H - oy));
    }
    if (sy >= 4.0f) {
        for (float y = -oy; y < H - oy; y += sy)
            painter.drawLine(QPointF(-ox, y), QPointF(W - ox, y));
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

} // namespace CanvasPainting
