#pragma once

#include "filters/ImageCanvas.h"

// A canvas without a view: image positions map to the view by a zoom and an origin.
class TestCanvas : public ImageCanvas
{
public:
    float z = 1.0f;
    QPointF origin;
    QSizeF size = QSizeF(800, 600);
    int boundaryRecalcs = 0;

    QPointF imageToView(float x, float y) const override
    {
        return QPointF(double(x) * z + origin.x(), double(y) * z + origin.y());
    }
    void redrawAll() override {}
    float zoom() const override { return z; }
    void recalcSelectionBoundary() override { ++boundaryRecalcs; }
    QSizeF canvasSize() const override { return size; }
};
