/*
 * A paint layer that owns one ImageSurface of pixels and a LayerThumbnail fed by that surface's
 * dataChanged signal. Every constructor sizes the thumbnail to the project canvas, or 1 x 1 when
 * there is no project. Canvas resizes, image resizes and rotations change the mask and the pixels,
 * then rebuild the thumbnail at the new canvas size and emit thumbnailChanged. renderContent
 * ignores its inputs and returns the layer's own pixels.
 */
#include "document/layers/BitmapLayer.h"

#include "document/layers/LayerThumbnail.h"
#include "document/Project.h"

#include <cmath>

BitmapLayer::BitmapLayer(Project* project, const QImage& image, QObject* parent)
    : Layer(LayerType_Paint, project, parent), m_pixels(new ImageSurface(image))
{
    makeThumbnail(project ? project->width() : 1, project ? project->height() : 1);
}

BitmapLayer::BitmapLayer(Project* project, ImageSurface* pixels, QObject* parent)
    : Layer(LayerType_Paint, project, parent), m_pixels(pixels ? pixels : new ImageSurface(0, 0))
{
    makeThumbnail(project ? project->width() : 1, project ? project->height() : 1);
}

BitmapLayer::BitmapLayer(Project* project, int width, int height, QObject* parent)
    : Layer(LayerType_Paint, project, parent), m_pixels(new ImageSurface(qMax(0, width), qMax(0, height)))
{
    makeThumbnail(project ? project->width() : 1, project ? project->height() : 1);
}

BitmapLayer::~BitmapLayer()
{
    // The thumbnail is deleted before the pixels because it holds the surface.
    delete m_layerThumbnail;
    delete m_pixels;
}

void BitmapLayer::makeThumbnail(int width, int height)
{
    // The old thumbnail is detached from the surface and freed through deleteLater, so a caller
    // still holding it from layerThumbnail has a live object until the event loop runs.
    if (m_layerThumbnail) {
        disconnect(m_pixels, &ImageSurfaceQObject::dataChanged, m_layerThumbnail, &LayerThumbnail::update);
        m_layerThumbnail->setSurface(nullptr);
        m_layerThumbnail->deleteLater();
    }
    m_layerThumbnail = new LayerThumbnail(width, height, m_project ? &m_project->mutex() : nullptr);
    m_layerThumbnail->setSurface(m_pixels);
    connect(m_pixels, &ImageSurfaceQObject::dataChanged, m_layerThumbnail, &LayerThumbnail::update);
}

ImageProvider* BitmapLayer::layerThumbnail()
{
    return m_layerThumbnail;
}

QRect BitmapLayer::bounds() const
{
    return m_pixels->rect();
}

void BitmapLayer::moveBy(const QPoint& delta)
{
    // A linked mask moves together with the pixels; otherwise only paintSurface moves, which is
    // the mask when it is selected and the pixels when it is not.
    if (m_isMaskLinked) {
        m_pixels->setPos(m_pixels->pos() + delta);
        if (m_mask) m_mask->setPos(m_mask->pos() + delta);
    } else if (ImageSurface* p = paintSurface()) {
        p->setPos(p->pos() + delta);
    }
}

void BitmapLayer::resizeCanvas(const QRect& rect, bool clip)
{
    resizeMaskCanvas(rect, clip);
    replaceMaskThumbnail(rect.width(), rect.height());
    Q_EMIT thumbnailChanged();
    // Clipping crops the pixels to the part inside the new canvas. The shift then makes the rect's
    // top-left corner the new origin: with rect at (10, 20), pixels at (50, 50) move to (40, 30).
    if (clip) m_pixels->resizeTo(rect & m_pixels->rect());
    m_pixels->setPos(m_pixels->pos() - rect.topLeft());
    m_pixels->markChanged();
    makeThumbnail(rect.width(), rect.height());
    Q_EMIT thumbnailChanged();
}

void BitmapLayer::resizeImage(const QRect& oldRect, const QRect& newRect)
{
    Layer::resizeImage(oldRect, newRect);
    // qMax guards against a zero-width old rect. For example, going from 100 to 150 gives sx =
    // 1.5, so a surface at x 10 with width 33 becomes x 15 with width ceil(49.5) = 50.
    const float sx = float(newRect.width()) / float(qMax(1, oldRect.width()));
    const float sy = float(newRect.height()) / float(qMax(1, oldRect.height()));
    const QRect r = m_pixels->rect();
    m_pixels->rescale(QRect(int(r.x() * sx), int(r.y() * sy), int(std::ceil(r.width() * sx)),
                            int(std::ceil(r.height() * sy))),
                      0);
    m_pixels->markChanged();
    makeThumbnail(newRect.width(), newRect.height());
    Q_EMIT thumbnailChanged();
}

void BitmapLayer::rotateFlip(int op)
{
    rotateFlipMask(op);
    // The mask turns even without a project; the pixels need the canvas rect to turn about.
    if (!m_project) return;
    m_pixels->rotateFlip(op, m_project->canvasRect());
    m_pixels->markChanged();
}

ImageSurface* BitmapLayer::paintSurface()
{
    return isMaskSelected() ? m_mask : m_pixels;
}

ImageSurface* BitmapLayer::pixelSurface()
{
    return m_pixels;
}

Layer* BitmapLayer::clone()
{
    // The clone starts at 0 x 0 and is sized to the source's rect before the copy.
    auto* layer = new BitmapLayer(m_project, 0, 0);
    layer->m_pixels->resizeTo(m_pixels->rect());
    layer->m_pixels->copyFrom(m_pixels);
    layer->m_pixels->markChanged();
    layer->copyPropertiesFrom(this);
    return layer;
}

ImageSurface* BitmapLayer::renderContent(ImageSurface*, ImageSurface*, const StepRect&)
{
    return m_pixels;
}
