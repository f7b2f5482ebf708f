#pragma once

#include <QPixmap>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSize>

#include "imaging/ImageProvider.h"

template <typename T> class QFutureWatcher;

// Shows the image of an ImageProvider shrunk to fit (never enlarged), centred over the transparency
// checkerboard; "No Image" without one. Declared to documents as "ImagePreview". The provider is not
// owned; when it is destroyed the item forgets it. GUI thread only.
//
// A shrunk image is drawn from an area-averaged copy of the shown size (areaReduced), never scaled by
// the painter: a small image is reduced at paint time, a large one (a clipboard photo) on the worker
// pool, one reduction in flight, the latest asked for winning; until it is there the item shows the
// previous reduction or the checkerboard alone.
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
    // The image reduced to size, when it is at hand; else null (and a reduction is asked for).
    QImage reducedImage(const QImage& image, QSize size);
    void startReduction();
    void onReductionFinished();

    QPointer<ImageProvider> m_provider;
    QString m_tooltip;
    bool m_smooth = true;
    // The last reduction and what it was made from (QImage::cacheKey) and for.
    QImage m_reduced;
    qint64 m_reducedKey = 0;
    QSize m_reducedSize;
    // The reduction in flight and the one asked for next.
    QFutureWatcher<QImage>* m_watcher = nullptr;
    bool m_reducing = false;
    qint64 m_runningKey = 0;
    QSize m_runningSize;
    QImage m_wanted;
    QSize m_wantedSize;
};
