/*
 * Holds one QImage, taken from a file path or an image when constructed, hands out deep copies of
 * it, and emits imageChanged whenever setImage replaces it.
 */
#include "imaging/IconProvider.h"

IconProvider::IconProvider(const QString& path) : m_image(path) {}

IconProvider::IconProvider(const QImage& image) : m_image(image) {}

QImage IconProvider::image() const
{
    // A deep copy, so nothing a caller does to the returned image touches the stored one.
    return m_image.copy();
}

void IconProvider::setImage(const QImage& image)
{
    m_image = image;
    Q_EMIT imageChanged();
}
