/*
 * Implements the history commands that change the layer stack, plus layer selection. Each command
 * gathers what it needs in prepare on the GUI thread; camera-raw development and copying go
 * through runHeldWork there. The change itself is made in apply or redo, and undo reverses it by
 * re-inserting or removing layers. A layer that is out of the project is owned by the command,
 * tracked by an m_applied flag and freed in the destructor. MergeDownCommand composes a
 * DeleteLayerCommand and an optional ApplyLayerMaskCommand, ordering their steps around its own
 * snapshot of the lower layer.
 */
#include "document/commands/LayerCommands.h"

#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"
#include "document/commands/LayerMaskCommands.h"
#include "document/commands/HeldWork.h"
#include "document/commands/WaitCursor.h"

#include <memory>
#include <new>

// ---- New layers ----

NewLayerFromMergedCommand::NewLayerFromMergedCommand() : NewLayerCommand(tr("New Layer From Merged")) {}

void NewLayerFromMergedCommand::prepare(Project* project)
{
    prepareInsertion(project);
    if (!project) {
        setDiscarded(true);
        return;
    }
    // The new layer is sized to the canvas; when mergedSurface returns null it keeps its initial
    // pixels.
    auto* layer = new BitmapLayer(project, project->width(), project->height());
    if (ImageSurface* merged = project->mergedSurface()) layer->pixels()->copyFrom(merged);
    layer->pixels()->markChanged();
    m_layer = layer;
}

DuplicateLayerCommand::DuplicateLayerCommand() : NewLayerCommand(tr("Duplicate Layer")) {}

void DuplicateLayerCommand::prepare(Project* project)
{
    prepareInsertion(project);
    if (!m_reference) {
        setDiscarded(true);
        return;
    }
    if (auto* raw = qobject_cast<CameraRawLayer*>(m_reference); raw && raw->rawImage()) {
        // The camera-raw image and its copies are copied off the GUI thread; the layer is made here.
        RawImageState copy;
        // The lambda writes the local copy by reference, so runHeldWork must have finished the
        // work when it returns, as it does when it runs inline.
        runHeldWork(name(), [&copy, raw] { copy = raw->preparedCopy(); });
        m_layer = raw->cloneWith(std::move(copy));
    } else {
        m_layer = m_reference->clone();
    }
    // A failed clone leaves no layer to insert, so the step is dropped.
    if (!m_layer) setDiscarded(true);
}

// ---- DeleteLayerCommand ----

DeleteLayerCommand::DeleteLayerCommand() : HistoryCommand(tr("Delete Layer")) {}

DeleteLayerCommand::~DeleteLayerCommand()
{
    // Only while the layer is deleted is it out of the project and owned here; otherwise the
    // project holds it.
    if (m_applied) delete m_layer;
}

void DeleteLayerCommand::prepare(Project* project)
{
    m_project = project;
    m_layer = project ? project->currentLayer() : nullptr;
    // The only remaining layer is never deleted; project is non-null here because m_layer came
    // from it.
    if (!m_layer || project->layers().size() <= 1) {
        m_layer = nullptr;
        setDiscarded(true);
        return;
    }
    setName(tr("Delete Layer ") + m_layer->name());
    // Example: with four layers and the current layer at index 1, the reference is layers[2]; undo
    // puts the layer back above it, at index 1.
    const int index = project->getLayerIndex(m_layer);
    // Re-inserted above the layer below it; the bottom layer refers to itself, which appends it.
    m_reference = index + 1 < project->layers().size() ? project->layers().at(index + 1) : m_layer;
}

void DeleteLayerCommand::redo()
{
    if (!m_project || !m_layer) return;
    // The index is read before removal so that the layer which slides into that place becomes
    // current.
    const int index = m_project->getLayerIndex(m_layer);
    const bool wasCurrent = m_project->currentLayer() == m_layer;
    m_project->removeLayer(m_layer);
    if (wasCurrent) m_project->setCurrentLayerIndex(index);
    m_applied = true;
}

