/*
 * Hosts the declarative main document in a widget and steers input before the scene gets it. A
 * press or wheel turn first gives focus to the item beneath it, or to an overlay that keeps the
 * keyboard. Each move restarts a 600 ms timer; when it fires, the code walks up from the item
 * under the pointer to one with a tooltip property and asks the root object to show the tip.
 * Tablet events only record pen state for the mouse event that follows. While colour dropping is
 * on, an override cursor is held and left presses and drags sample screen pixels instead of
 * reaching the scene.
 */
#include "app/MainView.h"

#include "items/CursorTable.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTabletEvent>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

MainView::MainView(QWidget* parent) : QQuickWidget(parent)
{
    setObjectName(QStringLiteral("mainView"));
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    // The view paints every pixel itself, so no background is cleared before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setClearColor(QColor(50, 50, 50));
    // Moves without a button held must arrive, or the tool-tip timer would never start.
    setMouseTracking(true);
    m_toolTipTimer.setSingleShot(true);
    connect(&m_toolTipTimer, &QTimer::timeout, this, &MainView::showToolTip);
}

MainView::~MainView()
{
    // An override cursor still pushed when the view goes is popped, so the application cursor does
    // not stay a dropper.
    if (m_colourDropping) QApplication::restoreOverrideCursor();
}

void MainView::setColourDropping(bool enable)
{
    // The early return keeps pushes and pops paired: a second enable would push another cursor
    // that one disable could not remove.
    if (enable == m_colourDropping) return;
    m_colourDropping = enable;
    if (enable)
        QApplication::setOverrideCursor(appCursor(ColourDropper));
    else
        QApplication::restoreOverrideCursor();
}

QColor MainView::pixelColour(const QPoint& globalPos) const
{
    QScreen* screen = QGuiApplication::screenAt(globalPos);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QColor(Qt::black);
    const QPoint local = globalPos - screen->geometry().topLeft();
    // The grab is screen-relative: a point at (2000, 300) on a screen whose top-left is (1920, 0)
    // reads the 1×1 pixel at (80, 300).
    const QImage img = screen->grabWindow(0, local.x(), local.y(), 1, 1).toImage();
    if (img.isNull()) return QColor(Qt::black);
    return img.pixelColor(0, 0);
}

// The topmost visible descendant of an item under a scene point, children outside their parent's
// bounds included (pop-up panels hang outside the bars that hold them) unless the parent clips.
static QQuickItem* topmostAt(QQuickItem* item, const QPointF& pos)
{
    const QPointF local = item->mapFromScene(pos);
    if (item->clip() && !item->contains(local)) return nullptr;
    QList<QQuickItem*> children = item->childItems();
    // A stable sort by z keeps siblings of equal z in child order, so the walk from the back meets
    // the highest z first and, among equals, the later child.
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem* a, const QQuickItem* b) { return a->z() < b->z(); });
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        QQuickItem* child = *it;
        if (!child->isVisible()) continue;
        // A hit in a descendant wins before the child's own bounds are tested, so a pop-up hanging
        // outside its bar is still found.
        if (QQuickItem* hit = topmostAt(child, pos)) return hit;
        if (child->contains(child->mapFromScene(pos))) return child;
    }
    return nullptr;
}

QQuickItem* MainView::itemAt(const QPointF& pos) const
{
    QQuickItem* root = rootObject();
    if (!root) return nullptr;
    QQuickItem* item = topmostAt(root, pos);
    // The root stands in when nothing else is under the point, so null comes only when there is no
    // root.
    return item ? item : root;
}

QQuickItem* MainView::keyboardTakerAt(const QPointF& pos) const
{
    QQuickItem* item = itemAt(pos);
    // An item inside an overlay that keeps the keyboard while it shows (the project chooser): the
    // overlay takes it, so that no key typed after the press or the wheel turn goes past it.
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (i->property("keepsKeyboard").toBool()) return i;
    return item;
}

QQuickItem* MainView::toolTipCandidate(QQuickItem* item)
{
    for (QObject* o = item; o; o = o->parent()) {
        if (o->metaObject()->indexOfProperty("tooltip") >= 0) return qobject_cast<QQuickItem*>(o);
    }
    return nullptr;
}

void MainView::callRoot(const char* function)
{
    if (QQuickItem* root = rootObject()) QMetaObject::invokeMethod(root, function);
}

