#include "app/open/HeldInput.h"

#include "filters/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QShortcutEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_CapsLock || key == Qt::Key_NumLock;
}

namespace {

// Holds on (not ended, not suspended).
int g_holding = 0;

// The top-level window an event's target lives in: a window, a widget, a Qt Quick item, or an object
// owned by one of them (an action, a shortcut). Null when it lives in none.
QWindow* windowOf(QObject* target)
{
    for (QObject* o = target; o; o = o->parent()) {
        if (auto* window = qobject_cast<QWindow*>(o)) {
            while (window->parent())
                window = window->parent();
            return window;
        }
        if (auto* widget = qobject_cast<QWidget*>(o)) return widget->window()->windowHandle();
        if (auto* item = qobject_cast<QQuickItem*>(o)) return item->window();
    }
    return nullptr;
}

// The widget a window's events go to.
QWidget* widgetOf(QWindow* window)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) return top;
    return nullptr;
}

// The menu bar under the pointer of a mouse event, if any: events reach the window first, then the
// widget under the pointer.
QMenuBar* menuBarUnder(QObject* target, const QMouseEvent* mouse)
{
    QWidget* under = nullptr;
    if (auto* window = qobject_cast<QWindow*>(target)) {
        if (QWidget* top = widgetOf(window)) under = top->childAt(mouse->position().toPoint());
    } else if (auto* widget = qobject_cast<QWidget*>(target)) {
        under = widget->childAt(mouse->position().toPoint());
        if (!under) under = widget;
    }
    if (!under) under = QApplication::widgetAt(mouse->globalPosition().toPoint());
    for (QWidget* w = under; w; w = w->parentWidget())
        if (auto* bar = qobject_cast<QMenuBar*>(w)) return bar;
    return nullptr;
}

// Delivers the latest kept menu-bar click once its result is in place: no hold is on, no modal window
// (a message about the result) or menu stands over the bar, and the bar's window is the active one
// again (a busy window that took the activation has just gone and handed it back; a menu opened
// before would close as the activation settles). Tried from a timer, never straight from the hold's
// end, so that what the caller does next (a message) comes first. A newer kept click replaces it.
// Deletes itself once it has delivered, or once the bar is gone.
class KeptClickDelivery : public QObject
{
public:
    static void start(QList<HeldInput::KeptClick> kept)
    {
        cancel();
        s_pending = new KeptClickDelivery(std::move(kept));
    }
    static void cancel()
    {
        if (s_pending) s_pending->finish();
    }

private:
    explicit KeptClickDelivery(QList<HeldInput::KeptClick> kept) : QObject(qApp), m_kept(std::move(kept))
    {
        m_clock.start();
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &KeptClickDelivery::tryDelivering);
        m_timer.start();
    }

    void tryDelivering()
    {
        QWidget* bar = m_kept.first().bar.data();
        if (!bar || !bar->isVisible()) {
            finish();
            return;
        }
        if (HeldInput::isHolding() || QApplication::activeModalWidget() || QApplication::activePopupWidget())
            return;
        // A window system that never hands the activation back still gets the click after a while.
        if (!bar->isActiveWindow() && m_clock.elapsed() < kActivationWaitMs) return;
        const QList<HeldInput::KeptClick> kept = std::exchange(m_kept, {});
        finish();
        for (const HeldInput::KeptClick& click : kept) {
            QWidget* target = click.bar.data();
            if (!target || !target->isVisible() || !target->isEnabled()) continue;
            QMouseEvent replay(QEvent::Type(click.type), click.local,
                               target->window()->mapFromGlobal(click.global), click.global,
                               Qt::MouseButton(click.button), Qt::MouseButtons(click.buttons),
                               Qt::KeyboardModifiers(click.modifiers));
            QCoreApplication::sendEvent(target, &replay);
        }
    }
    void finish()
    {
        m_timer.stop();
        m_kept.clear();
        if (s_pending == this) s_pending = nullptr;
        deleteLater();
    }

    static constexpr int kActivationWaitMs = 3000;
    static inline QPointer<KeptClickDelivery> s_pending;
    QList<HeldInput::KeptClick> m_kept;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace

HeldInput::HeldInput(BusyWork work, std::function<void()> escape, bool holdMoves)
    : m_work(work), m_escape(std::move(escape)), m_holdMoves(holdMoves)
{
    install();
}

HeldInput::~HeldInput()
{
    end();
    if (!m_kept.isEmpty()) KeptClickDelivery::start(std::exchange(m_kept, {}));
}

bool HeldInput::isHolding()
{
    return g_holding > 0;
}

QString HeldInput::notice(BusyWork work)
{
    switch (work) {
    case BusyWork::Saving:
        return QCoreApplication::translate("Morvanta", "Keys and clicks made while saving were not applied");
    case BusyWork::Opening:
        return QCoreApplication::translate("Morvanta", "Keys and clicks made while opening were not applied");
    case BusyWork::Pasting:
        return QCoreApplication::translate("Morvanta", "Keys and clicks made while pasting were not applied");
    case BusyWork::Printing:
        return QCoreApplication::translate("Morvanta",
                                           "Keys and clicks made while printing were not applied");
    case BusyWork::Changing:
        return QCoreApplication::translate("Morvanta",
                                           "Keys and clicks made while the image was changed were not applied");
    }
    return {};
}

