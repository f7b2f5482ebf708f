#pragma once

#include <QSize>

#include <array>
#include <atomic>

struct FIBITMAP;

// Halving of 48-bit images (FreeImage FIT_RGB16: red, green, blue unsigned 16-bit samples), the
// reduced copies a camera-raw layer reads when it is drawn at a reduced scale.
//
// A w x h image halves to max(1, w / 2) x max(1, h / 2). The reduction is separable and filtered, so
// that detail finer than a copy can hold fades to its mean rather than folding into moire: along a
// side of n samples reduced to m, output sample i is centred on source position (i + 0.5) * n / m
// (sample j's centre being j + 0.5), and takes every source sample j whose centre lies within the
// kernel's support of it, weighted by rawReductionKernel((j + 0.5 - centre) * m / n), the weights of
// the samples inside the image scaled to sum to 1. Rows are weighted first, then columns, in single
// precision; each sample is rounded to nearest and clamped to 0..65535.

// The reduction kernel: Mitchell and Netravali's cubic with B = C = 1/3, zero from kRawReductionSupport
// on (in output samples).
double rawReductionKernel(double x);
constexpr double kRawReductionSupport = 2.0;

// The size a w x h image halves to.
inline QSize halvedSize(int w, int h)
{
    return QSize(w / 2 > 0 ? w / 2 : 1, h / 2 > 0 ? h / 2 : 1);
}

// Halves src into dst, which must be a FIT_RGB16 image of halvedSize(src); false (nothing written)
// otherwise. Bands of rows run on the worker pool; threads 1 runs them all on the calling thread.
// Also false, dst then only partly written, when memory is refused on any of those threads (nothing
// is thrown) or when cancel becomes true (looked at between bands).
bool halveRgb16(FIBITMAP* src, FIBITMAP* dst, int threads = 0, const std::atomic_bool* cancel = nullptr);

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

// Makes the reduced copies of a FIT_RGB16 image (none for anything else) by halveRgb16, each level
// from the one above, with the threads given. Never throws: a level whose memory is refused (its
// bitmap or the halving's own) is not made, nor any after it, and the levels made before it are kept.
// A cancel stops it the same way. Test builds pass allocation points (imaging/AllocationFault.h): one
// before each level's bitmap, one before the halving's weights, one in each thread of the halving
// before its row of sums.
RawReducedCopies makeRawReducedCopies(FIBITMAP* raw, int threads = 0,
                                      const std::atomic_bool* cancel = nullptr);
