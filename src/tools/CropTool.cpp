/*
 * Keeps a crop frame (m_crop) inside the canvas rectangle (m_canvas) and lets the user edit it
 * through the size and position setters, pointer drags on eight handles, arrow keys and an aspect
 * lock. Pointer presses pick a drag mode (0 none, 1 move, 2 and 3 single-axis edge resize, 4
 * corner or new frame), and moves feed resizeDrag or the move path, then decideAutoScroll, whose
 * timer pans the canvas while the pointer stays near a view edge. accept hands the frame to a
 * ResizeCanvasCommand through mainWindow with this tool as requester, and deactivation accepts
 * unless history is being stepped. paintOverlay draws shading, border, thirds, handles and a
 * position and size label in view coordinates.
 */
#include "tools/CropTool.h"

#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/CanvasCommands.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"
#include "tools/selection/BoxGeometry.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Bound for every double-to-int conversion here, so a far-off pointer or view coordinate cannot
// overflow int.
constexpr double Limit = 1 << 28;

double clampD(double v, double lo, double hi)
{
    // A NaN fails every comparison, so it is mapped to the lower bound instead of reaching
    // std::clamp.
    if (!(v == v)) return lo; // NaN
    return std::clamp(v, lo, hi);
}

// Rounded to the nearest integer, halves away from zero, within the int range the crop uses.
int roundEdge(double v)
{
    return int(std::round(clampD(v, -Limit, Limit)));
}

} // namespace

// The timer drives onAutoScroll every 30 ms, but only while setScrolling has started it.
CropTool::CropTool(QObject* parent) : Tool(parent), m_timer(new QTimer(this))
{
    setShortcut(QKeySequence(Qt::Key_Q));
    m_timer->setInterval(30);
    connect(m_timer, &QTimer::timeout, this, &CropTool::onAutoScroll);
}

CropTool::~CropTool() = default;

QString CropTool::toolName() const
{
    return tr("Crop");
}

double CropTool::ratio() const
{
    // Without a lock the ratio is 1; a 16x9 lock gives 16/9 in landscape and 9/16 otherwise.
    if (!hasLock()) return 1.0;
    const double w = m_aspectLock.width(), h = m_aspectLock.height();
    return m_landscape ? w / h : h / w;
}

// Handles 0 to 3 are the corners clockwise from top-left and 4 to 7 the edge midpoints top, right,
// bottom, left, on pixel boundaries: for QRect(10, 20, 30, 40), handle 5 is (40, 40), one past
// right() at the vertical middle.
QPointF CropTool::handlePoint(const QRect& r, int handle)
{
    const double l = r.left(), t = r.top(), rr = double(r.right()) + 1, b = double(r.bottom()) + 1;
    // Widths are formed in double so a rectangle near the int limits cannot overflow.
    const double cx = l + (double(r.right()) - r.left() + 1) / 2,
                 cy = t + (double(r.bottom()) - r.top() + 1) / 2;
    switch (handle) {
    case 0:
        return QPointF(l, t);
    case 1:
        return QPointF(rr, t);
    case 2:
        return QPointF(rr, b);
    case 3:
        return QPointF(l, b);
    case 4:
        return QPointF(cx, t);
    case 5:
        return QPointF(rr, cy);
    case 6:
        return QPointF(cx, b);
    case 7:
        return QPointF(l, cy);
    default:
        return QPointF();
    }
}

void CropTool::repaint()
{
    Q_EMIT repaintRequired(QRectF());
}

// Repeated calls with true leave a running timer alone, so its 30 ms rhythm is not restarted on
// every move.
void CropTool::setScrolling(bool on)
{
    m_scrolling = on;
    if (on && !m_timer->isActive())
        m_timer->start();
    else if (!on)
        m_timer->stop();
}

// ---- properties ----

