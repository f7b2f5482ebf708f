#pragma once

#include "imaging/ImageSurface.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>

// The pixels whose colour is within a tolerance of the colour under a seed: connected to the seed
// (4-connected) or anywhere, optionally with soft edges. The coverage of a pixel (at) is 0 outside,
// 256 inside, 1..150 for a partly covered edge pixel (antialiased), and 255 everywhere when the sample
// has no pixels at all (an empty layer fills the whole work rectangle). The map holds it a byte a
// pixel, row by row over the work rectangle: Inside for a pixel inside (its coverage is full), else
// the coverage itself.
struct FillRegion
{
    static constexpr std::uint8_t Inside = 255;

    // Options, set by the caller before computeFillRegion.
    float tolerance = 0.0f;
    bool antialias = true;
    bool contiguous = true;
    bool lumaOnly = false;

    // Results. The map's buffer (and the scanline fill's scratch) is kept for the next computation of
    // the same size, so repeated fills do not fault fresh pages in each time.
    std::unique_ptr<std::uint8_t[]> coverage;
    std::size_t coverageSize = 0;
    std::unique_ptr<std::uint8_t[]> scratch;
    std::size_t scratchSize = 0;
    // The part of the map that may hold entries other than 0, relative to the map's corner, and the
    // map's size then (every entry outside it is 0): the next computation of the same size clears
    // only that part and writes only the new region's box. A caller that writes into the map
    // outside bounds resets coverage.
    QRect written;
    QSize writtenSize;
    QRect workRect;   // the map's rectangle in image coordinates
    QRect bounds;     // the pixels the region touches (grown by 1 when antialiased); null for none
    quint32 reference = 0;
    int full = 256;   // the coverage of an Inside entry: 255 for an empty sample, else 256

    int width() const { return workRect.width(); }
    int height() const { return workRect.height(); }
    // The map's entries of image row y from column x on (both inside the work rectangle).
    const std::uint8_t* entries(int x, int y) const
    {
        return coverage.get() + std::size_t(y - workRect.top()) * std::size_t(workRect.width()) +
               std::size_t(x - workRect.left());
    }
    // Coverage of image pixel (x, y); 0 outside the work rectangle.
    int at(int x, int y) const
    {
        if (!coverage || !workRect.contains(x, y)) return 0;
        const int v =
            coverage[std::size_t(y - workRect.top()) * std::size_t(workRect.width()) + std::size_t(x - workRect.left())];
        return v == Inside ? full : v;
    }
};

// Computes the region of the sample around seed over the work rectangle (the sample is read with its
// edge rule, so a layer smaller than the canvas reads transparent around its content) and sets the
// region's bounds. A previous map is replaced (its buffer reused when the size is the same). False (nothing computed, bounds null) when the work
// rectangle is empty or its map cannot be allocated.
bool computeFillRegion(FillRegion& region, const ImageSurface* sample, const QPoint& seed, const QRect& workRect);

// The steps, for tests and benchmarks. map is the work rectangle's map (row-major), filled with 0
// before; matching pixels are set to FillRegion::Inside. Both return the bounding box of what they set (null for
// none). scanlineFill does nothing for a seed outside the work rectangle.
// scratch (optional) holds the scanline fill's match and reached bits between calls (about two bits
// per pixel of the work rectangle), grown when smaller.
QRect scanlineFill(std::uint8_t* map, const ImageSurface* sample, const QRect& workRect, const QPoint& seed,
                   quint32 reference, float threshold, bool lumaOnly, std::unique_ptr<std::uint8_t[]>* scratch = nullptr,
                   std::size_t* scratchSize = nullptr);
QRect globalThresholdFill(std::uint8_t* map, const ImageSurface* sample, const QRect& workRect, quint32 reference,
                          float threshold, bool lumaOnly);
// Gives every pixel of bounds (inside the work rectangle) that holds 0 the number of its four
// neighbours that hold FillRegion::Inside.
void antialiasFillEdges(std::uint8_t* map, const QRect& workRect, const QRect& bounds);
