#include "document/compositing/ProjectCompositor.h"

#include "document/Histogram.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/Tool.h"
#include "document/layers/Layer.h"
#include "filters/Filter.h"
#include "filters/FilterProcess.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/PaintDab.h"
#include "imaging/WorkerPool.h"
#include "imaging/blocks/ThreadBlocks.h"
#include "imaging/pyramid/AreaAverage.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <memory>

namespace {

// The canvas area a dab can touch, by the stampers' own box rules; null for unusable geometry.
QRect dabExtent(const PaintDab& dab)
{
    if (!std::isfinite(dab.x) || !std::isfinite(dab.y) || !std::isfinite(dab.size) || !(dab.size > 0.0f) ||
        dab.size > 1.0e6f || std::fabs(dab.x) > 1.0e8f || std::fabs(dab.y) > 1.0e8f)
        return QRect();
    if (dab.image) {
        if (!dab.bounds.isNull()) return dab.bounds;
        const float s = std::sin(dab.angle), c = std::cos(dab.angle);
        const float e = float(std::max(std::fabs(double(c) - s), std::fabs(double(s) + c))) * dab.size;
        const float half = 0.5f * e;
        const int span = int(e + 1.0f);
        const int x1 = int(dab.x - half), y1 = int(dab.y - half);
        return QRect(x1, y1, span, span);
    }
    const float r = 0.5f * dab.size;
    const float R = std::ceil(r);
    const int span = int(R + R + 1.0f);
    return QRect(int(dab.x - R), int(dab.y - R), span, span);
}

// The step x step cells (on the grid of multiples of step) whose top-left pixel lies in r.
QRect cellsSampledIn(const QRect& r, int step)
{
    if (r.isEmpty()) return QRect();
    const auto floorTo = [step](int v) { return int(std::floor(double(v) / step)) * step; };
    const auto ceilTo = [step](int v) { return int(std::ceil(double(v) / step)) * step; };
    const int x1 = ceilTo(r.left()), y1 = ceilTo(r.top());
    const qint64 x2 = qint64(floorTo(r.right())) + step - 1, y2 = qint64(floorTo(r.bottom())) + step - 1;
    if (x1 > r.right() || y1 > r.bottom()) return QRect();
    return QRect(QPoint(x1, y1), QPoint(int(std::min<qint64>(x2, INT_MAX)), int(std::min<qint64>(y2, INT_MAX))));
}

// d[0..n) = s[0..n); long rows with stores that bypass the cache (the caller fences once after its
// last row).
void streamRow(unsigned int* d, const unsigned int* s, size_t n)
{
#ifdef __SSE2__
    if (n >= 256) {
        size_t i = 0;
        for (; i < n && (reinterpret_cast<quintptr>(d + i) & 15) != 0; ++i)
            d[i] = s[i];
        for (; i + 4 <= n; i += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        for (; i < n; ++i)
            d[i] = s[i];
        return;
    }
#endif
    std::memcpy(d, s, n * sizeof(unsigned int));
}

// Each step x step cell of the grid over samples (the step-th pixels of r, r aligned to the step)
// takes the value of its sample, clipped to cell: the display of a plane computed at the view's step at
// full resolution. The rows written go to mirror too when it has s's rectangle. Returns the rectangle
// written (every pixel of it), null when none.
QRect fillCellsFromSamples(ImageSurface* s, ImageSurface* mirror, const QRect& cell, const QRect& samples, int step)
{
    const QRect c = cell & s->rect();
    if (c.isEmpty() || samples.isEmpty() || step < 2) return QRect();
    const int x1 = std::max(samples.left(), c.left());
    const int x2 = int(std::min<qint64>(qint64(samples.right()) + step - 1, c.right()));
    const int top = std::max(samples.top(), c.top());
    const int bottom = int(std::min<qint64>(qint64(samples.bottom()) + step - 1, c.bottom()));
    if (x1 > x2 || top > bottom) return QRect();
    if (mirror && mirror->rect() != s->rect()) mirror = nullptr;
    // The samples' columns inside s are read from the row directly.
    const bool columnsInside = samples.left() >= s->x && samples.right() < s->x + s->width();
    // One row of cells, read from the samples before any pixel of their row is covered.
    const size_t n = size_t(x2 - x1 + 1);
    std::vector<unsigned int> line(n);
    for (int y = samples.top(); y <= samples.bottom(); y += step) {
        const int y1 = std::max(y, top), y2 = int(std::min<qint64>(qint64(y) + step - 1, bottom));
        if (y1 > y2) continue;
        const bool rowInside = columnsInside && y >= s->y && y < s->y + s->height();
        const unsigned int* row = rowInside ? s->scanLine(y) - s->x : nullptr;
        int x = samples.left();
        if (row && step == 2 && x >= x1) {
            // Whole cells of the common reduced view: each sample twice.
            unsigned int* d = line.data() + (x - x1);
            for (; x + 1 <= x2 && x <= samples.right(); x += 2, d += 2)
                d[0] = d[1] = row[x];
        }
        for (; x <= samples.right(); x += step) {
            const int a = std::max(x, x1), b = int(std::min<qint64>(qint64(x) + step - 1, x2));
            if (a > b) continue;
            const unsigned int v = row ? row[x] : s->pixel(x, y);
            unsigned int* d = line.data() + (a - x1);
            for (int k = 0; k <= b - a; ++k)
                d[k] = v;
        }
        // The rows are written whole and not read again in this pass: they go past the cache.
        for (int yy = y1; yy <= y2; ++yy) {
            streamRow(s->pixelAddress(x1, yy), line.data(), n);
            if (mirror) streamRow(mirror->pixelAddress(x1, yy), line.data(), n);
        }
    }
#ifdef __SSE2__
    _mm_sfence();
#endif
    return QRect(QPoint(x1, top), QPoint(x2, bottom));
}

// dst takes from taken the pixels dst->copyDownsampledFrom(src, region) writes (src being over srcRect),
// taken holding them: the same loop over the samples of region, reading taken in place of src.
void copySamplesTaken(ImageSurface* dst, const ImageSurface* taken, const QRect& srcRect, const StepRect& region)
{
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(srcRect & region.rect, s);
    if (r.isEmpty() || taken->rect() != dst->rect()) return;
    dst->invalidatePng();
    for (int py = r.top(); py <= r.bottom(); py += s) {
        const int ty = py / s - dst->y;
        if (unsigned(ty) >= unsigned(dst->height())) continue;
        const unsigned int* t = taken->constBits() + qsizetype(ty) * taken->width();
        unsigned int* d = dst->bits() + qsizetype(ty) * dst->width();
        for (int px = r.left(); px <= r.right(); px += s) {
            const int tx = px / s - dst->x;
            if (unsigned(tx) < unsigned(dst->width())) d[tx] = t[tx];
        }
    }
}

// A one-pass filter's live preview (not a generator's) is made block by block where the block is
// composited, every pass, in memory that stays in the cache: in the pass block itself when the current
// layer is the lowest drawn and draws over the clear block as it is, else in the block's scratch
// (free while the current layer is drawn). The canvas-size preview surface, written and read again at
// every step-th row of the canvas in every pass, serves the generators, the multi-pass filters, the
// selection filters and the mask view; where the current layer is the lowest drawn and draws over the
// clear block as it is, the block takes the preview's samples as they are too.
//
// Normal at full opacity without a mask over a clear pixel (0x00000000) gives the drawn pixel when
// its alpha is above 0 and the clear pixel when it is 0, for every one of the 2^32 pixels.
bool drawsOverClearAsIs(const Layer* layer)
{
    return layer->blendMode() == Layer::BlendMode_Normal && blendOpacityToFixed(layer->opacity()) == 256 &&
           !layer->isMaskSelected() && !(layer->isMaskEnabled() && layer->mask());
}

// out's samples of region (every step-th pixel of every step-th row) become src's drawn with Normal at
// full opacity over a clear surface: src's sample where its alpha is above 0, 0x00000000 where it is
// 0. The pixels between the samples stay as they are. src (out itself or a surface covering region
// within out) is read at the samples only.
void drawSamplesOverClear(ImageSurface* out, const ImageSurface* src, const StepRect& region)
{
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & out->rect(), step);
    if (r.isEmpty()) return;
    const int count = (r.right() - r.left()) / step + 1;
    const auto drawn = [](quint32 v) { return v < 0x01000000u ? 0u : v; };
#ifdef __SSE2__
    if (step > 2) {
#endif
        for (int y = r.top(); y <= r.bottom(); y += step) {
            const quint32* s = src->pixelAddress(r.left(), y);
            quint32* d = out->pixelAddress(r.left(), y);
            for (int i = 0; i < count; ++i) d[qsizetype(i) * step] = drawn(s[qsizetype(i) * step]);
        }
#ifdef __SSE2__
        return;
    }
    // At steps 1 and 2, four pixels at a time: the samples among them (every lane at step 1, lanes 0
    // and 2 at step 2) are taken, the pixels between them written back as they were.
    const int span = (count - 1) * step + 1;
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    const __m128i samples = step == 1 ? _mm_set1_epi32(-1) : _mm_setr_epi32(-1, 0, -1, 0);
    for (int y = r.top(); y <= r.bottom(); y += step) {
        const quint32* s = src->pixelAddress(r.left(), y);
        quint32* d = out->pixelAddress(r.left(), y);
        int i = 0;
        for (; i + 4 <= span; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), _mm_setzero_si128());
            const __m128i taken = _mm_and_si128(_mm_andnot_si128(clear, v), samples);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(taken, _mm_andnot_si128(samples, kept)));
        }
        for (i += (i % step); i < span; i += step) d[i] = drawn(s[i]);
    }