void CropTool::setPositionX(int v)
{
    if (!isValid()) return;
    // The left edge may go only as far as keeps the whole frame on the canvas; a frame wider than
    // the canvas is pinned at 0.
    v = std::clamp(v, 0, std::max(0, canvasWidth() - m_crop.width()));
    if (v == m_crop.left()) return;
    m_crop.moveLeft(v);
    Q_EMIT positionChanged();
    repaint();
}

void CropTool::setPositionY(int v)
{
    if (!isValid()) return;
    v = std::clamp(v, 0, std::max(0, canvasHeight() - m_crop.height()));
    if (v == m_crop.top()) return;
    m_crop.moveTop(v);
    Q_EMIT positionChanged();
    repaint();
}

void CropTool::setSizeX(int v)
{
    if (!isValid()) return;
    // The width may grow only up to the canvas's right edge from the current left.
    v = std::clamp(v, 1, std::max(1, canvasWidth() - m_crop.left()));
    if (v == m_crop.width()) return;
    // Example with ratio 2, top 0 and canvas height 50: a width of 120 wants height 60, which is
    // cut to 50, and the width then becomes trunc(50 * 2) = 100.
    if (hasLock()) {
        // Both sides shrink together when the height would leave the canvas.
        const double r = ratio();
        const int room = std::max(1, canvasHeight() - m_crop.top());
        int h = int(std::trunc(v / r));
        if (h > room) {
            h = room;
            v = std::clamp(int(std::trunc(h * r)), 1, v);
        }
        m_crop.setBottom(m_crop.top() + std::max(1, h) - 1);
    }
    m_crop.setRight(m_crop.left() + v - 1);
    Q_EMIT sizeChanged();
    repaint();
}

void CropTool::setSizeY(int v)
{
    if (!isValid()) return;
    // Mirrors setSizeX with the axes swapped: the locked width is derived as ratio times height.
    v = std::clamp(v, 1, std::max(1, canvasHeight() - m_crop.top()));
    if (v == m_crop.height()) return;
    if (hasLock()) {
        const double r = ratio();
        const int room = std::max(1, canvasWidth() - m_crop.left());
        int w = int(std::trunc(r * v));
        if (w > room) {
            w = room;
            v = std::clamp(int(std::trunc(w / r)), 1, v);
        }
        m_crop.setRight(m_crop.left() + std::max(1, w) - 1);
    }
    m_crop.setBottom(m_crop.top() + v - 1);
    Q_EMIT sizeChanged();
    repaint();
}

void CropTool::setAspectLock(const QSize& lock)
{
    if (lock == m_aspectLock) return;
    m_aspectLock = lock;
    if (hasLock()) {
        // Turning a lock on with no frame first takes the whole canvas as the frame, so there is
        // something to fit.
        if (m_crop.isNull() && !m_canvas.isEmpty()) {
            m_crop = m_canvas;
            Q_EMIT hasActiveCropChanged();
        }
        fitRatio(ratio(), false);
    }
    Q_EMIT aspectLockChanged();
    repaint();
}

void CropTool::setAspectLandscape(bool landscape)
{
    if (landscape == m_landscape) return;
    m_landscape = landscape;
    // swap true makes fitRatio take the old height as the new width (or the reverse), so flipping
    // orientation turns the frame instead of shrinking it.
    if (hasLock()) fitRatio(ratio(), true);
    Q_EMIT aspectLandscapeChanged();
    repaint();
}

