#include "tools/fill/InteractiveFloodFillPreview.h"

#include "document/Project.h"
#include "filters/ImageCanvas.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/fill/ColourDistance.h"

#include <QFontMetrics>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

quint32 loadWord(const ImageSurface* map, int x, int y)
{
    auto* p = const_cast<quint32*>(map->pixelAddress(x, y));
    return std::atomic_ref<quint32>(*p).load(std::memory_order_relaxed);
}

void storeWord(ImageSurface* map, int x, int y, quint32 word)
{
    std::atomic_ref<quint32>(*map->pixelAddress(x, y)).store(word, std::memory_order_relaxed);
}

// The grid points of a region at its step: multiples of the step whose whole cell lies inside.
struct Grid
{
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1, s = 1;
    Grid(const StepRect& region, const QRect& limit)
    {
        s = region.effectiveStep();
        const QRect a = StepRect::alignToStep(region.rect & limit, s);
        x0 = a.left();
        y0 = a.top();
        x1 = a.right() - s + 1;
        y1 = a.bottom() - s + 1;
    }
    bool isEmpty() const { return x1 < x0 || y1 < y0; }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    // A coordinate rounded up to the grid and kept inside [lo, hi].
    int snap(int v, int lo, int hi) const
    {
        int r = -floorDiv(-v, s) * s;
        if (r > hi) r = hi;
        if (r < lo) r = lo;
        return r;
    }
};

} // namespace

// ---- Compute thread ----

void InteractiveFloodFillPreview::FloodComputeThread::run()
{
    if (!map || !sample) return;
    const StepRect fine(map->rect(), 1);
    if (contiguous) {
        if (!coarse.rect.isEmpty()) priorityFlood(coarse, true);
        if (!stopRequested.load(std::memory_order_relaxed)) priorityFlood(fine, false);
    } else {
        if (!coarse.rect.isEmpty()) plainMap(coarse);
        if (!stopRequested.load(std::memory_order_relaxed)) plainMap(fine);
    }
}

void InteractiveFloodFillPreview::FloodComputeThread::priorityFlood(const StepRect& region, bool coarsePass)
{
    const Grid g(region, map->rect());
    if (g.isEmpty()) return;
    const int s = g.s;
    // The seed on the grid, kept inside the pass's region.
    const int sx = g.snap(seed.x(), g.x0, g.x1), sy = g.snap(seed.y(), g.y0, g.y1);
    const ColourDistanceRef ref(sample->pixel(seed.x(), seed.y()));
    const int mapX = map->rect().left(), mapY = map->rect().top();
    const qint64 mapW = map->width();
    auto indexOf = [&](int x, int y) { return quint32(qint64(y - mapY) * mapW + (x - mapX)); };
    auto word = [&](quint32 value) { return coarsePass ? ((Unvisited << 16) | value) : ((value << 16) | value); };
    auto visited = [&](int x, int y) {
        const quint32 w = loadWord(map, x, y);
        return coarsePass ? (w & 0xffffu) != Unvisited : (w >> 16) != Unvisited;
    };

    // A bucket queue over the 16-bit values: values only grow along the pops, so the buckets are
    // emptied in increasing order and each pixel is pushed once, when it is first reached.
    std::vector<std::vector<quint32>> buckets(std::size_t(MaxValue) + 1);
    storeWord(map, sx, sy, word(0));
    buckets[0].push_back(indexOf(sx, sy));
    const int dx[4] = {s, 0, -s, 0};
    const int dy[4] = {0, s, 0, -s};
    for (int current = 0; current <= MaxValue; ++current) {
        std::vector<quint32>& bucket = buckets[std::size_t(current)];
        while (!bucket.empty()) {
            if (stopRequested.load(std::memory_order_relaxed)) return;
            const quint32 index = bucket.back();
            bucket.pop_back();
            const int x = int(qint64(index) % mapW) + mapX, y = int(qint64(index) / mapW) + mapY;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (!g.contains(nx, ny) || visited(nx, ny)) continue;
                const int m = std::min(ref.distance(sample->pixel(nx, ny), lumaOnly), int(MaxValue));
                const int value = std::max(m, current);
                storeWord(map, nx, ny, word(quint32(value)));
                buckets[std::size_t(value)].push_back(indexOf(nx, ny));
            }
        }
        std::vector<quint32>().swap(bucket);
    }
}

