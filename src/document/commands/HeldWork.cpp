/*
 * Runs work through the main window's held runner when one exists, otherwise inline.
 */
#include "document/commands/HeldWork.h"

#include "filters/MainWindow.h"

void runHeldWork(const QString& label, const std::function<void()>& work)
{
    if (!work) return;
    if (mainWindow)
        mainWindow->runHeld(label, work);
    else
        work();
}
