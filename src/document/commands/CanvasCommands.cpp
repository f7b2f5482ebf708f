#include "document/commands/CanvasCommands.h"

#include "document/layers/CameraRawLayer.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/layers/TextLayer.h"
#include "document/commands/HeldWork.h"
#include "document/commands/WaitCursor.h"
#include "filters/MainWindow.h"
#include "imaging/WorkerPool.h"
#include "imaging/blocks/RegionPasses.h"

#include <QTextDocument>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <FreeImage.h>

// ---- Quarter turns and flips ----

RotateFlipCanvasCommand::RotateFlipCanvasCommand(const QString& name, bool allLayers)
    : HistoryCommand(name), m_allLayers(allLayers)
{
}

void RotateFlipCanvasCommand::prepare(Project* project)
{
    m_project = project;
    m_layer = project ? project->currentLayer() : nullptr;
    if (!project || (!m_allLayers && !m_layer)) {
        setDiscarded(true);
        return;
    }
    prepareImages(redoOp());
}

void RotateFlipCanvasCommand::prepareUndo(Project*)
{
    prepareImages(undoOp());
}

void RotateFlipCanvasCommand::prepareRedo(Project*)
{
    prepareImages(redoOp());
}

void RotateFlipCanvasCommand::prepareImages(int op)
{
    m_images.clear();
    if (!m_project) return;
    const QList<Layer*> layers = m_allLayers ? m_project->layers() : QList<Layer*>{m_layer};
    for (Layer* layer : layers)
        if (auto* raw = qobject_cast<CameraRawLayer*>(layer); raw && raw->rawImage())
            m_images.emplace_back(raw, RawImageState());
    if (m_images.empty()) return;
    runHeldWork(name(), [this, op] {
        for (auto& [layer, image] : m_images) image = layer->preparedTurn(op);
    });
}

void RotateFlipCanvasCommand::undo()
{
    applyOp(undoOp());
    // A layer turns a quarter about the canvas centre in whole pixels; when the canvas sides differ
    // in parity the turn back lands one pixel off, so the layer is put back where it was.
    if (m_allLayers || !m_project) return;
    const int parity = m_project->width() % 2 - m_project->height() % 2;
    if (parity == 0) return;
    Layer* layer = m_layer;
    if (!layer) return;
    if (redoOp() == 0)
        layer->moveBy(QPoint(0, -parity));
    else if (redoOp() == 2)
        layer->moveBy(QPoint(parity, 0));
    else
        return;
    layer->notifySurfacesChanged();
    m_project->recomposite();
}

void RotateFlipCanvasCommand::applyOp(int op)
{
    if (!m_project) return;
    WaitCursor wait;
    for (auto& [layer, image] : m_images)
        if (image.change == op) layer->offerPrepared(std::move(image));
    m_images.clear();
    if (!m_allLayers) {
        if (Layer* layer = m_layer) {
            layer->rotateFlip(op);
            layer->notifySurfacesChanged();
        }
        m_project->recomposite();
        return;
    }
    const int w = m_project->width(), h = m_project->height();
    for (Layer* layer : m_project->layers()) layer->rotateFlip(op);
    // The selection's mask covers the canvas; its bounds turn with it (no mask: nothing selected).
    Selection* selection = m_project->selection();
    selection->rotateFlip(op);
    if (op == 0 || op == 2) {
        const QPoint delta(h / 2 - w / 2, w / 2 - h / 2);
        for (Layer* layer : m_project->layers()) layer->moveBy(delta);
        // The selection's bounds turned with its mask.
        m_project->resizeCanvas(QRect(0, 0, h, w), false, true);
    }
    for (Layer* layer : m_project->layers()) layer->notifySurfacesChanged();
    m_project->recomposite();
}

Rotate90Command::Rotate90Command(bool allLayers)
    : RotateFlipCanvasCommand(allLayers ? tr("Rotate Canvas 90 CW") : tr("Rotate Layer 90 CW"), allLayers)
{
}

Rotate180Command::Rotate180Command(bool allLayers)
    : RotateFlipCanvasCommand(allLayers ? tr("Rotate Canvas 180") : tr("Rotate Layer 180"), allLayers)
{
}

Rotate270Command::Rotate270Command(bool allLayers)
    : RotateFlipCanvasCommand(allLayers ? tr("Rotate Canvas 90 CCW") : tr("Rotate Layer 90 CCW"), allLayers)
{
}

FlipHorizontalCommand::FlipHorizontalCommand(bool allLayers)
    : RotateFlipCanvasCommand(allLayers ? tr("Flip Canvas Horizontally") : tr("Flip Layer Horizontally"), allLayers)
{
}

