/*
 * Composites a perspective-transformed source into a 32-bit surface over a region sampled every
 * step pixels, and cuts such regions into bands of whole cells for the worker pool.
 * compositeTransformed lays down the bottom (cleared, cut by the lift mask or copied from base),
 * draws the source into a cleared work surface, blends that over this surface with Normal, then
 * gives each selection-mask cell the drawn alpha.
 */
#include "imaging/BlendOp.h"
#include "imaging/ImageSurface.h"
#include "imaging/transform/StepBands.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>

template <>
void ImageSurfaceBase<unsigned int>::compositeTransformed(
    const ImageSurfaceBase* base, const ImageSurfaceBase* source, ImageSurfaceBase* work,
    ImageSurfaceBase* selectionMask, const ImageSurfaceBase* liftMask, const Quad& corners, bool wholeLayer,
    const StepRect& region)
{
    const int step = region.effectiveStep();
    BlendNormal normal;
    if (wholeLayer && outside == 0) {
        // Drawn over a clear pixel, the source comes out as Normal would composite it from a cleared
        // work surface: the drawn pixel, or 0 where nothing is drawn.
        clearRect(region);
        if (source) drawTransformed(source, corners, region);
        pngValid = false;
        return;
    }
    // Past the clear-layer shortcut the work surface is required: without it the call leaves
    // everything untouched.
    if (!work) return;
    if (wholeLayer) {
        clearRect(region);
    } else {
        // With no base the surface's own pixels are the bottom, so nothing is copied unless a lift
        // mask cuts them.
        const ImageSurfaceBase* bottom = base ? base : this;
        if (liftMask) {
            BlendStencilInvStepLuma cut;
            cut.composite(this, bottom, liftMask, region, 1.0f);
        } else if (bottom != this) {
            copyRegionFrom(bottom, region);
        }
    }
    // Cleared first so that Normal blends in only what this call draws.
    work->clearRect(region);
    if (source) work->drawTransformed(source, corners, region);
    normal.composite(this, this, work, region, 1.0f);
    pngValid = false;

    if (wholeLayer || !selectionMask) return;
    selectionMask->clearRect(region);
    // Each visited mask pixel takes the drawn alpha; with a step above 1 it fills its whole cell.
    const QRect cells = StepRect::alignToStep(region.rect & work->rect() & selectionMask->rect(), step);
    if (!cells.isEmpty()) {
        const QRect maskRect = selectionMask->rect();
        for (int py = cells.top(); py <= cells.bottom(); py += step) {
            const unsigned int* wrow = work->scanLine(py);
            for (int px = cells.left(); px <= cells.right(); px += step) {
                const unsigned a = wrow[px - work->x] >> 24;
                // An opaque grey whose level is the drawn alpha: alpha 0x80 gives 0xff808080.
                const unsigned value = 0xff000000u | a << 16 | a << 8 | a;
                // Cells at the mask's right or bottom edge are cut short instead of being written
                // past it.
                const int yEnd = std::min(py + step - 1, maskRect.bottom());
                const int xEnd = std::min(px + step - 1, maskRect.right());
                for (int qy = py; qy <= yEnd; ++qy) {
                    unsigned int* mrow = selectionMask->scanLine(qy);
                    std::fill(mrow + (px - selectionMask->x), mrow + (xEnd - selectionMask->x) + 1, value);
                }
            }
        }
    }
    selectionMask->invalidatePng();
}

template <> void ImageSurfaceBase<unsigned int>::rotateRectCorners(const QRect& r, Quad& corners, float angle)
{
    // QRect's right and bottom are inclusive, hence the +1: QRect(0, 0, 4, 2) spans 0..4 by 0..2
    // about (2, 1), and a quarter turn (angle in radians) sends its corner (0, 0) to (3, -1).
    // Corners come out top-left, top-right, bottom-right, bottom-left.
    const float x1 = float(r.left()), y1 = float(r.top());
    const float x2 = float(r.right()) + 1.0f, y2 = float(r.bottom()) + 1.0f;
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    const float xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
    for (int i = 0; i < 4; ++i) {
        const float dx = xs[i] - cx, dy = ys[i] - cy;
        corners[size_t(i)] = QPointF(cx + dx * c - dy * s, cy + dx * s + dy * c);
    }
}

QList<StepRect> stepBands(const StepRect& region, int rowsPerBand)
{
    QList<StepRect> bands;
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect, step);
    if (r.isEmpty()) return bands;
    // Whole cells per band, so every band visits exactly the cells the region does.
    const qint64 rows = std::max<qint64>(step, (qint64(std::max(1, rowsPerBand)) + step - 1) / step * step);
    for (qint64 top = r.top(); top <= r.bottom(); top += rows) {
        const qint64 bottom = std::min<qint64>(top + rows - 1, r.bottom());
        bands.append(StepRect(QRect(QPoint(r.left(), int(top)), QPoint(r.right(), int(bottom))), step));
    }
    return bands;
}

void forEachStepBand(const StepRect& region, bool threaded, const std::function<void(const StepRect&)>& work)
{
    QList<StepRect> bands = stepBands(region, 64);
    // When threaded, work runs concurrently on disjoint bands, so it may write only its own band's
    // rows.
    if (!threaded || bands.size() < 2) {
        for (const StepRect& band : std::as_const(bands))
            work(band);
        return;
    }
    QtConcurrent::blockingMap(workerPool(), bands, [&work](StepRect& band) { work(band); });
}