void CropTool::fitRatio(double r, bool swap)
{
    // Returns unchanged on a zero, negative, NaN or infinite ratio, and when there is no frame or
    // canvas.
    if (!isValid() || m_canvas.isEmpty() || !(r > 0) || !std::isfinite(r)) return;
    const double W = m_crop.width(), H = m_crop.height();
    const double cx = m_crop.left() + W / 2, cy = m_crop.top() + H / 2;
    const double cw = canvasWidth(), ch = canvasHeight();
    double nw, nh;
    // The longer side keeps its length (capped by the canvas) and the other follows; then both are
    // scaled down if either still exceeds the canvas.
    if (r >= 1) {
        nw = std::min(cw, swap ? H : W);
        nh = nw / r;
    } else {
        nh = std::min(ch, swap ? W : H);
        nw = r * nh;
    }
    if (nw > cw) {
        nh *= cw / nw;
        nw = cw;
    }
    if (nh > ch) {
        nw *= ch / nh;
        nh = ch;
    }
    // Centred on the old centre; both sides shrink about it where it would leave the canvas.
    const double halfW = std::min(cx, cw - cx), halfH = std::min(cy, ch - cy);
    double k = 1;
    if (nw / 2 > halfW) k = std::min(k, halfW / (nw / 2));
    if (nh / 2 > halfH) k = std::min(k, halfH / (nh / 2));
    nw = std::max(1.0, nw * k);
    nh = std::max(1.0, nh * k);
    const int left = int(std::trunc(cx - nw / 2)), top = int(std::trunc(cy - nh / 2));
    // Intersecting with the canvas absorbs truncation overshoot; a frame left empty keeps the old
    // m_crop, though the change signals still fire.
    QRect fitted(QPoint(left, top), QPoint(left + int(std::trunc(nw)) - 1, top + int(std::trunc(nh)) - 1));
    fitted &= m_canvas;
    if (fitted.isValid()) m_crop = fitted;
    Q_EMIT sizeChanged();
    Q_EMIT positionChanged();
}

// ---- actions ----

void CropTool::accept()
{
    if (!isValid()) return;
    // Copied before clearing, because the command needs the rectangle.
    const QRect crop = m_crop;
    // Cleared first: the command's deactivation of this tool (when it is not the current one) must
    // not apply the crop a second time.
    m_crop = QRect();
    m_hovered = -1;
    m_dragMode = 0;
    setScrolling(false);
    if (mainWindow) mainWindow->runCommand(new ResizeCanvasCommand(crop, true), this);
    // After the crop the canvas is the cropped size with its origin at 0,0, matching the resized
    // project.
    m_canvas = QRect(0, 0, crop.width(), crop.height());
    Q_EMIT hasActiveCropChanged();
    repaint();
}

void CropTool::cancel()
{
    m_crop = QRect();
    m_hovered = -1;
    Q_EMIT hasActiveCropChanged();
    repaint();
}

void CropTool::onSelected(Project* project)
{
    Selection* selection = project ? project->selection() : nullptr;
    const QRect before = m_crop;
    // Entering the tool with a selection turns the selection's bounds into the frame; without one
    // any earlier frame is dropped.
    m_crop = selection && !selection->isClear() ? selection->bounds() : QRect();
    if (m_crop != before) Q_EMIT hasActiveCropChanged();
}

void CropTool::activated(Project* project)
{
    // The canvas size is refreshed from the project on every activation, since a command run while
    // the tool was suspended may have resized it.
    if (project) m_canvas = QRect(0, 0, project->width(), project->height());
    m_hovered = -1;
    // Back from an undo or redo that changed the canvas: the frame kept over it stays inside.
    if (isValid() && !m_canvas.contains(m_crop)) {
        m_crop &= m_canvas;
        // A frame wholly outside the shrunken canvas becomes no frame at all.
        if (!isValid()) m_crop = QRect();
        Q_EMIT hasActiveCropChanged();
        Q_EMIT positionChanged();
        Q_EMIT sizeChanged();
    }
}

void CropTool::deactivated(Project*)
{
    // The frame is no edit of the document: an undo or redo passes over it, leaving the tool does not.
    if (!isSteppingHistory()) accept();
    m_dragMode = 0;
    setScrolling(false);
    m_scrollCanvas = nullptr;
}

// ---- pointer ----