void DeleteLayerCommand::undo()
{
    if (!m_project || !m_layer) return;
    m_project->insertLayer(m_layer, m_reference);
    m_project->setCurrentLayer(m_layer);
    m_applied = false;
}

// ---- ReorderLayerCommand ----

ReorderLayerCommand::ReorderLayerCommand(int layerIdx, int targetIdx)
    : HistoryCommand(tr("Reorder Layers")), m_layerIdx(layerIdx), m_targetIdx(targetIdx)
{
}

void ReorderLayerCommand::prepare(Project* project)
{
    m_project = project;
    // A target beyond the end is not rejected here; moveLayer receives it as given.
    if (!project || m_layerIdx < 0 || m_layerIdx >= project->layers().size() || m_targetIdx < 0) {
        setDiscarded(true);
        return;
    }
    // The layer pointer is kept rather than the index, so redo and undo find the layer wherever it
    // now sits.
    m_layer = project->layers().at(m_layerIdx);
}

void ReorderLayerCommand::redo()
{
    if (!m_project || !m_layer) return;
    m_project->moveLayer(m_project->getLayerIndex(m_layer), m_targetIdx);
}

void ReorderLayerCommand::undo()
{
    if (!m_project || !m_layer) return;
    const int i = m_project->getLayerIndex(m_layer);
    // A target just below the layer's own place left the order as it was: nothing to move back.
    if (i == m_layerIdx) return;
    // Example with [A,B,C,D,E]: moving D (3) above B (1) gives [A,D,B,C,E]. Undo moves index 1
    // above index 4 (E), restoring the order; a target below the layer uses layerIdx instead.
    m_project->moveLayer(i, m_targetIdx < m_layerIdx ? m_layerIdx + 1 : m_layerIdx);
}

// ---- MoveLayerCommand ----

MoveLayerCommand::MoveLayerCommand(const QPoint& offset) : HistoryCommand(tr("Move Layer"))
{
    // With the shared merge id, consecutive moves can merge into one history step.
    setMergeId(MoveLayerMergeId);
    setOffset(offset);
}

void MoveLayerCommand::setOffset(const QPoint& offset)
{
    // Each axis is clamped, e.g. (1<<25, -3) becomes (16777216, -3).
    m_offset = QPoint(qBound(-MaxOffset, offset.x(), MaxOffset), qBound(-MaxOffset, offset.y(), MaxOffset));
}

void MoveLayerCommand::prepare(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    if (!layer) {
        setDiscarded(true);
        return;
    }
    // Only the current layer is recorded. mergeWith compares these lists, so moves of another
    // layer stay separate.
    m_layers = {layer};
}

void MoveLayerCommand::moveAll(const QPoint& delta)
{
    for (Layer* layer : std::as_const(m_layers)) {
        layer->moveBy(delta);
        // Surfaces are notified after each layer's move so that views redraw at the new position.
        layer->notifySurfacesChanged();
    }
}

void MoveLayerCommand::redo()
{
    moveAll(m_offset);
}

void MoveLayerCommand::undo()
{
    moveAll(-m_offset);
}

bool MoveLayerCommand::mergeWith(HistoryCommand* newer)
{
    auto* other = qobject_cast<MoveLayerCommand*>(newer);
    if (!other || other->m_layers != m_layers) return false;
    // The sums are taken in 64 bits so the range check itself cannot overflow. 16,000,000 plus
    // 1,000,000 exceeds 16,777,216, so such moves stay two steps.
    const qint64 x = qint64(m_offset.x()) + other->m_offset.x();
    const qint64 y = qint64(m_offset.y()) + other->m_offset.y();
    if (qAbs(x) > MaxOffset || qAbs(y) > MaxOffset) return false;
    m_offset = QPoint(int(x), int(y));
    return true;
}

