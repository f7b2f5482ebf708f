#pragma once

#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>

class Command;
class QObject;
class Tool;

// Indexes into the application cursor table.
namespace AppCursor {
enum : int
{
    Arrow = 1,
    ColourDropper = 23
};
}

// What the lower libraries call on the application's main window. The shell's window implements it
// and sets `mainWindow` for its lifetime. GUI thread only.
class MainWindow
{
public:
    virtual ~MainWindow();

    // The command submit chain: deactivates the current tool (unless it is the requester), runs the
    // command on the current project, reactivates the tool, deletes the command unless the undo stack
    // keeps it.
    virtual void runCommand(Command* cmd, Tool* requester) = 0;
    virtual void showStatusTip(const QString& tip, bool isError) = 0;
    // The rectangle of the last copy; a null rectangle until a copy sets it.
    virtual void setCopiedRect(const QRect& rect) = 0;
    virtual QRect copiedRect() const = 0;
    // Zoom = min(fit-to-screen zoom, 1), pan (0, 0).
    virtual void zoomFit() = 0;

    // Property command glue.
    virtual void startCommand(const QString& name, QObject* target, const QString& property) = 0;
    virtual void startCompositeCommand(const QString& name) = 0;
    virtual void setUndoCommand(QObject* target, const QString& property, const QVariant& value) = 0;
    virtual void endCommand() = 0;
    virtual void setNoUndo(QObject* target, const QString& property, const QVariant& value) = 0;
    virtual void setWithUndo(const QString& name, QObject* target, const QString& property,
                             const QVariant& value) = 0;
    virtual void cancelCommand() = 0;

    // A modal information box with an "Ok" button; returns when the user closes it.
    virtual void showMessage(const QString& title, const QString& text) = 0;
    // Builds a modal dialog around the declarative document at qmlUrl ("qrc:///Qml/...") with the
    // controller visible as `controller`, runs it and deletes it: 1 when the document accepts, 0 when
    // it rejects.
    virtual int execDialog(const QString& qmlUrl, QObject* controller, bool frameless) = 0;

    // The window's tools: the current one, the one before it, and a switch (which ends the current
    // tool's work first). Stand-ins without tools answer none.
    virtual void setTool(Tool*) {}
    virtual Tool* currentTool() const { return nullptr; }
    virtual Tool* previousTool() const { return nullptr; }

    // Runs work on a thread of its own while the GUI thread goes on with events, the user's input held,
    // and a busy window named label shows should it last; returns when the work has ended. Work a
    // command needs before it changes the document (document/commands/HeldWork.h). Stand-ins run it at
    // once.
    virtual void runHeld(const QString& label, const std::function<void()>& work)
    {
        Q_UNUSED(label);
        if (work) work();
    }

    // Drops an arrow override cursor the window pushed while its menus were hovered; the canvas
    // calls it when the pointer enters it.
    virtual void restoreCursor() {}
};

// The current main window; null while none exists.
extern MainWindow* mainWindow;
