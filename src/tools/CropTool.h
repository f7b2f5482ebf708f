#pragma once

#include "document/Tool.h"

#include <QPointF>
#include <QRect>
#include <QSize>

class QTimer;

// The "Crop" tool (Q): a crop rectangle drawn over the image, adjusted with eight handles, by dragging,
// with the arrow keys or by typed numbers, optionally locked to an aspect ratio, then applied as one
// "Crop Canvas" step (accept, Return, or leaving the tool). Dragging near the view's border scrolls
// the view; the scroll timer runs only while scrolling.
//
// The crop rectangle has inclusive corners and never leaves the canvas; with an aspect lock, typed
// sizes and the ratio fit shrink both sides to stay inside. GUI thread only.
class CropTool : public Tool
{
    Q_OBJECT
    Q_PROPERTY(int positionX READ positionX WRITE setPositionX NOTIFY positionChanged)
    Q_PROPERTY(int positionY READ positionY WRITE setPositionY NOTIFY positionChanged)
    Q_PROPERTY(int sizeX READ sizeX WRITE setSizeX NOTIFY sizeChanged)
    Q_PROPERTY(int sizeY READ sizeY WRITE setSizeY NOTIFY sizeChanged)
    Q_PROPERTY(bool hasActiveCrop READ hasActiveCrop NOTIFY hasActiveCropChanged)
    Q_PROPERTY(QSize aspectLock READ aspectLock WRITE setAspectLock NOTIFY aspectLockChanged)
    Q_PROPERTY(
        bool aspectLandscape READ aspectLandscape WRITE setAspectLandscape NOTIFY aspectLandscapeChanged)
public:
    explicit CropTool(QObject* parent = nullptr);
    ~CropTool() override;

    int positionX() const { return isValid() ? m_crop.left() : 0; }
    int positionY() const { return isValid() ? m_crop.top() : 0; }
    int sizeX() const { return isValid() ? m_crop.width() : 0; }
    int sizeY() const { return isValid() ? m_crop.height() : 0; }
    void setPositionX(int v);
    void setPositionY(int v);
    void setSizeX(int v);
    void setSizeY(int v);
    bool hasActiveCrop() const { return !m_crop.isNull(); }
    QSize aspectLock() const { return m_aspectLock; }
    void setAspectLock(const QSize& lock);
    bool aspectLandscape() const { return m_landscape; }
    void setAspectLandscape(bool landscape);

    Q_INVOKABLE void blockKeyboardInput(bool block) { m_keyboardBlocked = block; }
    Q_INVOKABLE void accept();
    Q_INVOKABLE void cancel();

    QRect cropRect() const { return m_crop; }
    void setCropRect(const QRect& r) { m_crop = r; }
    QRect canvasRect() const { return m_canvas; }
    int hoveredHandle() const { return m_hovered; }
    int dragMode() const { return m_dragMode; }
    bool isScrolling() const { return m_scrolling; }
    QPointF scrollDirection() const { return QPointF(m_scrollDx, m_scrollDy); }
    bool hasLock() const { return m_aspectLock.width() > 0 && m_aspectLock.height() > 0; }
    // Width over height of the lock in its orientation.
    double ratio() const;
    // Handle points 0..7 of an inclusive rectangle.
    static QPointF handlePoint(const QRect& r, int handle);

    void onSelected(Project* project) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    QString toolName() const override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Crop.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Crop"); }

public Q_SLOTS:
    // One tick of the auto-scroll timer: pans the view about 10 view pixels while a drag scrolls.
    void onAutoScroll();

Q_SIGNALS:
    void positionChanged();
    void sizeChanged();
    void hasActiveCropChanged();
    void aspectLockChanged();
    void aspectLandscapeChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    bool isValid() const { return m_crop.isValid(); }
    int canvasWidth() const { return m_canvas.width(); }
    int canvasHeight() const { return m_canvas.height(); }
    void fitRatio(double r, bool swap);
    void resizeDrag(const QPointF& p, Qt::KeyboardModifiers mods);
    void decideAutoScroll(ImageCanvas* canvas, const QPointF& p);
    void setScrolling(bool on);
    void repaint();
    int handleAt(const QPointF& p, float radius) const;

    QRect m_crop;
    QRect m_canvas;
    QSize m_aspectLock{-1, -1};
    bool m_landscape = true;
    int m_dragMode = 0;
    QRect m_startRect;
    QPointF m_startPoint;
    // The drag began without a crop: it draws a new frame rather than resizing one.
    bool m_newFrame = false;
    int m_hovered = -1;
    bool m_keyboardBlocked = false;
    QTimer* m_timer = nullptr;
    float m_scrollDx = 0, m_scrollDy = 0;
    ImageCanvas* m_scrollCanvas = nullptr;
    bool m_scrolling = false;
};
