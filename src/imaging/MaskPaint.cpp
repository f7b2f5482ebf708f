// The mask painters shared by the selection commands and the selection tools.
#include "imaging/ImageSurface.h"
#include "imaging/blocks/RegionPasses.h"

#include <QPainter>

namespace {

unsigned int opaqueGrey(int grey)
{
    const unsigned int v = unsigned(qBound(0, grey, 255));
    return 0xff000000u | v << 16 | v << 8 | v;
}

// A painter on the surface's buffer (straight-alpha ARGB32, so antialiased edges keep the grey and
// carry the coverage in alpha), translated so that it draws in canvas coordinates.
template <typename Paint> void paintOnBuffer(ImageSurfaceBase<unsigned int>* surface, int grey, Paint paint)
{
    if (surface->isEmpty() || !surface->bits()) return;
    QImage image(reinterpret_cast<uchar*>(surface->bits()), surface->width(), surface->height(),
                 qsizetype(surface->width()) * 4, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.translate(-surface->x, -surface->y);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(opaqueGrey(grey)));
    paint(painter);
    painter.end();
}

} // namespace

template <> void ImageSurfaceBase<unsigned int>::paintMaskRect(const QRect& rect, int grey)
{
    // An opaque fill of whole pixels without antialiasing writes the colour into every pixel of the
    // rectangle: done directly, row by row.
    const QRect r = rect.normalized() & this->rect();
    if (r.isEmpty() || !rect.isValid()) return;
    const unsigned int c = opaqueGrey(grey);
    for (int py = r.top(); py <= r.bottom(); ++py) {
        unsigned int* row = pixelAddress(r.left(), py);
        std::fill(row, row + r.width(), c);
    }
    pngValid = false;
}

template <> void ImageSurfaceBase<unsigned int>::paintMaskEllipse(const QRect& rect, int grey, bool threaded)
{
    if (!rect.isValid() || !rect.intersects(this->rect())) return;
    auto draw = [&](const QRect& clip) {
        paintOnBuffer(this, grey, [&](QPainter& painter) {
            if (!clip.isNull()) painter.setClipRect(clip);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter.drawEllipse(QRectF(rect));
        });
    };
    // The antialiased rim may reach the pixels around the rectangle.
    const QRect rows = rect.adjusted(-1, -1, 1, 1) & this->rect();
    if (!threaded) {
        draw(QRect());
    } else {
        // Whole rows per band: each row's coverage is the drawing's own, whatever rows are clipped.
        const QRect r = this->rect();
        forEachPiece(rows.height(), 32, qint64(rows.width()) * rows.height(), true, [&](int b, int e) {
            draw(QRect(r.left(), rows.top() + b, r.width(), e - b));
        });
    }
    pngValid = false;
}

template <> void ImageSurfaceBase<unsigned int>::paintMaskPolygon(const QPolygonF& points, int grey)
{
    if (points.size() < 3) return;
    paintOnBuffer(this, grey, [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawPolygon(points, Qt::OddEvenFill);
    });
    pngValid = false;
}
