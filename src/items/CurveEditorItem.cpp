/*
 * Maps curve points in 0..1 onto a 256 x 256 grid, with y growing upwards, and turns pointer
 * events into selecting, inserting, moving and removing points of the active curve. A press picks
 * a point within six pixels or inserts one on the drawn line, and records the neighbours' x as
 * bounds. A move keeps an inner point strictly between those bounds, removes it when it is dragged
 * outside and reinserts it when it comes back. End points are only clamped and never removed.
 * Painting draws the inactive non-identity curves faintly, then the active curve with its points.
 */
#include "items/CurveEditorItem.h"

#include "imaging/Spline1D.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Indexed like m_curves: black for RGB, then red, green and blue.
const QColor kCurveColours[4] = {QColor(0, 0, 0), QColor(192, 0, 0), QColor(0, 240, 0), QColor(0, 0, 160)};

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f); // NaN stays NaN and fails every later range test
}

// Only a curve of exactly two points at (0, 0) and (1, 1) counts; paint skips such inactive
// curves.
bool isIdentity(const Spline1D* c)
{
    return c->count() == 2 && c->point(0).x == 0.0f && c->point(0).y == 0.0f && c->point(1).x == 1.0f &&
           c->point(1).y == 1.0f;
}

} // namespace

CurveEditorItem::CurveEditorItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

CurveEditorItem::~CurveEditorItem() = default;

void CurveEditorItem::setCurve(int index, Spline1D* curve)
{
    if (m_curves[index] == curve) return;
    // Drops every connection from the old curve to this item, including the repaint lambda.
    if (m_curves[index]) disconnect(m_curves[index], nullptr, this, nullptr);
    m_curves[index] = curve;
    if (curve) connect(curve, &Spline1D::shapeChanged, this, [this] { update(); });
    update();
    Q_EMIT curveChanged();
}

void CurveEditorItem::setActiveCurve(int index)
{
    if (index == m_activeCurve) return;
    m_activeCurve = index;
    m_dragging = false;
    update();
    Q_EMIT activeCurveChanged();
}

Spline1D* CurveEditorItem::active() const
{
    // An index outside 0..3, or a curve that has been destroyed, gives null, so press, move and
    // paint then do nothing.
    return m_activeCurve >= 0 && m_activeCurve < 4 ? m_curves[m_activeCurve].data() : nullptr;
}

QPoint CurveEditorItem::gridOrigin() const
{
    // For example, a 300 x 280 item gives an origin of (22, 12).
    return QPoint(int((width() - 256) / 2), int((height() - 256) / 2));
}

void CurveEditorItem::onMousePressed(int x, int y, int)
{
    m_dragging = false;
    m_removed = false;
    Spline1D* curve = active();
    if (!curve) return;
    const int n = curve->count();
    // A press on a curve with fewer than two points selects nothing and starts no drag.
    if (n < 2) {
        update();
        return;
    }
    const QPoint o = gridOrigin();
    const float px = float(x - o.x()), py = float(y - o.y());
    // Stays at -1 when the press neither hits a point nor lands on the line.
    m_selected = -1;
    for (int i = 0; i < n; ++i) {
        const SplinePoint& p = curve->point(i);
        // The 12 x 12 box is centred on the point with y flipped: point (0.5, 0.25) gives a box
        // from (122, 186) to (134, 198).
        const QRectF hit(256.0 * p.x - 6.0, 256.0 * (1.0 - p.y) - 6.0, 12.0, 12.0);
        if (hit.contains(px, py)) {
            m_selected = i;
            m_dragging = true;
            break;
        }
    }
    if (!m_dragging) {
        // Samples the curve 3 pixels to either side of the press; insertion happens only strictly
        // between the first and last points.
        const float x0 = clamp01((px - 3.0f) / 256.0f), x1 = clamp01((px + 3.0f) / 256.0f);
        if (x0 > curve->point(0).x && x1 < curve->point(n - 1).x) {
            // For a flat curve at 0.5 with o.y() 12: a = 12 + 3 + 128 = 143 and b = 12 - 3 + 128 =
            // 137, so a press at y 137..143 is on the line.
            const int a = int(float(o.y()) + 3.0f + 256.0f * (1.0f - clamp01(curve->evaluate(x0))));
            const int b = int(float(o.y()) - 3.0f + 256.0f * (1.0f - clamp01(curve->evaluate(x1))));
            if (y >= std::min(a, b) && y <= std::max(a, b)) {
                const float nx = clamp01(px / 256.0f);
                const float ny = clamp01(curve->evaluate(nx));
                int index = 0;
                // Inserts before the first point whose x is not below nx, which keeps the points
                // sorted by x.
                while (index < n && curve->point(index).x < nx)
                    ++index;
                curve->insertPoint(index, nx, ny);
                m_selected = index;
                m_dragging = true;
            }
        }
    }
    // Neighbours' x values, or 0 and 1 at the ends, become the bounds used by every following
    // move.
    if (m_selected >= 0 && m_selected < curve->count()) {
        m_leftBound = m_selected > 0 ? curve->point(m_selected - 1).x : 0.0f;
        m_rightBound = m_selected + 1 < curve->count() ? curve->point(m_selected + 1).x : 1.0f;
    }
    update();
}

