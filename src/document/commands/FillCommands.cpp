/*
 * Implements the flood fill and magic wand commands on top of a shared FillRegion computation.
 * FloodFillCommand resolves its target, computes the region from the sample within the stroke
 * buffer's rectangle, and paints the coloured region into that buffer. It then grows the target,
 * begins a snapshot of it, and composites through the selection in strips on the worker pool.
 * FloodFillSelectionCommand holds a sample only for the duration of apply and writes the region as
 * shape pixels in rasteriseShape. Memory failures are reported through a queued call to the main
 * window.
 */
#include "document/commands/FillCommands.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/WaitCursor.h"
#include "filters/MainWindow.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/WorkerPool.h"
#include "imaging/fill/FillRegion.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentMap>

void reportFillOutOfMemory()
{
    if (!QCoreApplication::instance()) return;
    // mainWindow is checked when the queued call runs, not when it is posted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (mainWindow)
                mainWindow->showMessage(QCoreApplication::translate("Project", "Out Of Memory"),
                                        QCoreApplication::translate("Project", "Error: Out of memory"));
        },
        Qt::QueuedConnection);
}

// ---- FloodFillCommand ----

FloodFillCommand::FloodFillCommand() : BitmapCommand(tr("Flood Fill")) {}

FloodFillCommand::FloodFillCommand(ImageSurface* target, ImageSurface* sample, const QPoint& seed)
    : BitmapCommand(tr("Flood Fill")), m_pos(seed), m_fillTarget(target), m_sample(sample == target ? nullptr : sample)
{
}

FloodFillCommand::~FloodFillCommand()
{
    releaseSample();
}

void FloodFillCommand::releaseSample()
{
    delete m_sample;
    m_sample = nullptr;
}

void FloodFillCommand::apply(Project* project)
{
    // A command made by the registry has no target until apply, which takes the current layer's
    // paint surface. That surface stays chosen if apply runs again.
    if (project && !m_fillTarget) {
        Layer* layer = project->currentLayer();
        m_fillTarget = layer ? layer->paintSurface() : nullptr;
    }
    ImageSurface* target = m_fillTarget;
    Paint16Surface* work = project ? project->strokeBuffer() : nullptr;
    // A usable target with no stroke buffer is reported as out of memory. In that case, or when
    // the seed lies outside the buffer, the command is discarded and the owned sample is freed.
    if (project && target && !work) reportFillOutOfMemory();
    if (!project || !target || !work || !work->rect().contains(m_pos)) {
        releaseSample();
        setDiscarded(true);
        return;
    }
    WaitCursor wait;
    FillRegion region;
    region.tolerance = m_tolerance;
    region.antialias = m_antialias;
    region.contiguous = m_contiguous;
    region.lumaOnly = m_lumaOnly;
    const ImageSurface* sample = m_sample ? m_sample : target;
    // A failed computation is reported but does not stop apply. The bounds the region holds still
    // decide below whether anything is painted.
    if (!computeFillRegion(region, sample, m_pos, work->rect())) reportFillOutOfMemory();
    const QRect bounds = region.bounds & work->rect();
    if (bounds.isEmpty()) {
        releaseSample();
        setDiscarded(true);
        return;
    }
    setDirtyRegion(bounds);

    // The region in the fill colour, its coverage scaling the colour's alpha: one pixel per map entry,
    // from a table. bounds lies within the map's rectangle (the work surface's).
    const QRgb rgba = m_colour.isValid() ? m_colour.rgba() : qRgba(0, 0, 0, 255);
    const quint32 rgb = rgba & 0x00ffffffu;
    const quint32 colourAlpha = quint32(qAlpha(rgba));
    quint32 painted[256];
    for (int v = 0; v < 256; ++v) {
        // Each entry v is coverage, with Inside standing for the region's full value, and alpha is
        // colourAlpha*v>>8. For example, colour alpha 255 and v 128 give 127. A zero alpha yields
        // the all-zero pixel rather than the colour at alpha 0.
        const quint32 a = (colourAlpha * quint32(v == FillRegion::Inside ? region.full : v)) >> 8;
        painted[v] = a ? ((a << 24) | rgb) : 0u;
    }
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        quint32* row = work->pixelAddress(bounds.left(), y);
        const std::uint8_t* entry = region.entries(bounds.left(), y);
        for (int i = 0, n = bounds.width(); i < n; ++i)
            row[i] = painted[entry[i]];
    }
    // The coverage map is freed before compositing, since the strips read only the painted stroke
    // buffer.
    region.coverage.reset();

    // The target grows to include the filled bounds before the snapshot, so a fill past the
    // layer's current edge has pixels to land on.
    const QRect united = target->rect() | bounds;
    if (united != target->rect()) target->resizeTo(united);
    releaseSample();
    beginSnapshot(target);

    Selection* selection = project->selection();
    // A clear selection passes no mask, so the fill is not limited by the selection.
    const ImageSurface* mask = (selection && !selection->isClear()) ? selection->mask() : nullptr;
    const BlendOp* blend = createBlendOp(m_blendMode);
    const float opacity = m_opacity;
    QList<QRect> strips;
    // qint64 keeps y + StripRows from overflowing near the top of the int range. For rows 0 to
    // 599, the strips cover 0-255, 256-511 and 512-599.
    for (qint64 y = bounds.top(); y <= bounds.bottom(); y += StripRows) {
        const qint64 y2 = qMin(y + StripRows, qint64(bounds.bottom()) + 1) - 1;
        strips.append(QRect(QPoint(bounds.left(), int(y)), QPoint(bounds.right(), int(y2))));
    }
    // The strips never overlap, so each worker touches only its own rows of the target and the
    // stroke buffer. blockingMap returns only after every strip is done, and the lambda captures
    // the pointers and opacity by value.
    QtConcurrent::blockingMap(workerPool(), strips, [=](QRect& strip) {
        const StepRect r(strip, 1);
        blend->compositeMasked(target, target, work, mask, r, opacity);
        work->clearRect(r);
    });
    target->cropToContent();
    target->markChanged();
}

