#pragma once

#include <QPointF>

// What filters call on the image canvas while they are edited. The canvas item implements it.
// GUI thread only.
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
};
