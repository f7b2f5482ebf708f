#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>
#include <memory>

class QWidget;

// A key that only modifies others (Shift, Control, a lock): pressed alone it asks for nothing.
bool isModifierKey(int key);

// What the editor is busy with while it holds the user's input: named in the status line's notice.
enum class BusyWork
{
    Saving,
    Opening,
    Pasting,
    Printing,
    // A command's work on a large image (a camera-raw layer turned, resampled, copied).
    Changing
};

// Holds the user's input back while the editor is busy: a save (copy of the composite, a question,
// the write), an open, an open onto a layer, a paste, a print, from the start of the work to the end
// of the GUI thread's own part (the new document shown, the new layer's command run). One rule for
// all of them:
// - keys (press, release, the shortcut question and the shortcut itself), clicks, wheel turns, tablet
//   and touch input and context menus made into the windows there when the hold began are not
//   applied, and never replayed; the status line says so once (notice()) when the hold ends, counting
//   only what was not applied (a pen press or a touch is counted as the mouse press Qt makes of it:
//   not when it is a click kept for the menu bar);
// - the pen is held whole, press, moves and release, whether the pointer's moves are held or not: no
//   pressure set during the hold stays behind it. A pen put down before the hold and lifted during
//   it gets its release once the hold ends;
// - a click on the menu bar (the widget under the pointer is the bar or one of its children) is kept,
//   only the latest one, and delivered to the bar once the result is in place: after the hold has
//   ended and the HeldInput is gone (a message about the result shown by then closed), no other hold
//   is on, no modal window or menu stands over the bar and its window is active again;
// - Escape cancels the work (`escape`), as the busy window's Cancel would;
// - the busy window (allow()) takes its input as usual; windows that appear meanwhile (a message of
//   work run from the event loop) take theirs;
// - drags from other programs are refused (a drop cannot wait); a window's close is not applied.
// With holdMoves the pointer's moves are held too (a tool's hover may read the document being
// written). GUI thread only.
class HeldInput : public QObject
{
public:
    explicit HeldInput(BusyWork work, std::function<void()> escape = {}, bool holdMoves = false);
    // Ends the hold as end() does, if it has not ended, then hands the kept click on for delivery.
    ~HeldInput() override;
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // Input into this widget's window goes through (null: none); a close of it only when `closable`.
    void allow(QWidget* widget, bool closable = true);
    // Runs events, input still held, until `done` answers true: work the result needs that runs on
    // another thread (a command queued for the command thread).
    void waitUntil(const std::function<bool()>& done);
    // Lets input through for a question asked in the middle of the work (a window of its own): input
    // queued meanwhile is dropped first. resume() holds again, over the windows there then.
    void suspend();
    void resume();
    // Ends the hold: input still queued from the busy time is dropped first (in one pass that runs no
    // timers or sockets), then the filter goes and the status line says when input was not applied.
    void end();
    // Keys, clicks and wheel turns not applied so far.
    int dropped() const { return m_dropped; }

    // Whether any hold is on (not ended, not suspended).
    static bool isHolding();
    // The status line's notice for input not applied during this work.
    static QString notice(BusyWork work);

    // A click on the menu bar, kept for it.
    struct KeptClick
    {
        QPointer<QWidget> bar;
        int type;
        QPointF local;
        QPointF global;
        int button;
        int buttons;
        int modifiers;
    };

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

private:
    void install();
    void uninstall();
    void drainQueued();
    bool isAllowed(QObject* target) const;
    bool isHeldWindow(QObject* target) const;
    bool keepMenuClick(QObject* target, QEvent* event);

    // An event handed on once the hold ends.
    struct Replay
    {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
    };

    BusyWork m_work;
    std::function<void()> m_escape;
    bool m_holdMoves;
    QPointer<QWidget> m_allowed;
    bool m_allowedCloses = true;
    // The windows whose input is held: those there when the hold began (or resumed).
    QList<QPointer<QWindow>> m_windows;
    QList<KeptClick> m_kept;
    int m_dropped = 0;
    // Whether the pen's press was held (its release is then held too); the release of a pen put down
    // before the hold.
    bool m_penPressHeld = false;
    Replay m_penRelease;
    bool m_installed = false;
    bool m_ended = false;
};
