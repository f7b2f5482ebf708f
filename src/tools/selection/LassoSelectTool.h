#pragma once

#include "tools/selection/SelectionToolBase.h"

#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRect>

// "Lasso Select" (L): a polygon built from clicked vertices and freehand segments dragged with the
// button held. A click or a release on the first vertex closes it (with more than two points), as do
// Return and a tool switch; Escape abandons it. Committed as a "Lasso Select" command, filled with the
// odd-even rule.
class LassoSelectTool : public SelectionToolBase
{
    Q_OBJECT
public:
    explicit LassoSelectTool(QObject* parent = nullptr);

    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Lasso.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Lasso"); }
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;

    bool isBuilding() const { return m_active; }
    const QPolygonF& points() const { return m_points; }
    const QList<QPointF>& vertices() const { return m_vertices; }
    int handleAt(ImageCanvas* canvas, const Vec2f& pos) const override;

    // From the floor of the smallest to the floor of the largest coordinates, inclusive; null for no
    // points or coordinates that are not finite or do not fit.
    static QRect pointBounds(const QPolygonF& points);

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;
    void shapePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                      Qt::KeyboardModifiers modifiers) override;
    void shapeDragged(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                      Qt::KeyboardModifiers modifiers) override;
    void shapeReleased(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                       Qt::KeyboardModifiers modifiers) override;
    void shapeHovered(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                      Qt::KeyboardModifiers modifiers) override;
    SelectionToolCommand* commitShape(Project* project) override;
    void shapeCommitted() override;

private:
    void abandon();

    QPolygonF m_points;
    QList<QPointF> m_vertices;
    QPointF m_hoverPoint;
    bool m_active = false;
    int m_pressedVertex = -1;
};
