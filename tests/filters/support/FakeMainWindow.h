/*
 * Stands in for the main window in tests: construction installs the object as the global
 * `mainWindow`, and destruction puts back whatever was there before. Most overrides only append a
 * readable line to `calls`, so a test can assert which window calls a library made and in what
 * order. setNoUndo and setWithUndo also write the value onto the target object. copiedRect returns
 * what setCopiedRect stored, and execDialog returns `dialogResult`, which is 1 unless a test
 * changes it.
 */
#pragma once

#include "filters/MainWindow.h"

#include <QObject>
#include <QStringList>

// Records the calls the lower libraries make on the main window.
class FakeMainWindow : public MainWindow
{
public:
    // The comma expression saves the current global before replacing it, so nested fakes unwind
    // correctly only when they are destroyed in reverse order of creation.
    FakeMainWindow() { previous = mainWindow, mainWindow = this; }
    ~FakeMainWindow() override { mainWindow = previous; }

    void runCommand(Command*, Tool*) override { calls << QStringLiteral("runCommand"); }
    void showStatusTip(const QString& tip, bool isError) override
    {
        calls << QStringLiteral("showStatusTip %1 %2").arg(tip).arg(isError);
    }
    void setCopiedRect(const QRect& rect) override { copied = rect; }
    QRect copiedRect() const override { return copied; }
    void zoomFit() override { calls << QStringLiteral("zoomFit"); }
    void startCommand(const QString& name, QObject*, const QString& property) override
    {
        calls << QStringLiteral("startCommand %1 %2").arg(name, property);
    }
    void startCompositeCommand(const QString& name) override
    {
        calls << QStringLiteral("startCompositeCommand %1").arg(name);
    }
    void setUndoCommand(QObject*, const QString& property, const QVariant&) override
    {
        calls << QStringLiteral("setUndoCommand %1").arg(property);
    }
    void endCommand() override { calls << QStringLiteral("endCommand"); }
    void setNoUndo(QObject* target, const QString& property, const QVariant& value) override
    {
        // setProperty takes a C string, hence the Latin-1 conversion; writing the value lets the
        // test see the target change as if the command had run.
        if (target) target->setProperty(property.toLatin1().constData(), value);
        calls << QStringLiteral("setNoUndo %1").arg(property);
    }
    void setWithUndo(const QString& name, QObject* target, const QString& property,
                     const QVariant& value) override
    {
        if (target) target->setProperty(property.toLatin1().constData(), value);
        calls << QStringLiteral("setWithUndo %1 %2").arg(name, property);
    }
    void cancelCommand() override { calls << QStringLiteral("cancelCommand"); }
    void showMessage(const QString& title, const QString& text) override
    {
        calls << QStringLiteral("showMessage %1 %2").arg(title, text);
    }
    int execDialog(const QString& qmlUrl, QObject*, bool) override
    {
        calls << QStringLiteral("execDialog %1").arg(qmlUrl);
        return dialogResult;
    }

    QStringList calls;
    QRect copied;
    int dialogResult = 1;
    MainWindow* previous = nullptr;
};
