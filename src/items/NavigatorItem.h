#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QQuickPaintedItem>

#include "items/ImageCanvasItem.h"

// The overview of the whole image with a black-and-white frame around the part the canvas shows.
// Dragging the frame pans the canvas; the wheel zooms it. The item takes the project's aspect, at most
// 200 x 120 (small images 1:1), and is at least 1 x 1. The thumbnail is copied under the project's
// pyramid display lock and drawn after the lock is released. Declared to documents as "Navigator".
// GUI thread only.
class NavigatorItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(ImageCanvasItem* canvas READ canvas WRITE setCanvas NOTIFY canvasChanged)
    Q_PROPERTY(Project* project READ project WRITE setProject NOTIFY projectChanged)
public:
    explicit NavigatorItem(QQuickItem* parent = nullptr);
    ~NavigatorItem() override;

    ImageCanvasItem* canvas() const { return m_canvas; }
    void setCanvas(ImageCanvasItem* canvas);
    Project* project() const { return m_project; }
    void setProject(Project* project);

    // The navigator size for a project size.
    static QSize navigatorSize(int projectWidth, int projectHeight);
    // Item pixels per image pixel (0 without a project).
    float navScale() const;
    // The view frame in item pixels (inclusive corners); null without a canvas showing a project.
    QRect viewFrame() const;
    bool isDragging() const { return m_dragging; }

    void paint(QPainter* painter) override;
    void wheelEvent(QWheelEvent* event) override;
    void wheelBy(int delta);

public Q_SLOTS:
    void onMousePressed(int x, int y, int button);
    void onMouseReleased(int x, int y, int button);
    void onMouseMoved(int x, int y, int buttons);
    void onProjectSizeChanged();
    void redraw();

Q_SIGNALS:
    void canvasChanged();
    void projectChanged();

private:
    bool canvasShowsProject() const;

    QPointer<ImageCanvasItem> m_canvas;
    QPointer<Project> m_project;
    QPixmap m_alphaGrid;
    QPoint m_anchor;
    bool m_dragging = false;
};
