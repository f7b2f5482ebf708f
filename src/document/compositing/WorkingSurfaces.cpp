/*
 * Lazily allocates the canvas-size working surfaces, each at most once while the set is valid.
 * Invalidation frees them all. The filter preview surface is a non-owning view on the stroke
 * buffer's base plane, so it is created and freed together with the buffer.
 */
#include "document/compositing/WorkingSurfaces.h"

#include "document/Project.h"
#include "imaging/Paint16Surface.h"

#include <memory>

namespace {

// A non-owning, non-resizable surface over another surface's pixel buffer.
class SurfaceView : public ImageSurface
{
public:
    explicit SurfaceView(ImageSurface* base) : ImageSurface(ViewTag{}, base->bits(), base->rect())
    {
        setResizable(false);
    }
};

// The surface in slot, allocated by make under lock when missing; null when invalid or on failure.
template <typename T, typename Make>
T* lazySurface(std::atomic<T*>& slot, QMutex& lock, const std::atomic<bool>& active, Make make)
{
    // Fast path without the lock: once a slot is published, every caller gets that surface.
    if (T* s = slot.load(std::memory_order_acquire)) return s;
    if (!active.load()) return nullptr;
    QMutexLocker locker(&lock);
    // Checked again under the lock, because another thread may have allocated the surface since
    // the first load.
    if (T* s = slot.load(std::memory_order_relaxed)) return s;
    // Checked under the lock because invalidate may have cleared validity meanwhile; invalidate
    // then waits on this lock and frees what gets made.
    if (!active.load()) return nullptr;
    T* s = make();
    slot.store(s, std::memory_order_release);
    return s;
}

} // namespace

void WorkingSurfaces::invalidate()
{
    // Cleared before taking the lock, so a lazySurface call that gets the lock afterwards sees it
    // invalid and allocates nothing.
    m_valid = false;
    QMutexLocker lock(&m_mutex);
    delete m_filterPreviewSurface.exchange(nullptr);
    delete m_strokeBuffer.exchange(nullptr);
    delete m_blockSurface.exchange(nullptr);
    delete m_layerScratch.exchange(nullptr);
}

ImageSurface* WorkingSurfaces::blockSurface() const
{
    ImageSurface* s = lazySurface(m_blockSurface, m_mutex, m_valid, [this]() -> ImageSurface* {
        const int w = m_project->width(), h = m_project->height();
        auto surface = std::make_unique<ImageSurface>(w, h);
        // A surface whose size differs from the request counts as a failed allocation; the slot
        // stays null, so the next call tries again.
        if (surface->size() != QSize(w, h)) return nullptr;
        // A success re-arms the out-of-memory report for the next failure.
        m_outOfMemoryShown = false;
        return surface.release();
    });
    return s;
}

ImageSurface* WorkingSurfaces::layerScratch() const
{
    ImageSurface* s = lazySurface(m_layerScratch, m_mutex, m_valid, [this]() -> ImageSurface* {
        const int w = m_project->width(), h = m_project->height();
        auto surface = std::make_unique<ImageSurface>(w, h);
        if (surface->size() != QSize(w, h)) return nullptr;
        m_outOfMemoryShown = false;
        return surface.release();
    });
    return s;
}

Paint16Surface* WorkingSurfaces::strokeBuffer() const
{
    Paint16Surface* s = lazySurface(m_strokeBuffer, m_mutex, m_valid, [this]() -> Paint16Surface* {
        const int w = m_project->width(), h = m_project->height();
        const QSize size(w, h);
        auto buffer = std::make_unique<Paint16Surface>(w, h);
        if (buffer->size() != size || buffer->lowPlane()->size() != size) return nullptr;
        // The filter preview surface shares the base plane; it lives exactly as long.
        m_filterPreviewSurface.store(new SurfaceView(buffer.get()), std::memory_order_release);
        m_outOfMemoryShown = false;
        return buffer.release();
    });
    return s;
}

ImageSurface* WorkingSurfaces::filterPreviewSurface() const
{
    // Asking for the buffer allocates the view with it.
    return strokeBuffer() ? m_filterPreviewSurface.load(std::memory_order_acquire) : nullptr;
}

bool WorkingSurfaces::hasAllocated() const
{
    return m_strokeBuffer.load() || m_layerScratch.load() || m_blockSurface.load();
}