void HeldInput::install()
{
    if (m_installed) return;
    m_windows.clear();
    for (QWindow* window : QGuiApplication::allWindows())
        m_windows.append(window);
    qApp->installEventFilter(this);
    m_installed = true;
    ++g_holding;
}

void HeldInput::uninstall()
{
    if (!m_installed) return;
    qApp->removeEventFilter(this);
    m_installed = false;
    --g_holding;
}

void HeldInput::drainQueued()
{
    // Input still queued was made while the work went on: it goes through the filter now. Work that
    // runs meanwhile (a posted call) may show a window of its own, which takes its input.
    if (m_installed)
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers | QEventLoop::ExcludeSocketNotifiers);
}

void HeldInput::allow(QWidget* widget, bool closable)
{
    m_allowed = widget;
    m_allowedCloses = closable;
}

void HeldInput::waitUntil(const std::function<bool()>& done)
{
    if (done()) return;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start();
    loop.exec();
}

void HeldInput::suspend()
{
    if (m_ended) return;
    drainQueued();
    uninstall();
}

void HeldInput::resume()
{
    if (!m_ended) install();
}

void HeldInput::end()
{
    if (m_ended) return;
    drainQueued();
    uninstall();
    m_ended = true;
    if (Replay release = std::exchange(m_penRelease, {}); release.event && release.target)
        QCoreApplication::sendEvent(release.target, release.event.get());
    if (m_dropped > 0) {
        // Shown after what the caller says next (a save's "Saved"), so that it is seen.
        QTimer::singleShot(0, qApp, [text = notice(m_work)] {
            if (mainWindow) mainWindow->showStatusTip(text, false);
        });
    }
}

bool HeldInput::isAllowed(QObject* target) const
{
    const QWidget* dialog = m_allowed.data();
    if (!dialog) return false;
    for (QObject* o = target; o; o = o->parent())
        if (o == dialog) return true;
    const QWindow* window = windowOf(target);
    return window && window == dialog->windowHandle();
}

bool HeldInput::isHeldWindow(QObject* target) const
{
    QWindow* window = windowOf(target);
    // What lives in no window (an action of no widget) is held.
    if (!window) return true;
    for (const QPointer<QWindow>& held : m_windows)
        if (held == window) return true;
    return false;
}

bool HeldInput::eventFilter(QObject* target, QEvent* event)
{
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
        if (!m_holdMoves) return false;
        break;
    case QEvent::TabletMove:
        // The pen is held whole, its moves too: a move let through would set a pressure that the
        // press and release held never take back. Qt makes a mouse move of it, held or not as above.
        break;
    case QEvent::Close:
        // A widget's own close (not the user's) goes through: only a window's close is the user's.
        if (!event->spontaneous()) return false;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        break;
    default:
        return false;
    }
    if (isAllowed(target)) {
        // A busy window without Cancel cannot be closed: the work goes on, and so does the window.
        if (type == QEvent::Close && !m_allowedCloses) {
            event->ignore();
            return true;
        }
        return false;
    }
    if (!isHeldWindow(target)) return false;
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && m_escape) {
            if (!key->isAutoRepeat()) m_escape();
        } else if (!isModifierKey(key->key()) && !key->isAutoRepeat()) {
            ++m_dropped;
        }
    } else if (type == QEvent::Shortcut) {
        // A key that matched a shortcut comes as this alone (its key press is not sent).
        if (static_cast<QShortcutEvent*>(event)->key() == QKeySequence(Qt::Key_Escape) && m_escape)
            m_escape();
        else
            ++m_dropped;
    } else if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
                type == QEvent::MouseButtonDblClick) &&
               keepMenuClick(target, event)) {
        // delivered once the result is in place
    } else if (type == QEvent::TabletPress) {
        // Not counted: Qt turns it into a mouse press, counted or kept for the menu bar as a click is.
        m_penPressHeld = true;
    } else if (type == QEvent::TabletRelease) {
        // A pen put down before the hold and lifted during it: its release is handed on once the hold
        // ends, so that no pressure stays behind (the mouse release Qt makes of it stays held).
        if (!m_penPressHeld) m_penRelease = Replay{target, std::unique_ptr<QEvent>(event->clone())};
        m_penPressHeld = false;
    } else if (type == QEvent::MouseButtonPress || type == QEvent::Wheel || type == QEvent::Drop ||
               type == QEvent::Close) {
        // A touch is not counted either: Qt turns it into a mouse press.
        ++m_dropped;
    }
    event->ignore();
    return true;
}

bool HeldInput::keepMenuClick(QObject* target, QEvent* event)
{
    const auto* mouse = static_cast<QMouseEvent*>(event);
    QMenuBar* bar = menuBarUnder(target, mouse);
    if (!bar) return false;
    const KeptClick click{bar,
                          int(event->type()),
                          bar->mapFromGlobal(mouse->globalPosition()),
                          mouse->globalPosition(),
                          int(mouse->button()),
                          int(mouse->buttons()),
                          int(mouse->modifiers())};
    if (event->type() == QEvent::MouseButtonRelease) {
        // The release of the click kept, on the bar.
        if (m_kept.size() == 1) m_kept.append(click);
        return true;
    }
    // Only the latest click counts: it replaces one kept before, here or waiting to be delivered.
    KeptClickDelivery::cancel();
    m_kept = {click};
    m_kept.first().type = int(QEvent::MouseButtonPress);
    return true;
}
