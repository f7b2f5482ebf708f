#include "effects/SurfaceBlurFilter.h"

#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

using namespace EffectPixels;

namespace {
std::atomic<std::size_t> allocationLimit{0};

constexpr double fixedScale = 1048576.0; // 2^20
constexpr double coefficientBound = 1024.0;

// Running box sums of width 2r + 1 along rows (plane w x h -> (w - 2r) x h), exact in 64 bits.
template <typename In> void boxRows(const In* in, int w, int h, int r, int64_t* out)
{
    const int ow = w - 2 * r;
    for (int y = 0; y < h; ++y) {
        const In* row = in + ptrdiff_t(y) * w;
        int64_t* o = out + ptrdiff_t(y) * ow;
        int64_t sum = 0;
        for (int i = 0; i < 2 * r + 1; ++i)
            sum += row[i];
        o[0] = sum;
        for (int x = 1; x < ow; ++x) {
            sum += row[x + 2 * r] - row[x - 1];
            o[x] = sum;
        }
    }
}

// The same along columns (plane w x h -> w x (h - 2r)).
void boxColumns(const int64_t* in, int w, int h, int r, int64_t* out, int64_t* sums)
{
    const int oh = h - 2 * r;
    for (int x = 0; x < w; ++x)
        sums[x] = 0;
    for (int i = 0; i < 2 * r + 1; ++i)
        for (int x = 0; x < w; ++x)
            sums[x] += in[ptrdiff_t(i) * w + x];
    for (int x = 0; x < w; ++x)
        out[x] = sums[x];
    for (int y = 1; y < oh; ++y) {
        const int64_t* add = in + ptrdiff_t(y + 2 * r) * w;
        const int64_t* sub = in + ptrdiff_t(y - 1) * w;
        int64_t* o = out + ptrdiff_t(y) * w;
        for (int x = 0; x < w; ++x) {
            sums[x] += add[x] - sub[x];
            o[x] = sums[x];
        }
    }
}

int32_t toFixed(double v)
{
    if (!(v > -coefficientBound)) v = std::isnan(v) ? 0.0 : -coefficientBound;
    if (v > coefficientBound) v = coefficientBound;
    return int32_t(std::lround(v * fixedScale));
}
} // namespace

void setSurfaceBlurAllocationLimit(std::size_t bytes)
{
    allocationLimit.store(bytes);
}

SurfaceBlurFilter::SurfaceBlurFilter() : AreaFilter(tr("Surface Blur")) {}

void SurfaceBlurFilter::setRadius(float value)
{
    if (!(value < m_radius || value > m_radius)) return;
    m_radius = value;
    Q_EMIT radiusChanged();
    Q_EMIT parameterChanged();
}

void SurfaceBlurFilter::setThreshold(float value)
{
    if (!(value < m_threshold || value > m_threshold)) return;
    m_threshold = value;
    Q_EMIT thresholdChanged();
    Q_EMIT parameterChanged();
}

QRect SurfaceBlurFilter::inputRect(const QRect& rect)
{
    return rect;
}

QString SurfaceBlurFilter::controls() const
{
    return QStringLiteral("FilterDialogs/SurfaceBlurControls.qml");
}

FilterPassStatePtr SurfaceBlurFilter::preparePass(int)
{
    return std::make_shared<SurfaceBlurPassState>(m_radius, m_threshold, 0.0f);
}

int surfaceBlurWindow(float radius, int step)
{
    const int s = std::max(1, step);
    float r = radius;
    if (!(r > 0.0f)) r = 0.0f;
    r = std::min(r, maxSurfaceBlurRadius);
    const int whole = int(std::ceil(r));
    return s * ((whole + s - 1) / s);
}

double surfaceBlurEpsilon(float threshold)
{
    const double t = double(threshold);
    double e = (t * t) * (t * t);
    if (!(e >= 0.0001)) e = 0.0001; // NaN included
    return std::min(e, 1e6);
}

void SurfaceBlurFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    surfaceBlur(dst, src, item);
}

