// The main window's clipboard entries in the Edit menu (Cut, Copy, Copy Merged, Paste) and their
// slots.
#include "app/Morvanta.h"

#include "document/Project.h"
#include "document/commands/ClipboardCommands.h"

#include <QAction>
#include <QMenu>

void Morvanta::createClipboardMenus(QMenu* edit)
{
    auto add = [this, edit](const QString& text, const char* name, const QKeySequence& key, const QString& tip,
                            void (Morvanta::*slot)()) {
        QAction* a = edit->addAction(text, this, slot);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        a->setStatusTip(tip);
        m_projectOnlyActions << a;
        return a;
    };

    edit->addSeparator();
    add(tr("Cut"), "actionCut", QKeySequence(tr("Ctrl+X")), tr("Cut the selected pixels from the current layer"),
        &Morvanta::onCut);
    add(tr("Copy"), "actionCopy", QKeySequence(tr("Ctrl+C")),
        tr("Copy the selected pixels of the current layer to the clipboard"), &Morvanta::onCopy);
    QAction* merged = add(tr("Copy Merged"), "actionCopy_Merged", QKeySequence(tr("Ctrl+Shift+C")),
                          tr("Copy the merged result of all layers to the clipboard"), &Morvanta::onCopyMerged);
    merged->setToolTip(tr("Copy Merged Layers"));
    add(tr("Paste"), "actionPaste", QKeySequence(tr("Ctrl+V")), tr("Paste the clipboard contents to a new layer"),
        &Morvanta::onPaste);
}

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
