/*
 * Clears or fills the current layer's paint surface within the selection, or over the canvas and
 * the layer's own rectangle together when the selection is clear. The dirty region is set first.
 * The whole buffer is then handed to the snapshot when it can be, or else a snapshot is taken and
 * the surface is edited in place. The surface is finally cropped to its content.
 */
#include "document/commands/ClearSelectionCommand.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/WaitCursor.h"

#include <memory>

ClearSelectionCommand::ClearSelectionCommand(const QColor& colour)
    : BitmapCommand(tr("Clear Selection")), m_colour(colour)
{
}

void ClearSelectionCommand::apply(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    if (!target) {
        setDiscarded(true);
        return;
    }
    WaitCursor wait;
    Selection* selection = project->selection();
    const ImageSurface* mask = nullptr;
    QRect region;
    if (selection->isClear()) {
        // With no selection, pixels the layer holds outside the canvas are cleared as well.
        region = project->canvasRect() | target->rect();
    } else {
        mask = selection->mask();
        region = selection->bounds();
    }
    setDirtyRegion(region);
    // Clearing a whole layer with a clear outside leaves nothing, which the crop to content makes an
    // empty surface: the layer's buffer becomes the snapshot as it is, with nothing to clear or copy.
    if (m_colour.alpha() == 0 && !mask && target->outsideColour() == 0 && region.contains(target->rect()) &&
        target->isResizable() && !target->isEmpty()) {
        const QRect before = target->rect();
        auto old = std::make_unique<ImageSurface>(0, 0);
        // If the hand-over fails, the code falls through to the ordinary snapshot-and-clear path
        // below.
        if (target->replaceHandingOver(QRect(0, 0, 0, 0), *old)) {
            beginSnapshotFrom(target, std::move(old), before);
            target->markChanged();
            return;
        }
    }
    beginSnapshot(target);
    if (m_colour.alpha() == 0) {
        target->setAlphaMasked(0, mask, StepRect(region, 1));
    } else {
        // A visible colour may reach past the surface, so the surface grows first. For example, a
        // 100x100 surface at 0,0 on a clear 200x200 canvas grows to 200x200 before the fill.
        const QRect grown = target->rect() | region;
        if (grown != target->rect()) target->resizeTo(grown);
        target->fillMasked(m_colour.rgba(), mask, StepRect(region, 1));
    }
    target->cropToContent();
    target->markChanged();
}
