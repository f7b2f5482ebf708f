// The main window's clipboard slots (Cut, Copy, Copy Merged, Paste).
#include "app/Morvanta.h"

#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/open/HeldInput.h"

#include "document/Project.h"
#include "document/commands/ClipboardCommands.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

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
    // Cancelled by the user: nothing more to say.
    if (offered.status == ClipboardImage::Cancelled) return;
    // A paste ends with its layer or with a message that says why not, one that stays (a status tip
    // goes after two seconds, unseen behind a menu kept for after).
    const auto refuse = [&held](const QString& why) {
        held.end();
        MessageDialog::showWarning(tr("Error Pasting Image"), why, true);
    };
    if (!project || project != m_project) {
        refuse(tr("The image on the clipboard was not pasted: its document was closed meanwhile."));
        return;
    }
    if (offered.status == ClipboardImage::None) {
        refuse(tr("There is no image on the clipboard to paste."));
        return;
    }
    if (const QString why = PasteCommand::refusal(offered); !why.isEmpty()) {
        refuse(why);
        return;
    }
    auto* paste = new PasteCommand(offered);
    QString refused;
    connect(paste, &PasteCommand::refused, this, [&refused](const QString& why) { refused = why; });
    runCommand(paste, nullptr);
    if (!refused.isEmpty()) {
        refuse(refused);
        return;
    }
    // The layer is in place once its command has run, not when it is queued for the command thread.
    held.waitUntil([project] { return !project || !project->commandThread()->hasUnexecutedCommands(); });
}