#endif
}

// d[i] = s[i step] drawn with Normal at full opacity over a clear pixel (0x00000000 where its alpha is
// 0), for i < count; no pixel is read past s[(count - 1) step].
void copySamplesDrawnOverClear(quint32* d, const quint32* s, int count, int step)
{
    const auto drawn = [](quint32 v) { return v < 0x01000000u ? 0u : v; };
    int i = 0;
#ifdef __SSE2__
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    if (step == 1) {
        for (; i + 4 <= count; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_andnot_si128(clear, v));
        }
    } else if (step == 2) {
        // Four samples from the seven pixels they span (lanes 0 and 2 of the first four, 1 and 3 of the
        // last four), moved by a shuffle that leaves their bits as they are.
        for (; i + 4 <= count; i += 4) {
            const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(s + qsizetype(i) * 2));
            const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(s + qsizetype(i) * 2 + 3));
            const __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 2, 0)));
            const __m128i clear = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_andnot_si128(clear, v));
        }
    }
#endif
    for (; i < count; ++i) d[i] = drawn(s[qsizetype(i) * step]);
}

struct TileToPaint
{
    ProjectCompositor* compositor;
    ImageSurface* surface;
    StepRect region;
    bool filterPreview;
    bool interactive;
    ImageSurface* levelOne; // averaged from the finished block while it is in cache; or null
    QReadWriteLock* pyramidLock;
};

struct CompProcess
{
    Paint16Surface* target;
    const QList<PaintDab*>* dabs;
    QRect rect;
};

} // namespace

// ---- Life ----

ProjectCompositor::ProjectCompositor(Project* project)
    : m_project(project), m_surfaces(project), m_interactiveThread(this, true), m_fullQualityThread(this, false)
{
    m_hqTimer.setInterval(1000);
    m_hqTimer.setSingleShot(true);
    QObject::connect(&m_hqTimer, &QTimer::timeout, project, [this] { onHqTimeout(); });
}

ProjectCompositor::~ProjectCompositor()
{
    stopThreads();
    release();
}

void ProjectCompositor::start()
{
    startHqTimer();
    m_interactiveThread.start(QThread::InheritPriority);
    m_fullQualityThread.start(QThread::LowPriority);
}

void ProjectCompositor::stopThreads()
{
    m_interactiveThread.requestStop();
    m_fullQualityThread.requestStop();
    m_interactiveThread.wait();
    m_fullQualityThread.wait();
}

void ProjectCompositor::release()
{
    m_hqTimer.stop();
    {
        QMutexLocker lock(&m_dirtyMutex);
        qDeleteAll(m_pendingDabs);
        m_pendingDabs.clear();
    }
    {
        QMutexLocker lock(&m_functorMutex);
        qDeleteAll(m_pendingFunctors);
        m_pendingFunctors.clear();
    }
    m_surfaces.invalidate();
    dropThumbnailSurfaces();
    QWriteLocker lock(&m_pyramidLock);
    delete m_previewSurface;
    m_previewSurface = nullptr;
    qDeleteAll(m_pyramid);
    m_pyramid.clear();
    ++m_levelZeroWrites;
}

void ProjectCompositor::rebuild()
{
    const int width = m_project->width(), height = m_project->height();
    m_tilesPerRow = (width + TileSize - 1) / TileSize;
    m_tilesPerColumn = (height + TileSize - 1) / TileSize;
    if (m_project->isActive()) {
        m_surfaces.invalidate();
        m_surfaces.validate();
    }
    dropThumbnailSurfaces();
    {
        QWriteLocker lock(&m_pyramidLock);
        qDeleteAll(m_pyramid);
        m_pyramid.clear();
        ++m_levelZeroWrites;
        int w = width, h = height;
        m_pyramid.append(new ImageSurface(w, h));
        w /= 2;
        h /= 2;
        while (w > 32 && h > 32) {
            m_pyramid.append(new ImageSurface(w, h));
            w /= 2;
            h /= 2;
        }
        const float a = float(width) / float(height);
        const int hp = int(200.0f / a);
        float scale;
        // An image whose preview would be less than a pixel high (more than 200 times as wide as high)
        // or wide is stepped down towards the preview's full width (200) or height (120), but by no more
        // than its short side: that side keeps a pixel, whose samples are a whole step of the image.
        int thinStep = 0;
        if (hp <= 119) {
            scale = float(hp) / float(height);
            if (hp == 0) thinStep = qMax(1, qMin(width / 200, height));
        } else {
            const int wp = int(a * 120.0f);
            scale = float(wp) / float(width);
            if (wp == 0) thinStep = qMax(1, qMin(height / 120, width));
        }
        if (thinStep > 0)
            m_thumbnailStep = thinStep;
        else
            m_thumbnailStep = scale > 0.0f ? qMax(1, int(1.0f / scale)) : qMax(width, height);
        delete m_previewSurface;
        m_previewSurface =
            new ImageSurface(qMax(1, width / m_thumbnailStep), qMax(1, height / m_thumbnailStep));
        // The new preview is blank until a pass makes it.
        m_thumbnailDirty = true;
    }
    QMutexLocker lock(&m_dirtyMutex);
    m_tileTable.assign(size_t(m_tilesPerRow) * size_t(m_tilesPerColumn), TileState());
    m_dirtyTiles.clear();
}

