/*
 * Holds the three commands that move pixels by four corners or an angle. TransformCommand::apply
 * checks the corners and surface limits and gets every buffer it needs before touching the layer.
 * It then snapshots the layer (and the selection mask, if there is a selection), lifts the source
 * pixels and redraws the dirty rectangle band by band. RotateFlipSelectionCommand only works out
 * corners from the selection's bounds and hands over to that apply. RotateLayerCommand keeps its
 * own copy of the layer, or a camera-raw image to swap in, and its undo and redo rebuild the layer
 * and canvas from what apply saved.
 */
#include "document/commands/TransformCommands.h"

#include "document/layers/CameraRawLayer.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/HeldWork.h"
#include "document/commands/WaitCursor.h"
#include "filters/MainWindow.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/blocks/RegionPasses.h"
#include "imaging/transform/StepBands.h"

#include <FreeImage.h>

#include <cmath>

namespace {

// The area is computed in 64 bits, so a 65535 by 65535 rectangle is rejected by the pixel limit
// instead of overflowing int.
bool withinSurfaceLimits(const QRect& r)
{
    return r.width() <= TransformCommand::MaxSide && r.height() <= TransformCommand::MaxSide &&
           qint64(r.width()) * r.height() <= TransformCommand::MaxPixels;
}

// A surface over r, or null when r is empty or its buffer cannot be had.
std::unique_ptr<ImageSurface> surfaceOver(const QRect& r, unsigned int outside)
{
    // The fill gives every pixel that is never copied over the outside colour.
    if (r.isEmpty()) return nullptr;
    auto surface = std::make_unique<ImageSurface>(r);
    // A non-empty r that gives an empty surface means its buffer was not allocated.
    if (surface->isEmpty()) return nullptr;
    surface->setOutsideColour(outside);
    surface->fill(outside);
    return surface;
}

} // namespace

// ---- TransformCommand ----

TransformCommand::TransformCommand() : TransformCommand(tr("Transform")) {}

TransformCommand::TransformCommand(const Quad& corners) : TransformCommand(tr("Transform"))
{
    setCornerPoints(corners);
}

TransformCommand::TransformCommand(const QString& name) : BitmapCommand(name) {}

TransformCommand::~TransformCommand() = default;

QVariant TransformCommand::corners() const
{
    QVariantList list;
    for (const QPointF& p : m_corners)
        list.append(p);
    return list;
}

void TransformCommand::setCorners(const QVariant& corners)
{
    // QPoint and QPointF elements are both taken; elements past the fourth are ignored.
    const QVariantList list = corners.toList();
    Quad points{};
    bool ok = list.size() >= 4;
    for (int i = 0; ok && i < 4; ++i) {
        const QVariant& v = list.at(i);
        if (v.typeId() != QMetaType::QPointF && v.typeId() != QMetaType::QPoint) {
            ok = false;
            break;
        }
        points[size_t(i)] = v.toPointF();
    }
    // A failed list clears the corners, so a later apply discards the command instead of using
    // stale points.
    if (!ok) {
        m_corners = Quad{};
        m_hasCorners = false;
        return;
    }
    setCornerPoints(points);
}

void TransformCommand::setCornerPoints(const Quad& corners)
{
    // Each coordinate passes through float, so the stored corners match what a single-precision
    // round trip gives back (0.1 becomes 0.100000001490116...).
    for (size_t i = 0; i < 4; ++i)
        m_corners[i] = QPointF(double(float(corners[i].x())), double(float(corners[i].y())));
    m_hasCorners = true;
}

QRect TransformCommand::destinationBox(const Quad& corners)
{
    // Starting from corner 0 is harmless when it is not finite, because the loop checks it first
    // and returns.
    double minX = corners[0].x(), maxX = minX, minY = corners[0].y(), maxY = minY;
    for (const QPointF& p : corners) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return QRect();
        if (std::abs(p.x()) > MaxCoordinate || std::abs(p.y()) > MaxCoordinate) return QRect();
        minX = std::min(minX, p.x()), maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y()), maxY = std::max(maxY, p.y());
    }
    // Width and height are rounded from the span, not from rounded edges: x from 0.5 to 10.4 gives
    // x = round(0.5) = 1 and width = round(9.9) = 10.
    auto round = [](double v) { return int(std::floor(v + 0.5)); };
    return QRect(round(minX), round(minY), round(maxX - minX), round(maxY - minY));
}

