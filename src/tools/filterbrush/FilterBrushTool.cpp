/*
 * Paints a filter through a brush by precomputing it in fixed grid cells. Each pointer move works
 * out the area the brush covers and starts a worker-pool job for every cell of that area not yet
 * in the list. Each job filters its cell from the current layer into the tile's own surface, then
 * queues a recomposite of that region. Previews and the commit mix only finished tiles into the
 * layer, weighted per pixel by selection mask, stroke alpha and opacity. The tile list is shared
 * with render threads under a read-write lock; a press empties it after waiting for jobs, and the
 * commit snapshots it.
 */
#include "tools/filterbrush/FilterBrushTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/compositing/StrokeCompositor.h"
#include "filters/Filter.h"
#include "filters/FilterProcess.h"
#include "imaging/Paint16Surface.h"
#include "imaging/WorkerPool.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {
// The commit's view of a stroke: the stroke's tiles (all finished) and the opacity, frozen at the
// release.
class FilterStrokeCompositor : public StrokeCompositor
{
public:
    // Holds shared pointers to the tiles, so they outlive the tool's list being cleared by the
    // next press.
    FilterStrokeCompositor(FilterBrushTool::TileList tiles, float opacity)
        : m_tiles(std::move(tiles)), m_opacity(opacity)
    {
    }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) const override
    {
        return FilterBrushTool::mixTiles(m_tiles, m_opacity, out, layerPixels, strokeBuffer, selectionMask,
                                         region);
    }

private:
    FilterBrushTool::TileList m_tiles;
    float m_opacity;
};

// Rounds the quotient toward negative infinity for a positive divisor: floorDiv(-1, 128) is -1 and
// floorDiv(-129, 128) is -2, where plain division would give 0 and -1.
int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
} // namespace

FilterBrushTool::FilterBrushTool(QObject* parent) : BrushTool(parent)
{
    BrushSettings* s = settings();
    s->setBrush(QUuid());
    s->setSpacing(0.25f);
    s->setFlow(1.0f);
    s->setSmudge(0.0f);
    s->setBaseCol(QColor(255, 255, 255, 255));
    m_hardness = -1.0f;
    setHardness(0.5f);
}

FilterBrushTool::~FilterBrushTool()
{
    clearTiles();
}

void FilterBrushTool::setHardness(float v)
{
    if (v == m_hardness) return;
    m_hardness = v;
    settings()->setHardness(v);
    Q_EMIT hardnessChanged();
}

void FilterBrushTool::setOpacity(float v)
{
    if (v == m_opacity) return;
    m_opacity = v;
    settings()->setOpacity(v);
    Q_EMIT opacityChanged();
}

QString FilterBrushTool::toolName() const
{
    return QCoreApplication::translate("FilterBrushTool", "Filter Brush");
}

bool FilterBrushTool::hasLayerPreview() const
{
    QReadLocker lock(&m_tileLock);
    return !m_tiles.isEmpty();
}

FilterBrushTool::TileList FilterBrushTool::tiles() const
{
    QReadLocker lock(&m_tileLock);
    return m_tiles;
}

void FilterBrushTool::waitForTiles() const
{
    // The jobs never take the lock, so waiting on a snapshot is safe.
    const TileList list = tiles();
    for (const FilterTilePtr& tile : list)
        tile->job.waitForFinished();
}

void FilterBrushTool::clearTiles()
{
    // Waiting first means no job is still writing into a tile surface when the list lets it go.
    waitForTiles();
    QWriteLocker lock(&m_tileLock);
    m_tiles.clear();
}

int FilterBrushTool::areaGrowth(float size, float hardness)
{
    // Half the brush size times its softness: size 40 at hardness 0.5 grows the area by 10 pixels
    // on each side, and hardness 1 by none. NaN, infinite or non-positive results give 0, and
    // anything from 1e6 up is capped so the int cast cannot overflow.
    const float g = 0.5f * size * (1.0f - hardness);
    if (!std::isfinite(g) || g <= 0.0f) return 0;
    return g >= 1e6f ? 1000000 : int(g);
}