bool ProjectCompositor::activate()
{
    // Nothing of the canvas size is allocated here: each working surface comes when first asked for.
    m_surfaces.validate();
    return true;
}

void ProjectCompositor::deactivate()
{
    {
        QMutexLocker dl(&m_dirtyMutex);
        qDeleteAll(m_pendingDabs);
        m_pendingDabs.clear();
    }
    m_surfaces.invalidate();
    dropThumbnailSurfaces();
}

bool ProjectCompositor::canComposite() const
{
    return m_project->isActive() && m_surfaces.isValid();
}

void ProjectCompositor::requestRender()
{
    m_interactiveThread.requestRender();
}

void ProjectCompositor::compositeOwedFullQuality()
{
    if (!m_hqPending) return;
    stopHqTimer();
    compositeProject(false);
}

// ---- Tiles and view ----

QRect ProjectCompositor::tileRect(int index) const
{
    if (index < 0 || index >= tileCount()) return QRect();
    const int c = index % m_tilesPerRow, r = index / m_tilesPerRow;
    const int x = c * TileSize, y = r * TileSize;
    return QRect(QPoint(x, y),
                 QPoint(qMin(x + TileSize, m_project->width()) - 1, qMin(y + TileSize, m_project->height()) - 1));
}

ProjectCompositor::TileState ProjectCompositor::tileState(int index) const
{
    QMutexLocker lock(&m_dirtyMutex);
    if (index < 0 || size_t(index) >= m_tileTable.size()) return TileState();
    return m_tileTable[size_t(index)];
}

QSet<int> ProjectCompositor::dirtyTiles() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_dirtyTiles;
}

int ProjectCompositor::viewDownscale() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewDownscale;
}

QRect ProjectCompositor::viewRect() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewRect;
}

QPointF ProjectCompositor::viewPan() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewPan;
}

float ProjectCompositor::viewZoom() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return m_viewZoom;
}

int ProjectCompositor::compositeLevel(int factor) const
{
    int k = factor >= 2 ? int(std::bit_width(unsigned(factor))) - 1 : 0;
    return qBound(0, k, qMax(0, int(m_pyramid.size()) - 1));
}

void ProjectCompositor::setTilesDirty(const QRect& rect, bool dirty)
{
    const QRect r = rect & m_project->canvasRect();
    if (r.isEmpty()) return;
    QMutexLocker lock(&m_dirtyMutex);
    for (int row = r.top() / TileSize; row <= r.bottom() / TileSize; ++row)
        for (int col = r.left() / TileSize; col <= r.right() / TileSize; ++col) {
            const int idx = row * m_tilesPerRow + col;
            if (size_t(idx) >= m_tileTable.size()) continue;
            m_tileTable[size_t(idx)].dirty = dirty;
            if (dirty) m_tileTable[size_t(idx)].settled = false;
            if (dirty)
                m_dirtyTiles.insert(idx);
            else
                m_dirtyTiles.remove(idx);
        }
}

void ProjectCompositor::recomposite(const QRect& rect)
{
    setTilesDirty(rect, true);
    m_interactiveThread.requestRender();
}

void ProjectCompositor::setViewport(const QRect& visibleImageRect, const QPointF& pan, float zoom, bool inBackground)
{
    {
        QMutexLocker lock(&m_dirtyMutex);
        m_viewRect = visibleImageRect;
        m_viewPan = pan;
        m_viewZoom = zoom;
        int f = 1;
        if (zoom > 0.0f) {
            const double q = 1.0 / double(zoom);
            f = q >= double(1 << 30) ? (1 << 30) : qMax(1, int(q));
        }
        m_viewDownscale = 1 << compositeLevel(f);
        for (size_t i = 0; i < m_tileTable.size(); ++i)
            if (m_tileTable[i].dirty || m_tileTable[i].downscale != m_viewDownscale) m_dirtyTiles.insert(int(i));
    }
    Filter* const filter = m_project->activeFilter();
    if (!filter) {
        if (inBackground)
            m_interactiveThread.requestRender();
        else
            compositeProject(true);
        return;
    }
    if (filter->passCount(0) > 1) setTilesDirty(m_project->canvasRect(), true);
    m_filterPreviewDirty = 1;
    m_interactiveThread.requestRender();
}

// ---- Work for the next pass ----

void ProjectCompositor::queueDab(PaintDab* dab)
{
    if (!dab) return;
    if (!canComposite()) {
        delete dab;
        return;
    }
    // The first dab of a stroke brings the stroke buffer; without it the stroke is refused.
    if (!m_surfaces.strokeBuffer()) {
        delete dab;
        m_project->reportOutOfMemory();
        return;
    }
    {
        QMutexLocker lock(&m_dirtyMutex);
        m_pendingDabs.append(dab);
    }
    m_interactiveThread.requestRender();
}

bool ProjectCompositor::hasPendingDabs() const
{
    QMutexLocker lock(&m_dirtyMutex);
    return !m_pendingDabs.isEmpty();
}

void ProjectCompositor::queuePropertyFunctor(AsyncSetPropertyFunctor* functor)
{
    if (!functor) return;
    QMutexLocker lock(&m_functorMutex);
    m_pendingFunctors.append(functor);
}

void ProjectCompositor::applyPropertyFunctors()
{
    QVector<AsyncSetPropertyFunctor*> functors;
    {
        QMutexLocker lock(&m_functorMutex);
        functors.swap(m_pendingFunctors);
    }
    for (AsyncSetPropertyFunctor* f : std::as_const(functors)) f->apply();
    qDeleteAll(functors);
}

bool ProjectCompositor::hasPendingWork() const
{
    {
        QMutexLocker lock(&m_dirtyMutex);
        if (!m_dirtyTiles.isEmpty()) return true;
    }
    QMutexLocker lock(&m_functorMutex);
    return !m_pendingFunctors.isEmpty();
}

bool ProjectCompositor::hasDabsToStamp() const
{
    return !m_project->commandThread()->hasUnexecutedCommands() && hasPendingDabs();
}

QList<PaintDab*> ProjectCompositor::takePendingDabs()
{
    QList<PaintDab*> dabs;
    QMutexLocker lock(&m_dirtyMutex);
    dabs.swap(m_pendingDabs);
    return dabs;
}

void ProjectCompositor::commandLanded()
{
    // A full-quality pass may have run while the command waited in the queue: the full-resolution
    // composite owes its change (the merged image is made current from it).
    startHqTimer();
    if (hasPendingDabs()) m_interactiveThread.requestRender();
}

void ProjectCompositor::compositePendingDabs()
{
    // The stroke buffer still holds a stroke whose command has not been applied: stamped now, these
    // dabs of the next stroke would be applied (and cleared) with it. They wait until it has landed;
    // the command thread then asks for a pass (commandLanded).
    if (m_project->commandThread()->hasUnexecutedCommands()) return;
    QList<PaintDab*> dabs;
    Paint16Surface* buffer = hasPendingDabs() ? m_surfaces.strokeBuffer() : nullptr;
    {
        QMutexLocker lock(&m_dirtyMutex);
        if (m_pendingDabs.isEmpty()) return;
        // Without a stroke buffer or a surface to paint, the dabs could never be shown: drop them.
        Layer* const current = m_project->currentLayer();
        if (buffer && current && current->paintSurface()) dabs.swap(m_pendingDabs);
        else {
            qDeleteAll(m_pendingDabs);
            m_pendingDabs.clear();
            return;
        }
    }
    stampDabs(dabs);
}