void TransformCommand::apply(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    const QRect box = m_hasCorners ? destinationBox(m_corners) : QRect();
    if (!target || box.isEmpty() || !withinSurfaceLimits(box)) {
        setDiscarded(true);
        return;
    }
    m_selection = project->selection();
    // A selection whose bounds are empty is treated like no selection, so the whole layer moves.
    const bool wholeLayer = m_selection->isClear() || m_selection->bounds().isEmpty();
    const QRect source = wholeLayer ? layer->bounds() : m_selection->bounds();
    // The dirty region covers both the place the pixels leave and the place they land.
    const QRect dirty = box | source;
    // The surface must still cover its current pixels as well as the dirty region.
    const QRect grown = target->rect() | dirty;
    if (!withinSurfaceLimits(dirty) || !withinSurfaceLimits(grown)) {
        setDiscarded(true);
        return;
    }
    // Every buffer is had before anything changes, so a failure leaves the project as it was.
    // A whole layer drawn from its own pixels (the common case) gives its buffer up: the buffer is the
    // drawing's source and the undo snapshot at once, and the layer draws into a new one, written
    // whole by the bands below. Otherwise the lifted pixels are copied out.
    const bool handOver = wholeLayer && source == target->rect() && !source.isEmpty() && target->ownsBuffer() &&
                          grown == dirty;
    std::unique_ptr<ImageSurface> floating;
    if (handOver) {
        // An empty placeholder that replaceHandingOver fills with the layer's old buffer.
        floating = std::make_unique<ImageSurface>(0, 0);
    } else {
        // With an empty source (a layer with nothing in it) floating stays null, and the command
        // still runs to clear and redraw the dirty region.
        floating = surfaceOver(source, target->outsideColour());
        if (!source.isEmpty() && !floating) {
            setDiscarded(true);
            return;
        }
    }
    // A whole layer with a clear outside is drawn straight into it; anything else through a work surface.
    std::unique_ptr<ImageSurface> work;
    if (!wholeLayer || target->outsideColour() != 0) {
        work = std::make_unique<ImageSurface>(box);
        // Failing here still leaves the project untouched, since no surface has been resized yet.
        if (work->isEmpty()) {
            setDiscarded(true);
            return;
        }
    }
    WaitCursor wait;
    setDirtyRegion(dirty);
    if (handOver) {
        if (!target->replaceHandingOver(grown, *floating)) {
            setDiscarded(true);
            return;
        }
    } else {
        // Growing can fail for lack of memory; the contains check finds that, and cropToContent
        // shrinks the surface back before the command discards itself.
        target->resizeTo(grown);
        if (!target->rect().contains(dirty)) {
            target->cropToContent();
            setDiscarded(true);
            return;
        }
        // The snapshot is taken after resizing but before any pixel changes, so it holds the dirty
        // region's old contents.
        beginSnapshot(target);
    }

    ImageSurface* mask = m_selection->mask();
    if (!wholeLayer) {
        // The mask is saved before the bands write it, because the selection follows the moved
        // pixels and undo must bring its old coverage back.
        m_selectionSnapshot = std::make_unique<BitmapCommand>();
        m_selectionSnapshot->setDirtyRegion(dirty & mask->rect());
        m_selectionSnapshot->beginSnapshot(mask);
    }
    if (floating && !handOver) {
        // The stencil blend lifts only the selected pixels, weighted by the mask over the source
        // rectangle.
        if (wholeLayer)
            floating->copyFrom(target);
        else
            BlendStencilStepLuma().composite(floating.get(), target, mask, StepRect(source, 1), 1.0f);
    }

    ImageSurface* selectionMask = wholeLayer ? nullptr : mask;
    const Quad corners = m_corners;
    ImageSurface* floatingSurface = floating.get();
    ImageSurface* workSurface = work.get();
    forEachStepBand(StepRect(dirty, 1), true, [&](const StepRect& band) {
        target->compositeTransformed(target, floatingSurface, workSurface, selectionMask, selectionMask,
                                     corners, wholeLayer, band);
    });
    // The layer's old buffer stays as the undo snapshot.
    if (handOver) beginSnapshotFrom(target, std::move(floating), grown);

    // The mask's pixels changed, so its bounds are rescanned.
    if (!wholeLayer) {
        mask->markChanged();
        m_selection->updateBounds();
    }
    target->cropToContent();
    target->markChanged();
    // What the tool's preview drew into the stroke buffer goes (clearing only what is set).
    if (Paint16Surface* strokeBuffer = project->existingStrokeBuffer()) {
        clearRegionWhereSet(strokeBuffer, dirty, true);
        clearRegionWhereSet(strokeBuffer->lowPlane(), dirty, true);
    }
}

