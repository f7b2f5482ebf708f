#pragma once

#include "imaging/ImageProvider.h"
#include "imaging/ImageSurface.h"

#include <QImage>
#include <QPointer>

class QRecursiveMutex;

// A small image of a layer's pixels or mask, fitted into 160 pixels on the long side of the canvas.
// update runs on the GUI thread (surface changes from other threads arrive queued).
class LayerThumbnail : public ImageProvider
{
    Q_OBJECT
public:
    // width, height: the canvas size. documentLock, when given, is taken (without waiting) while the
    // surface is read, since commands may reshape it on the command thread; a busy lock retries later.
    LayerThumbnail(int width, int height, QRecursiveMutex* documentLock = nullptr);
    ~LayerThumbnail() override;

    QImage image() const override;
    ImageSurface* surface() const { return m_surface; }
    float scale() const { return m_scale; }
    void setSurface(ImageSurface* surface);

public Q_SLOTS:
    void update() override;

private:
    void render();

    ImageSurface* m_surface = nullptr;
    QImage m_image;
    float m_scale = 1.0f;
    QRecursiveMutex* m_lock;
    bool m_retryQueued = false;
};