void ProjectCompositor::stampDabs(QList<PaintDab*>& dabs)
{
    Paint16Surface* buffer = dabs.isEmpty() ? nullptr : m_surfaces.strokeBuffer();
    if (!buffer) {
        qDeleteAll(dabs);
        dabs.clear();
        return;
    }
    QRect bounds;
    for (const PaintDab* d : std::as_const(dabs)) bounds |= dabExtent(*d);
    bounds &= m_project->canvasRect();
    if (!bounds.isEmpty()) {
        const int mx = (bounds.left() + bounds.right()) / 2, my = (bounds.top() + bounds.bottom()) / 2;
        std::vector<CompProcess> items = {
            {buffer, &dabs, QRect(QPoint(bounds.left(), bounds.top()), QPoint(mx - 1, my - 1))},
            {buffer, &dabs, QRect(QPoint(mx, bounds.top()), QPoint(bounds.right(), my - 1))},
            {buffer, &dabs, QRect(QPoint(bounds.left(), my), QPoint(mx - 1, bounds.bottom()))},
            {buffer, &dabs, QRect(QPoint(mx, my), QPoint(bounds.right(), bounds.bottom()))},
        };
        QtConcurrent::blockingMap(workerPool(), items, [](CompProcess& item) {
            if (item.rect.isEmpty()) return;
            // One batch per quarter: the same pixels as stamping the dabs one by one, in their order.
            item.target->stampDabs(std::span<const PaintDab* const>(item.dabs->constData(), size_t(item.dabs->size())),
                                   StepRect(item.rect, 1));
        });
        setTilesDirty(bounds, true);
        m_interactiveThread.requestRender();
    }
    qDeleteAll(dabs);
    dabs.clear();
}

// ---- Full-quality pass ----

void ProjectCompositor::stopHqTimer()
{
    // A save reads the merged image from its own thread; the timer lives on the GUI thread.
    if (QThread::currentThread() == m_project->thread())
        m_hqTimer.stop();
    else
        QMetaObject::invokeMethod(m_project, [this] { m_hqTimer.stop(); }, Qt::QueuedConnection);
}

void ProjectCompositor::startHqTimer()
{
    m_hqPending = true;
    if (QThread::currentThread() == m_project->thread())
        m_hqTimer.start();
    else
        QMetaObject::invokeMethod(m_project, [this] { m_hqTimer.start(); }, Qt::QueuedConnection);
}

void ProjectCompositor::onHqTimeout()
{
    {
        QMutexLocker lock(&m_dirtyMutex);
        m_compositeFuture.cancel();
    }
    m_fullQualityThread.requestRender();
}

// ---- Composite pass ----