void CurveEditorItem::onMouseMoved(int x, int y, int)
{
    Spline1D* curve = active();
    if (!m_dragging || !curve || m_selected < 0) return;
    const QPoint o = gridOrigin();
    const float fx = clamp01(float(x - o.x()) / 256.0f);
    // fy is deliberately not clamped, so dragging above or below the grid makes inside false.
    const float fy = 1.0f - float(y - o.y()) / 256.0f;
    const int n = curve->count();
    const int s = m_selected;
    const bool inside = m_leftBound < fx && fx < m_rightBound && fy >= 0.0f && fy <= 1.0f;
    // A removed point is put back at the same index once the pointer is inside again; until then
    // moves do nothing.
    if (m_removed) {
        if (inside) {
            curve->insertPoint(s, fx, fy);
            m_removed = false;
        }
    } else if (s >= n) {
        m_dragging = false; // the curve lost the point elsewhere
    } else if (s > 0 && s < n - 1) {
        if (inside) {
            curve->movePoint(s, fx, fy);
        } else {
            m_removed = true;
            curve->removePoint(s);
        }
    } else if (s == 0) {
        // The first point keeps x between 0 and 0.001 below its right neighbour, with y clamped.
        curve->movePoint(0, std::max(std::min(fx, m_rightBound - 0.001f), 0.0f), clamp01(fy));
    } else {
        // The last point keeps x at least 0.001 past its left neighbour (fx is already at most 1).
        curve->movePoint(s, std::max(fx, m_leftBound + 0.001f), clamp01(fy));
    }
    update();
}

void CurveEditorItem::onMouseReleased(int, int, int)
{
    // m_selected and m_removed are kept, so a point released outside its bounds stays removed.
    m_dragging = false;
    update();
}

void CurveEditorItem::drawCurve(QPainter* painter, Spline1D* curve, const QColor& colour, int penWidth,
                                bool points)
{
    const QPoint o = gridOrigin();
    QPolygonF line;
    line.reserve(129);
    // 129 samples, one every 2 pixels across the 256-pixel width.
    for (int i = 0; i <= 128; ++i) {
        const float y = clamp01(curve->evaluate(float(i) / 128.0f));
        // A NaN value is drawn at the bottom of the grid.
        line << QPointF(o.x() + 2 * i, o.y() + 256.0f * (1.0f - (std::isnan(y) ? 0.0f : y)));
    }
    painter->setPen(QPen(colour, penWidth));
    painter->setBrush(Qt::NoBrush);
    painter->drawPolyline(line);
    if (!points) return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(20, 20, 20));
    for (int i = 0; i < curve->count(); ++i) {
        const SplinePoint& p = curve->point(i);
        const int cx = o.x() + int(256.0f * clamp01(p.x)), cy = o.y() + int(256.0f * (1.0f - clamp01(p.y)));
        // Each dot fills the 6 x 6 box from cx - 3 to cx + 2.
        painter->drawEllipse(QRect(QPoint(cx - 3, cy - 3), QPoint(cx + 2, cy + 2)));
    }
}

void CurveEditorItem::paint(QPainter* painter)
{
    Spline1D* curve = active();
    // Without an active curve not even the grid is drawn.
    if (!curve) return;
    const QPoint o = gridOrigin();
    painter->setPen(QColor(150, 150, 150, 50));
    // Nine lines each way, 32 pixels apart, cover the grid's edges and divisions.
    for (int i = 0; i <= 8; ++i) {
        painter->drawLine(o.x() + 32 * i, o.y(), o.x() + 32 * i, o.y() + 256);
        painter->drawLine(o.x(), o.y() + 32 * i, o.x() + 256, o.y() + 32 * i);
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < 4; ++i) {
        Spline1D* c = m_curves[i];
        if (!c || i == m_activeCurve || isIdentity(c)) continue;
        QColor colour = kCurveColours[i];
        colour.setAlpha(150);
        drawCurve(painter, c, colour, 1, false);
    }
    // The active curve is drawn last, so it sits on top, with a 2-pixel pen and its point dots.
    drawCurve(painter, curve, kCurveColours[m_activeCurve], 2, true);
    painter->setRenderHint(QPainter::Antialiasing, false);
}
