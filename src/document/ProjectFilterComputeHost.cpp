#include "document/ProjectFilterComputeHost.h"

#include "document/commands/FilterCommand.h"
#include "document/Project.h"
#include "document/Selection.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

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

std::shared_ptr<const ImageSurface> ProjectFilterComputeHost::mergedComposite(Project* project)
{
    if (!project) return nullptr;
    const QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = app && QThread::currentThread() == app->thread();
    // On the GUI thread the merged image is made current first (it may composite under the project
    // lock); a render thread already holds the project lock inside its pass and must not composite
    // again, so it copies the full-resolution level as it stands.
    const ImageSurface* merged = onGuiThread ? project->mergedSurface() : nullptr;
    Project::PyramidDisplayLock lock(project);
    if (!onGuiThread) merged = project->pyramid().value(0);
    if (!merged || merged->isEmpty()) return nullptr;
    // Level 0 unchanged since the copy a pass still holds: that copy serves again.
    if (merged == project->pyramid().value(0)) return project->compositor()->levelZeroCopy();
    auto copy = std::make_shared<ImageSurface>(merged->rect());
    if (copy->isEmpty()) return nullptr;
    std::memcpy(copy->bits(), merged->constBits(), size_t(merged->pixelCount()) * sizeof(quint32));
    return copy;
}

Command* ProjectFilterComputeHost::createFilterCommand(Filter* filter, ImageSurface* result,
                                                       ImageSurface* target)
{
    return new FilterCommand(filter, result, target);
}
