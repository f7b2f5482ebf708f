#pragma once

#include <QPixmap>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSize>

#include "imaging/ImageProvider.h"

// Shows the image of an ImageProvider shrunk to fit (never enlarged), centred over the transparency
// checkerboard; "No Image" without one. Declared to documents as "ImagePreview". The provider is not
// owned; when it is destroyed the item forgets it. GUI thread only.
class ImagePreviewItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(ImageProvider* imageProvider READ imageProvider WRITE setImageProvider NOTIFY imageChanged)
    Q_PROPERTY(QString tooltip READ tooltip WRITE setTooltip NOTIFY tooltipChanged)
    Q_PROPERTY(bool smooth READ smooth WRITE setSmooth NOTIFY smoothChanged)
    Q_PROPERTY(int imageWidth READ imageWidth NOTIFY imageSizeChanged)
    Q_PROPERTY(int imageHeight READ imageHeight NOTIFY imageSizeChanged)
public:
    explicit ImagePreviewItem(QQuickItem* parent = nullptr);
    ~ImagePreviewItem() override;

    ImageProvider* imageProvider() const { return m_provider; }
    void setImageProvider(ImageProvider* provider);
    QString tooltip() const { return m_tooltip; }
    void setTooltip(const QString& tip);
    bool smooth() const { return m_smooth; }
    void setSmooth(bool smooth);
    int imageWidth() const { return shownSize().width(); }
    int imageHeight() const { return shownSize().height(); }
    // The size the image is shown at: fitted into the item keeping its aspect, never enlarged; the
    // item's own size without an image.
    QSize shownSize() const;
    static QSize fitSize(QSize image, double itemWidth, double itemHeight);

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void imageChanged();
    void imageSizeChanged();
    void tooltipChanged();
    void smoothChanged();

private Q_SLOTS:
    void onImageChanged();
    void onProviderDestroyed();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    QImage currentImage() const;

    QPointer<ImageProvider> m_provider;
    QString m_tooltip;
    bool m_smooth = true;
};
