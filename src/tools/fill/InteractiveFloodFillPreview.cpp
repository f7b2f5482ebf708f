/*
 * Runs the tolerance preview in three parts. start resets the map under the project lock and
 * launches FloodComputeThread, which writes each pixel's distance into the map, first over the
 * coarse visible rectangle and then at full resolution. applyToLayer, on render threads,
 * thresholds the map at the current tolerance into a work surface and blends it over the layer. A
 * repeating timer recomposites the project so the map's progress shows. stop halts the timer and
 * thread, then detaches the map and clears the stroke buffer under the lock, so it has to come
 * before the map or the sample goes away.
 */
#include "tools/fill/InteractiveFloodFillPreview.h"

#include "document/Project.h"
#include "filters/ImageCanvas.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/fill/ColourDistance.h"
#include "imaging/fill/ToleranceMap.h"

#include <QFontMetrics>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

// ---- Compute thread ----

void InteractiveFloodFillPreview::FloodComputeThread::run()
{
    if (!map || !sample) return;
    // The fine pass covers the whole map at step 1.
    const StepRect fine(map->rect(), 1);
    if (contiguous) {
        // The coarse pass is skipped when nothing was visible; a false result from it ends the run
        // without the fine pass.
        if (!coarse.rect.isEmpty() && !ToleranceMap::flood(map, sample, seed, coarse, true, lumaOnly, &stopRequested, &workspace))
            return;
        // The stop flag is checked between passes so a stopped run does not begin the fine pass.
        if (!stopRequested.load(std::memory_order_relaxed))
            ToleranceMap::flood(map, sample, seed, fine, false, lumaOnly, &stopRequested, &workspace);
    } else {
        // The plain map does not poll: a stop waits for the pass over its region.
        if (!coarse.rect.isEmpty()) ToleranceMap::distances(map, sample, seed, coarse, lumaOnly);
        if (!stopRequested.load(std::memory_order_relaxed)) ToleranceMap::distances(map, sample, seed, fine, lumaOnly);
    }
}

// ---- Preview ----

InteractiveFloodFillPreview::InteractiveFloodFillPreview(QObject* parent) : QObject(parent)
{
    // Fires every 100 ms and repeats until stop, recompositing each time.
    m_repaintTimer.setInterval(100);
    m_repaintTimer.setSingleShot(false);
    connect(&m_repaintTimer, &QTimer::timeout, this, &InteractiveFloodFillPreview::onRepaint);
}

InteractiveFloodFillPreview::~InteractiveFloodFillPreview()
{
    stopThread();
}

quint32 InteractiveFloodFillPreview::thresholdFor(float tolerance)
{
    return ToleranceMap::thresholdFor(tolerance);
}

QString InteractiveFloodFillPreview::toleranceText(float tolerance)
{
    // Non-finite values show as 0; the rest is clamped and truncated, so 0.456 shows as 45%.
    const float t = std::isfinite(tolerance) ? std::clamp(tolerance, 0.0f, 1.0f) : 0.0f;
    return tr("Tolerance %1%").arg(int(100.0f * t));
}

void InteractiveFloodFillPreview::stopThread()
{
    m_thread.stopRequested.store(true);
    // QThread::wait returns at once when the thread is not running, so this also works before the
    // first start.
    m_thread.wait();
}

void InteractiveFloodFillPreview::start(ImageCanvas* canvas, Project* project, const QPointF& seed, ImageSurface* map,
                                        const ImageSurface* sample, float opacity, quint32 colour, int blendMode,
                                        bool contiguous, bool lumaOnly)
{
    // The old run must end before its map is refilled.
    stopThread();
    m_project = project;
    // The coarse step follows the view's downscale, at least 1; when nothing is visible the coarse
    // rectangle stays empty and run skips that pass.
    const int step = project ? std::max(1, project->viewDownscale()) : 1;
    StepRect coarse(QRect(), step);
    if (canvas) {
        const QRect v = canvas->visibleImageRect();
        if (!v.isEmpty()) coarse.rect = StepRect::alignToStep(v, step);
    }
    QPoint seedPixel;
    if (map && !map->isEmpty()) {
        // Non-finite coordinates become 0, then the seed is truncated and clamped into the map:
        // (-3.7, 12.2) on a 100 by 100 map at the origin gives pixel (0, 12).
        const double sx = std::isfinite(seed.x()) ? seed.x() : 0.0, sy = std::isfinite(seed.y()) ? seed.y() : 0.0;
        seedPixel = QPoint(int(std::clamp(std::trunc(sx), double(map->rect().left()), double(map->rect().right()))),
                           int(std::clamp(std::trunc(sy), double(map->rect().top()), double(map->rect().bottom()))));
    }
    {
        // Render threads read the map and the settings while they composite.
        QMutexLocker lock(project ? &project->mutex() : nullptr);
        m_opacity.store(opacity);
        m_colour.store(colour);
        m_blendMode.store(blendMode);
        m_tolerance.store(0.0f);
        // The map is reset before it is published so render threads never pair the previous run's
        // values with the new settings.
        if (map) map->fill(0xffffffffu);
        m_map.store(map);
    }
    m_thread.sample = sample;
    m_thread.map = map;
    m_thread.seed = seedPixel;
    m_thread.coarse = coarse;
    m_thread.contiguous = contiguous;
    m_thread.lumaOnly = lumaOnly;
    // Cleared only after the old thread has been waited on, so the new run does not inherit its
    // stop.
    m_thread.stopRequested.store(false);
    // The thread starts only with a map, a sample and pixels to fill; the timer starts in every
    // case.
    if (map && sample && !map->isEmpty()) m_thread.start(QThread::InheritPriority);
    m_repaintTimer.start();
    // The seed in view coordinates anchors the overlay's handle.
    m_seedView = canvas ? canvas->imageToView(float(seed.x()), float(seed.y())).toPoint() : QPoint();
}

