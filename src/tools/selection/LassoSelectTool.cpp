/*
 * Builds a lasso polygon from clicks and freehand drags and hands it to the base class as a lasso
 * selection command. The base class keeps the drag state Drawing across the clicks of one polygon,
 * so each later press goes straight to shapePressed and each pointer move with the button up goes
 * to shapeHovered. m_points holds every point of the outline, clicked and dragged, while
 * m_vertices holds only the clicked points, which are the ones handleAt tests. Committing through
 * the base class ends in shapeCommitted, which clears m_active so the next press starts a new
 * polygon.
 */
#include "tools/selection/LassoSelectTool.h"

#include "document/commands/SelectionCommands.h"
#include "filters/ImageCanvas.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>

#include <cmath>
#include <limits>

LassoSelectTool::LassoSelectTool(QObject* parent) : SelectionToolBase(parent)
{
    setShortcut(QKeySequence(Qt::Key_L));
    setModeCursors(LassoCursor, LassoAddCursor, LassoSubCursor);
}

QString LassoSelectTool::toolName() const
{
    return QCoreApplication::translate("LassoSelectTool", "Lasso Select");
}

// Example: points (1.5, 2.7) and (4.2, 0.1) give the rectangle from (1, 0) to (4, 2), four pixels
// wide and three high.
QRect LassoSelectTool::pointBounds(const QPolygonF& points)
{
    if (points.isEmpty()) return QRect();
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const QPointF& p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return QRect();
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    }
    // Coordinates beyond 2^28 in either direction give a null rectangle, so the floored values
    // always fit in an int.
    constexpr double limit = 1 << 28;
    if (minX < -limit || minY < -limit || maxX > limit || maxY > limit) return QRect();
    return QRect(QPoint(int(std::floor(minX)), int(std::floor(minY))),
                 QPoint(int(std::floor(maxX)), int(std::floor(maxY))));
}

void LassoSelectTool::activated(Project* project)
{
    SelectionToolBase::activated(project);
    m_points.clear();
    m_vertices.clear();
    m_active = false;
    m_pressedVertex = -1;
}

void LassoSelectTool::deactivated(Project* project)
{
    // A polygon with more than two points is committed as it stands; a shorter one is dropped
    // without notifying, and the Idle state keeps the base class from finishing or committing it
    // again.
    if (m_active) {
        if (m_points.size() > 2) {
            commit(project);
        } else {
            setHasMadeSelection(false, false);
            setDragState(Idle);
        }
        m_active = false;
    }
    SelectionToolBase::deactivated(project);
}

void LassoSelectTool::shapeCommitted()
{
    m_active = false;
    m_pressedVertex = -1;
}

void LassoSelectTool::shapePressed(ImageCanvas*, Project* project, const Vec2f& pos, Qt::KeyboardModifiers)
{
    const QPointF p(pos.x, pos.y);
    // The first press of a polygon clears the previous one and makes the press point both the
    // first outline point and vertex 0.
    if (!m_active) {
        m_points.clear();
        m_vertices.clear();
        m_active = true;
        setHoveredHandle(-1);
        m_pressedVertex = -1;
        m_hoverPoint = p;
        m_points.append(p);
        m_vertices.append(p);
    } else if (hoveredHandle() == 0) {
        // A click on vertex 0 closes the polygon once it has at least three points; with fewer it
        // just adds another vertex.
        if (m_points.size() > 2) {
            commit(project);
        } else {
            m_points.append(p);
            m_vertices.append(p);
            m_pressedVertex = -1;
            // The release of this click lands on the first vertex too; it must not close the polygon.
            setHoveredHandle(-1);
        }
    } else if (hoveredHandle() > 0) {
        // A press on any later vertex records it, and later drags only repaint instead of adding
        // points.
        m_pressedVertex = hoveredHandle();
    } else {
        m_points.append(p);
        m_vertices.append(p);
        m_pressedVertex = -1;
    }
    requestFullRepaint();
}

void LassoSelectTool::shapeDragged(ImageCanvas* canvas, Project*, const Vec2f& pos, Qt::KeyboardModifiers)
{
    if (!m_active) return;
    if (m_pressedVertex != -1) {
        requestFullRepaint();
        return;
    }
    // Below 100% zoom, a dragged point less than about 2.8 view pixels from the last one is
    // skipped (the squared distance must reach 8), so slow drags do not pile up points.
    if (canvas && canvas->zoom() < 1.0f && !m_points.isEmpty()) {
        const QPointF a = canvas->imageToView(pos.x, pos.y);
        const QPointF b = canvas->imageToView(float(m_points.last().x()), float(m_points.last().y()));
        const double dx = a.x() - b.x(), dy = a.y() - b.y();
        if (dx * dx + dy * dy < 8.0) return;
    }
    m_points.append(QPointF(pos.x, pos.y));
    // The base class tests handles only with the button up, so the drag itself tracks whether it
    // has come back over vertex 0; a release there then closes the polygon in shapeReleased.
    setHoveredHandle(handleAt(canvas, pos) == 0 ? 0 : -1);
    requestFullRepaint();
}

