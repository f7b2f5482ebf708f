#include "imaging/pyramid/RawHalving.h"

#include "imaging/WorkerPool.h"

#include <FreeImage.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Samples per pixel.
constexpr int kChannels = 3;
// Output rows per band of work: a band of a 36-megapixel image's first level reads about 1.4 MB.
constexpr int kBandRows = 16;

const uint16_t* scanLine(FIBITMAP* bmp, int row)
{
    return reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(bmp, row));
}

// Columns [x0, x1) of the rows given, each channel's mean rounded to nearest, into out[0..2].
void meanOfBlock(const uint16_t* const* rows, int rowCount, int x0, int x1, uint16_t* out)
{
    uint32_t sum[kChannels] = {};
    for (int r = 0; r < rowCount; ++r)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < kChannels; ++c)
                sum[c] += rows[r][x * kChannels + c];
    const uint32_t n = uint32_t(rowCount) * uint32_t(x1 - x0);
    for (int c = 0; c < kChannels; ++c)
        out[c] = uint16_t((sum[c] + n / 2) / n);
}

// One output row from its source rows (two, or three for the last row of an odd height, or one for
// an image one row high).
void halveRow(const uint16_t* const* rows, int rowCount, int sourceWidth, uint16_t* out, int outWidth)
{
    // Output columns whose block is two columns wide; the rest is the last column of an odd width (or
    // of a width of one).
    const int plain = sourceWidth % 2 == 0 ? outWidth : outWidth - 1;
    if (rowCount == 2) {
        const uint16_t* a = rows[0];
        const uint16_t* b = rows[1];
        for (int i = 0; i < plain; ++i) {
            const uint16_t* p = a + 6 * i;
            const uint16_t* q = b + 6 * i;
            uint16_t* o = out + 3 * i;
            o[0] = uint16_t((uint32_t(p[0]) + p[3] + q[0] + q[3] + 2) >> 2);
            o[1] = uint16_t((uint32_t(p[1]) + p[4] + q[1] + q[4] + 2) >> 2);
            o[2] = uint16_t((uint32_t(p[2]) + p[5] + q[2] + q[5] + 2) >> 2);
        }
    } else {
        for (int i = 0; i < plain; ++i)
            meanOfBlock(rows, rowCount, 2 * i, 2 * i + 2, out + 3 * i);
    }
    for (int i = plain; i < outWidth; ++i)
        meanOfBlock(rows, rowCount, 2 * i, sourceWidth, out + 3 * i);
}

bool isRgb16(FIBITMAP* bmp)
{
    return bmp && FreeImage_GetImageType(bmp) == FIT_RGB16 && FreeImage_GetWidth(bmp) > 0 &&
           FreeImage_GetHeight(bmp) > 0;
}

} // namespace

bool halveRgb16(FIBITMAP* src, FIBITMAP* dst, int threads)
{
    if (!isRgb16(src) || !isRgb16(dst)) return false;
    const int sw = int(FreeImage_GetWidth(src)), sh = int(FreeImage_GetHeight(src));
    const QSize half = halvedSize(sw, sh);
    const int ow = int(FreeImage_GetWidth(dst)), oh = int(FreeImage_GetHeight(dst));
    if (ow != half.width() || oh != half.height()) return false;

    const int bands = (oh + kBandRows - 1) / kBandRows;
    std::atomic<int> nextBand{0};
    // Takes bands until none is left: every worker runs this, so the work spreads however many start.
    const auto work = [&](int) {
        for (int band = nextBand.fetch_add(1, std::memory_order_relaxed); band < bands;
             band = nextBand.fetch_add(1, std::memory_order_relaxed)) {
            const int last = std::min(oh, (band + 1) * kBandRows);
            for (int j = band * kBandRows; j < last; ++j) {
                const int y1 = j == oh - 1 ? sh : 2 * j + 2;
                const uint16_t* rows[3] = {};
                int rowCount = 0;
                for (int y = 2 * j; y < y1; ++y)
                    rows[rowCount++] = scanLine(src, y);
                halveRow(rows, rowCount, sw, reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(dst, j)), ow);
            }
        }
    };
    QThreadPool* pool = workerPool();
    const int workers = std::min(bands, threads > 0 ? threads : std::max(1, pool->maxThreadCount()));
    if (workers <= 1) {
        work(0);
        return true;
    }
    std::vector<int> ids(static_cast<size_t>(workers), 0);
    for (int i = 0; i < workers; ++i)
        ids[size_t(i)] = i;
    QtConcurrent::blockingMap(pool, ids, work);
    return true;
}

RawReducedCopies::RawReducedCopies(RawReducedCopies&& other) noexcept : level(std::exchange(other.level, {}))
{
}

RawReducedCopies& RawReducedCopies::operator=(RawReducedCopies&& other) noexcept
{
    if (this != &other) {
        reset();
        level = std::exchange(other.level, {});
    }
    return *this;
}

RawReducedCopies::~RawReducedCopies()
{
    reset();
}

void RawReducedCopies::reset()
{
    for (FIBITMAP*& l : level) {
        if (l) FreeImage_Unload(l);
        l = nullptr;
    }
}

bool RawReducedCopies::fit(int w, int h) const
{
    if (!level[0]) return false;
    const QSize half = halvedSize(w, h);
    return int(FreeImage_GetWidth(level[0])) == half.width() &&
           int(FreeImage_GetHeight(level[0])) == half.height();
}

RawReducedCopies makeRawReducedCopies(FIBITMAP* raw, int threads)
{
    RawReducedCopies copies;
    FIBITMAP* above = isRgb16(raw) ? raw : nullptr;
    for (FIBITMAP*& l : copies.level) {
        if (!above) break;
        const QSize half = halvedSize(int(FreeImage_GetWidth(above)), int(FreeImage_GetHeight(above)));
        // Memory refused: this level and the ones below stay null (reads fall back to a larger one).
        FIBITMAP* made = FreeImage_AllocateT(FIT_RGB16, half.width(), half.height());
        if (!made) break;
        halveRgb16(above, made, threads);
        l = made;
        above = made;
    }
    return copies;
}
