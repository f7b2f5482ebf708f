#pragma once

#include "imaging/ImageProvider.h"

// The provider of a fixed image, set when it is made and never changed.
class IconProvider : public ImageProvider
{
    Q_OBJECT

public:
    explicit IconProvider(const QString& path);
    explicit IconProvider(const QImage& image);

    QImage image() const override;
    // Replaces the image and tells the previews showing it.
    void setImage(const QImage& image);

private:
    QImage m_image;
};
