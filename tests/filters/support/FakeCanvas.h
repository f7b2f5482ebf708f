#pragma once

#include "filters/ImageCanvas.h"

// A canvas at a fixed zoom and pan that counts repaint requests.
class FakeCanvas : public ImageCanvas
{
public:
    QPointF imageToView(float x, float y) const override
    {
        return QPointF(x * scale + panX, y * scale + panY);
    }
    void redrawAll() override { ++redraws; }
    float zoom() const override { return scale; }

    float scale = 1.0f;
    float panX = 0.0f;
    float panY = 0.0f;
    int redraws = 0;
};
