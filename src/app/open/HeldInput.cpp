#include "app/open/HeldInput.h"

#include "filters/MainWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QShortcutEvent>
#include <QWidget>
#include <QWindow>
#include <QElapsedTimer>
#include <QTimer>
#include <QGuiApplication>

#include <utility>

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
}

namespace {

// The widget a window's event goes to.
QWidget* widgetOf(QObject* target)
{
    if (auto* widget = qobject_cast<QWidget*>(target)) return widget;
    auto* window = qobject_cast<QWindow*>(target);
    if (!window) return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) return top;
    return nullptr;
}

} // namespace

HeldInput::HeldInput(std::function<void()> escape) : m_escape(std::move(escape))
{
    qApp->installEventFilter(this);
}

HeldInput::~HeldInput()
{
    end();
}

void HeldInput::allow(QWidget* widget)
{
    m_allowed = widget;
}

bool HeldInput::eventFilter(QObject* target, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        break;
    default:
        return false;
    }
    if (const QWidget* dialog = m_allowed.data()) {
        for (QObject* o = target; o; o = o->parent())
            if (o == dialog) return false;
        if (auto* w = qobject_cast<QWidget*>(target); w && w->window() == dialog) return false;
        if (auto* window = qobject_cast<QWindow*>(target); window && window == dialog->windowHandle()) return false;
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat() && m_escape) {
            m_escape();
        } else if (!isModifierKey(key->key()) && !key->isAutoRepeat()) {
            ++m_dropped;
        }
    } else if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                type == QEvent::MouseButtonDblClick) &&
               keepMenuClick(target, event)) {
        // delivered when the hold ends
    } else if (type == QEvent::Shortcut) {
        // A key that matched a shortcut comes as this alone (its key press is not sent).
        if (static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape) && m_escape)
            m_escape();
        else
            ++m_dropped;
    } else if (type == QEvent::MouseButtonPress || type == QEvent::Wheel || type == QEvent::TouchBegin ||
               type == QEvent::TabletPress || type == QEvent::Drop ||
               (type == QEvent::Close && event->spontaneous())) {
        ++m_dropped;
    }
    event->ignore();
    return true;
}

bool HeldInput::keepMenuClick(QObject* target, QEvent* event)
{
    const auto* mouse = static_cast<QMouseEvent*>(event);
    QWidget* widget = widgetOf(target);
    if (!widget) return false;
    // Events reach the window first, then the widget under the pointer.
    if (qobject_cast<QWindow*>(target))
        if (QWidget* child = widget->childAt(mouse->position().toPoint())) widget = child;
    QMenuBar* bar = nullptr;
    for (QWidget* w = widget; w && !bar; w = w->parentWidget())
        bar = qobject_cast<QMenuBar*>(w);
    if (!bar) return false;
    m_kept.append({bar, int(event->type()), bar->mapFromGlobal(mouse->globalPosition()), mouse->globalPosition(),
                   int(mouse->button()), int(mouse->buttons()), int(mouse->modifiers())});
    return true;
}

namespace {

// While alive, drops the input still queued for the windows there when it was made: keys and clicks
// made while the GUI thread was putting a result in place, before that result was shown. Windows that
// appear meanwhile (a message of work that runs then) take their input as usual.
class QueuedInputDrop : public QObject
{
public:
    // `keep` takes what it keeps instead (a click on the menu bar).
    QueuedInputDrop(int* dropped, std::function<bool(QObject*, QEvent*)> keep)
        : m_dropped(dropped), m_keep(std::move(keep))
    {
        for (QWindow* window : QGuiApplication::topLevelWindows()) m_windows.append(window);
        qApp->installEventFilter(this);
    }
    ~QueuedInputDrop() override { qApp->removeEventFilter(this); }
    QueuedInputDrop(const QueuedInputDrop&) = delete;
    QueuedInputDrop& operator=(const QueuedInputDrop&) = delete;

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            break;
        case QEvent::Close:
            if (!event->spontaneous()) return false;
            break;
        default:
            return false;
        }
        // Input reaches a window first: only what was going to a window there before is dropped.
        auto* window = qobject_cast<QWindow*>(target);
        if (!window || !m_windows.contains(window)) return false;
        const QEvent::Type type = event->type();
        if (m_keep && m_keep(target, event)) {
            // kept
        } else if ((type == QEvent::KeyPress && !isModifierKey(static_cast<QKeyEvent*>(event)->key()) &&
             !static_cast<QKeyEvent*>(event)->isAutoRepeat()) ||
            type == QEvent::MouseButtonPress || type == QEvent::Wheel || type == QEvent::TouchBegin ||
            type == QEvent::TabletPress || type == QEvent::Close) {
            ++*m_dropped;
        }
        event->ignore();
        return true;
    }

private:
    QList<QPointer<QWindow>> m_windows;
    int* m_dropped;
    std::function<bool(QObject*, QEvent*)> m_keep;
};

} // namespace

// Delivers kept menu-bar clicks once their window is the active one again and no modal window or
// menu stands over it (a busy window that took the activation has just gone and handed it back; a
// message may follow): a menu opened before would close as the activation settles, or open under a
// message. Deletes itself once it has delivered, or once the bar is gone.
class KeptClickDelivery : public QObject
{
public:
    explicit KeptClickDelivery(QList<HeldInput::KeptClick> kept) : QObject(qApp), m_kept(std::move(kept))
    {
        m_clock.start();
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &KeptClickDelivery::tryDelivering);
        m_timer.start();
        tryDelivering();
    }

private:
    void tryDelivering()
    {
        QWidget* bar = m_kept.first().widget.data();
        if (!bar || !bar->isVisible()) {
            finish();
            return;
        }
        if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
        // A window system that never hands the activation back still gets the click after a while.
        if (!bar->isActiveWindow() && m_clock.elapsed() < kActivationWaitMs) return;
        for (const HeldInput::KeptClick& click : std::as_const(m_kept)) {
            QWidget* target = click.widget.data();
            if (!target || !target->isVisible() || !target->isEnabled()) continue;
            QMouseEvent replay(QEvent::Type(click.type), click.local, target->window()->mapFromGlobal(click.global),
                               click.global, Qt::MouseButton(click.button), Qt::MouseButtons(click.buttons),
                               Qt::KeyboardModifiers(click.modifiers));
            QCoreApplication::sendEvent(target, &replay);
        }
        finish();
    }
    void finish()
    {
        m_timer.stop();
        m_kept.clear();
        deleteLater();
    }

    static constexpr int kActivationWaitMs = 3000;
    QList<HeldInput::KeptClick> m_kept;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

void HeldInput::end()
{
    if (m_ended) return;
    m_ended = true;
    // The hold ends before anything else runs: work waiting in the event loop (a retried hand-off, a
    // dropped file) may start an open of its own whose message must take input.
    qApp->removeEventFilter(this);
    {
        // Input still queued from the busy time was made before the result was there: it is dropped,
        // in one pass that runs no timers or sockets.
        QueuedInputDrop drop(&m_dropped, [this](QObject* target, QEvent* event) {
            const QEvent::Type type = event->type();
            return (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                    type == QEvent::MouseButtonDblClick) &&
                   keepMenuClick(target, event);
        });
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers | QEventLoop::ExcludeSocketNotifiers);
    }
    if (!m_kept.isEmpty()) new KeptClickDelivery(std::exchange(m_kept, {}));
    if (m_dropped > 0 && mainWindow)
        mainWindow->showStatusTip(
            QCoreApplication::translate("Morvanta", "Keys and clicks made while waiting were not applied"), false);
}
