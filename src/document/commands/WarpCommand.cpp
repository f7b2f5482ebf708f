#include "document/commands/WarpCommand.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/WaitCursor.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/WorkerPool.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>

namespace {

QList<QRect> strips(const QRect& region, int rows)
{
    QList<QRect> result;
    if (region.isEmpty()) return result;
    for (qint64 y = region.top(); y <= region.bottom(); y += rows) {
        const qint64 y2 = qMin(y + rows, qint64(region.bottom()) + 1) - 1;
        result.append(QRect(QPoint(region.left(), int(y)), QPoint(region.right(), int(y2))));
    }
    return result;
}

} // namespace

WarpCommand::WarpCommand(const WarpOp& op) : BitmapCommand(tr("Warp")), m_op(op) {}

WarpCommand::~WarpCommand() = default;

void WarpCommand::apply(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    if (!target) {
        // Nothing to warp (the layer changed); what the preview drew must not linger.
        if (Paint16Surface* strokeBuffer = project ? project->strokeBuffer() : nullptr)
            strokeBuffer->clearRect(StepRect(strokeBuffer->rect(), 1));
        setDiscarded(true);
        return;
    }
    WaitCursor wait;
    Selection* selection = project->selection();
    const QRect selected = selection ? selection->bounds() : QRect();
    const bool wholeLayer = selected.isEmpty();
    m_selection = wholeLayer ? nullptr : selection;
    ImageSurface* mask = m_selection ? m_selection->mask() : nullptr;

    const QRect united = wholeLayer ? m_op.bounds() : (m_op.bounds() | selected);
    setDirtyRegion(united);
    extendTargetSurface(project, target);
    beginSnapshot(target);
    if (mask) {
        m_maskCommand = std::make_unique<BitmapCommand>();
        m_maskCommand->setDirtyRegion(dirtyRegion());
        m_maskCommand->beginSnapshot(mask);
    }

    // The copy covers every place the warp samples, as the preview's does: a pull reads at most half
    // its reach away from the output pixel, the other modes within their circle, and the bilinear
    // blend one pixel further. It never exceeds what the surfaces hold: a pointer dragged far off the
    // canvas does not make it larger than the target (samples beyond read the outside colour).
    const int margin =
        (m_op.mode == WarpOp::Pull ? int(std::ceil(std::clamp(m_op.reach, 0.0f, 1.0e8f) * 0.5f)) : 0) + 2;
    const QRect work =
        united.adjusted(-margin, -margin, margin, margin) & (target->rect() | (mask ? mask->rect() : QRect()));
    auto sourceCopy = std::make_unique<ImageSurface>(work);
    auto warpBuffer = std::make_unique<ImageSurface>(work);
    if (!work.isEmpty() && (sourceCopy->isEmpty() || warpBuffer->isEmpty())) {
        setDiscarded(true);
        return;
    }
    if (wholeLayer) {
        sourceCopy->setOutsideColour(target->outsideColour());
        sourceCopy->fill(target->outsideColour());
        sourceCopy->copyFrom(target);
    } else {
        BlendStencilStepLuma lift;
        lift.composite(sourceCopy.get(), target, mask, StepRect(work, 1), 1.0f);
    }

    const WarpOp op = m_op;
    const ImageSurface* source = sourceCopy.get();
    ImageSurface* buffer = warpBuffer.get();
    QList<QRect> items = strips(dirtyRegion(), StripRows);
    QtConcurrent::blockingMap(workerPool(), items, [=](QRect& strip) {
        applyWarp(target, target, source, buffer, mask, mask, op, wholeLayer, StepRect(strip, 1));
    });

    // The live preview drew into the stroke buffer; its next user expects it clear.
    QFuture<void> clearing;
    QList<QRect> clearItems;
    if (Paint16Surface* strokeBuffer = project->strokeBuffer()) {
        clearItems = strips(strokeBuffer->rect(), StripRows);
        clearing = QtConcurrent::map(workerPool(), clearItems,
                                     [strokeBuffer](QRect& strip) { strokeBuffer->clearRect(StepRect(strip, 1)); });
    }
    sourceCopy.reset();
    warpBuffer.reset();
    if (m_selection) {
        mask->markChanged();
        m_selection->updateBounds();
    }
    target->cropToContent();
    target->invalidatePng();
    target->markChanged();
    clearing.waitForFinished();
}

void WarpCommand::undo()
{
    BitmapCommand::undo();
    if (m_maskCommand) {
        m_maskCommand->undo();
        if (m_selection) m_selection->updateBounds();
    }
}

void WarpCommand::redo()
{
    BitmapCommand::redo();
    if (m_maskCommand) {
        m_maskCommand->redo();
        if (m_selection) m_selection->updateBounds();
    }
}