// ---- MergeDownCommand ----

MergeDownCommand::MergeDownCommand() : BitmapCommand(tr("Merge Layers")) {}

MergeDownCommand::~MergeDownCommand()
{
    // The sub-commands are owned by this command, not by the stack.
    delete m_delete;
    delete m_applyMask;
}

bool MergeDownCommand::hasMaskStep() const
{
    // A mask step counts only when one was made and its own prepare did not discard it.
    return m_applyMask && !m_applyMask->isDiscarded();
}

void MergeDownCommand::prepare(Project* project)
{
    m_upper = project ? project->currentLayer() : nullptr;
    if (!m_upper) {
        setDiscarded(true);
        return;
    }
    const int index = project->getLayerIndex(m_upper);
    // index + 1 is the layer below; the merge needs it to be a paint layer with a pixel surface.
    m_lower = project->getLayer(index + 1);
    if (!m_lower || m_lower->layerType() != Layer::LayerType_Paint || !m_lower->pixelSurface()) {
        setDiscarded(true);
        return;
    }
    if (m_upper->hasMask() && m_upper->isMaskEnabled()) {
        m_applyMask = new ApplyLayerMaskCommand(m_upper);
        // The mask step is prepared now, so whether it will run is settled before apply.
        m_applyMask->prepare(project);
    }
    m_delete = new DeleteLayerCommand();
    // The delete step is prepared while the upper layer is still current, so it records that layer
    // and the one below it as its reference.
    m_delete->prepare(project);
    if (m_delete->isDiscarded()) {
        setDiscarded(true);
        return;
    }
    // A camera-raw layer is developed off the GUI thread over the region the merge blends.
    if (auto* raw = qobject_cast<CameraRawLayer*>(m_upper); raw && raw->rawImage()) {
        // This matches the region apply derives from grown, which lets apply check that the
        // developed surface still fits.
        const QRect region = project->canvasRect() & (m_lower->pixelSurface()->rect() | m_upper->bounds());
        ImageSurface* rendered = nullptr;
        runHeldWork(name(), [&rendered, raw, region] { rendered = raw->rasterise(region); });
        m_rendered.reset(rendered);
    }
}

void MergeDownCommand::apply(Project* project)
{
    if (isDiscarded() || !project) return;
    WaitCursor wait;
    ImageSurface* lower = m_lower->pixelSurface();
    // The snapshot is taken before the mask step and the resize, so undo restores the lower
    // layer's pixels and size.
    setDirtyRegion(m_lower->bounds() | m_upper->bounds());
    beginSnapshot(lower);
    if (hasMaskStep()) m_applyMask->apply(project);
    const QRect grown = lower->rect() | m_upper->bounds();
    if (grown != lower->rect()) lower->resizeTo(grown);
    const QRect region = project->canvasRect() & grown;
    // A developed surface with any other rect is ignored and the layer is rendered again below.
    if (m_rendered && m_rendered->rect() == region) {
        // Developed beforehand: only the blend is left.
        if (!region.isEmpty()) m_upper->compositeContentOnto(lower, m_rendered.get(), StepRect(region, 1));
    } else {
        // Adjustment and camera-raw layers build their tables here, as before a composite pass.
        m_upper->prepareRender();
        // A bitmap layer renders its own pixels; other kinds render into the scratch surface.
        std::unique_ptr<ImageSurface> scratch(
            m_upper->layerType() == Layer::LayerType_Paint ? new ImageSurface(0, 0) : new ImageSurface(grown));
        if (!region.isEmpty()) m_upper->compositeOnto(lower, scratch.get(), StepRect(region, 1));
    }
    // The developed surface is dropped after one use; redo restores pixels from the snapshot
    // instead.
    m_rendered.reset();
    lower->markChanged();
    // The upper layer is removed only after the blend has read it.
    m_delete->apply(project);
}

