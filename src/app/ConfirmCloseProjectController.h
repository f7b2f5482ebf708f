#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class Project;

// The controller of the question asked before a modified project is closed
// ("Dialogs/ConfirmCloseProjectDialog.qml" with the Save / Discard / Cancel bar). Built on the stack
// for one question; GUI thread only.
class ConfirmCloseProjectController : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("document/Project.h")
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(Project* project READ project CONSTANT)
    Q_PROPERTY(QString projectName READ projectName CONSTANT)
public:
    explicit ConfirmCloseProjectController(Project* project, QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/ConfirmCloseProjectDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/SaveDiscardCancelButtons.qml"); }
    Project* project() const { return m_project; }
    // The file name without its folder, or "Untitled" for a project never saved.
    QString projectName() const;

private:
    QPointer<Project> m_project;
};