void ProjectCompositor::compositeProject(bool interactive)
{
    QMutexLocker lock(&m_project->mutex());
    if (!canComposite()) {
        if (!interactive && !m_project->isActive()) startHqTimer();
        return;
    }
    Filter* filter = m_project->activeFilter();
    if (!filter || !filter->isSelectionFilter() || filter->passCount(0) > 1) m_selectionBoundsTakenFor = nullptr;
    const bool filterPreview = m_filterPreviewDirty.load() != 0 && interactive;
    // Only an interactive pass makes the preview, so only it takes the request.
    if (interactive && (!filter || filter->showPreview())) m_filterPreviewDirty = 0;
    {
        QMutexLocker dl(&m_dirtyMutex);
        m_compositeFuture.cancel();
    }
    Q_EMIT m_project->compStarted();
    applyPropertyFunctors();
    compositePendingDabs();
    prepareLayers();

    int f = 1;
    QList<int> chosen;
    QRect view;
    QRect settledUnion; // tiles whose shown level is already averaged from full resolution
    {
        QMutexLocker dl(&m_dirtyMutex);
        if (interactive) {
            f = m_viewDownscale;
            view = m_viewRect;
            for (int idx : std::as_const(m_dirtyTiles)) {
                const TileState& t = m_tileTable[size_t(idx)];
                if (f > 1 && t.settled && !t.dirty && t.downscale == 1)
                    settledUnion |= tileRect(idx);
                else
                    chosen.append(idx);
            }
            m_dirtyTiles.clear();
        } else {
            for (size_t i = 0; i < m_tileTable.size(); ++i)
                if (m_tileTable[i].dirty || m_tileTable[i].downscale != 1) chosen.append(int(i));
        }
    }
    QRect allUnion, visibleUnion;
    QList<int> composited;
    for (int idx : std::as_const(chosen)) {
        const QRect tr = tileRect(idx);
        if (tr.isNull()) continue;
        allUnion |= tr;
        const bool visible = !interactive ||
                             (tr.left() <= view.right() && tr.left() + tr.width() >= view.left() &&
                              tr.top() <= view.bottom() && tr.top() + tr.height() >= view.top());
        if (!visible) continue;
        visibleUnion |= tr;
        composited.append(idx);
    }
    allUnion &= m_project->canvasRect();
    visibleUnion &= m_project->canvasRect();
    if (!settledUnion.isEmpty())
        Q_EMIT m_project->redrawRequired(
            QRectF(settledUnion.left(), settledUnion.top(), settledUnion.width(), settledUnion.height()));
    if (visibleUnion.isEmpty()) {
        if (!interactive) {
            m_hqPending = false; // nothing was owed
            settleOwedLevels();
        }
        // Every started pass completes: a live filter computation waits for the completion to restart.
        Q_EMIT m_project->compCompleted();
        return;
    }
    const StepRect region(StepRect::alignToStep(visibleUnion, f), f);

    // The working surfaces this pass previews through, allocated here (one thread) when first needed;
    // the blocks below only read the pointers. Without them the pass composites without that preview.
    if (filter) {
        if (!m_surfaces.filterPreviewSurface() || !m_surfaces.layerScratch()) m_project->reportOutOfMemory();
    } else if (Tool* tool = m_project->tool(); tool && tool->hasLayerPreview()) {
        if (!m_surfaces.strokeBuffer() || !m_surfaces.layerScratch()) m_project->reportOutOfMemory();
    }
    ImageSurface* const preview = m_surfaces.allocatedFilterPreviewSurface();
    ImageSurface* const scratch = m_surfaces.allocatedLayerScratch();

    if (filter && filterPreview && preview && scratch) {
        const int passes = filter->passCount(0);
        if (passes < 2) {
            filter->beginPass(0);
            // The bounds are taken once when the edit's first preview is made. Nothing writes the mask
            // while a selection filter is edited (its preview goes to the preview surface and the
            // display plane), so a scan of the whole mask at every pass gave the same bounds again.
            if (filter->isSelectionFilter() && m_selectionBoundsTakenFor != filter) {
                m_project->selection()->updateBounds();
                m_selectionBoundsTakenFor = filter;
            }
        } else if (filter->isSelectionFilter()) {
            // The run writes every sample of the region.
            filter->run(m_project, preview, scratch, m_project->selection()->mask(), region, 0, nullptr);
        } else if (Layer* current = m_project->currentLayer(); current && current->paintSurface()) {
            filterPreviewOf(current->paintSurface(), region, true);
        }
    }

    // While a filter is previewed the thumbnail shows the preview, which only interactive passes make.
    if (!(filter && (filter->isAreaFilter() || filter->isGenerator() || !interactive)) &&
        m_thumbnailDirty.exchange(false)) {
        const int s = m_thumbnailStep;
        const StepRect region2(StepRect::alignToStep(allUnion, s), s);
        // Only every s-th row and column is written and read: the untouched pages cost nothing. While
        // an edit is previewed every pass makes the thumbnail again, into the same surface.
        std::unique_ptr<ImageSurface> own;
        ImageSurface* thumbnail = interactive ? keptThumbnailSurface(0) : nullptr;
        if (!thumbnail) {
            own = std::make_unique<ImageSurface>(ImageSurface::SparseUninitialised{}, region2.rect);
            thumbnail = own.get();
        }
        // Banded, the navigator's samples are taken by each band while they are in its cache, into a
        // copy of the navigator's surface; they are published below at once, as one copy made them.
        std::unique_ptr<ImageSurface> staged;
        if ((!thumbnail->isEmpty() || region2.rect.isEmpty()) &&
            compositeThumbnail(thumbnail, region2, filterPreview, interactive, &staged)) {
            {
                QReadLocker pl(&m_pyramidLock);
                if (staged)
                    copySamplesTaken(m_previewSurface, staged.get(), thumbnail->rect(), region2);
                else
                    m_previewSurface->copyDownsampledFrom(thumbnail, region2);
            }
            computeHistogramOfSurface(m_project->histogram(), m_previewSurface);
            Q_EMIT m_project->thumbChanged();
        } else {
            m_thumbnailDirty = true;
        }
    }

    // A full pass that will settle the levels averages level 1 from each block as it finishes.
    const bool settleInPass = !interactive && canSettle();
    ImageSurface* const levelOne = settleInPass ? m_pyramid.at(1) : nullptr;
    const int B = BlockSize * f;
    std::vector<TileToPaint> items;
    const QRect rr = region.rect;
    for (int y0 = rr.top(); y0 <= rr.bottom(); y0 += B)
        for (int x0 = rr.left(); x0 <= rr.right(); x0 += B)
            items.push_back({this, nullptr,
                             StepRect(QRect(QPoint(x0, y0), QPoint(qMin(x0 + B, rr.right() + 1) - 1,
                                                                   qMin(y0 + B, rr.bottom() + 1) - 1)),
                                      f),
                             filterPreview, interactive, levelOne, &m_pyramidLock});
    std::atomic<bool> blockFailed{false};
    QFuture<void> future = QtConcurrent::map(workerPool(), items, [&blockFailed](TileToPaint& t) {
        // Each block composites into its own surface: the pass holds a block per thread, not a
        // canvas. At a step above 1 only every step-th row is touched. An interactive pass reuses the
        // thread's block from frame to frame (no page faults for a fresh one); a full pass has its own.
        ImageSurface* block = t.interactive ? threadBlock(t.region.rect, PassBlock) : nullptr;
        std::unique_ptr<ImageSurface> own;
        if (!block) {
            own = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, t.region.rect);
            block = own.get();
        }
        if (block->isEmpty()) {
            blockFailed = true;
            return;
        }
        bool clearOwed = false;
        if (!t.compositor->compositeRect(block, t.region, t.filterPreview, t.interactive, false,
                                         t.levelOne ? nullptr : &clearOwed)) {
            blockFailed = true;
            return;
        }
        t.compositor->publishBlock(block, t.region, clearOwed);
        if (t.levelOne) {
            QReadLocker pl(t.pyramidLock);
            const QRect r = t.region.rect;
            halveAreaAverage(block, t.levelOne,
                             QRect(QPoint(r.left() / 2, r.top() / 2), QPoint(r.right() / 2, r.bottom() / 2)));
        }
    });
    if (!interactive) {
        QMutexLocker dl(&m_dirtyMutex);
        m_compositeFuture = future;
    }
    future.waitForFinished();
    if (blockFailed) {
        // The blocks not composited stay owed; say why the view lags.
        m_project->reportOutOfMemory();
        future.cancel();
    }
    const bool cancelled = future.isCanceled() || blockFailed;
    // A cancelled pass leaves tiles owed, so the full-quality pass stays owed too.
    if (!interactive && !cancelled) m_hqPending = false;
    {
        QMutexLocker dl(&m_dirtyMutex);
        // A full-resolution pass leaves level 0 current whatever the view shows; the settling below
        // brings the levels above it in step.
        if ((m_viewDownscale == f || !interactive) && !cancelled)
            for (int idx : std::as_const(composited))
                // A tile flagged again during the pass stays dirty.
                if (!m_dirtyTiles.contains(idx)) m_tileTable[size_t(idx)] = TileState{f, false};
    }
    if (!interactive && !cancelled) {
        QSet<int> fresh;
        if (settleInPass) fresh = QSet<int>(composited.begin(), composited.end());
        settleOwedLevels(fresh);
    }
    // The edits previewed are over once a full pass has composited them: the navigator's kept surfaces
    // go (after the pass, so that a pass never counts on memory it frees itself).
    if (!interactive && !cancelled) dropThumbnailSurfaces();
    // Tiles point-sampled at the view's step settle again once the changes stop: the full pass that
    // settles them is owed a second after the last such pass (with a filter or an edit still
    // previewed, the command that ends it owes it instead).
    if (interactive && f > 1 && !composited.isEmpty() && canSettle()) startHqTimer();
    Q_EMIT m_project->compCompleted();
}

bool ProjectCompositor::compositeThumbnail(ImageSurface* out, const StepRect& region, bool filterPreview,
                                           bool interactive, std::unique_ptr<ImageSurface>* staged)
{
    // Every sample of the thumbnail is composited from the samples at its own place alone (the pass
    // makes it only without a filter or for a one-pass filter that is neither an area filter nor a
    // generator), so bands of its rows composite apart on the pool. The pass thread alone would walk
    // them all while the pool waited: at its coarse step each sample is a fresh cache line of every
    // surface read.
    Filter* const filter = m_project->activeFilter();
    const int s = region.effectiveStep();
    const QRect& r = region.rect;
    const int sampleRows = r.isEmpty() ? 0 : int((qint64(r.height()) + s - 1) / s);
    const int threads = workerPool()->maxThreadCount();
    constexpr int BandRows = 4; // sample rows per band at least
    bool banded = threads > 1 && sampleRows >= 2 * BandRows && !m_project->layers().isEmpty() &&
                  (!filter || (filter->passCount(0) == 1 && !filter->isAreaFilter() && !filter->isGenerator()));
    // The kept surfaces the bands share are had here, on this thread: the bands only read the pointers.
    if (banded && interactive) {
        banded = keptThumbnailSurface(2) != nullptr;
        if (banded && filter && !filter->isSelectionFilter() && filter->showPreview())
            banded = keptThumbnailSurface(1) != nullptr;
    }
    if (!banded) return compositeRect(out, region, filterPreview, interactive, true);
    // The navigator's surface is replaced only under the project lock, which the pass holds.
    auto taken = std::make_unique<ImageSurface>(m_previewSurface->rect());
    if (taken->isEmpty() && !m_previewSurface->isEmpty()) return compositeRect(out, region, filterPreview, interactive, true);
    const int units = (sampleRows + BandRows - 1) / BandRows;
    const int pieces = std::min(units, threads * 4);
    struct Band
    {
        StepRect region;
        HistogramCounts counts;
        bool ok = true;
    };
    std::vector<Band> bands;
    bands.reserve(size_t(pieces));
    for (int i = 0; i < pieces; ++i) {
        const int b = int(qint64(units) * i / pieces) * BandRows;
        const int e = std::min(sampleRows, int(qint64(units) * (i + 1) / pieces) * BandRows);
        if (e <= b) continue;
        const int top = r.top() + b * s;
        const int bottom = int(std::min<qint64>(qint64(r.top()) + qint64(e) * s - 1, r.bottom()));
        bands.push_back({StepRect(QRect(QPoint(r.left(), top), QPoint(r.right(), bottom)), s), {}, true});
    }
    QtConcurrent::blockingMap(workerPool(), bands, [&](Band& band) {
        band.ok = compositeRect(out, band.region, filterPreview, interactive, true, nullptr, &band.counts);
        if (band.ok) taken->copyDownsampledFrom(out, band.region);
    });
    HistogramCounts current;
    bool ok = true;
    for (const Band& band : bands) {
        ok = ok && band.ok;
        current.add(band.counts);
    }
    // As one call would have left it: the current layer's histogram published when every band drew it
    // (a band fails before it draws the current layer).
    if (ok && current.counted) publishHistogram(m_project->currentLayerHistogram(), current);
    if (ok) *staged = std::move(taken);
    return ok;
}

