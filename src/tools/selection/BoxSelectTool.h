#pragma once

#include "tools/selection/SelectionToolBase.h"

#include <QPoint>
#include <QRect>

class QPainter;

// "Box Select" (M): drags out a rectangle from the press point, a square with Shift, grown around
// the press point with Alt, shows its size while dragging, keeps it pending with eight resize handles
// (0..3 corners from the top-left clockwise, 4..7 the top, right, bottom and left edges) and commits
// it as a "Select Box" command.
class BoxSelectTool : public SelectionToolBase
{
    Q_OBJECT
public:
    explicit BoxSelectTool(QObject* parent = nullptr);

    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/BoxSelect.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/SelectRect"); }
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    bool keyReleased(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;

    // The pending rectangle in image pixels, inclusive corners.
    QRect rect() const { return m_rect; }
    QPoint anchor() const { return m_anchor; }
    QPoint current() const { return m_current; }
    int handleAt(ImageCanvas* canvas, const Vec2f& pos) const override;

    // The size label's text for a rectangle.
    static QString sizeText(const QRect& rect);

protected:
    void activated(Project* project) override;
    void shapePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                      Qt::KeyboardModifiers modifiers) override;
    void shapeDragged(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                      Qt::KeyboardModifiers modifiers) override;
    void shapeReleased(ImageCanvas* canvas, Project* project, const Vec2f& pos,
                       Qt::KeyboardModifiers modifiers) override;
    SelectionToolCommand* commitShape(Project* project) override;
    bool hasHandles() const override { return true; }

    void updateRect(ImageCanvas* canvas);
    void paintBoxOverlay(QPainter* painter, ImageCanvas* canvas);
    void paintIdleOutline(QPainter* painter, ImageCanvas* canvas, const QRectF& area);
    void paintCross(QPainter* painter, ImageCanvas* canvas);
    void paintSizeLabel(QPainter* painter, const QRectF& viewRect);
    // The two dash colours: drawing a new shape, or dragging a handle.
    void dashColours(QColor* a, QColor* b) const;

    bool m_square = false;
    bool m_fromCentre = false;
    QPoint m_anchor;
    QPoint m_current;
    QPoint m_centre;
    QRect m_rect;
    int m_dashPhase = 0;
};

// "Ellipse Select" (E): the ellipse inscribed in the box tool's rectangle, antialiased, committed as a
// "Select Ellipse" command.
class EllipseSelectTool : public BoxSelectTool
{
    Q_OBJECT
public:
    explicit EllipseSelectTool(QObject* parent = nullptr);

    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/EllipseSelect.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/SelectEllipse"); }
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;

protected:
    SelectionToolCommand* commitShape(Project* project) override;

private:
    int m_ellipseDashPhase = 0;
};
