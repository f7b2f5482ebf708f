/*
 * Keeps a checkable menu action named after one project's file, renamed whenever the file name
 * changes, that makes its project the main window's current one when triggered.
 */
#include "app/ChangeProjectAction.h"

#include "app/Morvanta.h"
#include "document/Project.h"
#include "filters/MainWindow.h"

#include <QFileInfo>

ChangeProjectAction::ChangeProjectAction(Project* project) : QAction(nullptr), m_project(project)
{
    setCheckable(true);
    updateText();
    connect(this, &QAction::triggered, this, &ChangeProjectAction::onTriggered);
    connect(project, &Project::filenameChanged, this, &ChangeProjectAction::updateText);
}

void ChangeProjectAction::onTriggered()
{
    setChecked(true);
    if (auto* window = dynamic_cast<Morvanta*>(mainWindow)) window->setProject(m_project);
}

void ChangeProjectAction::updateText()
{
    // m_project is a QPointer, so it reads null once the project is deleted.
    if (!m_project) return;
    // The file's name alone, without the unsaved-changes mark.
    const QString name = QFileInfo(m_project->filename()).fileName();
    setText(name.isEmpty() ? tr("Untitled") : name);
}