bool ProjectCompositor::compositeRect(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                            bool thumbnailMode, bool* clearOwed, HistogramCounts* currentCounts)
{
    if (clearOwed) *clearOwed = false;
    if (m_project->layers().isEmpty()) {
        out->clearRect(region);
        return true;
    }
    Filter* filter = m_project->activeFilter();
    Selection* const selection = m_project->selection();
    Tool* const tool = m_project->tool();
    ImageSurface* selMask = selection->isClear() ? nullptr : selection->mask();
    ImageSurface* const preview = m_surfaces.allocatedFilterPreviewSurface();
    if (interactive && filter && preview && filterPreview && filter->isSelectionFilter() && filter->passCount(0) == 1) {
        // The filter writes every sample of the region.
        FilterProcess process(m_project, filter, selection->mask(), selection->mask(), preview, region, 0, 0, QRect());
        filter->runTile(preview, selection->mask(), &process);
    }
    Layer* current = m_project->currentLayer();
    if (m_project->previewLayerMasks() && !thumbnailMode && current && current->mask() && current->isMaskSelected())
        maskView(current->mask(), out, region, filterPreview, selMask);
    else if (!layerLoop(out, region, filterPreview, interactive, thumbnailMode, selMask, clearOwed, currentCounts))
        return false;
    if (interactive && !filter && tool && tool->editsSelection() && tool->hasLayerPreview())
        if (Paint16Surface* buffer = m_surfaces.allocatedStrokeBuffer()) {
            // The tool reads the composite: it is made whole first.
            if (clearOwed && *clearOwed) drawSamplesOverClear(out, out, region);
            if (clearOwed) *clearOwed = false;
            tool->applyToLayer(out, out, buffer, selMask, region);
        }
    return true;
}

bool ProjectCompositor::layerLoop(ImageSurface* out, const StepRect& region, bool filterPreview, bool interactive,
                        bool thumbnailMode, ImageSurface* selMask, bool* clearOwed, HistogramCounts* currentCounts)
{
    Filter* filter = m_project->activeFilter();
    Tool* tool = m_project->tool();
    Layer* current = m_project->currentLayer();
    // The tool and filter previews work in the canvas-size working surfaces (allocated before the
    // pass); the layers' own content needs a scratch of this block only.
    Paint16Surface* const buffer = m_surfaces.allocatedStrokeBuffer();
    ImageSurface* const scratch = m_surfaces.allocatedLayerScratch();
    ImageSurface* const preview = m_surfaces.allocatedFilterPreviewSurface();
    const bool toolPreview = tool && !tool->editsSelection() && tool->hasLayerPreview() && buffer && scratch;
    const bool filterSurfaces = preview && scratch;
    // Pages of it never written cost nothing (bitmap layers never write it); an interactive pass
    // reuses the thread's own block, or for the thumbnail the kept sparse surface.
    ImageSurface* scratchBlock = !interactive    ? nullptr
                                 : thumbnailMode ? keptThumbnailSurface(2)
                                                 : threadBlock(region.rect, PassScratchBlock);
    std::unique_ptr<ImageSurface> ownScratch;
    if (!scratchBlock) {
        // A stepped pass (the thumbnail's) writes every step-th row: small pages, so the rest costs nothing.
        ownScratch = region.effectiveStep() > 1
                         ? std::make_unique<ImageSurface>(ImageSurface::SparseUninitialised{}, region.rect)
                         : std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, region.rect);
        scratchBlock = ownScratch.get();
    }
    if (scratchBlock->isEmpty() && !region.rect.isEmpty()) return false;
    auto contentScratch = [&]() -> ImageSurface* { return scratchBlock; };
    // out is cleared by the lowest layer drawn (which may write its content straight into it), or before
    // anything else composites over it.
    bool cleared = false;
    auto clearOnce = [&]() {
        if (!cleared) out->clearRect(region);
        cleared = true;
    };
    // A live result in the layer's place; the lowest layer drawn writes out without clearing it first.
    auto substitute = [&](Layer* layer, ImageSurface* result) {
        layer->compositeSubstitute(out, result, region, !cleared);
        cleared = true;
    };
    auto composite = [&](Layer* layer) {
        if (cleared) {
            layer->compositeOnto(out, contentScratch(), region);
        } else {
            layer->compositeAsBottom(out, contentScratch(), region);
            cleared = true;
        }
    };
    const QList<Layer*>& layers = m_project->layers();
    // The samples of the lowest layer drawn over the clear block as they are: their clear rule applied
    // now, or left to the caller when nothing is drawn over them.
    auto drawnOverClear = [&](qsizetype i) {
        bool last = clearOwed != nullptr;
        for (qsizetype j = i - 1; last && j >= 0; --j)
            last = !(layers.at(j)->isVisible() && layers.at(j)->opacity() > 0.0f);
        if (last)
            *clearOwed = true;
        else
            drawSamplesOverClear(out, out, region);
    };
    for (qsizetype i = layers.size() - 1; i >= 0; --i) {
        Layer* layer = layers.at(i);
        if (!layer->isVisible() || !(layer->opacity() > 0.0f)) continue;
        if (layer != current || !interactive) {
            composite(layer);
        } else if (ImageSurface* p = layer->paintSurface(); !p) {
            if (!filter && toolPreview && tool->supportsRawLayer() && layer->layerType() == Layer::LayerType_CameraRaw) {
                substitute(layer, tool->applyToRawLayer(scratch, layer, buffer, region));
            } else {
                composite(layer);
            }
        } else if (filter) {
            if (!filter->isSelectionFilter() && filter->showPreview() && filterSurfaces) {
                if (thumbnailMode) {
                    // The thumbnail's samples lie off the view's step grid, where the cached preview
                    // holds nothing of this filter: they are filtered here, every time, into a
                    // surface of their own (only their rows are touched).
                    std::unique_ptr<ImageSurface> fresh;
                    ImageSurface* own = keptThumbnailSurface(1);
                    if (!own) {
                        fresh = std::make_unique<ImageSurface>(ImageSurface::SparseUninitialised{}, region.rect);
                        own = fresh.get();
                    }
                    if (own->isEmpty() && !region.rect.isEmpty()) return false;
                    filterPreviewOf(p, region, filter->passCount(0) > 1, own);
                    substitute(layer, own);
                } else if (filter->passCount(0) > 1 || filter->isGenerator()) {
                    // A multi-pass filter's preview is made for the whole region before the blocks. A
                    // generator draws a pattern laid out on the plane it is given (a gradient seeds its
                    // dither by the offset in it), so it draws on the canvas-size preview surface.
                    if (filterPreview && filter->passCount(0) == 1) filterPreviewOf(p, region, false);
                    if (!cleared && drawsOverClearAsIs(layer) && out->outsideColour() == 0 &&
                        preview->rect().contains(region.rect & out->rect())) {
                        // Drawn over the clear block as they are: the samples copied.
                        drawSamplesOverClear(out, preview, region);
                        cleared = true;
                    } else {
                        substitute(layer, preview);
                    }
                } else if (!cleared && drawsOverClearAsIs(layer) && out->outsideColour() == 0) {
                    // The lowest layer drawn is the filter's output itself: the block is its preview.
                    filterPreviewOf(p, region, false, out);
                    drawnOverClear(i);
                    cleared = true;
                } else {
                    filterPreviewOf(p, region, false, contentScratch());
                    substitute(layer, contentScratch());
                }
            } else {
                composite(layer);
            }
        } else if (toolPreview) {
            substitute(layer, tool->applyToLayer(scratch, p, buffer, selMask, region));
        } else {
            composite(layer);
        }
        if (thumbnailMode && layer == current) {
            if (currentCounts)
                countHistogram(*currentCounts, out, region);
            else
                computeHistogram(m_project->currentLayerHistogram(), out, region);
        }
    }
    clearOnce();
    return true;
}

