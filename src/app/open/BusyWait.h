#pragma once

// The busy look and wait of held work: a thread doing work the GUI thread waits for while it goes on
// with events, the user's input held (HeldInput), a busy dialog after 700 ms. Opens, saves, prints and
// long commands share it. GUI thread only.

#include "app/Morvanta.h"
#include "app/open/HeldInput.h"
#include "filters/MainWindow.h"
#include "imaging/SaveProgress.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>

// Wait cursor for the lifetime of the object.
struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The main window as a parent for busy dialogs (none in tests without a window).
inline QWidget* windowWidget()
{
    return dynamic_cast<QWidget*>(mainWindow);
}

// Milliseconds of work after which the busy dialog appears.
constexpr int kBusyDialogDelay = 700;

// How long work runs before its busy dialog shows. Test builds let a window test lengthen it
// (MORVANTA_TEST_BUSY_DELAY_MS), to act on the window while an open is held but before its dialog
// blocks the window.
inline int busyDialogDelay()
{
#ifdef MORVANTA_TEST_HOOKS
    if (const int delay = qEnvironmentVariableIntValue("MORVANTA_TEST_BUSY_DELAY_MS"); delay > 0)
        return std::min(delay, 120000);
#endif
    return kBusyDialogDelay;
}

// The busy bar's steps when the work reports how far it has come.
constexpr int kProgressSteps = 1000;
// How often the GUI thread looks at the work's progress.
constexpr int kProgressPollMs = 100;

// How far a file's work has come, set by its thread and read by the GUI thread's poll: steps of
// kProgressSteps, or -1 while nothing has been reported (the bar is then a busy bar).
class WorkProgress
{
public:
    // The callback a writer calls on the work's thread; it only stores the fraction.
    SaveProgress reporter()
    {
        return [this](double fraction) {
            const int steps = int(std::clamp(fraction, 0.0, 1.0) * kProgressSteps);
            // Never falling, whatever the order in which fractions arrive.
            int seen = m_steps.load(std::memory_order_relaxed);
            while (steps > seen && !m_steps.compare_exchange_weak(seen, steps, std::memory_order_relaxed)) {
            }
        };
    }
    int steps() const { return m_steps.load(std::memory_order_relaxed); }

private:
    std::atomic<int> m_steps{-1};
};

