/*
 * Supplies the close-project question with its project and a display name taken from that
 * project's file name.
 */
#include "app/ConfirmCloseProjectController.h"

#include "document/Project.h"

#include <QFileInfo>

ConfirmCloseProjectController::ConfirmCloseProjectController(Project* project, QObject* parent)
    : QObject(parent), m_project(project)
{
}

QString ConfirmCloseProjectController::projectName() const
{
    // A project gone or never saved yields an empty name, shown as Untitled.
    const QString name = m_project ? QFileInfo(m_project->filename()).fileName() : QString();
    return name.isEmpty() ? tr("Untitled") : name;
}