FlipVerticalCommand::FlipVerticalCommand(bool allLayers)
    : RotateFlipCanvasCommand(allLayers ? tr("Flip Canvas Vertically") : tr("Flip Layer Vertically"), allLayers)
{
}

// ---- Resizing ----

namespace {

std::unique_ptr<ImageSurface> copyOf(const ImageSurface* surface)
{
    if (!surface) return nullptr;
    // Every pixel is written, on the pool: a snapshot of a large layer costs a copy pass, not the
    // clearing of a new buffer and a copy on one thread.
    auto copy = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, surface->rect());
    copyRegion(copy.get(), surface, surface->rect(), true);
    return copy;
}

void fitView()
{
    if (mainWindow) mainWindow->zoomFit();
}

// True when every pixel of mask outside bound is exactly unselected: a resize back then restores
// them as the new pixels it adds, so they need no saving. Reads until the first other pixel.
bool onlyUnselectedOutside(const ImageSurface* mask, const QRect& bound)
{
    const QRect r = mask->rect(), keep = r & bound;
    const auto unselected = [&](const QRect& part) {
        unsigned int value = 0;
        return part.isEmpty() || (isUniformRegion(mask, part, value) && value == Selection::Unselected);
    };
    if (keep.isEmpty()) return unselected(r);
    return unselected(QRect(QPoint(r.left(), r.top()), QPoint(r.right(), keep.top() - 1))) &&
           unselected(QRect(QPoint(r.left(), keep.bottom() + 1), QPoint(r.right(), r.bottom()))) &&
           unselected(QRect(QPoint(r.left(), keep.top()), QPoint(keep.left() - 1, keep.bottom()))) &&
           unselected(QRect(QPoint(keep.right() + 1, keep.top()), QPoint(r.right(), keep.bottom())));
}

} // namespace

ResizeCanvasCommand::ResizeCanvasCommand() : ResizeCanvasCommand(tr("Resize Canvas"), QRect(), false, -1) {}

ResizeCanvasCommand::ResizeCanvasCommand(const QRect& bound, bool clip)
    : ResizeCanvasCommand(clip ? tr("Crop Canvas") : tr("Resize Canvas"), bound, clip, -1)
{
}

ResizeCanvasCommand::ResizeCanvasCommand(const QString& name, const QRect& bound, bool clip, int dpi)
    : HistoryCommand(name), m_bound(bound), m_clip(clip), m_dpi(dpi)
{
}

ResizeCanvasCommand::~ResizeCanvasCommand()
{
    qDeleteAll(m_snapshots);
}

ImageSurface* ResizeCanvasCommand::snapshotSurface(ImageSurface* surface)
{
    if (!surface || !m_clip || m_bound.contains(surface->rect())) return nullptr;
    return copyOf(surface).release();
}

bool ResizeCanvasCommand::applyToProject()
{
    // The selection's bounds are exact: the cut above moved no pixel of its mask.
    if (!m_project->resizeCanvas(m_bound, m_clip, true)) return false;
    m_project->setDpi(m_dpi);
    return true;
}

void ResizeCanvasCommand::cut(ImageSurface* surface, const QRect& keep, CutSurface& into, bool threaded)
{
    into = CutSurface();
    into.rect = surface->rect();
    into.taken = true;
    if (cropInPlace(surface, keep, into.strips, threaded)) return;
    // Nothing kept (or no memory for the strips): the whole buffer goes to the snapshot.
    into.old = std::make_unique<ImageSurface>(0, 0);
    if (surface->resizeHandingOver(keep, *into.old)) return;
    // Out of memory for the new buffer too: a copy, and the project's own cut then fails alike.
    into.old = copyOf(surface);
}

void ResizeCanvasCommand::giveBack(ImageSurface* surface, CutSurface& from)
{
    if (!from.taken) return;
    if (from.old)
        surface->adoptPixels(*from.old);
    else
        uncrop(surface, from.rect, from.strips, true);
    from = CutSurface();
}