bool SurfaceBlurFilter::surfaceBlur(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    float radius = m_radius, threshold = m_threshold;
    if (const auto* state = dynamic_cast<const SurfaceBlurPassState*>(item->passState.get())) {
        radius = state->radius;
        threshold = state->threshold;
    }
    const int s = item->region.effectiveStep();
    const QRect a = item->region.alignToStep();
    const int nx = a.isEmpty() ? 0 : a.width() / s;
    const int ny = a.isEmpty() ? 0 : a.height() / s;
    item->beginRows(nx > 0 && ny > 0 ? ny : 0);
    if (nx <= 0 || ny <= 0) return true;

    const int R = surfaceBlurWindow(radius, s);
    const int r = R / s;
    const double e = surfaceBlurEpsilon(threshold);
    const int W = item->canvasBounds.right() + 1, H = item->canvasBounds.bottom() + 1;

    // Guide samples over the region grown by 2R, statistics over the region grown by R.
    const int gw = nx + 4 * r, gh = ny + 4 * r;
    const int mw = nx + 2 * r, mh = ny + 2 * r;
    const size_t guideCount = size_t(gw) * size_t(gh);
    const size_t meanCount = size_t(mw) * size_t(mh);
    const size_t bytes = sizeof(uint8_t) * 3 * guideCount + sizeof(int64_t) * (guideCount + size_t(mw) * gh) +
                         sizeof(int64_t) * 9 * meanCount + sizeof(int32_t) * 12 * meanCount +
                         sizeof(int64_t) * size_t(std::max(gw, mw)) +
                         sizeof(int64_t) * (size_t(nx) * size_t(mh) + size_t(nx) * size_t(ny));
    const size_t limit = allocationLimit.load();
    std::vector<uint8_t> guide;
    std::vector<int64_t> product, rowSums, stats, columnSums, shrinkRows, shrunk;
    // Coefficients in 2^-20 fixed point, bounded by +-1024: 32 bits each.
    std::vector<int32_t> coefficients;
    try {
        if (limit && bytes > limit) throw std::bad_alloc();
        guide.resize(3 * guideCount);
        product.resize(guideCount);
        rowSums.resize(size_t(mw) * gh);
        stats.resize(9 * meanCount);
        columnSums.resize(size_t(std::max(gw, mw)));
    } catch (const std::bad_alloc&) {
        reportKernelOutOfMemory(this);
        return false;
    }

    // Load the guide.
    const int gx0 = a.left() - 2 * R, gy0 = a.top() - 2 * R;
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            const quint32 p = samplePixel(src, gx0 + i * s, gy0 + j * s, W, H);
            const size_t k = size_t(j) * gw + i;
            guide[k] = uint8_t(red(p));
            guide[guideCount + k] = uint8_t(green(p));
            guide[2 * guideCount + k] = uint8_t(blue(p));
        }
    if (item->stopRequested()) return false;

    // Sums of the three channels and their six products over each window.
    static const int pairs[9][2] = {{0, -1}, {1, -1}, {2, -1}, {0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int q = 0; q < 9; ++q) {
        const uint8_t* c0 = guide.data() + size_t(pairs[q][0]) * guideCount;
        if (pairs[q][1] < 0) {
            for (size_t k = 0; k < guideCount; ++k)
                product[k] = c0[k];
        } else {
            const uint8_t* c1 = guide.data() + size_t(pairs[q][1]) * guideCount;
            for (size_t k = 0; k < guideCount; ++k)
                product[k] = int64_t(c0[k]) * c1[k];
        }
        // Rows shrink gw -> mw, columns gh -> mh: only the rows of the statistics region are kept.
        boxRows(product.data(), gw, gh, r, rowSums.data());
        boxColumns(rowSums.data(), mw, gh, r, stats.data() + q * meanCount, columnSums.data());
    }
    std::vector<int64_t>().swap(product);
    if (item->stopRequested()) return false;

    try {
        if (limit && bytes > limit) throw std::bad_alloc();
        coefficients.resize(12 * meanCount);
    } catch (const std::bad_alloc&) {
        reportKernelOutOfMemory(this);
        return false;
    }

    // Coefficients a_c (three per output channel) and offsets b_c, in fixed point.
    const double n = double(2 * r + 1) * double(2 * r + 1);
    for (size_t k = 0; k < meanCount; ++k) {
        double m[3], cov[3][3];
        for (int c = 0; c < 3; ++c)
            m[c] = double(stats[c * meanCount + k]) / (255.0 * n);
        const int index[3][3] = {{3, 4, 5}, {4, 6, 7}, {5, 7, 8}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                cov[i][j] = double(stats[size_t(index[i][j]) * meanCount + k]) / (255.0 * 255.0 * n) - m[i] * m[j];
        double M[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                M[i][j] = cov[i][j] + (i == j ? e : 0.0);
        double adj[3][3];
        adj[0][0] = M[1][1] * M[2][2] - M[1][2] * M[2][1];
        adj[0][1] = M[0][2] * M[2][1] - M[0][1] * M[2][2];
        adj[0][2] = M[0][1] * M[1][2] - M[0][2] * M[1][1];
        adj[1][0] = M[1][2] * M[2][0] - M[1][0] * M[2][2];
        adj[1][1] = M[0][0] * M[2][2] - M[0][2] * M[2][0];
        adj[1][2] = M[0][2] * M[1][0] - M[0][0] * M[1][2];
        adj[2][0] = M[1][0] * M[2][1] - M[1][1] * M[2][0];
        adj[2][1] = M[0][1] * M[2][0] - M[0][0] * M[2][1];
        adj[2][2] = M[0][0] * M[1][1] - M[0][1] * M[1][0];
        const double det = M[0][0] * adj[0][0] + M[0][1] * adj[1][0] + M[0][2] * adj[2][0];
        for (int c = 0; c < 3; ++c) {
            double av[3];
            for (int i = 0; i < 3; ++i) {
                double v = 0.0;
                for (int j = 0; j < 3; ++j)
                    v += adj[i][j] * cov[j][c];
                av[i] = det != 0.0 ? v / det : 0.0;
            }
            const double b = m[c] - (av[0] * m[0] + av[1] * m[1] + av[2] * m[2]);
            for (int i = 0; i < 3; ++i)
                coefficients[size_t(c * 3 + i) * meanCount + k] = toFixed(av[i]);
            coefficients[size_t(9 + c) * meanCount + k] = toFixed(b);
        }
    }
    std::vector<int64_t>().swap(stats);
    std::vector<int64_t>().swap(rowSums);
    if (item->stopRequested()) return false;

    try {
        shrinkRows.resize(size_t(nx) * mh);
        shrunk.resize(12 * size_t(nx) * ny);
    } catch (const std::bad_alloc&) {
        reportKernelOutOfMemory(this);
        return false;
    }
    const size_t outCount = size_t(nx) * ny;
    for (int q = 0; q < 12; ++q) {
        boxRows(coefficients.data() + size_t(q) * meanCount, mw, mh, r, shrinkRows.data());
        boxColumns(shrinkRows.data(), nx, mh, r, shrunk.data() + size_t(q) * outCount, columnSums.data());
    }

    const double scale = 1.0 / (n * fixedScale);
    for (int j = 0; j < ny; ++j) {
        if (!item->nextRow()) return false;
        const int y = a.top() + j * s;
        if (y < dst->y || y >= dst->y + dst->height()) continue;
        for (int i = 0; i < nx; ++i) {
            const int x = a.left() + i * s;
            if (x < dst->x || x >= dst->x + dst->width()) continue;
            const quint32 p = samplePixel(src, x, y, W, H);
            const double I[3] = {red(p) / 255.0, green(p) / 255.0, blue(p) / 255.0};
            const size_t k = size_t(j) * nx + i;
            int out[3];
            for (int c = 0; c < 3; ++c) {
                double v = double(shrunk[size_t(9 + c) * outCount + k]) * scale;
                for (int t = 0; t < 3; ++t)
                    v += double(shrunk[size_t(c * 3 + t) * outCount + k]) * scale * I[t];
                out[c] = int(std::nearbyint(std::clamp(v * 255.0, 0.0, 255.0)));
            }
            dst->setPixel(x, y, pack(alpha(p), out[0], out[1], out[2]));
        }
    }
    return true;
}
