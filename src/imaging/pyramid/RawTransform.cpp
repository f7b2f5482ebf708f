#include "imaging/pyramid/RawTransform.h"

#include "imaging/CheckedSize.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"
#include "imaging/RawImageWork.h"
#include "imaging/WorkerPool.h"
#include "imaging/pyramid/RawHalving.h"

#include <FreeImage.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// One pixel as FreeImage lays it out: red, green, blue.
using Pixel = FIRGB16;
static_assert(sizeof(Pixel) == 6, "a 48-bit pixel is three packed 16-bit samples");

constexpr int kChannels = 3;
// The side of the square tiles a quarter turn goes through: a tile's source and destination rows
// (32 x 192 bytes each) stay in the first-level cache while it is turned.
constexpr int kTurnTile = 32;
// Rows of a band of the row-by-row work: about this many bytes of each image.
constexpr std::size_t kBandBytes = std::size_t(1) << 20;
// Output rows per band of a resize.
constexpr int kResizeBandRows = 8;

bool isRgb16(FIBITMAP* bmp)
{
    return bmp && FreeImage_GetImageType(bmp) == FIT_RGB16 && FreeImage_HasPixels(bmp) &&
           FreeImage_GetWidth(bmp) > 0 && FreeImage_GetHeight(bmp) > 0;
}

// The start of every scan line of an image, top (scan line 0) first.
std::vector<Pixel*> scanLines(FIBITMAP* bmp)
{
    const int h = int(FreeImage_GetHeight(bmp));
    std::vector<Pixel*> rows(static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[std::size_t(y)] = reinterpret_cast<Pixel*>(FreeImage_GetScanLine(bmp, y));
    return rows;
}

// How many workers `threads` asks for (0: the pool's).
int workersFor(int threads)
{
    if (threads > 0) return threads;
    return std::max(1, workerPool()->maxThreadCount());
}

// Rows per band of row-by-row work over `rows` rows of `rowBytes` bytes: about kBandBytes, and small
// enough that each worker gets a few bands (the slowest worker decides the time).
int bandRows(int rows, std::size_t rowBytes, int workers)
{
    const int byBytes = int(std::max<std::size_t>(1, kBandBytes / std::max<std::size_t>(1, rowBytes)));
    const int bySpread = std::max(1, (rows + 4 * workers - 1) / (4 * workers));
    return std::min(byBytes, bySpread);
}

// Runs work(first, last) over [0, count) in bands of `band`, taken in turn by up to `workers` workers
// (the calling thread alone for one). Nothing escapes: false when a band threw (the bands after it
// may not have run). Should the pool refuse the work, the calling thread runs the bands left.
template <typename Work> bool inBands(int count, int band, int workers, Work&& work) noexcept
{
    const int bands = (count + band - 1) / band;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto take = [&](int) {
        try {
            for (int b = next.fetch_add(1, std::memory_order_relaxed); b < bands && !failed.load();
                 b = next.fetch_add(1, std::memory_order_relaxed))
                work(b * band, std::min(count, (b + 1) * band));
        } catch (...) {
            failed.store(true);
        }
    };
    workers = std::min(workers, bands);
    if (workers > 1) {
        try {
            std::vector<int> ids(static_cast<std::size_t>(workers));
            std::iota(ids.begin(), ids.end(), 0);
            QtConcurrent::blockingMap(workerPool(), ids, take);
        } catch (...) {
            // The pool's own bookkeeping was refused; what it did not start runs below.
        }
    }
    take(0);
    return !failed.load();
}

// What the new image keeps of its source besides the pixels: metadata, resolution, colour profile.
bool takeAttributes(FIBITMAP* dst, FIBITMAP* src, bool swapAxes) noexcept
{
    try {
        if (!FreeImage_CloneMetadata(dst, src)) return false;
        const unsigned dx = FreeImage_GetDotsPerMeterX(src), dy = FreeImage_GetDotsPerMeterY(src);
        FreeImage_SetDotsPerMeterX(dst, swapAxes ? dy : dx);
        FreeImage_SetDotsPerMeterY(dst, swapAxes ? dx : dy);
        const FIICCPROFILE* icc = FreeImage_GetICCProfile(src);
        if (icc && icc->data && icc->size > 0 && !FreeImage_CreateICCProfile(dst, icc->data, long(icc->size)))
            return false;
        return true;
    } catch (...) {
        return false;
    }
}

// A new, cleared FIT_RGB16 image of w x h, or null.
FIBITMAP* allocateRgb16(int w, int h) noexcept
{
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
        !checked_size::atMost(checked_size::product<qint64>(w, h), kMaxImagePixels))
        return nullptr;
    try {
        return FreeImage_AllocateT(FIT_RGB16, w, h);
    } catch (...) {
        return nullptr;
    }
}

