#pragma once

#include "imaging/ImageSurface.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QSize>

#include <memory>

class Command;
class Filter;
class Project;
class QObject;

// What the background filter computation needs from a project, which lives in the document library
// above this one. The document library installs its implementation with setFilterComputeHost.
class FilterComputeHost
{
public:
    virtual ~FilterComputeHost();

    // The project as the sender of compStarted() and compCompleted().
    virtual QObject* projectObject(Project* project) = 0;
    virtual QSize canvasSize(Project* project) = 0;
    // The bounds a filter's result is limited to: null when the selection is clear. For the project's
    // active filter, the selection bounds captured when it became active; else the current bounds.
    virtual QRect selectionBounds(Project* project, Filter* filter) = 0;
    // The history command that applies a finished result to its target.
    virtual Command* createFilterCommand(Filter* filter, ImageSurface* result, ImageSurface* target) = 0;
    // The displayed composite's colour at an image position (the eyedroppers of filter dialogs);
    // transparent outside the canvas or without a project.
    virtual QColor compositeColourAt(Project* project, const QPointF& position) = 0;
    // A private copy of the full-resolution composite of the visible layers (canvas-sized, at the
    // origin), for the selection filters, which take it once per pass before their work items start.
    // On the GUI thread a pending full-quality pass is composited first; on a render thread (which
    // holds the project lock) the composite is taken as it stands. Null without a project; the
    // default has none.
    virtual std::shared_ptr<const ImageSurface> mergedComposite(Project* project);
};

void setFilterComputeHost(FilterComputeHost* host);
FilterComputeHost* filterComputeHost();
