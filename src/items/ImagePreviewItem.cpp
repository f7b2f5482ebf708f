#include "items/ImagePreviewItem.h"

#include "imaging/AreaReduce.h"
#include "imaging/ImageProvider.h"
#include "imaging/WorkerPool.h"

#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

const QPixmap& checkerboard()
{
    static const QPixmap grid(QStringLiteral(":/UI/Images/AlphaGrid.png"));
    return grid;
}

// Images up to this many pixels are reduced while painting (a layer thumbnail, the project preview: a
// fraction of a millisecond); larger ones on the worker pool.
constexpr qint64 kReduceWhilePainting = qint64(1) << 18;

} // namespace

ImagePreviewItem::ImagePreviewItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

ImagePreviewItem::~ImagePreviewItem() = default;

QImage ImagePreviewItem::reducedImage(const QImage& image, QSize size)
{
    if (image.cacheKey() == m_reducedKey && size == m_reducedSize && !m_reduced.isNull()) return m_reduced;
    if (qint64(image.width()) * image.height() <= kReduceWhilePainting) {
        m_reduced = areaReduced(image, size);
        m_reducedKey = image.cacheKey();
        m_reducedSize = size;
        return m_reduced;
    }
    if (!(m_reducing && image.cacheKey() == m_runningKey && size == m_runningSize)) {
        m_wanted = image;
        m_wantedSize = size;
        if (!m_reducing) startReduction();
    }
    return QImage();
}

void ImagePreviewItem::startReduction()
{
    if (!m_watcher) {
        m_watcher = new QFutureWatcher<QImage>(this);
        connect(m_watcher, &QFutureWatcherBase::finished, this, &ImagePreviewItem::onReductionFinished);
    }
    // The image is shared, not copied: its owner detaches before it writes, so the pool reads pixels
    // nobody changes.
    const QImage image = std::exchange(m_wanted, QImage());
    const QSize size = m_wantedSize;
    m_reducing = true;
    m_runningKey = image.cacheKey();
    m_runningSize = size;
    m_watcher->setFuture(QtConcurrent::run(workerPool(), [image, size] { return areaReduced(image, size); }));
}

void ImagePreviewItem::onReductionFinished()
{
    m_reducing = false;
    const QImage result = m_watcher->future().result();
    if (!result.isNull()) {
        m_reduced = result;
        m_reducedKey = m_runningKey;
        m_reducedSize = m_runningSize;
        update();
    }
    if (!m_wanted.isNull()) startReduction();
}

void ImagePreviewItem::setImageProvider(ImageProvider* provider)
{
    if (provider == m_provider) return;
    if (m_provider) disconnect(m_provider, nullptr, this, nullptr);
    m_provider = provider;
    m_reduced = QImage();
    m_reducedKey = 0;
    if (provider) {
        connect(provider, &ImageProvider::imageChanged, this, &ImagePreviewItem::onImageChanged);
        connect(provider, &QObject::destroyed, this, &ImagePreviewItem::onProviderDestroyed);
    }
    Q_EMIT imageChanged();
    Q_EMIT imageSizeChanged();
    update();
}

void ImagePreviewItem::setTooltip(const QString& tip)
{
    if (tip == m_tooltip) return;
    m_tooltip = tip;
    Q_EMIT tooltipChanged();
}

void ImagePreviewItem::setSmooth(bool smooth)
{
    if (smooth == m_smooth) return;
    m_smooth = smooth;
    Q_EMIT smoothChanged();
}

void ImagePreviewItem::onImageChanged()
{
    update();
    Q_EMIT imageChanged();
    Q_EMIT imageSizeChanged();
}

void ImagePreviewItem::onProviderDestroyed()
{
    m_provider = nullptr;
}

void ImagePreviewItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) Q_EMIT imageSizeChanged();
}

QImage ImagePreviewItem::currentImage() const
{
    return m_provider ? m_provider->image() : QImage();
}

QSize ImagePreviewItem::fitSize(QSize image, double itemWidth, double itemHeight)
{
    const int W = int(itemWidth), H = int(itemHeight);
    if (image.isEmpty()) return QSize(W, H);
    const float a = float(image.width()) / float(image.height());
    // An empty item counts as infinitely wide only when it has height; a 0 x 0 item shows nothing.
    if (W <= 0 || H <= 0) return QSize(std::max(W, 0), std::max(H, 0));
    const float r = float(itemWidth / itemHeight);
    // A side of an image shown is never less than a pixel, however long and thin the image.
    if (a > r) {
        const int width = std::min(W, image.width());
        return QSize(width, std::max(1, int(float(width) / a)));
    }
    const int height = std::min(H, image.height());
    return QSize(std::max(1, int(float(height) * a)), height);
}

QSize ImagePreviewItem::shownSize() const
{
    return fitSize(currentImage().size(), width(), height());
}

void ImagePreviewItem::paint(QPainter* painter)
{
    const QImage image = currentImage();
    if (!image.isNull()) {
        const QSize s = fitSize(image.size(), width(), height());
        const int x = int((width() - s.width()) / 2), y = int((height() - s.height()) / 2);
        const QRect target(QPoint(x, y), s);
        painter->drawTiledPixmap(target, checkerboard());
        // In device pixels: the reduction is drawn one to one.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels(std::max(1, int(std::lround(s.width() * dpr))), std::max(1, int(std::lround(s.height() * dpr))));
        if (image.size() == pixels || !m_smooth) {
            painter->drawImage(QRectF(target), image);
            return;
        }
        QImage shown = reducedImage(image, pixels);
        // Still being reduced: the previous reduction stands in (it is small), else the checkerboard.
        if (shown.isNull()) shown = m_reduced;
        if (!shown.isNull()) {
            painter->setRenderHint(QPainter::SmoothPixmapTransform, shown.size() != pixels);
            painter->drawImage(QRectF(target), shown);
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        }
        return;
    }
    const QRectF all(0, 0, width(), height());
    painter->fillRect(all, Qt::white);
    painter->setPen(Qt::black);
    // The words whole inside a small item (a 50-pixel layer row): a smaller face, never cut.
    const QString text = tr("No Image");
    QFont font = painter->font();
    const double room = std::max(1.0, width() - 6.0);
    const double wide = QFontMetricsF(font).horizontalAdvance(text);
    if (wide > room) {
        if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, int(font.pixelSize() * room / wide)));
        else
            font.setPointSizeF(std::max(1.0, font.pointSizeF() * room / wide));
        painter->setFont(font);
    }
    painter->drawText(all, Qt::AlignCenter, text);
}