int FilterBrushTool::pixelWeight(int maskByte, int strokeAlpha, float opacity)
{
    // The mask byte 0..255 is stretched to 0..256 by adding its top bit (255 becomes 256, 127
    // stays 127), and no mask counts as 256. Opacity is clamped to 0..1 (non-finite as 0) and
    // scaled to 0..256, and the shift by 16 brings the product back to 0..255. For example, mask
    // 255, alpha 255 and opacity 0.5 give 256 * 255 * 128 >> 16 = 127.
    const int m = maskByte < 0 ? 256 : (maskByte & 0xff) + ((maskByte & 0xff) >> 7);
    const float o = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 0.0f;
    const int scaled = int(o * 256.0f);
    return (m * std::clamp(strokeAlpha, 0, 255) * scaled) >> 16;
}

QList<int> FilterBrushTool::cellKeys(const QRect& area)
{
    QList<int> keys;
    if (area.isEmpty()) return keys;
    // Columns run from the cell of the left edge to the cell of the exclusive right edge: x
    // 100..300 gives columns 0 to 2.
    const int c0 = floorDiv(area.left(), CellSize), c1 = floorDiv(area.right() + 1, CellSize);
    const int r0 = floorDiv(area.top(), CellSize), r1 = floorDiv(area.bottom() + 1, CellSize);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            if (c >= 0 && r >= 0 && c < 0x8000 && r < 0x10000) keys.append(c << 16 | r);
    return keys;
}

ImageSurface* FilterBrushTool::mixTiles(const TileList& tiles, float opacity, ImageSurface* out,
                                        ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                        ImageSurface* selectionMask, const StepRect& region)
{
    if (!out || !layerPixels) return out;
    // Where the layer does not cover the region, out is cleared first, so pixels outside the layer
    // come out empty.
    if (!layerPixels->rect().contains(region.rect)) out->clearRect(region);
    if (out != layerPixels) out->copyRegionFrom(layerPixels, region);
    if (!strokeBuffer) return out;
    const int step = region.effectiveStep();
    for (const FilterTilePtr& tile : tiles) {
        // Unfinished tiles are skipped, so those cells show the unfiltered layer until their job's
        // queued recomposite repaints them.
        if (!tile || !tile->filtered || !tile->isFinished()) continue;
        const QRect r = StepRect::alignToStep(region.rect & tile->rect & out->rect(), step);
        if (r.isEmpty()) continue;
        // Weights go to a buffer of this call: render threads and the commit mix the same tiles at once.
        ImageSurface weights(r);
        for (int y = r.top(); y <= r.bottom(); y += step) {
            quint32* w = weights.scanLine(y);
            for (int x = r.left(); x <= r.right(); x += step) {
                const int mask = selectionMask ? int(selectionMask->pixel(x, y) & 0xff) : -1;
                const int alpha = int(strokeBuffer->pixel(x, y) >> 24);
                // Only pixels on the step grid get a weight; a mask byte of -1 tells pixelWeight
                // there is no selection.
                w[x - r.left()] = quint32(pixelWeight(mask, alpha, opacity));
            }
        }
        out->mixThroughMask(layerPixels, tile->filtered.get(), &weights, StepRect(r, step));
    }
    return out;
}

ImageSurface* FilterBrushTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels,
                                            Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                            const StepRect& region)
{
    // The read lock is held for the whole mix, so clearTiles and addTiles cannot change the list
    // while a render thread walks it.
    QReadLocker lock(&m_tileLock);
    return mixTiles(m_tiles, settings()->opacity(), out, layerPixels, strokeBuffer, selectionMask, region);
}

StrokeCompositor* FilterBrushTool::createStrokeCompositor() const
{
    waitForTiles();
    return new FilterStrokeCompositor(tiles(), settings()->opacity());
}