void MergeDownCommand::undo()
{
    // Undo runs in the reverse order of apply: re-insert the upper layer, restore the lower
    // pixels, then undo the mask step.
    if (m_delete) m_delete->undo();
    BitmapCommand::undo();
    if (hasMaskStep()) m_applyMask->undo();
}

void MergeDownCommand::redo()
{
    // Redo replays the steps in apply's order: the mask step, the lower layer's pixels, then the
    // removal.
    if (hasMaskStep()) m_applyMask->redo();
    BitmapCommand::redo();
    if (m_delete) m_delete->redo();
}

// ---- FlattenImageCommand ----

FlattenImageCommand::FlattenImageCommand() : HistoryCommand(tr("Flatten Image")) {}

FlattenImageCommand::~FlattenImageCommand()
{
    if (m_applied) {
        // After apply the project holds only m_layer, so the old layers are owned here. Before
        // apply, or after undo, m_layer is the one owned here.
        qDeleteAll(m_saved);
    } else {
        delete m_layer;
    }
}

void FlattenImageCommand::prepare(Project* project)
{
    // Returning early leaves m_flattened empty; apply then discards the step or renders on the GUI
    // thread.
    if (!project || project->layers().size() <= 1) return;
    bool raw = false;
    for (Layer* layer : project->layers())
        raw = raw || (qobject_cast<CameraRawLayer*>(layer) && layer->isVisible());
    if (!raw) return;
    // With a camera-raw layer the flattening is made off the GUI thread (under the project lock there,
    // as a composite pass is).
    const QRect canvas = project->canvasRect();
    ImageSurface* flattened = nullptr;
    runHeldWork(name(), [&flattened, project, canvas] {
        // bad_alloc is caught inside the work because held work must not throw. On failure, or for
        // an empty canvas, flattened stays null and apply renders inline.
        try {
            auto made = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, canvas);
            if (made->isEmpty()) return;
            project->renderVisibleLayers(made.get(), StepRect(canvas, 1));
            flattened = made.release();
        } catch (const std::bad_alloc&) {
        }
    });
    m_flattened.reset(flattened);
}

void FlattenImageCommand::apply(Project* project)
{
    if (!project || project->layers().size() <= 1) {
        setDiscarded(true);
        return;
    }
    WaitCursor wait;
    m_project = project;
    // The prepared image is used only if the canvas rect is unchanged since prepare.
    if (m_flattened && m_flattened->rect() == project->canvasRect()) {
        m_layer = new BitmapLayer(project, m_flattened.release());
        m_layer->setName(QStringLiteral("Background"));
        m_layer->pixels()->markChanged();
        m_layer->notifySurfacesChanged();
        // The old layers are saved before redo removes them; undo re-inserts them from last to
        // first.
        m_saved = project->layers();
        redo();
        return;
    }
    m_flattened.reset();
    m_layer = new BitmapLayer(project, project->width(), project->height());
    m_layer->setName(QStringLiteral("Background"));
    project->renderVisibleLayers(m_layer->pixels(), StepRect(project->canvasRect(), 1));
    m_layer->pixels()->markChanged();
    m_layer->notifySurfacesChanged();
    m_saved = project->layers();
    redo();
}

void FlattenImageCommand::redo()
{
    if (!m_project || !m_layer) return;
    for (Layer* layer : std::as_const(m_saved))
        m_project->removeLayer(layer);
    m_project->insertLayer(m_layer, nullptr);
    m_project->setCurrentLayer(m_layer);
    m_applied = true;
}

void FlattenImageCommand::undo()
{
    if (!m_project || !m_layer) return;
    m_project->removeLayer(m_layer);
    for (qsizetype i = m_saved.size() - 1; i >= 0; --i)
        m_project->insertLayer(m_saved.at(i), nullptr);
    m_applied = false;
}

// ---- RasteriseLayerCommand ----

RasteriseLayerCommand::RasteriseLayerCommand() : HistoryCommand(tr("Rasterise Layer")) {}