int CropTool::handleAt(const QPointF& p, float radius) const
{
    // Corners are tested first and win over the edge bands where they overlap.
    if (!isValid()) return -1;
    const double rad = radius;
    for (int i = 0; i < 4; ++i) {
        const QPointF d = p - handlePoint(m_crop, i);
        if (std::hypot(d.x(), d.y()) < rad) return i;
    }
    const double l = m_crop.left(), t = m_crop.top(), r = double(m_crop.right()) + 1,
                 b = double(m_crop.bottom()) + 1;
    // Each band is the edge segment widened by the radius on every side; where two bands meet, the
    // top edge is checked before right, bottom and left.
    auto inBand = [&](double x1, double y1, double x2, double y2) {
        return p.x() >= x1 - rad && p.x() <= x2 + rad && p.y() >= y1 - rad && p.y() <= y2 + rad;
    };
    if (inBand(l, t, r, t)) return 4;
    if (inBand(r, t, r, b)) return 5;
    if (inBand(l, b, r, b)) return 6;
    if (inBand(l, t, l, b)) return 7;
    return -1;
}

void CropTool::mousePressed(ImageCanvas* canvas, Project*, const Vec2f& pos, float)
{
    const QPointF p(pos.x, pos.y);
    m_scrollCanvas = canvas;
    // The press point is truncated to the pixel it lies in.
    const QPoint tp(int(clampD(std::trunc(p.x()), -Limit, Limit)),
                    int(clampD(std::trunc(p.y()), -Limit, Limit)));
    // With no frame a press starts a one-pixel frame and drags its corner as a new frame, as mode
    // 4.
    if (!isValid()) {
        m_hovered = 0;
        m_crop = QRect(tp, tp);
        m_startRect = m_crop;
        m_startPoint = p;
        m_dragMode = 4;
        m_newFrame = true;
        Q_EMIT hasActiveCropChanged();
        return;
    }
    m_newFrame = false;
    m_startRect = m_crop;
    m_startPoint = p;
    // Pressing off every handle moves the frame when the press is inside it and does nothing
    // outside; top and bottom handles resize vertically (mode 3), left and right ones horizontally
    // (mode 2).
    if (m_hovered < 0)
        m_dragMode = m_crop.contains(tp) ? 1 : 0;
    else if (m_hovered < 4)
        m_dragMode = 4;
    else if (m_hovered == 4 || m_hovered == 6)
        m_dragMode = 3;
    else
        m_dragMode = 2;
}

