#pragma once

#include "filters/MainWindow.h"
#include "tools/CommandGlue.h"

#include <QStringList>

class Project;

// A main window for driving tools without the shell: commands run through the real command glue on
// one project; status tips are recorded. Installs itself as the global main window.
class TestMainWindow : public MainWindow
{
public:
    TestMainWindow();
    ~TestMainWindow() override;

    Project* project = nullptr;
    Tool* currentTool = nullptr;
    CommandGlue glue;
    QStringList tips;
    QStringList errorTips;
    int commandsRun = 0;

    void runCommand(Command* cmd, Tool* requester) override;
    void showStatusTip(const QString& tip, bool isError) override;
    void setCopiedRect(const QRect&) override {}
    QRect copiedRect() const override { return QRect(); }
    void zoomFit() override {}
    void startCommand(const QString& name, QObject* target, const QString& property) override;
    void startCompositeCommand(const QString& name) override;
    void setUndoCommand(QObject* target, const QString& property, const QVariant& value) override;
    void endCommand() override;
    void setNoUndo(QObject* target, const QString& property, const QVariant& value) override;
    void setWithUndo(const QString& name, QObject* target, const QString& property,
                     const QVariant& value) override;
    void cancelCommand() override;
    void showMessage(const QString&, const QString&) override {}
    int execDialog(const QString&, QObject*, bool) override { return 0; }
};
