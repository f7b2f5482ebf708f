/*
 * Renders a filter into an owned surface by calling each pass's processTile directly, with one
 * item covering the whole source. It then exposes that surface as a QImage without copying.
 */
#include "filters/FilterPreviewProvider.h"

#include "filters/Filter.h"
#include "filters/FilterProcess.h"

FilterPreviewProvider::FilterPreviewProvider() : ImageProvider(nullptr) {}

FilterPreviewProvider::~FilterPreviewProvider()
{
    delete m_image;
}

void FilterPreviewProvider::render(Filter* filter, const ImageSurface* src)
{
    if (!filter || !src) return;
    const QRect r = src->rect();
    FilterProcess item(nullptr, filter, src, src, nullptr, StepRect(r, 1), 0, 0, QRect());
    delete m_image;
    m_image = new ImageSurface(r);
    ImageSurface scratch(r);

    const int n = filter->passCount(0);
    // The outputs alternate so that the last pass writes the image surface.
    ImageSurface* output = (n % 2 == 1) ? m_image : &scratch;
    const ImageSurface* input = src;
    for (int k = 0; k < n; ++k) {
        item.pass = k;
        item.input = input;
        item.output = output;
        item.passState = filter->beginPass(k);
        filter->processTile(output, input, &item);
        input = output;
        output = (output == m_image) ? &scratch : m_image;
    }
}

QImage FilterPreviewProvider::image() const
{
    // The QImage wraps the pixels in place, 4 bytes per pixel, so it becomes invalid at the next
    // render, which deletes the surface.
    if (!m_image || m_image->isEmpty()) return QImage();
    return QImage(reinterpret_cast<const uchar*>(m_image->constBits()), m_image->width(), m_image->height(),
                  m_image->width() * 4, QImage::Format_ARGB32);
}