void CropTool::resizeDrag(const QPointF& p, Qt::KeyboardModifiers mods)
{
    const bool alt = mods & Qt::AltModifier, shift = mods & Qt::ShiftModifier;
    const QRect& s = m_startRect;
    // m_hovered is -1 only off the handles, where resizeDrag is never reached; the clamp keeps the
    // handle index in 0 to 7 anyway.
    int h = std::clamp(m_hovered, 0, 7);
    double ax, ay, X0, X1, Y0, Y1;
    if (m_newFrame) {
        // A new frame spans the pixel corners nearest the press and the pointer, as the box selection
        // does, whichever way the drag goes: anchored at the press corner (its centre with Alt), the
        // dragged corner named by where the pointer is.
        const QPoint a = pixelCorner(Vec2f(float(m_startPoint.x()), float(m_startPoint.y())));
        const QPoint c = pixelCorner(Vec2f(float(p.x()), float(p.y())));
        ax = a.x();
        ay = a.y();
        const double dx = std::abs(double(c.x()) - ax), dy = std::abs(double(c.y()) - ay);
        const bool leftward = c.x() < a.x(), upward = c.y() < a.y();
        h = upward ? (leftward ? 0 : 1) : (leftward ? 3 : 2);
        // With Alt the new frame extends the pointer's distance both ways from the press corner;
        // otherwise only towards the pointer.
        X0 = alt || leftward ? ax - dx : ax;
        X1 = alt || !leftward ? ax + dx : ax;
        Y0 = alt || upward ? ay - dy : ay;
        Y1 = alt || !upward ? ay + dy : ay;
    } else {
        const QPointF hp = handlePoint(s, h);
        // The anchor is the opposite corner or the opposite edge's midpoint, or the start frame's
        // centre with Alt.
        const QPointF centre = handlePoint(s, 0) / 2 + handlePoint(s, 2) / 2;
        QPointF anchor;
        if (alt)
            anchor = centre;
        else if (h < 4)
            anchor = handlePoint(s, (h + 2) % 4);
        else
            anchor = handlePoint(s, 4 + (h + 2) % 4);
        ax = anchor.x();
        ay = anchor.y();
        // Each start edge is scaled about the anchor by how far the pointer moved relative to the
        // handle: for a 100x100 frame at the origin dragged by handle 2 to (150, 120), sx is 1.5
        // and sy 1.2, giving a 150x120 box.
        double sx = hp.x() - ax != 0 ? (p.x() - ax) / (hp.x() - ax) : 1.0;
        double sy = hp.y() - ay != 0 ? (p.y() - ay) / (hp.y() - ay) : 1.0;
        // Edge handles scale along one axis only.
        if (m_dragMode == 2) sy = 1;
        if (m_dragMode == 3) sx = 1;
        const double x0 = s.left(), x2 = double(s.right()) + 1, y0 = s.top(), y2 = double(s.bottom()) + 1;
        X0 = (x0 - ax) * sx + ax;
        X1 = (x2 - ax) * sx + ax;
        Y0 = (y0 - ay) * sy + ay;
        Y1 = (y2 - ay) * sy + ay;
    }
    const double cw = canvasWidth(), ch = canvasHeight();

    // A lock applies unless Shift is held; without a lock, Shift constrains to the canvas's own
    // proportions.
    double r = 0;
    if (hasLock() && !shift)
        r = ratio();
    else if (!hasLock() && shift && ch > 0)
        r = cw / ch;
    if (r > 0 && std::isfinite(r)) {
        const double w = X1 - X0, hh = Y1 - Y0;
        // Top corners move the top edge to fit the ratio, top and bottom handles move the right
        // edge, and the other handles move the bottom edge.
        if (h == 0 || h == 1)
            Y0 = Y1 - w / r;
        else if (h == 4 || h == 6)
            X1 = X0 + hh * r;
        else
            Y1 = Y0 + w / r;
        auto recentre = [](double& a, double& b, double c) {
            const double half = (b - a) / 2;
            a = c - half;
            b = c + half;
        };
        // A single-axis drag recentres the side it derived about the anchor, so a top or bottom
        // handle widens the frame evenly about its middle.
        if (alt) {
            recentre(X0, X1, ax);
            recentre(Y0, Y1, ay);
        } else if (m_dragMode == 3) {
            recentre(X0, X1, ax);
        } else if (m_dragMode == 2) {
            recentre(Y0, Y1, ay);
        }
        if (X0 > X1) std::swap(X0, X1);
        if (Y0 > Y1) std::swap(Y0, Y1);
        // Sides crossing the canvas are pulled back by one common factor about the anchor, keeping
        // the ratio: in the 150x120 example locked to 1, the box becomes 150x150, and on a
        // 120-high canvas k is 120/150 = 0.8, giving 120x120.
        double k = 1;
        if (X0 < 0 && ax - X0 > 0) k = std::min(k, ax / (ax - X0));
        if (Y0 < 0 && ay - Y0 > 0) k = std::min(k, ay / (ay - Y0));
        if (X1 > cw && X1 - ax > 0) k = std::min(k, (cw - ax) / (X1 - ax));
        if (Y1 > ch && Y1 - ay > 0) k = std::min(k, (ch - ay) / (Y1 - ay));
        k = std::max(0.0, k);
        if (k < 1) {
            X0 = ax + (X0 - ax) * k, X1 = ax + (X1 - ax) * k;
            Y0 = ay + (Y0 - ay) * k, Y1 = ay + (Y1 - ay) * k;
        }
    } else {
        if (X0 > X1) std::swap(X0, X1);
        if (Y0 > Y1) std::swap(Y0, Y1);
    }
    const int cwi = canvasWidth(), chi = canvasHeight();
    const int left = std::clamp(roundEdge(X0), 0, std::max(0, cwi - 1));
    const int top = std::clamp(roundEdge(Y0), 0, std::max(0, chi - 1));
    // The right edge is the rounded far side capped at the canvas width, keeping at least one
    // pixel: X1 150.4 on a 120-wide canvas with left 0 gives right 119.
    const int right = left + std::max(1, std::max(1, std::min(roundEdge(X1), cwi)) - left) - 1;
    const int bottom = top + std::max(1, std::max(1, std::min(roundEdge(Y1), chi)) - top) - 1;
    m_crop = QRect(QPoint(left, top), QPoint(right, bottom));
    Q_EMIT positionChanged();
    Q_EMIT sizeChanged();
}