void TransformCommand::undo()
{
    // The layer is restored first, then the selection; updateBounds is needed because the mask
    // pixels changed behind the selection's back.
    BitmapCommand::undo();
    if (m_selectionSnapshot) {
        m_selectionSnapshot->undo();
        if (m_selection) m_selection->updateBounds();
    }
}

void TransformCommand::redo()
{
    // m_selectionSnapshot exists only for a transform of a selection, so a whole-layer transform
    // touches just the layer.
    BitmapCommand::redo();
    if (m_selectionSnapshot) {
        m_selectionSnapshot->redo();
        if (m_selection) m_selection->updateBounds();
    }
}

// ---- RotateFlipSelectionCommand ----

RotateFlipSelectionCommand::RotateFlipSelectionCommand() : TransformCommand(tr("Transform Selection")) {}

RotateFlipSelectionCommand::RotateFlipSelectionCommand(bool rotate90, bool flipX, bool flipY)
    : TransformCommand(tr("Transform Selection")), m_rotate90(rotate90), m_flipX(flipX), m_flipY(flipY)
{
}

Quad RotateFlipSelectionCommand::selectionCorners(const QRect& bounds, bool rotate90, bool flipX, bool flipY)
{
    // Example: bounds (10,20)-(19,29) give corners (10,20), (20,20), (20,30), (10,30), with right
    // and bottom one past the last pixel.
    const int x1 = bounds.left(), y1 = bounds.top(), x2 = bounds.right(), y2 = bounds.bottom();
    QPoint c[4] = {QPoint(x1, y1), QPoint(x2 + 1, y1), QPoint(x2 + 1, y2 + 1), QPoint(x1, y2 + 1)};
    if (flipX) {
        std::swap(c[0], c[1]);
        std::swap(c[2], c[3]);
    }
    if (flipY) {
        std::swap(c[0], c[3]);
        std::swap(c[1], c[2]);
    }
    // With the example, cx = 14 and cy = 24, so (10,20) goes to (18,20) and the turned box spans x
    // 8 to 18, y 20 to 30.
    if (rotate90) {
        const int cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
        for (QPoint& p : c)
            p = QPoint(cx - (p.y() - cy), cy + (p.x() - cx));
    }
    return Quad{QPointF(c[0]), QPointF(c[1]), QPointF(c[2]), QPointF(c[3])};
}

void RotateFlipSelectionCommand::apply(Project* project)
{
    // Without a selection there are no selected pixels to turn.
    Selection* selection = project ? project->selection() : nullptr;
    if (!selection || selection->isClear() || selection->bounds().isEmpty()) {
        setDiscarded(true);
        return;
    }
    // The corners come from the bounds at apply time; only the three switches are stored as
    // properties.
    setCornerPoints(selectionCorners(selection->bounds(), m_rotate90, m_flipX, m_flipY));
    TransformCommand::apply(project);
}

// ---- RotateLayerCommand ----

namespace {

void fitView()
{
    // Does nothing when mainWindow is null.
    if (mainWindow) mainWindow->zoomFit();
}

void drawThreaded(ImageSurface* target, const ImageSurface* source, const Quad& corners, const QRect& region)
{
    forEachStepBand(StepRect(region, 1), true,
                    [&](const StepRect& band) { target->drawTransformed(source, corners, band); });
}

} // namespace

RotateLayerCommand::RotateLayerCommand() : HistoryCommand(tr("Rotate Layer")) {}

RotateLayerCommand::RotateLayerCommand(float angle) : HistoryCommand(tr("Rotate Layer")), m_angle(angle) {}

RotateLayerCommand::RotateLayerCommand(const QRect& cropRegion, float angle)
    : HistoryCommand(tr("Rotate Layer")), m_angle(angle), m_cropRegion(cropRegion), m_autoCrop(true)
{
}

RotateLayerCommand::~RotateLayerCommand() = default;

void RotateLayerCommand::prepare(Project* project)
{
    // Only camera-raw layers have work to prepare; the straightened image is built in held work
    // and kept in m_rawImage for apply.
    auto* raw = qobject_cast<CameraRawLayer*>(project ? project->currentLayer() : nullptr);
    if (!raw || !raw->rawImage() || !std::isfinite(m_angle)) return;
    const float angle = m_angle;
    runHeldWork(name(), [this, raw, angle] { m_rawImage = raw->preparedStraighten(angle); });
}

