/*
 * Implements the test main window by passing each command call on to its CommandGlue member. Along
 * the way it counts runCommand calls and files status tips into tips or errorTips.
 */
#include "TestMainWindow.h"

TestMainWindow::TestMainWindow()
{
    // The lambdas read project and currentTool each time the glue asks, so tests can change them
    // after construction.
    glue.setProjectSource([this] { return project; });
    glue.setToolSource([this] { return currentTool; });
    mainWindow = this;
}

TestMainWindow::~TestMainWindow()
{
    // Clears the global only when no later window has replaced it.
    if (mainWindow == this) mainWindow = nullptr;
}

void TestMainWindow::runCommand(Command* cmd, Tool* requester)
{
    ++commandsRun;
    glue.runCommand(cmd, requester);
}

void TestMainWindow::showStatusTip(const QString& tip, bool isError)
{
    (isError ? errorTips : tips).append(tip);
}

void TestMainWindow::startCommand(const QString& name, QObject* target, const QString& property)
{
    glue.startCommand(name, target, property);
}

void TestMainWindow::startCompositeCommand(const QString& name)
{
    glue.startCompositeCommand(name);
}

void TestMainWindow::setUndoCommand(QObject* target, const QString& property, const QVariant& value)
{
    glue.setUndoCommand(target, property, value);
}

void TestMainWindow::endCommand()
{
    glue.endCommand();
}

void TestMainWindow::setNoUndo(QObject* target, const QString& property, const QVariant& value)
{
    // Goes to CommandGlue's static function rather than through the glue member.
    CommandGlue::setNoUndo(target, property, value);
}

void TestMainWindow::setWithUndo(const QString& name, QObject* target, const QString& property,
                                 const QVariant& value)
{
    glue.setWithUndo(name, target, property, value);
}

void TestMainWindow::cancelCommand()
{
    glue.cancelCommand();
}
