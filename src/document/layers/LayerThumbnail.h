#pragma once

#include "imaging/ImageProvider.h"
#include "imaging/ImageSurface.h"

#include <QImage>

#include <memory>

class QRecursiveMutex;
template <typename T> class QFutureWatcher;

// A small image of a layer's pixels or mask, fitted into 160 pixels on the long side of the canvas.
//
// The GUI thread never reads the surface: update asks for a render, which runs on our worker pool and
// fits the surface with an exact area average (AreaReducer), reading it in short strips under the
// document lock, taken without waiting (a busy lock ends the attempt; it resumes a moment later, so a
// pool thread never waits for a lock a composite pass holds while it waits for the pool). The GUI
// thread only swaps in the finished image and emits imageChanged. At most one render is in flight;
// updates meanwhile are remembered and one more render follows, so the latest state always wins.
//
// The render reaches the surface only through a small shared record whose own lock it holds while it
// reads a strip; setSurface and the destructor detach the surface under that lock, so a surface may be
// deleted as soon as either returns (waiting at most for one strip, well under a millisecond).
class LayerThumbnail : public ImageProvider
{
    Q_OBJECT
public:
    // width, height: the canvas size. documentLock, when given, is the lock under which the surface
    // changes (commands reshape it on the command thread); the render reads under it.
    LayerThumbnail(int width, int height, QRecursiveMutex* documentLock = nullptr);
    ~LayerThumbnail() override;

    QImage image() const override;
    ImageSurface* surface() const { return m_surface; }
    float scale() const { return m_scale; }
    void setSurface(ImageSurface* surface);
    // True while a render is in flight or asked for (GUI thread).
    bool isRendering() const { return m_inFlight || m_retry || m_pending || m_startQueued; }

public Q_SLOTS:
    void update() override;

private:
    struct Shared;
    class Render;
    enum class Outcome { Done, Busy, Detached };

    void startRender();
    void submit();
    void onRenderFinished();

    ImageSurface* m_surface = nullptr;
    QImage m_image;
    float m_scale = 1.0f;
    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Render> m_render; // the render in flight or waiting to resume
    QFutureWatcher<Outcome>* m_watcher = nullptr;
    bool m_inFlight = false;
    bool m_retry = false;   // an attempt found the lock busy and waits for the timer
    bool m_pending = false; // asked for since the render in flight (if any) began
    bool m_startQueued = false;
};
