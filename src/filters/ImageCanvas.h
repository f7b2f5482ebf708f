#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

// What filters and tools call on the image canvas while they are edited or used. The canvas item
// implements it; the defaults serve stand-ins without a view. GUI thread only.
class ImageCanvas
{
public:
    virtual ~ImageCanvas();

    // Maps an image position to the canvas item's coordinates.
    virtual QPointF imageToView(float x, float y) const = 0;
    // Schedules a repaint of the whole canvas item.
    virtual void redrawAll() = 0;
    // The zoom factor (1 = 100 %).
    virtual float zoom() const = 0;

    // The image pixels in view, inclusive corners; empty without a view.
    virtual QRect visibleImageRect() const { return QRect(); }
    // Pan in image pixels; (0, 0) centres the image.
    virtual float panX() const { return 0.0f; }
    virtual float panY() const { return 0.0f; }
    virtual void setPanX(float) {}
    virtual void setPanY(float) {}
    // Rebuilds the selection outline at the next paint (after a selection mask moved).
    virtual void recalcSelectionBoundary() {}
    // The canvas item's size in view pixels.
    virtual QSizeF canvasSize() const { return QSizeF(); }
    // The image pixel under the pointer, truncated toward zero.
    virtual QPoint mousePos() const { return QPoint(); }
    // Repaints an image rectangle (the whole item when it is empty).
    virtual void redrawCanvas(const QRectF&) { redrawAll(); }
};
