#include "document/ProjectFilterComputeHost.h"

#include "document/FilterCommand.h"
#include "document/Project.h"
#include "document/Selection.h"

void ProjectFilterComputeHost::install()
{
    static ProjectFilterComputeHost host;
    if (filterComputeHost() != &host) setFilterComputeHost(&host);
}

QObject* ProjectFilterComputeHost::projectObject(Project* project)
{
    return project;
}

QSize ProjectFilterComputeHost::canvasSize(Project* project)
{
    return project ? QSize(project->width(), project->height()) : QSize();
}

QRect ProjectFilterComputeHost::selectionBounds(Project* project, Filter* filter)
{
    if (!project || !project->selection() || project->selection()->isClear()) return QRect();
    if (filter && project->activeFilter() == filter) return project->filterSelectionBounds();
    return project->selection()->bounds();
}

QColor ProjectFilterComputeHost::compositeColourAt(Project* project, const QPointF& position)
{
    if (!project) return QColor::fromRgba(0);
    return project->compositeColourAt(Vec2f(float(position.x()), float(position.y())));
}

Command* ProjectFilterComputeHost::createFilterCommand(Filter* filter, ImageSurface* result,
                                                       ImageSurface* target)
{
    return new FilterCommand(filter, result, target);
}