// What the new canvas cuts off, per layer and of the selection: each cut surface is cut here and
// what it loses kept as the snapshot, so the project's own cut then finds nothing left to do.
void ResizeCanvasCommand::takeCutSurfaces()
{
    // The canvas's own rectangle changes nothing in the project.
    if (m_bound == m_project->canvasRect()) {
        m_savesSelection = false;
        return;
    }
    struct Cut
    {
        ImageSurface* surface;
        CutSurface* into;
    };
    QList<Cut> cuts;
    if (m_clip)
        for (auto it = m_snapshots.begin(); it != m_snapshots.end(); ++it) {
            Layer* layer = it.key();
            LayerSnapshot* snapshot = it.value();
            snapshot->maskCut = CutSurface();
            snapshot->pixelsCut = CutSurface();
            if (ImageSurface* mask = layer->mask(); mask && !m_bound.contains(mask->rect()))
                cuts.append({mask, &snapshot->maskCut});
            if (ImageSurface* pixels = layer->pixelSurface(); pixels && !m_bound.contains(pixels->rect()))
                cuts.append({pixels, &snapshot->pixelsCut});
        }
    // The selection's resize then only grows the mask where the new canvas reaches beyond the old.
    if (m_savesSelection) cuts.append({m_project->selection()->mask(), &m_selectionCut});
    // The surfaces are cut side by side on the pool (one alone is cut in bands).
    const bool several = cuts.size() > 1;
    auto run = [this, several](const Cut& c) { cut(c.surface, m_bound & c.surface->rect(), *c.into, !several); };
    if (several)
        QtConcurrent::blockingMap(workerPool(), cuts, run);
    else
        for (const Cut& c : std::as_const(cuts)) run(c);
}

// The cut pixels back in their surfaces, in the canvas coordinates from before the resize.
void ResizeCanvasCommand::giveBackCutSurfaces()
{
    for (auto it = m_snapshots.constBegin(); it != m_snapshots.constEnd(); ++it) {
        Layer* layer = it.key();
        LayerSnapshot* snapshot = it.value();
        if (ImageSurface* pixels = layer->pixelSurface()) giveBack(pixels, snapshot->pixelsCut);
        if (ImageSurface* mask = layer->mask()) giveBack(mask, snapshot->maskCut);
    }
}

void ResizeCanvasCommand::apply(Project* project)
{
    m_project = project;
    const bool originOk = std::abs(qint64(m_bound.x())) <= MaxOrigin && std::abs(qint64(m_bound.y())) <= MaxOrigin;
    if (!project || !originOk || !Project::isValidCanvasSize(m_bound.width(), m_bound.height())) {
        setDiscarded(true);
        return;
    }
    WaitCursor wait;
    const int w = project->width(), h = project->height();
    m_undoRect = QRect(QPoint(-m_bound.x(), -m_bound.y()), QPoint(w - m_bound.x() - 1, h - m_bound.y() - 1));
    m_previousDpi = project->dpi();
    if (m_dpi < 1) m_dpi = m_previousDpi;
    const bool handOver = handsOverPixels();
    if (m_clip) {
        for (Layer* layer : project->layers()) {
            auto* snapshot = new LayerSnapshot;
            if (!handOver) {
                snapshot->mask.reset(snapshotSurface(layer->mask()));
                snapshot->pixels.reset(snapshotSurface(layer->pixelSurface()));
            }
            if (auto* text = qobject_cast<TextLayer*>(layer)) {
                snapshot->isText = true;
                if (text->document()) snapshot->document.reset(text->document()->clone());
                snapshot->textPosition = text->position();
            }
            m_snapshots.insert(layer, snapshot);
        }
    }
    // The selection outside the new canvas is lost by any shrinking, so it is saved whenever the new
    // canvas leaves part of it out (and always when resampling), unless all it leaves out is
    // unselected. A mask never allocated holds nothing.
    Selection* selection = project->selection();
    if (!handOver || selection->hasMask()) {
        ImageSurface* mask = selection->mask();
        if (m_clip || !m_bound.contains(mask->rect())) {
            if (!handOver)
                m_selectionSnapshot = copyOf(mask);
            else if (onlyUnselectedOutside(mask, m_bound))
                m_selectionResized = true;
            else
                m_savesSelection = true;
        }
    }
    if (handOver) takeCutSurfaces();
    if (!applyToProject()) {
        if (handOver) {
            giveBackCutSurfaces();
            giveBack(selection->mask(), m_selectionCut);
        }
        setDiscarded(true);
        return;
    }
    fitView();
}