void ProjectCompositor::maskView(ImageSurface* mask, ImageSurface* out, const StepRect& region, bool filterPreview,
                       ImageSurface* selMask)
{
    Filter* filter = m_project->activeFilter();
    Tool* const tool = m_project->tool();
    out->fillRect(mask->outsideColour(), region);
    const ImageSurface* src = mask;
    Paint16Surface* const buffer = m_surfaces.allocatedStrokeBuffer();
    ImageSurface* const scratch = m_surfaces.allocatedLayerScratch();
    ImageSurface* const preview = m_surfaces.allocatedFilterPreviewSurface();
    if (filter && !filter->isSelectionFilter() && filter->showPreview()) {
        if (preview && scratch) {
            if (filterPreview && filter->passCount(0) == 1) filterPreviewOf(mask, region, false);
            src = preview;
        }
    } else if (!filter && tool && !tool->editsSelection() && tool->hasLayerPreview() && buffer && scratch) {
        src = tool->applyToLayer(scratch, mask, buffer, selMask, region);
    }
    out->copyRegionFrom(src, region);
    out->invalidatePng();
}

void ProjectCompositor::filterPreviewOf(const ImageSurface* src, const StepRect& region, bool multiPass,
                                        ImageSurface* target)
{
    Filter* filter = m_project->activeFilter();
    ImageSurface* const preview = target ? target : m_surfaces.allocatedFilterPreviewSurface();
    ImageSurface* const scratch = m_surfaces.allocatedLayerScratch();
    if (!preview || !scratch) return;
    const int step = region.effectiveStep();
    const QRect srcRect = src->rect();
    Selection* const selection = m_project->selection();
    const QRect bounds = m_project->filterSelectionBounds();
    const bool clear = selection->isClear();
    QRect w;
    if (!clear)
        w = filter->isGenerator() ? bounds : (filter->inputRect(bounds & srcRect) & bounds);
    else
        w = filter->isGenerator() ? (m_project->canvasRect() | srcRect) : filter->inputRect(srcRect);
    // Every cell whose sample (its top-left pixel) lies in w is filtered, as the applied result
    // filters that pixel: a cell straddling the right or bottom edge of a selection or a layer too.
    const QRect r = region.rect & cellsSampledIn(w, step);
    // The filter writes every sample of r: only the samples of the region beyond r take the source's
    // pixels (or its outside colour where it ends).
    auto sourceBeyondWork = [&](const QRect& band) {
        if (band.isEmpty()) return;
        preview->fillRect(src->outsideColour(), StepRect(band, step));
        preview->copyRegionFrom(src, StepRect(band, step));
    };
    if (r.isEmpty() || (r != region.rect && !multiPass)) sourceBeyondWork(region.rect);
    if (r.isEmpty()) return;
    const StepRect work(r, step);
    if (!multiPass) {
        FilterProcess process(m_project, filter, src, src, preview, work, 0, 0, QRect());
        filter->runTile(preview, src, &process);
    } else {
        // An earlier pass may leave beyond r what a later one reads there (a blur's reach): the bands
        // of the region beyond r take the source after the run.
        filter->run(m_project, preview, scratch, src, work, 0, nullptr, preview->rect());
        if (r != region.rect) {
            const QRect& g = region.rect;
            sourceBeyondWork(QRect(QPoint(g.left(), g.top()), QPoint(g.right(), r.top() - 1)));
            sourceBeyondWork(QRect(QPoint(g.left(), r.bottom() + 1), QPoint(g.right(), g.bottom())));
            sourceBeyondWork(QRect(QPoint(g.left(), r.top()), QPoint(r.left() - 1, r.bottom())));
            sourceBeyondWork(QRect(QPoint(r.right() + 1, r.top()), QPoint(g.right(), r.bottom())));
        }
    }
    if (!clear) preview->mixThroughMask(src, preview, selection->mask(), work);
}

// ---- Settling and publishing ----

bool ProjectCompositor::canSettle() const
{
    // Previews of a filter or of an edit under way live only in the interactive passes: the levels
    // they drew on stay until the preview ends. A tool merely able to preview (a brush between
    // strokes) holds nothing back, nor does a command about to change the pixels once it has run.
    Tool* const tool = m_project->tool();
    return m_settledView.load() && m_pyramid.size() > 1 && !m_project->activeFilter() &&
           !(tool && tool->showsPendingEdit()) && !m_project->commandThread()->hasUnexecutedCommands() &&
           !hasPendingDabs();
}

void ProjectCompositor::settleOwedLevels(const QSet<int>& fresh)
{
    if (!canSettle()) return;
    QRect owed, owedFresh, owedOld;
    QList<int> tiles;
    {
        QMutexLocker dl(&m_dirtyMutex);
        for (size_t i = 0; i < m_tileTable.size(); ++i) {
            const TileState& t = m_tileTable[i];
            if (t.downscale == 1 && !t.dirty && !t.settled) {
                const QRect r = tileRect(int(i));
                owed |= r;
                (fresh.contains(int(i)) ? owedFresh : owedOld) |= r;
                tiles.append(int(i));
            }
        }
    }
    if (owed.isEmpty()) return;
    // The older ones first, from level 0: the fresh ones' higher levels may read their level 1.
    if (!owedOld.isEmpty()) settleLevels(owedOld, 1);
    if (!owedFresh.isEmpty()) settleLevels(owedFresh, 2);
    {
        QMutexLocker dl(&m_dirtyMutex);
        for (int idx : std::as_const(tiles)) {
            TileState& t = m_tileTable[size_t(idx)];
            // A tile changed while its levels were averaged stays owed.
            if (t.downscale == 1 && !t.dirty) t.settled = true;
        }
    }
    Q_EMIT m_project->redrawRequired(QRectF(owed.left(), owed.top(), owed.width(), owed.height()));
}