void CropTool::decideAutoScroll(ImageCanvas* canvas, const QPointF& p)
{
    // Scrolling stops first and restarts only if a direction is chosen below.
    m_scrollDx = m_scrollDy = 0;
    setScrolling(false);
    if (!canvas) return;
    const QPointF v = canvas->imageToView(float(p.x()), float(p.y()));
    const QRect visible = canvas->visibleImageRect();
    const QSizeF item = canvas->canvasSize();
    const QPoint startMid = m_startRect.center(), mid = m_crop.center();
    const bool moving = m_dragMode == 1, resizing = m_dragMode >= 2;
    // The pointer must be in the outer tenth of the view; a move scrolls only while the frame has
    // moved that way since the press, and a resize while the pointer is beyond the start frame or
    // the frame reaches past the visible area.
    if (v.x() > std::trunc(0.9 * item.width())) {
        if ((moving && mid.x() > startMid.x()) ||
            (resizing && (p.x() > m_startRect.right() + 1 || m_crop.right() > visible.right())))
            m_scrollDx = 1;
    } else if (v.x() < std::trunc(0.1 * item.width())) {
        if ((moving && mid.x() < startMid.x()) ||
            (resizing && (m_startRect.left() > p.x() || m_crop.left() < visible.left())))
            m_scrollDx = -1;
    }
    if (v.y() > std::trunc(0.9 * item.height())) {
        if ((moving && mid.y() > startMid.y()) ||
            (resizing && (p.y() > m_startRect.bottom() + 1 || m_crop.bottom() > visible.bottom())))
            m_scrollDy = 1;
    } else if (v.y() < std::trunc(0.1 * item.height())) {
        if ((moving && mid.y() < startMid.y()) ||
            (resizing && (m_startRect.top() > p.y() || m_crop.top() < visible.top())))
            m_scrollDy = -1;
    }
    if (m_scrollDx != 0 || m_scrollDy != 0) {
        m_scrollCanvas = canvas;
        setScrolling(true);
    }
}

void CropTool::onAutoScroll()
{
    if (!m_scrolling || m_dragMode == 0 || !m_scrollCanvas) return;
    // Each tick pans 10 divided by the zoom, so 5 at zoom 2; a zero or negative zoom counts as 1.
    const float zoom = m_scrollCanvas->zoom() > 0 ? m_scrollCanvas->zoom() : 1.0f;
    const float panY = m_scrollCanvas->panY();
    m_scrollCanvas->setPanX(m_scrollCanvas->panX() + 10.0f * m_scrollDx / zoom);
    m_scrollCanvas->setPanY(panY + 10.0f * m_scrollDy / zoom);
}

