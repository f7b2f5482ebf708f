#pragma once

#include <QAction>
#include <QPointer>

class Project;

// The Window menu entry of one open project: checkable, named after the project, and making it
// current when triggered.
class ChangeProjectAction : public QAction
{
    Q_OBJECT
public:
    explicit ChangeProjectAction(Project* project);
    Project* project() const { return m_project; }

private Q_SLOTS:
    void onTriggered();
    void updateText();

private:
    QPointer<Project> m_project;
};