void ProjectCompositor::settleLevels(const QRect& rect, int fromLevel)
{
    QRect r = rect & m_project->canvasRect();
    QReadLocker pl(&m_pyramidLock);
    for (qsizetype k = 1; k < m_pyramid.size() && !r.isEmpty(); ++k) {
        const ImageSurface* below = m_pyramid.at(k - 1);
        ImageSurface* level = m_pyramid.at(k);
        // Pixel i of this level reads pixels 2i and 2i + 1 below it.
        r = QRect(QPoint(r.left() / 2, r.top() / 2), QPoint(r.right() / 2, r.bottom() / 2)) & level->rect();
        if (r.isEmpty()) break;
        if (k < fromLevel) continue;
        constexpr int Band = 32;
        std::vector<QRect> bands;
        for (int y = r.top(); y <= r.bottom(); y += Band)
            bands.push_back(QRect(QPoint(r.left(), y), QPoint(r.right(), qMin(y + Band - 1, r.bottom()))));
        QtConcurrent::blockingMap(workerPool(), bands,
                                  [below, level](const QRect& band) { halveAreaAverage(below, level, band); });
    }
}

void ProjectCompositor::publishBlock(ImageSurface* out, const StepRect& region, bool clearTransparent)
{
    const int step = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & out->rect(), step);
    {
        QReadLocker pl(&m_pyramidLock);
        const int level = qBound(0, compositeLevel(step), int(m_pyramid.size()) - 1);
        ImageSurface* lv = m_pyramid.at(level);
        if (level == 0 && !r.isEmpty()) ++m_levelZeroWrites;
        if (!r.isEmpty()) {
            for (int y = r.top(); y <= r.bottom(); y += step) {
                const int ly = y / step - lv->y;
                if (unsigned(ly) >= unsigned(lv->h)) continue;
                const unsigned int* src = out->scanLine(y) - out->x;
                unsigned int* dst = lv->data + qsizetype(ly) * lv->w - lv->x;
                const int xEnd = qMin(r.right(), (lv->x + lv->w) * step - 1);
                if (step == 1 && !clearTransparent) {
                    std::copy(src + r.left(), src + xEnd + 1, dst + r.left());
                } else if (xEnd >= r.left()) {
                    // r's left edge is a multiple of the step: sample x lands at x / step, one after another.
                    const int count = (xEnd - r.left()) / step + 1;
                    const unsigned int* s = src + r.left();
                    unsigned int* d = dst + r.left() / step;
                    if (clearTransparent)
                        copySamplesDrawnOverClear(d, s, count, step);
                    else if (step == 2) // the common reduced view: copied in vectors
                        for (int i = 0; i < count; ++i) d[i] = s[qsizetype(i) * 2];
                    else
                        for (int i = 0; i < count; ++i) d[i] = s[qsizetype(i) * step];
                }
            }
        }
        Paint16Surface* const buffer = m_surfaces.allocatedStrokeBuffer();
        ImageSurface* const fp = m_surfaces.allocatedFilterPreviewSurface();
        if (m_project->isSelectionFilterActive() && fp && buffer) {
            // The low plane takes the region as the preview shows it: the cells as they are filled,
            // the rest copied.
            ImageSurface* const low = buffer->lowPlane();
            const QRect filled = step > 1 && !r.isEmpty()
                                     ? fillCellsFromSamples(fp, low, region.rect & fp->rect(), r, step)
                                     : QRect();
            fp->invalidatePng();
            if (filled.isEmpty() || low->rect() != fp->rect()) {
                low->copyRegionFrom(fp, StepRect(region.rect, 1));
            } else {
                low->invalidatePng();
                const QRect& b = region.rect;
                const QRect& f = filled;
                const QRect rest[] = {QRect(QPoint(b.left(), b.top()), QPoint(b.right(), f.top() - 1)),
                                      QRect(QPoint(b.left(), f.bottom() + 1), QPoint(b.right(), b.bottom())),
                                      QRect(QPoint(b.left(), f.top()), QPoint(f.left() - 1, f.bottom())),
                                      QRect(QPoint(f.right() + 1, f.top()), QPoint(b.right(), f.bottom()))};
                for (const QRect& part : rest)
                    if (part.isValid()) low->copyRegionFrom(fp, StepRect(part & b, 1));
            }
        }
    }
    const QRect b = region.rect;
    Q_EMIT m_project->redrawRequired(QRectF(b.left(), b.top(), b.width(), b.height()));
}

ImageSurface* ProjectCompositor::keptThumbnailSurface(int which)
{
    std::unique_ptr<ImageSurface>& kept = m_thumbnailSurfaces[which];
    const QRect canvas = m_project->canvasRect();
    if (!kept || kept->rect() != canvas) {
        kept.reset();
        auto surface = std::make_unique<ImageSurface>(ImageSurface::SparseUninitialised{}, canvas);
        if (surface->rect() != canvas) return nullptr;
        kept = std::move(surface);
    }
    return kept.get();
}

void ProjectCompositor::dropThumbnailSurfaces()
{
    for (std::unique_ptr<ImageSurface>& s : m_thumbnailSurfaces) s.reset();
}

std::shared_ptr<const ImageSurface> ProjectCompositor::levelZeroCopy()
{
    const ImageSurface* level = m_pyramid.value(0);
    if (!level || level->isEmpty()) return nullptr;
    const quint64 writes = m_levelZeroWrites.load();
    if (writes == m_levelZeroCopyWrites)
        if (std::shared_ptr<const ImageSurface> kept = m_levelZeroCopy.lock()) return kept;
    auto copy = std::make_shared<ImageSurface>(level->rect());
    if (copy->isEmpty()) return nullptr;
    std::memcpy(copy->bits(), level->constBits(), size_t(level->pixelCount()) * sizeof(quint32));
    m_levelZeroCopy = copy;
    m_levelZeroCopyWrites = writes;
    return copy;
}

// ---- Flattening ----

void ProjectCompositor::prepareLayers()
{
    for (Layer* layer : std::as_const(m_project->layers())) layer->prepareRender();
}

void ProjectCompositor::renderVisibleLayers(ImageSurface* out, const StepRect& region)
{
    if (!out) return;
    QMutexLocker lock(&m_project->mutex());
    prepareLayers();
    ImageSurface* scratch = m_surfaces.allocatedLayerScratch();
    std::unique_ptr<ImageSurface> temporary;
    if (!scratch) {
        temporary = std::make_unique<ImageSurface>(region.rect & out->rect());
        scratch = temporary.get();
    }
    bool cleared = false;
    const QList<Layer*>& layers = m_project->layers();
    for (qsizetype i = layers.size() - 1; i >= 0; --i) {
        Layer* layer = layers.at(i);
        if (!layer->isVisible() || !(layer->opacity() > 0.0f)) continue;
        if (cleared)
            layer->compositeOnto(out, scratch, region);
        else
            layer->compositeAsBottom(out, scratch, region);
        cleared = true;
    }
    if (!cleared) out->clearRect(region);
}
