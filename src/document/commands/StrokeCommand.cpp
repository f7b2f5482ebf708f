#include "document/commands/StrokeCommand.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/compositing/StrokeCompositor.h"
#include "document/Tool.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "imaging/WorkerPool.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <utility>

StrokeCommand::StrokeCommand(Tool* tool, StrokeCompositor* snapshot) : m_tool(tool), m_snapshot(snapshot) {}

StrokeCommand::~StrokeCommand()
{
    qDeleteAll(m_dabs);
}

bool StrokeCommand::runsOnCommandThread() const
{
    return true;
}

QList<QRect> StrokeCommand::strips(const QRect& region)
{
    QList<QRect> result;
    if (region.isEmpty()) return result;
    for (qint64 y = region.top(); y <= region.bottom(); y += StripRows) {
        const qint64 y2 = qMin(y + StripRows, qint64(region.bottom()) + 1) - 1;
        result.append(QRect(QPoint(region.left(), int(y)), QPoint(region.right(), int(y2))));
    }
    return result;
}

void StrokeCommand::prepare(Project* project)
{
    // Every change that could take the surface away (a layer or mask deleted, the canvas resized) is a
    // command, and commands land the queued strokes first: the pointer holds until the apply.
    Layer* layer = project->currentLayer();
    m_paintTarget = layer ? layer->paintSurface() : nullptr;
    m_prepared = true;
    // Applied on the command thread: the dabs queued now are this stroke's last ones, which it stamps
    // itself before it applies the buffer; a later stroke's dabs are held back until then. A stroke
    // applied on the GUI thread has its dabs stamped as every command's are, just before it applies.
    if (runsOnCommandThread()) {
        qDeleteAll(m_dabs);
        m_dabs = project->compositor()->takePendingDabs();
    }
}

void StrokeCommand::apply(Project* project)
{
    if (!project) return;
    Layer* layer = project->currentLayer();
    ImageSurface* target = m_prepared ? m_paintTarget : (layer ? layer->paintSurface() : nullptr);
    Paint16Surface* strokeBuffer = project->strokeBuffer();
    if (!target || !strokeBuffer || (!m_snapshot && !m_tool)) {
        qDeleteAll(std::exchange(m_dabs, {}));
        return;
    }
    project->compositor()->stampDabs(m_dabs);
    Selection* selection = project->selection();
    ImageSurface* selectionMask = (selection && !selection->isClear()) ? selection->mask() : nullptr;

    extendTargetSurface(project, target);
    setDirtyRegion(dirtyRegion() & QRect(0, 0, project->width(), project->height()));
    beginSnapshot(target);

    QList<QRect> rects = strips(dirtyRegion());
    const StrokeCompositor* snapshot = m_snapshot.get();
    Tool* tool = m_tool;
    QtConcurrent::blockingMap(workerPool(), rects, [=](QRect& strip) {
        const StepRect region(strip, 1);
        if (snapshot)
            snapshot->applyToLayer(target, target, strokeBuffer, selectionMask, region);
        else
            tool->applyToLayer(target, target, strokeBuffer, selectionMask, region);
        strokeBuffer->clearRect(region);
    });

    target->cropToContent();
    target->markChanged();
}
