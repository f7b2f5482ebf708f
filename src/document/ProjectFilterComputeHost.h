#pragma once

#include "filters/FilterComputeHost.h"

// The document library's side of the background filter computation: projects as its source of
// composition signals, canvas size and selection bounds, and FilterCommand as its history command.
class ProjectFilterComputeHost : public FilterComputeHost
{
public:
    // Installs the process-wide instance (idempotent).
    static void install();

    QObject* projectObject(Project* project) override;
    QSize canvasSize(Project* project) override;
    QRect selectionBounds(Project* project, Filter* filter) override;
    QColor compositeColourAt(Project* project, const QPointF& position) override;
    std::shared_ptr<const ImageSurface> mergedComposite(Project* project) override;
    Command* createFilterCommand(Filter* filter, ImageSurface* result, ImageSurface* target) override;
};
