#pragma once

#include <QSize>

#include <array>

struct FIBITMAP;

// Halving of 48-bit images (FreeImage FIT_RGB16: red, green, blue unsigned 16-bit samples) by area,
// the reduced copies a camera-raw layer reads when it is drawn at a reduced scale.
//
// A w x h image halves to max(1, w / 2) x max(1, h / 2). Output pixel (i, j) is the mean of exactly
// the source pixels that the layer's drawing maps onto it (source column x goes to column
// min(x >> 1, width - 1), rows likewise): the 2 x 2 block (2i .. 2i + 1, 2j .. 2j + 1), except that
// along an odd side the last output column (row) also takes the source's last column (row), so it
// averages three columns (rows) of equal weight, and a side of one pixel stays one pixel. Every source
// pixel so counts once and with the same weight as the others of its block. Each channel's sum is
// divided by the block's pixel count and rounded to nearest (halves up), in exact integers.

// The size a w x h image halves to.
inline QSize halvedSize(int w, int h)
{
    return QSize(w / 2 > 0 ? w / 2 : 1, h / 2 > 0 ? h / 2 : 1);
}

// Halves src into dst, which must be a FIT_RGB16 image of halvedSize(src); false (nothing written)
// otherwise. Bands of rows run on the worker pool; threads 1 runs them all on the calling thread.
bool halveRgb16(FIBITMAP* src, FIBITMAP* dst, int threads = 0);

// The reduced copies of a 48-bit image, level 1 (the halves) to level 4, each halved from the level
// above it; owns them. A level that could not be allocated is null, and so is every level after it.
struct RawReducedCopies
{
    static constexpr int Levels = 4;
    std::array<FIBITMAP*, Levels> level{};

    RawReducedCopies() = default;
    RawReducedCopies(RawReducedCopies&& other) noexcept;
    RawReducedCopies& operator=(RawReducedCopies&& other) noexcept;
    RawReducedCopies(const RawReducedCopies&) = delete;
    RawReducedCopies& operator=(const RawReducedCopies&) = delete;
    ~RawReducedCopies();

    // Whether these are the copies of a w x h image (the first level of halvedSize(w, h)).
    bool fit(int w, int h) const;
    void reset();
};

// Makes the reduced copies of a FIT_RGB16 image (none for anything else) by halveRgb16, with the
// threads given.
RawReducedCopies makeRawReducedCopies(FIBITMAP* raw, int threads = 0);