// ---- FloodFillSelectionCommand ----

FloodFillSelectionCommand::FloodFillSelectionCommand() : SelectionToolCommand(tr("Magic Wand")) {}

FloodFillSelectionCommand::FloodFillSelectionCommand(const ImageSurface* sample, const QPoint& seed)
    : SelectionToolCommand(tr("Magic Wand")), m_sample(sample), m_pos(seed)
{
}

void FloodFillSelectionCommand::apply(Project* project)
{
    // The sample is chosen afresh on each apply and cleared afterwards, so rasteriseShape sees one
    // only during the base class's apply.
    m_applySample = m_sample;
    if (!m_applySample && project && project->currentLayer())
        m_applySample = project->currentLayer()->pixelSurface();
    SelectionToolCommand::apply(project);
    m_applySample = nullptr;
}

QRect FloodFillSelectionCommand::rasteriseShape(ImageSurface* surface)
{
    if (!surface || !m_applySample || !surface->rect().contains(m_pos)) return QRect();
    WaitCursor wait;
    FillRegion region;
    region.tolerance = m_tolerance;
    region.antialias = m_antialias;
    region.contiguous = m_contiguous;
    region.lumaOnly = m_lumaOnly;
    // Unlike the fill, a failed computation here yields no shape at all.
    if (!computeFillRegion(region, m_applySample, m_pos, surface->rect())) {
        reportFillOutOfMemory();
        return QRect();
    }
    const QRect bounds = region.bounds & surface->rect();
    const quint32 grey = combineMode() == Remove ? 0u : 0x00ffffffu;
    // One shape pixel per map entry, from a table; bounds lies within the map's rectangle.
    quint32 shape[256];
    for (int v = 0; v < 256; ++v) {
        // Alpha is v*255>>8, so an entry of 255 gives 254 and an entry of 1 gives 0, which becomes
        // the all-zero pixel.
        const quint32 a = (quint32(v == FillRegion::Inside ? region.full : v) * 255u) >> 8;
        shape[v] = a ? ((a << 24) | grey) : 0u;
    }
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
        quint32* row = surface->pixelAddress(bounds.left(), y);
        const std::uint8_t* entry = region.entries(bounds.left(), y);
        for (int i = 0, n = bounds.width(); i < n; ++i)
            row[i] = shape[entry[i]];
    }
    return bounds;
}