// ---- turns and mirrors ----

void reversedRow(Pixel* out, const Pixel* in, int w)
{
    for (int x = 0; x < w; ++x)
        out[x] = in[w - 1 - x];
}

void reverseRowInPlace(Pixel* row, int w)
{
    for (int x = 0, r = w - 1; x < r; ++x, --r)
        std::swap(row[x], row[r]);
}

// Exchanges a and b, `bytes` long, through a buffer on the stack.
void swapBytes(void* a, void* b, std::size_t bytes)
{
    unsigned char buffer[4096];
    auto* p = static_cast<unsigned char*>(a);
    auto* q = static_cast<unsigned char*>(b);
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, sizeof buffer);
        std::memcpy(buffer, p, n);
        std::memcpy(p, q, n);
        std::memcpy(q, buffer, n);
        p += n, q += n, bytes -= n;
    }
}

// Destination rows [y0, y1) of a quarter turn, tile by tile: destination row y is source column y
// read upwards (clockwise) or source column w - 1 - y read downwards (anticlockwise).
void turnRows(const std::vector<Pixel*>& in, const std::vector<Pixel*>& out, int sw, bool clockwise, int y0,
              int y1)
{
    const int dw = int(in.size()); // the destination's width is the source's height
    const Pixel* column[kTurnTile];
    for (int x0 = 0; x0 < dw; x0 += kTurnTile) {
        const int x1 = std::min(dw, x0 + kTurnTile);
        for (int x = x0; x < x1; ++x)
            column[x - x0] = in[std::size_t(clockwise ? dw - 1 - x : x)];
        for (int y = y0; y < y1; ++y) {
            Pixel* o = out[std::size_t(y)] + x0;
            const int sx = clockwise ? y : sw - 1 - y;
            for (int k = 0; k < x1 - x0; ++k)
                o[k] = column[k][sx];
        }
    }
}

bool turnInto(FIBITMAP* src, FIBITMAP* dst, int op, int threads)
{
    const int w = int(FreeImage_GetWidth(src)), h = int(FreeImage_GetHeight(src));
    const std::vector<Pixel*> in = scanLines(src);
    const std::vector<Pixel*> out = scanLines(dst);
    const int workers = workersFor(threads);
    if (op == RotateCW90 || op == RotateCCW90) {
        return inBands(w, kTurnTile, workers,
                       [&](int y0, int y1) { turnRows(in, out, w, op == RotateCW90, y0, y1); });
    }
    const std::size_t rowBytes = std::size_t(w) * sizeof(Pixel);
    return inBands(h, bandRows(h, rowBytes, workers), workers, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            Pixel* o = out[std::size_t(y)];
            switch (op) {
            case Rotate180:
                reversedRow(o, in[std::size_t(h - 1 - y)], w);
                break;
            case FlipHorizontal:
                reversedRow(o, in[std::size_t(y)], w);
                break;
            default: // FlipVertical
                std::memcpy(o, in[std::size_t(h - 1 - y)], rowBytes);
                break;
            }
        }
    });
}

// ---- resize ----

// The weights that make each of m output samples from n source samples along one side.
struct SideTaps
{
    std::vector<int> first;     // the first source sample of each output sample
    std::vector<int> count;     // how many
    std::vector<float> weights; // maxTaps per output sample
    int maxTaps = 0;
};

