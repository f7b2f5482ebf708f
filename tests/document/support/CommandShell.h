#pragma once

// A main window for document tests: runs commands on one project as the shell's runCommand does.
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "filters/MainWindow.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class CommandShell : public MainWindow
{
public:
    explicit CommandShell(Project* project) : project(project)
    {
        previous = mainWindow;
        mainWindow = this;
    }
    ~CommandShell() override { mainWindow = previous; }
    void runCommand(Command* cmd, Tool*) override
    {
        cmd->run(project);
        auto* history = qobject_cast<HistoryCommand*>(cmd);
        if (!history || history->isDiscarded()) delete cmd;
    }
    // Runs the command and tells whether it left a history step (or merged into the last one).
    int steps() const { return project->undoStack()->index(); }
    void showStatusTip(const QString&, bool) override {}
    void setCopiedRect(const QRect&) override {}
    QRect copiedRect() const override { return QRect(); }
    void zoomFit() override {}
    void startCommand(const QString&, QObject*, const QString&) override {}
    void startCompositeCommand(const QString&) override {}
    void setUndoCommand(QObject*, const QString&, const QVariant&) override {}
    void endCommand() override {}
    void setNoUndo(QObject*, const QString&, const QVariant&) override {}
    void setWithUndo(const QString&, QObject*, const QString&, const QVariant&) override {}
    void cancelCommand() override {}
    void showMessage(const QString&, const QString&) override {}
    int execDialog(const QString&, QObject*, bool) override { return 1; }
    // Held work runs on a thread of its own, as the window runs it, while this thread calls whileHeld
    // (when set) over and over; the labels are recorded.
    void runHeld(const QString& label, const std::function<void()>& work) override
    {
        heldLabels << label;
        std::atomic<bool> done{false};
        std::thread thread([&] {
            heldThread = std::this_thread::get_id();
            work();
            done = true;
        });
        while (!done.load()) {
            if (whileHeld)
                whileHeld();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        thread.join();
    }

    Project* project;
    MainWindow* previous = nullptr;
    QStringList heldLabels;
    std::thread::id heldThread;
    std::function<void()> whileHeld;
};

inline std::unique_ptr<Project> makeActiveProject(int w, int h)
{
    auto project = std::make_unique<Project>(w, h);
    project->setIsActive(true);
    return project;
}
