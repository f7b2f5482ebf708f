// The main window's clipboard slots (Cut, Copy, Copy Merged, Paste).
#include "app/Morvanta.h"

#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/open/HeldInput.h"

#include "document/Project.h"
#include "document/commands/ClipboardCommands.h"

#include <QAction>
#include <QPointer>
#include <QMenu>

void Morvanta::onCut()
{
    commitSelectionShape();
    if (!m_project) return;
    runCommand(new CutCommand, nullptr);
}

void Morvanta::onCopy()
{
    commitSelectionShape();
    if (!m_project || !m_project->currentLayer()) return;
    runCommand(new CopyCommand, nullptr);
}

void Morvanta::onCopyMerged()
{
    commitSelectionShape();
    if (!m_project) return;
    runCommand(new CopyMergedCommand, nullptr);
}

void Morvanta::onPaste()
{
    if (!m_project) return;
    // Another program's image is read off the GUI thread, the input held meanwhile (nothing can
    // close or switch the project then).
    const QPointer<Project> project = m_project;
    // Input made until the pasted layer is in place never acts on it; a click on the menu bar opens
    // its menu once the layer is there (or the message about the image is closed).
    HeldInput held(BusyWork::Pasting, [this] { m_files->cancelOpening(); });
    const ClipboardImage offered = m_files->readClipboard(held);
    if (offered.status == ClipboardImage::Cancelled || project != m_project) return;
    // An image that was offered but cannot be pasted brings no layer, and the user is told why in a
    // message that stays (a status tip goes after two seconds, unseen behind a menu kept for after).
    if (const QString why = PasteCommand::refusal(offered); !why.isEmpty()) {
        held.end();
        MessageDialog::showWarning(tr("Error Pasting Image"), why, true);
        return;
    }
    runCommand(new PasteCommand(offered), nullptr);
    // The layer is in place once its command has run, not when it is queued for the command thread.
    held.waitUntil([project] { return !project || !project->commandThread()->hasUnexecutedCommands(); });
}