void RotateLayerCommand::apply(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    // Both the crop size and its origin are checked before anything is saved, so a bad crop region
    // discards the whole command.
    const bool cropOk =
        !cropsCanvas() ||
        (Project::isValidCanvasSize(m_cropRegion.width(), m_cropRegion.height()) &&
         std::abs(qint64(m_cropRegion.x())) <= (1 << 24) && std::abs(qint64(m_cropRegion.y())) <= (1 << 24));
    if (!layer || !std::isfinite(m_angle) || !cropOk) {
        setDiscarded(true);
        return;
    }
    m_project = project;
    // The canvas before any crop, kept for undo.
    m_canvas = project->canvasRect();
    m_bounds = layer->bounds();
    ImageSurface::rotateRectCorners(m_bounds, m_corners, m_angle);
    const QRect box = TransformCommand::destinationBox(m_corners);
    // Pixels turned off the canvas are dropped, because the work rectangle is clipped to it.
    m_work = (m_bounds | box) & m_canvas;

    if (ImageSurface* surface = layer->paintSurface()) {
        // The copy covers the layer's bounds and is filled with the outside colour first, so undo
        // rebuilds the layer exactly, including pixels that were never copied over.
        auto saved = std::make_unique<ImageSurface>(m_bounds);
        if (!m_bounds.isEmpty() && saved->isEmpty()) {
            setDiscarded(true);
            return;
        }
        saved->setOutsideColour(surface->outsideColour());
        saved->fill(surface->outsideColour());
        saved->copyFrom(surface);
        m_surface = surface;
        m_saved = std::move(saved);
    } else if (auto* raw = qobject_cast<CameraRawLayer*>(layer)) {
        // A prepared image is reused only when it was made from the layer's current raw image;
        // otherwise it is rebuilt here.
        if (m_rawImage.isNull() || m_rawImage.source != raw->rawImage()) m_rawImage = raw->preparedStraighten(m_angle);
        if (m_rawImage.isNull()) {
            setDiscarded(true);
            return;
        }
        m_rawLayer = raw;
    } else {
        setDiscarded(true);
        return;
    }
    if (cropsCanvas()) {
        const ImageSurface* mask = project->selection()->mask();
        // Saved before redo crops the canvas, which cuts the mask.
        m_savedSelection = std::make_unique<ImageSurface>(mask->rect());
        m_savedSelection->copyFrom(mask);
    }
    // The first application runs through redo, so apply and later redos take the same path.
    redo();
}

void RotateLayerCommand::redo()
{
    if (!m_project) return;
    WaitCursor wait;
    if (m_surface && m_saved) {
        // A surface that cannot take the work rectangle (out of memory) keeps its unturned pixels.
        m_surface->resizeTo(m_work);
        // An empty work rectangle (the layer turned wholly off the canvas) still clears the layer.
        if (m_surface->rect() == m_work || m_work.isEmpty()) {
            m_surface->clear();
            drawThreaded(m_surface, m_saved.get(), m_corners, m_work);
            m_surface->cropToContent();
            m_surface->markChanged();
        }
    } else if (m_rawLayer && !m_rawImage.isNull()) {
        // Swapping leaves the replaced image in m_rawImage, ready for undo to swap back.
        m_rawLayer->exchangeImage(m_rawImage);
        m_rawLayer->notifySurfacesChanged();
    }
    if (cropsCanvas()) {
        m_project->resizeCanvas(m_cropRegion, false);
        fitView();
    }
    m_project->recomposite();
}

void RotateLayerCommand::undo()
{
    if (!m_project) return;
    WaitCursor wait;
    if (cropsCanvas()) {
        // The old canvas is given in cropped coordinates: a 1000x800 canvas cropped at (100,50) is
        // restored as (-100,-50,1000,800).
        m_project->resizeCanvas(m_canvas.translated(-m_cropRegion.topLeft()), false);
        if (m_savedSelection) {
            Selection* selection = m_project->selection();
            // The mask is copied back after the canvas has its old size again.
            selection->mask()->copyFrom(m_savedSelection.get());
            selection->mask()->markChanged();
            selection->updateBounds();
        }
        fitView();
    }
    if (m_rawLayer && !m_rawImage.isNull()) {
        m_rawLayer->exchangeImage(m_rawImage);
        m_rawLayer->notifySurfacesChanged();
    } else if (m_surface && m_saved) {
        // Resizing to the saved rectangle before clearing drops the turned pixels that fell
        // outside the old bounds.
        m_surface->resizeTo(m_saved->rect());
        m_surface->clear();
        m_surface->copyFrom(m_saved.get());
        m_surface->markChanged();
    }
    m_project->recomposite();
}
