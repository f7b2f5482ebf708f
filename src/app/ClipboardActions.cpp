// The main window's clipboard slots (Cut, Copy, Copy Merged, Paste).
#include "app/Morvanta.h"

#include "document/Project.h"
#include "document/commands/ClipboardCommands.h"

#include <QAction>
#include <QMenu>

void Morvanta::onCut()
{
    if (!m_project) return;
    runCommand(new CutCommand, nullptr);
}

void Morvanta::onCopy()
{
    if (!m_project || !m_project->currentLayer()) return;
    runCommand(new CopyCommand, nullptr);
}

void Morvanta::onCopyMerged()
{
    if (!m_project) return;
    runCommand(new CopyMergedCommand, nullptr);
}

void Morvanta::onPaste()
{
    if (!m_project) return;
    runCommand(new PasteCommand, nullptr);
}
