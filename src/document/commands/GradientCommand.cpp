/*
 * Renders a gradient ramp into the current layer's paint surface, through the selection mask, as
 * one undoable bitmap step. The ramp's stops are kept in m_ramp and travel as a QVariant. apply
 * grows the target to cover the canvas, snapshots it, splits the dirty region into bands of
 * BandRows rows and fills them in parallel on the worker pool. Each band rebuilds its own Gradient
 * from the stops. fill is the per-region step that the tool's preview shares: render the ramp into
 * the work surface, then composite it over bottom with the blend op.
 */
#include "document/commands/GradientCommand.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/WaitCursor.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/WorkerPool.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

GradientCommand::GradientCommand() : BitmapCommand(tr("Gradient Fill")) {}

GradientCommand::GradientCommand(const QVariant& stops, const QPoint& start, const QPoint& end, int blendMode,
                                 bool dither, float opacity, bool wrap, bool reverse,
                                 Gradient::GradientType type)
    : BitmapCommand(tr("Gradient Fill")), m_start(start), m_end(end), m_blendMode(blendMode), m_type(type),
      m_opacity(opacity), m_dither(dither), m_wrap(wrap), m_reverse(reverse)
{
    m_ramp.fromVariant(stops);
}

GradientCommand::~GradientCommand() = default;

QVariant GradientCommand::gradient() const
{
    return m_ramp.toVariant();
}

void GradientCommand::setGradient(const QVariant& stops)
{
    m_ramp.fromVariant(stops);
}

QList<QRect> GradientCommand::bands(const QRect& region)
{
    QList<QRect> result;
    if (region.isEmpty()) return result;
    // y is 64-bit so adding BandRows cannot overflow near the int limit. Rows 0..599 give the
    // bands 0..255, 256..511 and 512..599.
    for (qint64 y = region.top(); y <= region.bottom(); y += BandRows) {
        // For y = 512: min(768, 600) - 1 = 599, so the last band stops at the region's bottom row.
        const qint64 y2 = qMin(y + BandRows, qint64(region.bottom()) + 1) - 1;
        result.append(QRect(QPoint(region.left(), int(y)), QPoint(region.right(), int(y2))));
    }
    return result;
}

ImageSurface* GradientCommand::fill(ImageSurface* out, const ImageSurface* bottom, ImageSurface* work,
                                    const ImageSurface* mask, const StepRect& region, Gradient* ramp,
                                    float opacity, const QPoint& start, const QPoint& end, int blendMode,
                                    bool dither, bool wrap, bool reverse, int type)
{
    // A missing surface or ramp leaves out untouched and still returns it.
    if (!out || !bottom || !work || !ramp) return out;
    ramp->render(work, start, end, dither, wrap, reverse, type, region);
    createBlendOp(blendMode)->compositeMasked(out, bottom, work, mask, region, opacity);
    return out;
}

void GradientCommand::apply(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    Paint16Surface* strokeBuffer = project ? project->strokeBuffer() : nullptr;
    if (!target || !strokeBuffer) {
        setDiscarded(true);
        return;
    }
    WaitCursor wait;
    const QRect canvas(0, 0, project->width(), project->height());
    const QRect united = target->rect() | canvas;
    // The surface is resized only when the union is larger, so a target that already covers the
    // canvas keeps its surface.
    if (united.width() > target->rect().width() || united.height() > target->rect().height())
        target->resizeTo(united);
    // The target may reach past the canvas; only the part on the canvas is snapshotted and filled.
    setDirtyRegion(united & canvas);
    beginSnapshot(target);

    // The stops are serialised once so that each band builds a private Gradient instead of all
    // threads sharing m_ramp.
    const QVariant stops = m_ramp.toVariant();
    Selection* selection = project->selection();
    const ImageSurface* mask = (selection && !selection->isClear()) ? selection->mask() : nullptr;
    QList<QRect> rects = bands(dirtyRegion());
    // The lambda reads these local copies rather than the command's members.
    const QPoint start = m_start;
    const QPoint end = m_end;
    const int blendMode = m_blendMode;
    const int type = int(m_type);
    const float opacity = m_opacity;
    const bool dither = m_dither;
    const bool wrap = m_wrap;
    const bool reverse = m_reverse;
    // blockingMap returns only when every band is done, so the crop and markChanged below see the
    // finished fill.
    QtConcurrent::blockingMap(workerPool(), rects, [=](QRect& band) {
        Gradient ramp;
        ramp.fromVariant(stops);
        const StepRect region(band, 1);
        // target is both out and bottom, so each band is composited in place. strokeBuffer is the
        // shared work surface, and each band touches only its own rows of it.
        fill(target, target, strokeBuffer, mask, region, &ramp, opacity, start, end, blendMode, dither, wrap,
             reverse, type);
        // The band's rows of the stroke buffer are left clear after use.
        strokeBuffer->clearRect(region);
    });

    target->cropToContent();
    target->markChanged();
}