SideTaps sideTaps(int n, int m)
{
    SideTaps t;
    const double step = double(n) / double(m);           // source samples per output sample
    const double stretch = std::max(1.0, step);          // the kernel's spread, in source samples
    const double reach = kRawReductionSupport * stretch; // source samples either side of a centre
    t.maxTaps = int(std::ceil(2.0 * reach)) + 2;
    t.first.resize(std::size_t(m));
    t.count.resize(std::size_t(m));
    t.weights.assign(std::size_t(m) * std::size_t(t.maxTaps), 0.0f);
    std::vector<double> w(std::size_t(t.maxTaps));
    for (int i = 0; i < m; ++i) {
        const double centre = (i + 0.5) * step;
        const int lo = std::max(0, int(std::ceil(centre - reach - 0.5)));
        const int hi = std::min(n - 1, int(std::floor(centre + reach - 0.5)));
        double sum = 0.0;
        int k = 0;
        for (int j = lo; j <= hi && k < t.maxTaps; ++j, ++k) {
            w[std::size_t(k)] = rawReductionKernel((j + 0.5 - centre) / stretch);
            sum += w[std::size_t(k)];
        }
        if (!(sum > 1e-9)) {
            // Not met by this kernel (the nearest sample is always within half a sample and weighs
            // most), kept so that a sum of nothing can never divide: the nearest sample alone.
            const int nearest = std::clamp(int(std::floor(centre)), 0, n - 1);
            t.first[std::size_t(i)] = nearest;
            t.count[std::size_t(i)] = 1;
            t.weights[std::size_t(i) * std::size_t(t.maxTaps)] = 1.0f;
            continue;
        }
        t.first[std::size_t(i)] = lo;
        t.count[std::size_t(i)] = k;
        for (int q = 0; q < k; ++q)
            t.weights[std::size_t(i) * std::size_t(t.maxTaps) + std::size_t(q)] =
                float(w[std::size_t(q)] / sum);
    }
    return t;
}

uint16_t toSample(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return uint16_t(int(v + 0.5f));
}

bool resampleInto(FIBITMAP* src, FIBITMAP* dst, int threads)
{
    const int sw = int(FreeImage_GetWidth(src)), sh = int(FreeImage_GetHeight(src));
    const int ow = int(FreeImage_GetWidth(dst)), oh = int(FreeImage_GetHeight(dst));
    const SideTaps across = sideTaps(sw, ow);
    const SideTaps down = sideTaps(sh, oh);
    const std::vector<Pixel*> in = scanLines(src);
    const std::vector<Pixel*> out = scanLines(dst);
    // Each output row is the source rows it covers weighted into one row of floats, then that row's
    // columns weighted into the output's.
    return inBands(oh, kResizeBandRows, workersFor(threads), [&](int j0, int j1) {
        std::vector<float> column(std::size_t(sw) * kChannels);
        for (int j = j0; j < j1; ++j) {
            std::fill(column.begin(), column.end(), 0.0f);
            const float* wy = &down.weights[std::size_t(j) * std::size_t(down.maxTaps)];
            for (int k = 0; k < down.count[std::size_t(j)]; ++k) {
                const auto* row =
                    reinterpret_cast<const uint16_t*>(in[std::size_t(down.first[std::size_t(j)] + k)]);
                const float wk = wy[k];
                float* acc = column.data();
                for (int x = 0; x < sw * kChannels; ++x)
                    acc[x] += wk * float(row[x]);
            }
            auto* o = reinterpret_cast<uint16_t*>(out[std::size_t(j)]);
            for (int i = 0; i < ow; ++i) {
                const float* wx = &across.weights[std::size_t(i) * std::size_t(across.maxTaps)];
                const float* c = &column[std::size_t(across.first[std::size_t(i)]) * kChannels];
                float r = 0.0f, g = 0.0f, b = 0.0f;
                for (int k = 0; k < across.count[std::size_t(i)]; ++k) {
                    r += wx[k] * c[3 * k];
                    g += wx[k] * c[3 * k + 1];
                    b += wx[k] * c[3 * k + 2];
                }
                o[3 * i] = toSample(r);
                o[3 * i + 1] = toSample(g);
                o[3 * i + 2] = toSample(b);
            }
        }
    });
}

