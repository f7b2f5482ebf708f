/*
 * Implements CanvasView's placement arithmetic. offset() derives the image corner from the item
 * size, image size, zoom and pan, and the view/image conversions, repaint rectangle and visible
 * rectangle all build on it. The zoom table backs stepping, screen fitting and the zoom clamp in
 * constrainPan.
 */
#include "items/CanvasView.h"

#include <QRectF>

#include <algorithm>
#include <cmath>

const std::array<float, 21>& CanvasView::zoomSteps()
{
    static const std::array<float, 21> steps = {
        1.0f / 32.0f, 1.0f / 24.0f, 1.0f / 16.0f, 1.0f / 12.0f, 1.0f / 8.0f, 1.0f / 6.0f, 1.0f / 4.0f,
        1.0f / 3.0f,  1.0f / 2.0f,  2.0f / 3.0f,  1.0f,         2.0f,        3.0f,        4.0f,
        5.0f,         6.0f,         7.0f,         8.0f,         12.0f,       16.0f,       32.0f};
    return steps;
}

float CanvasView::nextZoomInFactor(float z)
{
    // The table is ascending, so the first larger entry is the next step; 1.5 gives 2, and at 32
    // or above z comes back unchanged.
    for (float s : zoomSteps())
        if (s > z) return s;
    return z;
}

float CanvasView::nextZoomOutFactor(float z)
{
    const auto& steps = zoomSteps();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (*it < z) return *it;
    return z;
}

QPoint CanvasView::offset() const
{
    const float vw = float(w / double(zoom));
    const float vh = float(h / double(zoom));
    // This is the image x at the item's left edge: half the difference between the image width and
    // the visible width, plus the pan. With w 800, pw 400, zoom 1 and no pan it is -200, so the
    // image corner lands at view x 200.
    const float sx = float(double(float(pw) - vw) * 0.5 + double(panX));
    const float sy = float(double(float(ph) - vh) * 0.5 + double(panY));
    // int() truncates toward zero, which the other conversions take as given.
    return QPoint(int(sx * zoom), int(sy * zoom));
}

int CanvasView::viewWidth() const
{
    return int(float(pw) * zoom);
}
int CanvasView::viewHeight() const
{
    return int(float(ph) * zoom);
}

QPoint CanvasView::imageToView(Vec2f p) const
{
    if (!hasImage) return QPoint(int(p.x), int(p.y));
    const QPoint o = offset();
    // Rounds up, so an image coordinate lands on the view pixel at or after its exact position.
    return QPoint(int(std::ceil(p.x * zoom - float(o.x()))), int(std::ceil(p.y * zoom - float(o.y()))));
}

QRect CanvasView::repaintRect(const QRectF& r, double reach) const
{
    if (!hasImage) return QRect();
    const QPoint o = offset();
    const double z = zoom;
    const QRectF v((r.left() - reach) * z - o.x(), (r.top() - reach) * z - o.y(), (r.width() + 2.0 * reach) * z,
                   (r.height() + 2.0 * reach) * z);
    return v.toAlignedRect();
}

Vec2f CanvasView::viewToImage(QPoint q) const
{
    if (!hasImage) return {float(q.x()), float(q.y())};
    const QPoint o = offset();
    return {float(q.x() + o.x()) / zoom, float(q.y() + o.y()) / zoom};
}

QRect CanvasView::visibleImageRect() const
{
    const Vec2f a = viewToImage(QPoint(0, 0));
    const Vec2f b = viewToImage(QPoint(int(w), int(h)));
    const int left = int(std::max(a.x, 0.0f));
    const int top = int(std::max(a.y, 0.0f));
    // Subtracting one turns the exclusive edge into QRect's inclusive corner; a view wider than
    // the image stops at pw - 1.
    const int right = int(std::min(float(pw), b.x)) - 1;
    const int bottom = int(std::min(float(ph), b.y)) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

float CanvasView::fitScreenZoom() const
{
    if (!hasImage || pw <= 0 || ph <= 0) return 1.0f;
    // This leaves 40 view pixels of margin in total on each axis. Because the step taken is
    // strictly below f, an exact fit at 2 ends up at 1.
    const float f = float(std::min((w - 40.0) / double(pw), (h - 40.0) / double(ph)));
    return nextZoomOutFactor(f);
}

void CanvasView::constrainPan()
{
    if (!hasImage) return;
    // NaN would survive min/max; treat it as the smallest zoom.
    if (!(zoom == zoom)) zoom = MinZoom;
    zoom = std::max(std::min(zoom, MaxZoom), MinZoom);
    if (!(panX == panX)) panX = 0;
    if (!(panY == panY)) panY = 0;
    // Half of the image's overflow of the item in view pixels, plus 200, converted to image pixels
    // (integer division). With pw 1000, w 800 and zoom 1 the pan may reach 300; an image 400 wide
    // in the same item gives 0 and pins the pan there.
    const float bx = float((int(float(pw) * zoom) - int(w)) / 2 + 200) / zoom;
    const float by = float((int(float(ph) * zoom) - int(h)) / 2 + 150) / zoom;
    panX = bx > 0 ? std::clamp(panX, -bx, bx) : 0.0f;
    panY = by > 0 ? std::clamp(panY, -by, by) : 0.0f;
}
