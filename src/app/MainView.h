#pragma once

#include "items/PenState.h"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTimer>
#include <QVariant>

// The declarative view that fills the main window and shows the main document. It keeps the pen
// state for the canvas, shows delayed tool tips for items with a `tooltip` property, gives keyboard
// focus to the item under a press or wheel turn, and runs colour dropping (a left press or drag picks
// the colour of any screen pixel). GUI thread only.
class MainView : public QQuickWidget
{
    Q_OBJECT
    Q_PROPERTY(int viewWidth READ viewWidth NOTIFY viewSizeChanged)
    Q_PROPERTY(int viewHeight READ viewHeight NOTIFY viewSizeChanged)
public:
    explicit MainView(QWidget* parent = nullptr);
    ~MainView() override;

    PenState* penState() { return &m_penState; }
    bool isColourDropping() const { return m_colourDropping; }
    int viewWidth() const { return width(); }
    int viewHeight() const { return height(); }

    Q_INVOKABLE void setColourDropping(bool enable);
    Q_INVOKABLE QColor pixelColour(const QPoint& globalPos) const;
    Q_INVOKABLE QQuickItem* toolTipItem() const { return m_toolTipItem; }

    // The next press of this key reaches no item: the window handed it to the canvas's tool while it
    // was being offered as a shortcut. Without this the scene would check the press against the
    // window's shortcuts a second time and run the one the tool had taken (a tool key typed as text).
    void swallowNextKeyPress(int key) { m_swallowedKey = key; }

    // The topmost visible item at a view position, or null.
    QQuickItem* itemAt(const QPointF& pos) const;
    // The item a press or a wheel turn at a view position gives the keyboard to: the topmost item
    // there, or the overlay around it that keeps the keyboard while it shows (an item whose property
    // "keepsKeyboard" is true).
    QQuickItem* keyboardTakerAt(const QPointF& pos) const;
    // The item itself or its first ancestor whose meta-object has a "tooltip" property.
    static QQuickItem* toolTipCandidate(QQuickItem* item);

public Q_SLOTS:
    void showToolTip();
    void hideToolTip();
    void onToolTipItemDestroyed();

Q_SIGNALS:
    void colourPicked(const QVariant& col);
    void viewSizeChanged();

protected:
    void tabletEvent(QTabletEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;

private:
    void pickAt(const QPoint& globalPos);
    void callRoot(const char* function);
    void forgetToolTipItem();

    PenState m_penState;
    bool m_colourDropping = false;
    int m_swallowedKey = -1;
    QPoint m_lastMousePos;
    QPointer<QQuickItem> m_toolTipItem;
    QTimer m_toolTipTimer;
};