// A new image of w x h made from src by fill(src, dst), with src's attributes; null (nothing kept)
// when any step fails.
template <typename Fill> FIBITMAP* made(FIBITMAP* src, int w, int h, bool swapAxes, Fill&& fill) noexcept
{
    rawImageWork();
    FIBITMAP* dst = allocateRgb16(w, h);
    if (!dst) return nullptr;
    bool ok = false;
    try {
        ok = fill(src, dst) && takeAttributes(dst, src, swapAxes);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        FreeImage_Unload(dst);
        return nullptr;
    }
    return dst;
}

} // namespace

FIBITMAP* turnedRgb16(FIBITMAP* src, int op, int threads)
{
    if (!isRgb16(src) || op < RotateCW90 || op > FlipVertical) return nullptr;
    const int w = int(FreeImage_GetWidth(src)), h = int(FreeImage_GetHeight(src));
    const bool quarter = op == RotateCW90 || op == RotateCCW90;
    return made(src, quarter ? h : w, quarter ? w : h, quarter,
                [&](FIBITMAP* s, FIBITMAP* d) { return turnInto(s, d, op, threads); });
}

bool flipRgb16InPlace(FIBITMAP* image, int op, int threads)
{
    if (!isRgb16(image) || (op != Rotate180 && op != FlipHorizontal && op != FlipVertical)) return false;
    rawImageWork();
    const int w = int(FreeImage_GetWidth(image)), h = int(FreeImage_GetHeight(image));
    const std::size_t rowBytes = std::size_t(w) * sizeof(Pixel);
    // Every scan line from its pitch, so that nothing is allocated here.
    auto* const bits = FreeImage_GetBits(image);
    const std::size_t pitch = FreeImage_GetPitch(image);
    const auto row = [&](int y) { return reinterpret_cast<Pixel*>(bits + pitch * std::size_t(y)); };
    int workers = 1;
    try {
        workers = workersFor(threads);
    } catch (...) {
    }
    if (op == FlipHorizontal) {
        return inBands(h, bandRows(h, rowBytes, workers), workers, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                reverseRowInPlace(row(y), w);
        });
    }
    // Row y and row h - 1 - y are exchanged (reversed, for the half turn); a middle row stays or is
    // reversed where it is.
    const int pairs = (h + 1) / 2;
    return inBands(pairs, bandRows(pairs, 2 * rowBytes, workers), workers, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            Pixel* a = row(y);
            Pixel* b = row(h - 1 - y);
            if (op == FlipVertical) {
                if (a != b) swapBytes(a, b, rowBytes);
            } else if (a == b) {
                reverseRowInPlace(a, w);
            } else {
                for (int x = 0; x < w; ++x)
                    std::swap(a[x], b[w - 1 - x]);
            }
        }
    });
}

FIBITMAP* copyRgb16(FIBITMAP* src, int threads)
{
    if (!isRgb16(src)) return nullptr;
    const int w = int(FreeImage_GetWidth(src)), h = int(FreeImage_GetHeight(src));
    return made(src, w, h, false, [&](FIBITMAP* s, FIBITMAP* d) {
        const std::vector<Pixel*> in = scanLines(s);
        const std::vector<Pixel*> out = scanLines(d);
        const std::size_t rowBytes = std::size_t(w) * sizeof(Pixel);
        const int workers = workersFor(threads);
        return inBands(h, bandRows(h, rowBytes, workers), workers, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(out[std::size_t(y)], in[std::size_t(y)], rowBytes);
        });
    });
}

FIBITMAP* resampledRgb16(FIBITMAP* src, int width, int height, int threads)
{
    if (!isRgb16(src) || width < 1 || height < 1) return nullptr;
    return made(src, width, height, false,
                [&](FIBITMAP* s, FIBITMAP* d) { return resampleInto(s, d, threads); });
}