void CropTool::mouseMoved(ImageCanvas* canvas, Project*, const Vec2f& pos, float pressure)
{
    const QPointF p(pos.x, pos.y);
    // A positive pressure is a drag under way; zero pressure is the hover after a release.
    if (pressure > 0) {
        if (m_dragMode == 0) return;
        if (m_dragMode == 1) {
            int dx = int(clampD(std::trunc(p.x() - m_startPoint.x()), -Limit, Limit));
            int dy = int(clampD(std::trunc(p.y() - m_startPoint.y()), -Limit, Limit));
            if (inputModifiers() & Qt::ShiftModifier) {
                if (std::abs(dx) > std::abs(dy))
                    dy = 0;
                else
                    dx = 0;
            }
            // The offset is clamped so the start frame stays on the canvas; a frame already beyond
            // an edge is not pushed further out, nor pulled back.
            dx = std::clamp(dx, std::min(0, -m_startRect.left()),
                            std::max(0, canvasWidth() - 1 - m_startRect.right()));
            dy = std::clamp(dy, std::min(0, -m_startRect.top()),
                            std::max(0, canvasHeight() - 1 - m_startRect.bottom()));
            m_crop = m_startRect.translated(dx, dy);
            Q_EMIT positionChanged();
        } else {
            resizeDrag(p, inputModifiers());
        }
        decideAutoScroll(canvas, p);
        Q_EMIT hasActiveCropChanged();
        repaint();
        if (canvas) canvas->redrawAll();
        return;
    }
    // A press released without growing past one pixel (a click) leaves no frame.
    if (m_dragMode == 4 && m_crop.width() <= 1 && m_crop.height() <= 1) {
        m_crop = QRect();
        Q_EMIT hasActiveCropChanged();
        repaint();
    }
    m_dragMode = 0;
    m_newFrame = false;
    setScrolling(false);
    const float zoom = canvas && canvas->zoom() > 0 ? canvas->zoom() : 1.0f;
    // The hit radius is 12 view pixels, converted to image units by the zoom.
    const int h = handleAt(p, 12.0f / zoom);
    if (h != m_hovered) {
        m_hovered = h;
        repaint();
        if (canvas) canvas->redrawAll();
    }
}

bool CropTool::keyPressed(ImageCanvas* canvas, Project*, QKeyEvent* event)
{
    if (!event || !isValid() || m_keyboardBlocked) return false;
    const float zoom = canvas && canvas->zoom() > 0 ? canvas->zoom() : 1.0f;
    // One key step is about one view pixel in image units, at least 1: zoom 0.25 gives 4 (40 with
    // Shift), zoom 2 gives 1.
    int step = std::max(1, int(std::min(1e6f, std::trunc(1.0f / zoom))));
    if (inputModifiers() & Qt::ShiftModifier) step *= 10;
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        break;
    case Qt::Key_Left:
        m_crop.moveLeft(std::max(m_crop.left() - step, 0));
        Q_EMIT positionChanged();
        break;
    case Qt::Key_Up:
        m_crop.moveTop(std::max(m_crop.top() - step, 0));
        Q_EMIT positionChanged();
        break;
    case Qt::Key_Right:
        m_crop.moveLeft(
            std::max(m_crop.left(), std::min(m_crop.left() + step, canvasWidth() - m_crop.width())));
        Q_EMIT positionChanged();
        break;
    case Qt::Key_Down:
        m_crop.moveTop(
            std::max(m_crop.top(), std::min(m_crop.top() + step, canvasHeight() - m_crop.height())));
        Q_EMIT positionChanged();
        break;
    default:
        return false;
    }
    repaint();
    if (canvas) canvas->redrawAll();
    return true;
}

// ---- overlay ----

void CropTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !isValid()) return;
    const QPointF tlF = canvas->imageToView(float(m_crop.left()), float(m_crop.top()));
    const QPointF brF = canvas->imageToView(float(m_crop.right() + 1), float(m_crop.bottom() + 1));
    const QPointF ctlF = canvas->imageToView(float(m_canvas.left()), float(m_canvas.top()));
    const QPointF cbrF = canvas->imageToView(float(m_canvas.right() + 1), float(m_canvas.bottom() + 1));
    auto toPoint = [](const QPointF& p) {
        return QPoint(int(clampD(std::round(p.x()), -Limit, Limit)),
                      int(clampD(std::round(p.y()), -Limit, Limit)));
    };
    const QPoint tl = toPoint(tlF), br = toPoint(brF), ctl = toPoint(ctlF), cbr = toPoint(cbrF);
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 100));
    auto shade = [&](int x1, int y1, int x2, int y2) {
        if (x2 >= x1 && y2 >= y1) painter->drawRect(QRect(QPoint(x1, y1), QPoint(x2, y2)));
    };
    // Four shaded strips cover the canvas above, left of, right of and below the frame, each
    // skipped when it has no area.
    shade(ctl.x(), ctl.y(), cbr.x() - 1, tl.y() - 1);
    shade(ctl.x(), tl.y(), tl.x() - 1, br.y() - 1);
    shade(br.x(), tl.y(), cbr.x() - 1, br.y() - 1);
    shade(ctl.x(), br.y(), cbr.x() - 1, cbr.y() - 1);

    painter->setBrush(Qt::NoBrush);
    painter->setPen(QColor(255, 255, 0));
    const QPoint a(tl.x(), tl.y()), b(br.x() - 1, tl.y()), c(br.x() - 1, br.y() - 1), d(tl.x(), br.y() - 1);
    painter->drawLine(a, b);
    painter->drawLine(b, c);
    painter->drawLine(c, d);
    painter->drawLine(d, a);

    const int n = br.y() - tl.y(), m = br.x() - tl.x();
    // The thirds lines fade in with the frame's view size: alpha is 3 times (pixels minus 1) minus
    // 195, clamped to 0 to 100, so a 65-pixel side draws none and a side of 99 pixels or more
    // draws full.
    QPen dashed(QColor(250, 250, 140, std::clamp(3 * (br.y() - 1 - tl.y()) - 195, 0, 100)));
    dashed.setStyle(Qt::DashLine);
    painter->setPen(dashed);
    painter->drawLine(tl.x(), tl.y() + n / 3, br.x(), tl.y() + n / 3);
    painter->drawLine(tl.x(), tl.y() + 2 * n / 3, br.x(), tl.y() + 2 * n / 3);
    dashed.setColor(QColor(250, 250, 140, std::clamp(3 * (br.x() - 1 - tl.x()) - 195, 0, 100)));
    painter->setPen(dashed);
    painter->drawLine(tl.x() + m / 3, tl.y(), tl.x() + m / 3, br.y());
    painter->drawLine(tl.x() + 2 * m / 3, tl.y(), tl.x() + 2 * m / 3, br.y());

    painter->setPen(QColor(255, 255, 0));
    for (int i = 0; i < 8; ++i) {
        const QPointF hp = handlePoint(m_crop, i);
        const QPoint q = toPoint(canvas->imageToView(float(hp.x()), float(hp.y())));
        // Only a handle hovered with no drag under way is drawn larger and filled.
        if (i == m_hovered && m_dragMode == 0) {
            painter->setBrush(QColor(255, 255, 140, 150));
            painter->drawRect(QRect(q.x() - 6, q.y() - 6, 12, 12));
        } else {
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRect(q.x() - 4, q.y() - 4, 8, 8));
        }
    }

    const QString text = QStringLiteral("%1,%2   %3x%4")
                             .arg(m_crop.left())
                             .arg(m_crop.top())
                             .arg(m_crop.width())
                             .arg(m_crop.height());
    const QFontMetrics metrics(painter->font());
    const QRect size = metrics.boundingRect(QRect(0, 0, 1000, 1000), 0, text);
    const int tw = size.width(), th = size.height();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The label sits just above the frame's top-left corner, pushed down and right to stay inside
    // the view at its top and left.
    const QRect box(std::max(tl.x(), 0), std::max(tl.y() - th - 10, 0), tw + 20, th + 8);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 180));
    painter->drawRoundedRect(box, 8, 8);
    painter->setPen(Qt::white);
    painter->drawText(box, Qt::AlignCenter, text);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}