// The busy look of held work while it lives: the wait cursor, the status tip that names the work kept
// up, and a busy dialog that appears once the work has taken more than 700 ms (after start()), cancel
// (when given) backing its Cancel button. The dialog is not modal: the hold keeps the window's input
// from acting and keeps a click on the menu bar, which a modal dialog would have Qt drop unseen. Its
// own input goes through `held`.
class BusyWindow
{
public:
    BusyWindow(const QString& label, const QString& title, const QString& objectName,
               const std::function<void()>& cancel, HeldInput& held, const WorkProgress* progress = nullptr)
        : m_held(held), m_progress(progress)
    {
        m_window = dynamic_cast<Morvanta*>(mainWindow);
        if (m_window) m_window->keepStatusTip(true);
        m_dialog =
            new QProgressDialog(label, cancel ? QCoreApplication::translate("Morvanta", "Cancel") : QString(), 0, 0, windowWidget());
        m_dialog->setWindowTitle(title);
        m_dialog->setObjectName(objectName);
        m_dialog->setWindowModality(Qt::NonModal);
        // QProgressDialog starts its own showing timer only when a value is set, which a busy bar never
        // gets: it is shown by the timer below.
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        held.allow(m_dialog, bool(cancel));
        if (cancel) {
            QObject::connect(m_dialog, &QProgressDialog::canceled, m_dialog, cancel);
            // Escape reaches the dialog as a rejection when its shortcut is not taken (window not active).
            QObject::connect(m_dialog, &QDialog::rejected, m_dialog, cancel);
        } else {
            // Without a button the dialog is only the label and the bar (it was sized with one). It has
            // nothing to answer: no buttons in its title bar, and it takes no focus from the window whose
            // input is kept.
            m_dialog->setCancelButton(nullptr);
            m_dialog->resize(m_dialog->sizeHint());
            m_dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            m_dialog->setAttribute(Qt::WA_ShowWithoutActivating);
        }
        m_showDialog.setSingleShot(true);
        QObject::connect(&m_showDialog, &QTimer::timeout, m_dialog, [this] {
            m_dialog->show();
            showProgress();
            drawNow();
        });
        m_pollProgress.setInterval(kProgressPollMs);
        QObject::connect(&m_pollProgress, &QTimer::timeout, m_dialog, [this] { showProgress(); });
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;
    // Nothing shown or marked for the work stays behind it, however it is left (a throw included).
    ~BusyWindow()
    {
        m_showDialog.stop();
        m_pollProgress.stop();
        m_held.allow(nullptr);
        if (m_dialog) {
            // The busy dialog took the activation when it showed: the window it stood over gets it
            // back, so a key pressed next reaches the editor and its shortcuts whatever the window
            // manager does.
            QWidget* owner = m_dialog->parentWidget() ? m_dialog->parentWidget()->window() : nullptr;
            const bool wasActive = QApplication::activeWindow() == m_dialog;
            delete m_dialog.data();
            if (wasActive && owner && owner->isVisible()) owner->activateWindow();
        }
        if (m_window) m_window->keepStatusTip(false);
    }

    // The work has begun: the dialog's delay runs from now.
    void start()
    {
        m_showDialog.start(busyDialogDelay());
        if (m_progress) m_pollProgress.start();
    }

private:
    // The dialog just shown is drawn before the GUI thread goes back to the work: work that keeps the GUI
    // thread busy between its waits (a project's words are read on it) would otherwise leave the
    // window blank until the next wait. Events other than input run until the window system has put
    // it on the screen (half a second at most), then it is painted at once.
    void drawNow()
    {
        QDeadlineTimer deadline(500);
        while (m_dialog && m_dialog->isVisible() && !deadline.hasExpired() &&
               !(m_dialog->windowHandle() && m_dialog->windowHandle()->isExposed())) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            QThread::msleep(1);
        }
        if (m_dialog && m_dialog->isVisible()) m_dialog->repaint();
    }

    // Work that reports its progress gets a bar that fills, polled from here: the work's thread only
    // stores a number. The value is set only once the dialog is up, since QProgressDialog would
    // otherwise show itself by its own estimate, before the delay.
    void showProgress()
    {
        if (!m_progress || !m_dialog || !m_dialog->isVisible()) return;
        const int steps = m_progress->steps();
        if (steps < 0) return;
        if (m_dialog->maximum() != kProgressSteps) m_dialog->setRange(0, kProgressSteps);
        if (m_dialog->value() != steps) m_dialog->setValue(steps);
    }

    BusyCursor m_wait;
    HeldInput& m_held;
    const WorkProgress* m_progress;
    QPointer<Morvanta> m_window;
    QPointer<QProgressDialog> m_dialog;
    QTimer m_showDialog;
    QTimer m_pollProgress;
};

// Waits for a thread doing a file's work (started here unless it already runs) while the GUI thread
// goes on with events: the window repaints, the user's input is held back by `held` except in the
// busy dialog (BusyWindow). The GUI thread never waits for the thread before it has finished.
inline void waitHeld(QThread* thread, bool start, const QString& label, const QString& title,
              const QString& objectName, const std::function<void()>& cancel, HeldInput& held,
              const WorkProgress* progress = nullptr)
{
    BusyWindow busy(label, title, objectName, cancel, held, progress);
    // However the wait is left (a throw included), the thread has ended before the caller's data it
    // works on goes.
    const auto joined = qScopeGuard([thread] { thread->wait(); });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    if (start) thread->start();
#ifdef MORVANTA_TEST_HOOKS
    // Window tests make the wait throw once its work runs (as a failed allocation would).
    if (qEnvironmentVariableIsSet("MORVANTA_TEST_WAIT_THROW")) throw std::bad_alloc();
#endif
    busy.start();
    // A finished thread's signal may already be gone by; a running one's ends the loop.
    if (!thread->isFinished()) loop.exec();
}

