#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QPointF>

#include <functional>

class QWidget;

// A key that only modifies others (Shift, Control, a lock): pressed alone it asks for nothing.
bool isModifierKey(int key);

// Holds the user's input back while the GUI thread waits for work that brings something new in (a
// file decoding into a new document, the clipboard's image read for a new layer) and while the result
// is put in place. Input made meanwhile never acts on what did not exist when it was made: keys,
// wheel turns and clicks into the window's view are not applied (the status line says so when the
// hold ends), but a click on the menu bar is kept and delivered to it once the hold ends (the menu
// opens then). Escape cancels the work (`escape`), as the busy dialog's Cancel would. The busy dialog
// itself (allow()) takes input as usual; window closes wait. GUI thread only.
class HeldInput : public QObject
{
public:
    explicit HeldInput(std::function<void()> escape = {});
    // Ends the hold as end() does, if it has not ended.
    ~HeldInput() override;
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    // Input into this widget's window goes through (null: none).
    void allow(QWidget* widget);
    // Ends the hold: the input that has come meanwhile is taken (and held) first, then the kept menu
    // bar clicks are delivered and the status line says when other input was not applied.
    void end();
    // Keys, clicks and wheel turns not applied so far.
    int dropped() const { return m_dropped; }

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

public:
    // A click on the menu bar, kept for it.
    struct KeptClick
    {
        QPointer<QWidget> widget;
        int type;
        QPointF local;
        QPointF global;
        int button;
        int buttons;
        int modifiers;
    };

private:
    bool keepMenuClick(QObject* target, QEvent* event);

    std::function<void()> m_escape;
    QPointer<QWidget> m_allowed;
    QList<KeptClick> m_kept;
    int m_dropped = 0;
    bool m_ended = false;
};