void MainView::forgetToolTipItem()
{
    if (m_toolTipItem)
        disconnect(m_toolTipItem, &QObject::destroyed, this, &MainView::onToolTipItemDestroyed);
    m_toolTipItem = nullptr;
}

void MainView::showToolTip()
{
    QQuickItem* under = itemAt(QPointF(m_lastMousePos));
    if (!under || under == rootObject()) {
        forgetToolTipItem();
        hideToolTip();
        return;
    }
    QQuickItem* candidate = toolTipCandidate(under);
    // The old item's destroyed connection is dropped before a new item is taken, so the old item's
    // later destruction cannot clear the new pointer.
    if (candidate != m_toolTipItem) {
        forgetToolTipItem();
        hideToolTip();
        if (!candidate) return;
        m_toolTipItem = candidate;
        connect(candidate, &QObject::destroyed, this, &MainView::onToolTipItemDestroyed);
    }
    if (m_toolTipItem) callRoot("showToolTip");
}

void MainView::hideToolTip()
{
    callRoot("hideToolTip");
}

void MainView::onToolTipItemDestroyed()
{
    m_toolTipItem = nullptr;
}

void MainView::pickAt(const QPoint& globalPos)
{
    Q_EMIT colourPicked(QVariant::fromValue(pixelColour(globalPos)));
}

void MainView::keyPressEvent(QKeyEvent* event)
{
    // The swallowed key is cleared on any press, so it is dropped only when it is the very next
    // press.
    const int swallowed = std::exchange(m_swallowedKey, -1);
    if (event->key() == swallowed) {
        event->accept();
        return;
    }
    QQuickWidget::keyPressEvent(event);
}

void MainView::keyReleaseEvent(QKeyEvent* event)
{
    // Releasing that key clears it too, so the swallow does not outlast its keystroke.
    if (event->key() == m_swallowedKey) m_swallowedKey = -1;
    QQuickWidget::keyReleaseEvent(event);
}

void MainView::tabletEvent(QTabletEvent* event)
{
    m_penState.pressure = float(event->pressure());
    m_penState.rotation = float(event->rotation());
    m_penState.xTilt = float(event->xTilt());
    m_penState.yTilt = float(event->yTilt());
    m_penState.isEraser = event->pointerType() == QPointingDevice::PointerType::Eraser;
    // Left unaccepted, so that the matching mouse event follows.
    event->ignore();
}

void MainView::mousePressEvent(QMouseEvent* event)
{
    if (m_colourDropping) {
        // While dropping, a left press picks and goes no further; any other button ends dropping
        // and is then handled as usual.
        if (event->button() == Qt::LeftButton) {
            pickAt(event->globalPosition().toPoint());
            return;
        }
        setColourDropping(false);
    }
    if (QQuickItem* item = keyboardTakerAt(event->position())) item->forceActiveFocus(Qt::OtherFocusReason);
    // A press hides any tip and forgets its item, so the next pause starts fresh.
    hideToolTip();
    forgetToolTipItem();
    QQuickWidget::mousePressEvent(event);
}

void MainView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_colourDropping) {
        // While dropping, moves pick only with the left button held and never reach the scene or
        // the tool-tip timer.
        if (event->buttons() & Qt::LeftButton) pickAt(event->globalPosition().toPoint());
        return;
    }
    // Each move restarts the single-shot timer, so a tip shows only after the pointer rests 600 ms
    // at the position stored for showToolTip.
    m_toolTipTimer.start(600);
    m_lastMousePos = event->position().toPoint();
    QQuickWidget::mouseMoveEvent(event);
}

void MainView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_colourDropping) setColourDropping(false);
    QQuickWidget::mouseReleaseEvent(event);
}

void MainView::wheelEvent(QWheelEvent* event)
{
    if (QQuickItem* item = keyboardTakerAt(event->position())) item->forceActiveFocus(Qt::OtherFocusReason);
    QQuickWidget::wheelEvent(event);
}

void MainView::resizeEvent(QResizeEvent* event)
{
    QQuickWidget::resizeEvent(event);
    // Notifies both viewWidth and viewHeight.
    Q_EMIT viewSizeChanged();
}

void MainView::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags are refused without reaching the scene.
    event->ignore();
}