void ResizeCanvasCommand::undo()
{
    if (!m_project) return;
    WaitCursor wait;
    const bool handOver = handsOverPixels();
    if (handOver && m_selectionCut.taken) {
        // The mask made whole in the coordinates it was cut in, then placed on the old canvas as the
        // resize back will see it, so that the resize keeps it as it is.
        ImageSurface* mask = m_project->selection()->mask();
        mask->setPos(m_bound.topLeft());
        giveBack(mask, m_selectionCut);
        mask->setPos(m_undoRect.topLeft());
    }
    m_project->resizeCanvas(m_undoRect, false);
    m_project->setDpi(m_previousDpi);
    if (handOver) giveBackCutSurfaces();
    for (auto it = m_snapshots.constBegin(); it != m_snapshots.constEnd(); ++it) {
        Layer* layer = it.key();
        LayerSnapshot* snapshot = it.value();
        if (!handOver && snapshot->pixels) {
            if (ImageSurface* pixels = layer->pixelSurface()) {
                pixels->resizeTo(snapshot->pixels->rect());
                copyRegion(pixels, snapshot->pixels.get(), snapshot->pixels->rect(), true);
                pixels->markChanged();
            }
        }
        if (!handOver && snapshot->mask) {
            if (ImageSurface* mask = layer->mask()) {
                mask->resizeTo(snapshot->mask->rect());
                copyRegion(mask, snapshot->mask.get(), snapshot->mask->rect(), true);
                mask->markChanged();
            }
        }
        if (auto* raw = qobject_cast<CameraRawLayer*>(layer); raw && snapshot->raw.raw) {
            // The image from before the resample back in place; the resampled one is kept for a redo.
            raw->exchangeImage(snapshot->raw);
            snapshot->raw.change = RawImageState::Resized;
        }
        if (auto* text = qobject_cast<TextLayer*>(layer); text && snapshot->isText) {
            // The saved text at its saved place, drawn again: the rendering still shows the
            // resized text. (Placed directly: a move would shift the mask restored above.)
            if (snapshot->document) text->setDocument(snapshot->document->clone());
            text->setPositionDirect(float(snapshot->textPosition.x()), float(snapshot->textPosition.y()));
            text->update();
        }
        layer->notifySurfacesChanged();
    }
    if (m_selectionSnapshot || m_savesSelection || m_selectionResized) {
        ImageSurface* mask = m_project->selection()->mask();
        if (m_selectionSnapshot) mask->copyFrom(m_selectionSnapshot.get());
        mask->markChanged();
    }
    m_project->selection()->updateBounds();
    m_project->recomposite();
    fitView();
}

void ResizeCanvasCommand::redo()
{
    if (!m_project) return;
    WaitCursor wait;
    if (handsOverPixels()) takeCutSurfaces();
    applyToProject();
    fitView();
}

ResizeImageCommand::ResizeImageCommand(const QRect& bound, int dpi)
    : ResizeCanvasCommand(tr("Resize Image"), bound, true, dpi)
{
}

ImageSurface* ResizeImageCommand::snapshotSurface(ImageSurface* surface)
{
    return copyOf(surface).release();
}

void ResizeImageCommand::prepare(Project* project)
{
    m_images.clear();
    if (!project || !Project::isValidCanvasSize(m_bound.width(), m_bound.height()) ||
        m_bound.size() == project->canvasRect().size())
        return;
    for (Layer* layer : project->layers())
        if (auto* raw = qobject_cast<CameraRawLayer*>(layer); raw && raw->rawImage())
            m_images.emplace_back(raw, RawImageState());
    if (m_images.empty()) return;
    const QRect canvas = project->canvasRect(), bound = m_bound;
    runHeldWork(name(), [this, canvas, bound] {
        for (auto& [layer, image] : m_images) image = layer->preparedResize(canvas, bound);
    });
}

void ResizeImageCommand::offerRawImages()
{
    const QRect canvas = m_project->canvasRect();
    for (Layer* layer : m_project->layers()) {
        auto* raw = qobject_cast<CameraRawLayer*>(layer);
        if (!raw || !raw->rawImage()) continue;
        RawImageState image;
        if (LayerSnapshot* snapshot = m_snapshots.value(layer);
            snapshot && snapshot->raw.raw && snapshot->raw.source == raw->rawImage())
            image = std::move(snapshot->raw);
        for (auto& [prepared, made] : m_images)
            if (image.isNull() && prepared == raw && made.source == raw->rawImage()) image = std::move(made);
        if (image.isNull()) image = raw->preparedResize(canvas, m_bound);
        raw->offerPrepared(std::move(image));
    }
    m_images.clear();
}

bool ResizeImageCommand::applyToProject()
{
    offerRawImages();
    const bool resized = m_project->resizeImage(m_bound);
    // The images the resample replaced are kept for the undo (an offer not taken is dropped).
    for (Layer* layer : m_project->layers()) {
        auto* raw = qobject_cast<CameraRawLayer*>(layer);
        if (!raw) continue;
        raw->offerPrepared(RawImageState());
        RawImageState old = raw->takeReplaced();
        if (LayerSnapshot* snapshot = m_snapshots.value(layer); snapshot && old.raw) snapshot->raw = std::move(old);
    }
    if (!resized) return false;
    m_project->setDpi(m_dpi);
    return true;
}
