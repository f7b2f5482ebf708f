#include "document/layers/LayerThumbnail.h"

#include "imaging/AreaReduce.h"
#include "imaging/WorkerPool.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QTimer>
#include <QPromise>

#include <optional>

namespace {

// Pixels read per hold of the locks: a fraction of a millisecond, so that a command, a composite pass
// or the GUI thread detaching the surface never waits long for a thumbnail.
constexpr qsizetype kStripPixels = 1 << 17;
// How soon an attempt that found the document lock busy tries again.
constexpr int kRetryMs = 10;

} // namespace

// What the GUI thread and the render share. guard is a leaf lock: the render takes it first and then
// only tries the document lock; the GUI thread may take it while holding the document lock.
struct LayerThumbnail::Shared
{
    QMutex guard;
    ImageSurface* surface = nullptr; // under guard; null once detached
    QRecursiveMutex* documentLock = nullptr;
};

// One render of the thumbnail, resumable: an attempt that finds the document lock busy keeps the rows
// it has read. Runs on one pool thread at a time; the GUI thread touches it only between attempts.
class LayerThumbnail::Render
{
public:
    Render(std::shared_ptr<Shared> shared, QSize size, float scale)
        : m_shared(std::move(shared)), m_size(size), m_scale(scale)
    {
    }

    Outcome run()
    {
        for (;;) {
            QMutexLocker guard(&m_shared->guard);
            const ImageSurface* s = m_shared->surface;
            if (!s) return Outcome::Detached;
            QRecursiveMutex* lock = m_shared->documentLock;
            if (lock && !lock->tryLock()) return Outcome::Busy;
            // A different surface, or this one reshaped since the last strip: start again on it.
            if (!m_started || s != m_source || s->rect() != m_rect || s->constBits() != m_bits ||
                s->isMono() != m_mono || s->outsideColour() != m_outside)
                begin(s);
            bool done = true;
            if (m_reducer && !m_reducer->isEmpty() && m_nextRow <= m_reducer->lastRow()) {
                const int w = s->width();
                const int rows = int(std::max<qsizetype>(1, kStripPixels / std::max(1, w)));
                const int end = std::min(m_reducer->lastRow() + 1, m_nextRow + rows);
                const unsigned int* bits = s->constBits();
                for (int y = m_nextRow; y < end; ++y) m_reducer->addRow(y, bits + qsizetype(y) * w);
                m_nextRow = end;
                done = m_nextRow > m_reducer->lastRow();
            }
            if (lock) lock->unlock();
            if (done) {
                if (m_reducer && !m_image.isNull()) m_reducer->finish(m_image);
                return Outcome::Done;
            }
        }
    }

    QImage takeImage() { return std::move(m_image); }

private:
    void begin(const ImageSurface* s)
    {
        m_started = true;
        m_source = s;
        m_rect = s->rect();
        m_bits = s->constBits();
        m_mono = s->isMono();
        m_outside = s->outsideColour();
        m_image = QImage(m_size, QImage::Format_ARGB32_Premultiplied);
        m_image.fill(QColor::fromRgba(m_outside));
        m_reducer.reset();
        m_nextRow = 0;
        if (s->isEmpty() || m_image.isNull()) return;
        const QRect r = m_rect;
        const QRect dest(int(float(r.x()) * m_scale), int(float(r.y()) * m_scale),
                         std::max(1, int(float(r.width()) * m_scale)), std::max(1, int(float(r.height()) * m_scale)));
        m_reducer.emplace(r.size(), dest, m_size, m_mono ? AreaReducer::Mono : AreaReducer::Colour);
        m_nextRow = m_reducer->firstRow();
    }

    std::shared_ptr<Shared> m_shared;
    QSize m_size;
    float m_scale;
    bool m_started = false;
    const ImageSurface* m_source = nullptr;
    QRect m_rect;
    const unsigned int* m_bits = nullptr;
    bool m_mono = false;
    unsigned int m_outside = 0;
    QImage m_image;
    std::optional<AreaReducer> m_reducer;
    int m_nextRow = 0;
};

LayerThumbnail::LayerThumbnail(int width, int height, QRecursiveMutex* documentLock)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->documentLock = documentLock;
    width = qMax(1, width);
    height = qMax(1, height);
    const float a = float(width) / float(height);
    int iw, ih;
    if (a <= 1.0f) {
        iw = qMax(1, int(a * 160.0f));
        ih = 160;
        m_scale = 160.0f / float(height);
    } else {
        iw = 160;
        ih = qMax(1, int(160.0f / a));
        m_scale = 160.0f / float(width);
    }
    m_image = QImage(iw, ih, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);

    m_watcher = new QFutureWatcher<Outcome>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &LayerThumbnail::onRenderFinished);
}

LayerThumbnail::~LayerThumbnail()
{
    // A render still running finds the surface detached at its next strip and ends; its result is
    // dropped with the watcher.
    QMutexLocker guard(&m_shared->guard);
    m_shared->surface = nullptr;
}

QImage LayerThumbnail::image() const
{
    return m_image;
}

void LayerThumbnail::setSurface(ImageSurface* surface)
{
    if (surface == m_surface) return;
    {
        QMutexLocker guard(&m_shared->guard);
        m_shared->surface = surface;
    }
    m_surface = surface;
    Q_EMIT imageChanged();
    update();
}

void LayerThumbnail::update()
{
    if (!m_surface) return;
    m_pending = true;
    if (m_inFlight || m_retry || m_startQueued) return;
    // Started from the event loop, not from here: a layer being built or read from a file (before any
    // lock guards it) is finished before its first render reads it, and a burst of updates in one
    // call makes one render.
    m_startQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_startQueued = false;
            if (!m_surface) m_pending = false;
            if (m_pending && !m_inFlight && !m_retry) startRender();
        },
        Qt::QueuedConnection);
}

void LayerThumbnail::startRender()
{
    m_pending = false;
    m_render = std::make_shared<Render>(m_shared, m_image.size(), m_scale);
    submit();
}

void LayerThumbnail::submit()
{
    m_inFlight = true;
    std::shared_ptr<Render> render = m_render;
    // Below the composite passes' and filters' work items, which queue on the same pool at priority 0:
    // after a change to many layers their thumbnails never hold up the canvas.
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    m_watcher->setFuture(promise->future());
    workerPool()->start(
        [render, promise] {
            promise->addResult(render->run());
            promise->finish();
        },
        -1);
}

void LayerThumbnail::onRenderFinished()
{
    m_inFlight = false;
    const Outcome outcome = m_watcher->future().result();
    if (outcome == Outcome::Busy) {
        // Resumed where it stopped: a render always finishes, however often the document changes.
        // A single-shot timer of its own (not a child timer), so that a thumbnail deleted on another
        // thread, as a layer dropped from the history on the command thread is, stops no timer there.
        m_retry = true;
        QTimer::singleShot(kRetryMs, this, [this] {
            m_retry = false;
            if (!m_surface || !m_render) {
                m_render.reset();
                if (!m_surface) m_pending = false;
                if (m_pending) startRender();
                return;
            }
            submit();
        });
        return;
    }
    if (outcome == Outcome::Done) {
        QImage image = m_render->takeImage();
        if (!image.isNull()) {
            m_image = std::move(image);
            Q_EMIT imageChanged();
        }
    }
    m_render.reset();
    if (!m_surface) m_pending = false;
    if (m_pending) startRender();
}
