#include "items/ImagePreviewItem.h"

#include "imaging/ImageProvider.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

const QPixmap& checkerboard()
{
    static const QPixmap grid(QStringLiteral(":/UI/Images/AlphaGrid.png"));
    return grid;
}

} // namespace

ImagePreviewItem::ImagePreviewItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
}

ImagePreviewItem::~ImagePreviewItem() = default;

void ImagePreviewItem::setImageProvider(ImageProvider* provider)
{
    if (provider == m_provider) return;
    if (m_provider) disconnect(m_provider, nullptr, this, nullptr);
    m_provider = provider;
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
    if (a > r) {
        const int width = std::min(W, image.width());
        return QSize(width, int(float(width) / a));
    }
    const int height = std::min(H, image.height());
    return QSize(int(float(height) * a), height);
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
        if (m_smooth) painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawTiledPixmap(target, checkerboard());
        painter->drawImage(QRectF(target), image);
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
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
