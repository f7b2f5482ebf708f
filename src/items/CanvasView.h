#pragma once

#include "document/Vec2f.h"

#include <QPoint>
#include <QRect>

#include <array>

// The numbers that place an image of pw x ph pixels in a canvas item of w x h at a zoom and pan.
// Pure arithmetic, shared by the canvas item, its painting and the tests; every rounding step
// follows the canvas's documented float/double order so that the tools' overlays land on the same
// view pixels as the image.
struct CanvasView
{
    double w = 0; // item width
    double h = 0; // item height
    int pw = 0;   // image width; 0 with no project
    int ph = 0;
    float zoom = 1.0f;
    float panX = 0.0f; // image pixels; (0, 0) centres the image
    float panY = 0.0f;
    bool hasImage = false;

    static constexpr float MinZoom = 1.0f / 32.0f;
    static constexpr float MaxZoom = 32.0f;
    static const std::array<float, 21>& zoomSteps();
    // The first step above z, or z when none is.
    static float nextZoomInFactor(float z);
    // The first step below z scanning down from the largest, or z when none is.
    static float nextZoomOutFactor(float z);

    // View pixels from the item's top-left corner to the image's top-left corner, negated: the
    // image's corner sits at (-ox, -oy).
    QPoint offset() const;
    // The image's size in view pixels (truncated products).
    int viewWidth() const;
    int viewHeight() const;

    QPoint imageToView(Vec2f p) const;
    Vec2f viewToImage(QPoint q) const;
    // The view pixels whose drawing may read the image rectangle r (x, y, width, height in image
    // pixels) grown by reach image pixels on each side, rounded outwards: smooth scaling spreads a
    // pixel of the shown level over view pixels beyond the ones it maps to. Null without an image.
    QRect repaintRect(const QRectF& r, double reach) const;
    // Inclusive corners.
    QRect visibleImageRect() const;
    // The zoom at which the image fits the item with a margin, taken down to a table step.
    float fitScreenZoom() const;
    // Clamps the zoom to the table range and the pan so that at most 200 (x) and 150 (y) view
    // pixels of background show beyond an image edge. Nothing without an image.
    void constrainPan();
};