void InteractiveFloodFillPreview::stop()
{
    m_repaintTimer.stop();
    stopThread();
    // The working memory is freed only once the thread has stopped using it.
    m_thread.workspace.release();
    // The QPointer yields null if the project has been destroyed since start.
    Project* project = m_project.data();
    QMutexLocker lock(project ? &project->mutex() : nullptr);
    // Detached under the lock so no composite pass starts with a map that is about to be cleared.
    m_map.store(nullptr);
    // The stroke buffer held the map and the preview's colours: it is clear again for its next use.
    if (project && project->strokeBuffer()) project->strokeBuffer()->clear();
}

bool InteractiveFloodFillPreview::waitForCompute(unsigned long ms)
{
    return m_thread.wait(QDeadlineTimer(qint64(ms)));
}

void InteractiveFloodFillPreview::onRepaint()
{
    if (m_project) m_project->recomposite();
}

ImageSurface* InteractiveFloodFillPreview::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, ImageSurface* work,
                                                        const ImageSurface* mask, const StepRect& region) const
{
    const ImageSurface* map = m_map.load();
    // Without a map, a work surface or a destination the layer pixels come back unchanged.
    if (!map || !work || !out || !layerPixels) return layerPixels ? layerPixels : out;
    // The tolerance is read once per call, so the whole region uses a single threshold.
    ToleranceMap::thresholdInto(work, map, tolerance(), m_colour.load(), region);
    createBlendOp(m_blendMode.load())->compositeMasked(out, layerPixels, work, mask, region, m_opacity.load());
    return out;
}

void InteractiveFloodFillPreview::paintOverlay(QPainter* painter, int maxLength, const QPoint& current) const
{
    if (!painter) return;
    const float t = std::isfinite(tolerance()) ? std::clamp(tolerance(), 0.0f, 1.0f) : 0.0f;
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPointF s(m_seedView);
    QPointF e = s;
    const QPointF d = QPointF(current) - s;
    const double len = std::hypot(d.x(), d.y());
    // With the pointer on the seed there is no direction, so no line is drawn and the end ring
    // sits on the seed.
    if (len > 0.0) {
        // The handle length follows the tolerance, not the pointer: at 25% with maxLength 400 its
        // end is 100 view pixels from the seed in the pointer's direction.
        const int n = int(float(maxLength) * t);
        e = s + d / len * double(n);
        painter->setPen(QPen(QColor(250, 250, 250, 200)));
        painter->drawLine(s, e);
    }
    painter->setPen(QPen(QColor(0, 0, 0, 200)));
    painter->setBrush(QColor(250, 250, 250, 100));
    // A small ring marks the seed and a larger one the handle's end.
    painter->drawEllipse(QRectF(s - QPointF(3, 3), s + QPointF(2, 2)));
    painter->drawEllipse(QRectF(e - QPointF(6, 6), e + QPointF(5, 5)));
    const QString label = toleranceText(t);
    const QFontMetrics fm(painter->font());
    const int tw = fm.horizontalAdvance(label), th = fm.height();
    // The label box is centred above the seed with 10 pixels of padding on each side and is kept
    // from crossing the top and left edges.
    const QRectF box(std::max(0.0, s.x() - (tw + 20) / 2.0), std::max(0.0, s.y() - th - 12), tw + 20, th + 8);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 180));
    painter->drawRoundedRect(box, 8, 8);
    painter->setPen(Qt::white);
    painter->drawText(box, Qt::AlignCenter, label);
    painter->setRenderHint(QPainter::Antialiasing, false);
}
