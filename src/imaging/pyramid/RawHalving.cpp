#include "imaging/pyramid/RawHalving.h"

#include "imaging/AllocationFault.h"
#include "imaging/OpenStages.h"
#include "imaging/RawImageWork.h"
#include "imaging/WorkerPool.h"

#include <FreeImage.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace {

// Samples per pixel.
constexpr int kChannels = 3;
// Output rows per band of work.
constexpr int kBandRows = 16;

const uint16_t* scanLine(FIBITMAP* bmp, int row)
{
    return reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(bmp, row));
}

bool isRgb16(FIBITMAP* bmp)
{
    return bmp && FreeImage_GetImageType(bmp) == FIT_RGB16 && FreeImage_GetWidth(bmp) > 0 &&
           FreeImage_GetHeight(bmp) > 0;
}

// The weights that make each of m output samples from n source samples along one side: the
// reduction kernel spread over the output's sample spacing, the source samples it covers that lie in
// the image, their weights scaled to sum to 1.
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
    const double scale = double(m) / double(n);
    const double reach = kRawReductionSupport / scale; // source samples either side of the centre
    t.maxTaps = int(std::ceil(2.0 * reach)) + 2;
    t.first.resize(size_t(m));
    t.count.resize(size_t(m));
    t.weights.assign(size_t(m) * size_t(t.maxTaps), 0.0f);
    std::vector<double> w(size_t(t.maxTaps));
    for (int i = 0; i < m; ++i) {
        const double centre = (i + 0.5) / scale;
        const int lo = std::max(0, int(std::ceil(centre - reach - 0.5)));
        const int hi = std::min(n - 1, int(std::floor(centre + reach - 0.5)));
        double sum = 0.0;
        int k = 0;
        for (int j = lo; j <= hi && k < t.maxTaps; ++j, ++k) {
            w[size_t(k)] = rawReductionKernel((j + 0.5 - centre) * scale);
            sum += w[size_t(k)];
        }
        t.first[size_t(i)] = lo;
        t.count[size_t(i)] = k;
        for (int q = 0; q < k; ++q)
            t.weights[size_t(i) * size_t(t.maxTaps) + size_t(q)] = float(w[size_t(q)] / sum);
    }
    return t;
}

uint16_t toSample(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return uint16_t(int(v + 0.5f));
}

bool halveBands(FIBITMAP* src, FIBITMAP* dst, int threads, const std::atomic_bool* cancel);

} // namespace

double rawReductionKernel(double x)
{
    // Mitchell and Netravali's cubic with B = C = 1/3.
    x = std::abs(x);
    if (x < 1.0) return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
    if (x < 2.0) return (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
    return 0.0;
}

bool halveRgb16(FIBITMAP* src, FIBITMAP* dst, int threads, const std::atomic_bool* cancel)
{
    if (!isRgb16(src) || !isRgb16(dst)) return false;
    const QSize half = halvedSize(int(FreeImage_GetWidth(src)), int(FreeImage_GetHeight(src)));
    if (int(FreeImage_GetWidth(dst)) != half.width() || int(FreeImage_GetHeight(dst)) != half.height())
        return false;
    // Memory refused on this thread ends the halving with false, as it does on a worker.
    try {
        return halveBands(src, dst, threads, cancel);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

namespace {

// halveRgb16 of images checked. Memory refused on a worker fails the halving and stops the others, but
// no exception leaves a worker (the pool's map would carry it to this thread); on this thread it
// throws.
bool halveBands(FIBITMAP* src, FIBITMAP* dst, int threads, const std::atomic_bool* cancel)
{
    const int sw = int(FreeImage_GetWidth(src)), sh = int(FreeImage_GetHeight(src));
    const int ow = int(FreeImage_GetWidth(dst)), oh = int(FreeImage_GetHeight(dst));

    allocationPoint();
    const SideTaps across = sideTaps(sw, ow);
    const SideTaps down = sideTaps(sh, oh);
    const int bands = (oh + kBandRows - 1) / kBandRows;
    std::atomic<int> nextBand{0};
    std::atomic_bool failed{false};
    const auto stopped = [&] { return failed.load() || (cancel && cancel->load()); };
    // Takes bands until none is left: every worker runs this, so the work spreads however many start.
    // Each output row is the source rows it covers weighted into one row of floats, then that row's
    // columns weighted into the output's.
    const auto work = [&](int) noexcept {
        std::vector<float> column;
        try {
            allocationPoint();
            column.resize(size_t(sw) * kChannels);
        } catch (const std::bad_alloc&) {
            failed = true;
            return;
        }
        for (int band = nextBand.fetch_add(1, std::memory_order_relaxed); band < bands && !stopped();
             band = nextBand.fetch_add(1, std::memory_order_relaxed)) {
            const int last = std::min(oh, (band + 1) * kBandRows);
            for (int j = band * kBandRows; j < last; ++j) {
                std::fill(column.begin(), column.end(), 0.0f);
                const float* wy = &down.weights[size_t(j) * size_t(down.maxTaps)];
                for (int k = 0; k < down.count[size_t(j)]; ++k) {
                    const uint16_t* in = scanLine(src, down.first[size_t(j)] + k);
                    const float w = wy[k];
                    float* acc = column.data();
                    for (int x = 0; x < sw * kChannels; ++x)
                        acc[x] += w * float(in[x]);
                }
                auto* out = reinterpret_cast<uint16_t*>(FreeImage_GetScanLine(dst, j));
                for (int i = 0; i < ow; ++i) {
                    const float* wx = &across.weights[size_t(i) * size_t(across.maxTaps)];
                    const float* in = &column[size_t(across.first[size_t(i)]) * kChannels];
                    float r = 0.0f, g = 0.0f, b = 0.0f;
                    for (int k = 0; k < across.count[size_t(i)]; ++k) {
                        r += wx[k] * in[3 * k];
                        g += wx[k] * in[3 * k + 1];
                        b += wx[k] * in[3 * k + 2];
                    }
                    out[3 * i] = toSample(r);
                    out[3 * i + 1] = toSample(g);
                    out[3 * i + 2] = toSample(b);
                }
            }
        }
    };
    QThreadPool* pool = workerPool();
    const int workers = std::min(bands, threads > 0 ? threads : std::max(1, pool->maxThreadCount()));
    if (workers <= 1) {
        work(0);
        return !stopped();
    }
    std::vector<int> ids(static_cast<size_t>(workers), 0);
    for (int i = 0; i < workers; ++i)
        ids[size_t(i)] = i;
    QtConcurrent::blockingMap(pool, ids, work);
    return !stopped();
}

} // namespace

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

RawReducedCopies makeRawReducedCopies(FIBITMAP* raw, int threads, const std::atomic_bool* cancel)
{
    RawReducedCopies copies;
    rawImageWork();
    FIBITMAP* above = isRgb16(raw) ? raw : nullptr;
    for (FIBITMAP*& l : copies.level) {
        if (!above || (cancel && cancel->load())) break;
        const QSize half = halvedSize(int(FreeImage_GetWidth(above)), int(FreeImage_GetHeight(above)));
        // Memory refused (for the level or its halving) or a cancel: this level and the ones below stay
        // null (reads fall back to a larger one); the level begun is given back.
        FIBITMAP* made =
            allocationPointFails() ? nullptr : FreeImage_AllocateT(FIT_RGB16, half.width(), half.height());
        if (!made) break;
        if (!halveRgb16(above, made, threads, cancel)) {
            FreeImage_Unload(made);
            break;
        }
        l = made;
        above = made;
        if (&l == &copies.level.front()) openStage(OpenStage::ReducedCopies);
    }
    return copies;
}