void LassoSelectTool::shapeReleased(ImageCanvas*, Project* project, const Vec2f&, Qt::KeyboardModifiers)
{
    if (m_active && hoveredHandle() == 0 && m_points.size() > 2) commit(project);
    m_pressedVertex = -1;
}

void LassoSelectTool::shapeHovered(ImageCanvas*, Project*, const Vec2f& pos, Qt::KeyboardModifiers)
{
    if (!m_active) return;
    m_hoverPoint = QPointF(pos.x, pos.y);
    requestFullRepaint();
}

int LassoSelectTool::handleAt(ImageCanvas* canvas, const Vec2f& pos) const
{
    if (!m_active || !canvas) return -1;
    const QPointF p = canvas->imageToView(pos.x, pos.y);
    for (int i = 0; i < m_vertices.size(); ++i) {
        const QPointF v = canvas->imageToView(float(m_vertices[i].x()), float(m_vertices[i].y()));
        // Each vertex is hit inside a 16 by 16 view-pixel square from 8 left and above to 7 right
        // and below; lower indices win where squares overlap, so vertex 0 has priority.
        if (p.x() >= v.x() - 8 && p.x() <= v.x() + 7 && p.y() >= v.y() - 8 && p.y() <= v.y() + 7) return i;
    }
    return -1;
}

SelectionToolCommand* LassoSelectTool::commitShape(Project*)
{
    auto* command = new SelectLassoCommand;
    // The bounds come from all outline points, freehand ones included; they are null if any point
    // is not finite or too far out.
    command->setPoints(m_points, pointBounds(m_points));
    return command;
}

void LassoSelectTool::abandon()
{
    m_active = false;
    m_pressedVertex = -1;
    setDragState(Idle);
    // Unlike the base class's cancel, this also resets the drag state to Idle, so the next press
    // starts a new shape.
    setHasMadeSelection(false, true);
    requestFullRepaint();
}

bool LassoSelectTool::keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event)
{
    // Escape is handled here and never reaches the base class, so it abandons the polygon rather
    // than only cancelling.
    if (event && event->key() == Qt::Key_Escape) {
        abandon();
        return true;
    }
    return SelectionToolBase::keyPressed(canvas, project, event);
}

void LassoSelectTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !m_active || m_points.isEmpty()) return;
    painter->save();
    if (m_points.size() >= 2) {
        QPolygonF view;
        view.reserve(m_points.size());
        for (const QPointF& p : std::as_const(m_points))
            view.append(canvas->imageToView(float(p.x()), float(p.y())));
        painter->setBrush(Qt::NoBrush);
        // Two passes draw the same 8-on, 8-off dash, the second black and offset by 8, so yellow
        // and black dashes alternate along the outline.
        for (int pass = 0; pass < 2; ++pass) {
            QPen pen(pass == 0 ? QColor(250, 250, 140) : QColor(Qt::black), 1);
            pen.setDashPattern({8, 8});
            pen.setDashOffset(pass == 0 ? 0 : 8);
            painter->setPen(pen);
            painter->drawPolyline(view);
        }
    }
    // The rubber-band segment from the last point to the pointer is drawn in Difference mode so it
    // shows on light and dark pixels alike.
    if (dragState() == Drawing && m_pressedVertex == -1) {
        painter->setCompositionMode(QPainter::CompositionMode_Difference);
        painter->setPen(QColor(128, 128, 128));
        const QPointF last = m_points.last();
        painter->drawLine(canvas->imageToView(float(last.x()), float(last.y())),
                          canvas->imageToView(float(m_hoverPoint.x()), float(m_hoverPoint.y())));
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (!m_vertices.isEmpty()) {
        const QPointF c = canvas->imageToView(float(m_vertices[0].x()), float(m_vertices[0].y()));
        // Vertex 0 grows from radius 6 to 8 in view pixels while hovered, showing that a click
        // there closes the polygon.
        const double r = hoveredHandle() == 0 ? 8 : 6;
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(QColor(10, 10, 10));
        painter->setBrush(QColor(200, 150, 100, 150));
        painter->drawEllipse(QRectF(c - QPointF(r, r), c + QPointF(r, r)));
        painter->setRenderHint(QPainter::Antialiasing, false);
    }
    painter->restore();
}