RasteriseLayerCommand::~RasteriseLayerCommand()
{
    // Once applied, the project holds the bitmap and the original layer is owned here; otherwise
    // the reverse holds.
    if (m_applied)
        delete m_layer;
    else
        delete m_bitmap;
}

void RasteriseLayerCommand::prepare(Project* project)
{
    m_project = project;
    m_layer = project ? project->currentLayer() : nullptr;
    // Only text and camera-raw layers can be rasterised; other kinds discard the step.
    if (!m_layer || (m_layer->layerType() != Layer::LayerType_Text &&
                     m_layer->layerType() != Layer::LayerType_CameraRaw)) {
        m_layer = nullptr;
        setDiscarded(true);
        return;
    }
    // A camera-raw layer is developed off the GUI thread (the development takes the project lock there,
    // as a composite pass does).
    if (auto* raw = qobject_cast<CameraRawLayer*>(m_layer); raw && raw->rawImage()) {
        ImageSurface* rendered = nullptr;
        runHeldWork(name(), [&rendered, raw] {
            // The exception is swallowed inside the held work, which must not throw. A null result
            // makes apply try once more on the GUI thread.
            try {
                rendered = raw->rasterise();
            } catch (const std::bad_alloc&) {
                rendered = nullptr;
            }
        });
        m_rendered.reset(rendered);
    }
}

void RasteriseLayerCommand::apply(Project* project)
{
    if (isDiscarded() || !project) return;
    WaitCursor wait;
    std::unique_ptr<ImageSurface> rendered = std::move(m_rendered);
    // A surface developed in prepare is used as is; otherwise the layer is rasterised here.
    if (rendered) {
    } else if (auto* text = qobject_cast<TextLayer*>(m_layer)) {
        rendered.reset(text->rasterise());
    } else if (auto* raw = qobject_cast<CameraRawLayer*>(m_layer)) {
        rendered.reset(raw->rasterise());
    }
    if (!rendered) {
        setDiscarded(true);
        return;
    }
    // The developed surface becomes the layer's pixels as it is: no second buffer, no copy.
    auto* bitmap = new BitmapLayer(project, rendered.release());
    bitmap->pixels()->markChanged();
    // Name is set after the copied properties, so the bitmap ends up with the original layer's
    // name.
    bitmap->copyPropertiesFrom(m_layer);
    bitmap->setName(m_layer->name());
    m_bitmap = bitmap;
    redo();
}

void RasteriseLayerCommand::redo()
{
    if (!m_project || !m_layer || !m_bitmap) return;
    // The bitmap is inserted relative to the original before that layer is removed, so it takes
    // the same place in the stack.
    m_project->insertLayer(m_bitmap, m_layer);
    m_project->removeLayer(m_layer);
    m_project->setCurrentLayer(m_bitmap);
    m_applied = true;
}

void RasteriseLayerCommand::undo()
{
    if (!m_project || !m_layer || !m_bitmap) return;
    // Undo mirrors redo: the original goes back next to the bitmap before the bitmap is removed.
    m_project->insertLayer(m_layer, m_bitmap);
    m_project->removeLayer(m_bitmap);
    m_project->setCurrentLayer(m_layer);
    m_applied = false;
}

// ---- SelectLayerCommand ----

SelectLayerCommand::SelectLayerCommand(int index, bool addToSelected)
    : Command(tr("Select Layer")), m_index(index), m_addToSelected(addToSelected)
{
}

void SelectLayerCommand::run(Project* project)
{
    if (!project) return;
    // A stroke still queued lands on the layer it was painted on, and its preview goes with it.
    project->flushCommands();
    // An index outside the list clears the current layer.
    if (m_index < 0 || m_index >= project->layers().size())
        project->setCurrentLayer(nullptr);
    else
        project->setCurrentLayer(project->layers().at(m_index));
}