void InteractiveFloodFillPreview::FloodComputeThread::plainMap(const StepRect& region)
{
    const Grid g(region, map->rect());
    if (g.isEmpty()) return;
    const ColourDistanceRef ref(sample->pixel(seed.x(), seed.y()));
    for (int y = g.y0; y <= g.y1; y += g.s) {
        for (int x = g.x0; x <= g.x1; x += g.s) {
            const quint32 v = quint32(std::min(ref.distance(sample->pixel(x, y), lumaOnly), int(MaxValue)));
            storeWord(map, x, y, (v << 16) | v);
        }
    }
}

// ---- Preview ----

InteractiveFloodFillPreview::InteractiveFloodFillPreview(QObject* parent) : QObject(parent)
{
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
    return quint32(fillThreshold(tolerance));
}

QString InteractiveFloodFillPreview::toleranceText(float tolerance)
{
    const float t = std::isfinite(tolerance) ? std::clamp(tolerance, 0.0f, 1.0f) : 0.0f;
    return tr("Tolerance %1%").arg(int(100.0f * t));
}

void InteractiveFloodFillPreview::stopThread()
{
    m_thread.stopRequested.store(true);
    m_thread.wait();
}

void InteractiveFloodFillPreview::start(ImageCanvas* canvas, Project* project, const QPointF& seed, ImageSurface* map,
                                        const ImageSurface* sample, float opacity, quint32 colour, int blendMode,
                                        bool contiguous, bool lumaOnly)
{
    stopThread();
    m_project = project;
    const int step = project ? std::max(1, project->viewDownscale()) : 1;
    StepRect coarse(QRect(), step);
    if (canvas) {
        const QRect v = canvas->visibleImageRect();
        if (!v.isEmpty()) coarse.rect = StepRect::alignToStep(v, step);
    }
    QPoint seedPixel;
    if (map && !map->isEmpty()) {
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
        if (map) map->fill(0xffffffffu);
        m_map.store(map);
    }
    m_thread.sample = sample;
    m_thread.map = map;
    m_thread.seed = seedPixel;
    m_thread.coarse = coarse;
    m_thread.contiguous = contiguous;
    m_thread.lumaOnly = lumaOnly;
    m_thread.stopRequested.store(false);
    if (map && sample && !map->isEmpty()) m_thread.start(QThread::InheritPriority);
    m_repaintTimer.start();
    m_seedView = canvas ? canvas->imageToView(float(seed.x()), float(seed.y())).toPoint() : QPoint();
}

void InteractiveFloodFillPreview::stop()
{
    m_repaintTimer.stop();
    stopThread();
    Project* project = m_project.data();
    QMutexLocker lock(project ? &project->mutex() : nullptr);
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
    if (!map || !work || !out || !layerPixels) return layerPixels ? layerPixels : out;
    const quint32 threshold = thresholdFor(tolerance());
    const quint32 colour = m_colour.load();
    const Grid g(region, map->rect() & work->rect());
    if (!g.isEmpty()) {
        for (int y = g.y0; y <= g.y1; y += g.s) {
            quint32* row = work->scanLine(y);
            for (int x = g.x0; x <= g.x1; x += g.s)
                row[x - work->rect().left()] = wordValue(loadWord(map, x, y)) <= threshold ? colour : 0u;
        }
    }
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
    if (len > 0.0) {
        const int n = int(float(maxLength) * t);
        e = s + d / len * double(n);
        painter->setPen(QPen(QColor(250, 250, 250, 200)));
        painter->drawLine(s, e);
    }
    painter->setPen(QPen(QColor(0, 0, 0, 200)));
    painter->setBrush(QColor(250, 250, 250, 100));
    painter->drawEllipse(QRectF(s - QPointF(3, 3), s + QPointF(2, 2)));
    painter->drawEllipse(QRectF(e - QPointF(6, 6), e + QPointF(5, 5)));
    const QString label = toleranceText(t);
    const QFontMetrics fm(painter->font());
    const int tw = fm.horizontalAdvance(label), th = fm.height();
    const QRectF box(std::max(0.0, s.x() - (tw + 20) / 2.0), std::max(0.0, s.y() - th - 12), tw + 20, th + 8);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 180));
    painter->drawRoundedRect(box, 8, 8);
    painter->setPen(Qt::white);
    painter->drawText(box, Qt::AlignCenter, label);
    painter->setRenderHint(QPainter::Antialiasing, false);
}
