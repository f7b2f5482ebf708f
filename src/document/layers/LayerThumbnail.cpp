#include "document/layers/LayerThumbnail.h"

#include <QMutex>
#include <QPainter>
#include <QTimer>

LayerThumbnail::LayerThumbnail(int width, int height, QRecursiveMutex* documentLock) : m_lock(documentLock)
{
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
}

LayerThumbnail::~LayerThumbnail() = default;

QImage LayerThumbnail::image() const
{
    return m_image;
}

void LayerThumbnail::setSurface(ImageSurface* surface)
{
    if (surface == m_surface) return;
    m_surface = surface;
    Q_EMIT imageChanged();
    update();
}

void LayerThumbnail::update()
{
    if (!m_surface) return;
    if (m_lock && !m_lock->tryLock()) {
        if (!m_retryQueued) {
            m_retryQueued = true;
            QTimer::singleShot(50, this, [this] {
                m_retryQueued = false;
                update();
            });
        }
        return;
    }
    render();
    if (m_lock) m_lock->unlock();
    Q_EMIT imageChanged();
}

void LayerThumbnail::render()
{
    const unsigned int o = m_surface->outsideColour();
    m_image.fill(QColor::fromRgba(o));
    if (m_surface->isEmpty()) return;
    const QRect r = m_surface->rect();
    const QRect dest(int(r.x() * m_scale), int(r.y() * m_scale), qMax(1, int(r.width() * m_scale)),
                     qMax(1, int(r.height() * m_scale)));
    QPainter p(&m_image);
    if (m_surface->isMono()) {
        QImage grey = m_surface->wrapImage().scaled(dest.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        grey = grey.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < grey.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
            for (int x = 0; x < grey.width(); ++x) line[x] = 0xff000000u | ((line[x] & 0xffu) * 0x010101u);
        }
        p.drawImage(dest.topLeft(), grey);
    } else {
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(dest, m_surface->wrapImage());
    }
}