void FilterBrushTool::mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    // The previous stroke's tiles are dropped only here, after their jobs end; a commit already
    // made holds its own copy.
    clearTiles();
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* surface = layer ? layer->paintSurface() : nullptr;
    if (surface) {
        if (Filter* filter = currentFilter()) filter->setTarget(project, surface);
    }
    m_pointer = pos;
    m_hasPointer = true;
    BrushTool::mousePressed(canvas, project, pos, pressure);
}

void FilterBrushTool::mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    const bool wasActive = isStrokeActive();
    // Without a prior position, the move is treated as starting where it ends.
    const Vec2f previous = m_hasPointer ? m_pointer : pos;
    m_pointer = pos;
    m_hasPointer = true;
    // The tiles of this move are started before the stroke may end with it, so that the commit of a
    // release finds them; they are computed from the layer as it is before the commit.
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* surface = layer ? layer->paintSurface() : nullptr;
    // Tiles are made only while the pointer is down or a stroke is still active, and only when
    // there is a layer surface to read.
    if ((pressure > 0.0f || wasActive) && surface) {
        const QSize r = brushRadius();
        const QRectF before(std::floor(previous.x) - r.width(), std::floor(previous.y) - r.height(),
                            2 * r.width(), 2 * r.height());
        const QRectF after(std::floor(pos.x) - r.width(), std::floor(pos.y) - r.height(), 2 * r.width(),
                           2 * r.height());
        const QRectF united = before | after;
        // The area is the union of two brush boxes around the floored old and new positions. For
        // example, radius 10, previous x 50.7 and new x 60 give boxes starting at 40 and 50, each
        // 20 wide, so x 40 with width 30. A growth of 10 then widens it to x 30..79 before it is
        // clipped to the canvas.
        QRect area(int(std::lround(united.x())), int(std::lround(united.y())),
                   int(std::lround(united.width())), int(std::lround(united.height())));
        const int g = areaGrowth(settings()->size(), m_hardness);
        area.adjust(-g, -g, g, g);
        area &= QRect(QPoint(0, 0), QPoint(project->width() - 1, project->height() - 1));
        addTiles(project, surface, area);
    }
    BrushTool::mouseMoved(canvas, project, pos, pressure);
}

void FilterBrushTool::addTiles(Project* project, ImageSurface* source, const QRect& area)
{
    Filter* filter = currentFilter();
    if (!filter || !source || area.isEmpty()) return;
    const TileList existing = tiles();
    QList<int> present;
    present.reserve(existing.size());
    for (const FilterTilePtr& t : existing)
        present.append(t->key);
    const QList<int> keys = cellKeys(area);
    FilterPassStatePtr state; // taken once, when the first new tile is made
    for (int key : keys) {
        if (present.contains(key)) continue;
        auto tile = std::make_shared<FilterTile>();
        tile->key = key;
        tile->rect = QRect((key >> 16) * CellSize, (key & 0xffff) * CellSize, CellSize, CellSize);
        tile->filtered = std::make_unique<ImageSurface>(tile->rect);
        if (!state) state = filter->beginPass(0);
        // Each job filters only the part of its cell inside the filter's input rectangle of the
        // source; for a cell outside it the region is empty and the job returns without running
        // the filter.
        const QRect region = tile->rect & filter->inputRect(source->rect());
        ImageSurface* out = tile->filtered.get();
        // The job keeps the tile alive; the filter and source outlive it (the tool waits for its jobs
        // before a new stroke, the commit and its own destruction).
        tile->job = QtConcurrent::run(workerPool(), [this, project, filter, source, out, region, state] {
            if (region.isEmpty()) return;
            FilterProcess item(project, filter, source, source, out, StepRect(region, 1), 1, 0, QRect());
            item.passState = state;
            filter->runTile(out, source, &item);
            // Queued onto this object's thread, so the recomposite of the cell's region runs there
            // rather than on the pool thread.
            QMetaObject::invokeMethod(
                this,
                [this, region] {
                    if (Project* p = this->project()) p->recompositeRect(region);
                },
                Qt::QueuedConnection);
        });
        present.append(key);
        QWriteLocker lock(&m_tileLock);
        m_tiles.append(tile);
    }
}
