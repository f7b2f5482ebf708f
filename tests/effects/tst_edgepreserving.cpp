// Surface Blur, Boost Detail and Despeckle against per-pixel references: a naive guided filter with
// explicit windows and explicit 3 x 3 inverses, the boost of the luminance detail, the despeckle rule.
#include "support/EffectRuns.h"

#include "effects/BoostDetailFilter.h"
#include "effects/DespeckleFilter.h"
#include "effects/SurfaceBlurFilter.h"
#include "filters/FilterProcess.h"
#include "filters/FilterRegistry.h"
#include "imaging/WorkerPool.h"
#include "filters/support/FakeMainWindow.h"

#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace EffectRuns;

namespace {

// Channel extractors for pixels packed with alpha in the top byte, then red, green and blue; each
// returns 0..255.
int R(quint32 p) { return int((p >> 16) & 0xff); }
int G(quint32 p) { return int((p >> 8) & 0xff); }
int B(quint32 p) { return int(p & 0xff); }

// 3 x 3 inverse by cofactors.
void invert3(const double m[3][3], double inv[3][3])
{
    double c[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The cyclic row and column shifts build each cofactor with its sign already included:
            // for i = 0, j = 1 the term is m[1][2]*m[2][0] - m[1][0]*m[2][2], which is minus the
            // minor of rows 1, 2 and columns 0, 2.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[i][j] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];
        }
    // The determinant is expanded along row 0, using the cofactors of that row.
    const double det = m[0][0] * c[0][0] + m[0][1] * c[0][1] + m[0][2] * c[0][2];
    // The inverse is the transposed cofactor matrix divided by the determinant. Callers here pass
    // a covariance plus e on the diagonal, with e at least 0.0001, so that matrix is positive
    // definite and det is above zero.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inv[i][j] = c[j][i] / det;
}

// The guided filter of the image by itself at sample (x, y), window radius r samples spaced s apart.
quint32 guidedReference(const ImageSurface* src, int x, int y, int r, int s, double e, int W, int H)
{
    // Reads channel c at any coordinate and scales it to 0..1. Coordinates outside W x H are
    // resolved by samplePixel, as in the filter itself.
    auto I = [&](int px, int py, int c) {
        const quint32 p = AreaFilter::samplePixel(src, px, py, W, H);
        return (c == 0 ? R(p) : c == 1 ? G(p) : B(p)) / 255.0;
    };
    // Number of samples in one window, for example r = 2 gives 25.
    const double n = double(2 * r + 1) * (2 * r + 1);
    double aMean[3][3] = {}, bMean[3] = {};
    // Every window whose centre lies within r samples of (x, y) contains (x, y). Its linear model
    // (slopes a, offset b) is fitted and then averaged over all those windows, the second box
    // average of the guided filter.
    for (int ky = -r; ky <= r; ++ky)
        for (int kx = -r; kx <= r; ++kx) {
            const int cx = x + kx * s, cy = y + ky * s;
            double m[3] = {}, e2[3][3] = {};
            // Mean m and raw second moments e2 of the window's samples, taken s pixels apart.
            for (int wy = -r; wy <= r; ++wy)
                for (int wx = -r; wx <= r; ++wx) {
                    double v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = I(cx + wx * s, cy + wy * s, c);
                    for (int i = 0; i < 3; ++i) {
                        m[i] += v[i] / n;
                        for (int j = 0; j < 3; ++j)
                            e2[i][j] += v[i] * v[j] / n;
                    }
                }
            double cov[3][3], reg[3][3], inv[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // The covariance is E[v v^T] - m m^T. The regularised copy adds e only on the
                    // diagonal, so a larger threshold pulls the slopes toward zero and the output
                    // toward the window mean.
                    cov[i][j] = e2[i][j] - m[i] * m[j];
                    reg[i][j] = cov[i][j] + (i == j ? e : 0.0);
                }
            invert3(reg, inv);
            for (int c = 0; c < 3; ++c) {
                double a[3];
                // Slopes for output channel c: reg^-1 times column c of the covariance, so channel
                // c is modelled as a·I + b within the window.
                for (int i = 0; i < 3; ++i)
                    a[i] = inv[i][0] * cov[0][c] + inv[i][1] * cov[1][c] + inv[i][2] * cov[2][c];
                for (int i = 0; i < 3; ++i)
                    aMean[c][i] += a[i] / n;
                // The offset makes the model pass through the window means: b = m[c] - a·m.
                bMean[c] += (m[c] - (a[0] * m[0] + a[1] * m[1] + a[2] * m[2])) / n;
            }
        }
    // The output is the averaged model applied to the centre pixel itself, scaled back to 0..255
    // and clamped. The source alpha is kept.
    const quint32 p = AreaFilter::samplePixel(src, x, y, W, H);
    int out[3];
    for (int c = 0; c < 3; ++c) {
        const double v = aMean[c][0] * R(p) / 255.0 + aMean[c][1] * G(p) / 255.0 + aMean[c][2] * B(p) / 255.0 + bMean[c];
        out[c] = int(std::nearbyint(std::clamp(v * 255.0, 0.0, 255.0)));
    }
    return (p & 0xff000000u) | quint32(out[0]) << 16 | quint32(out[1]) << 8 | quint32(out[2]);
}

// The surface blur as first written: whole planes of 64-bit window sums, the coefficients of every
// statistics sample, then their window sums. The streaming kernel must give the same bits.
namespace legacy {
// Fixed point with 20 fraction bits. toFixed clamps to ±1024, so the largest magnitude is 2^30 and
// fits in int32_t.
constexpr double fixedScale = 1048576.0;

// A valid-only sliding sum along rows: output x holds in[x..x+2r], and each row shrinks by 2r. For
// example w = 7, r = 1 gives 5 outputs, the first being row[0]+row[1]+row[2]. This needs w >=
// 2r+1.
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
            // Adding the entering sample and subtracting the one that leaves keeps each step O(1)
            // whatever the radius.
            sum += row[x + 2 * r] - row[x - 1];
            o[x] = sum;
        }
    }
}

// The same sliding sum down columns. Input and output share the row width w, and only the first h
// - 2r output rows are written.
void boxColumns(const int64_t* in, int w, int h, int r, int64_t* out)
{
    for (int x = 0; x < w; ++x) {
        int64_t sum = 0;
        for (int i = 0; i < 2 * r + 1; ++i)
            sum += in[ptrdiff_t(i) * w + x];
        out[x] = sum;
        for (int y = 1; y < h - 2 * r; ++y) {
            sum += in[ptrdiff_t(y + 2 * r) * w + x] - in[ptrdiff_t(y - 1) * w + x];
            out[ptrdiff_t(y) * w + x] = sum;
        }
    }
}

int32_t toFixed(double v)
{
    // A single test catches both NaN and values at or below -1024: NaN becomes 0 and the others
    // -1024. For example 0.5 becomes 524288.
    if (!(v > -1024.0)) v = std::isnan(v) ? 0.0 : -1024.0;
    if (v > 1024.0) v = 1024.0;
    return int32_t(std::lround(v * fixedScale));
}

void surfaceBlur(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float radius,
                 float threshold, int W, int H)
{
    // s is the sample spacing. nx and ny count the samples in the step-aligned region, and an
    // empty region writes nothing.
    const int s = region.effectiveStep();
    const QRect a = region.alignToStep();
    const int nx = a.isEmpty() ? 0 : a.width() / s;
    const int ny = a.isEmpty() ? 0 : a.height() / s;
    if (nx <= 0 || ny <= 0) return;
    // Rw is the window radius in pixels, r the same radius in samples.
    const int Rw = surfaceBlurWindow(radius, s);
    const int r = Rw / s;
    const double e = surfaceBlurEpsilon(threshold);
    // The guide carries a margin of 2r samples on each side. The statistics box pass consumes r
    // per side, giving mw = nx + 2r, and the coefficient box pass consumes the other r. For
    // example nx = 10, r = 3 gives 22, then 16, then 10.
    const int gw = nx + 4 * r, gh = ny + 4 * r;
    const int mw = nx + 2 * r, mh = ny + 2 * r;
    const size_t guideCount = size_t(gw) * gh, meanCount = size_t(mw) * mh;
    std::vector<uint8_t> guide(3 * guideCount);
    std::vector<int64_t> product(guideCount), rowSums(size_t(mw) * gh), stats(9 * meanCount);
    // The guide starts 2*Rw pixels left of and above the region, so its margins reach the same
    // distance in pixels.
    const int gx0 = a.left() - 2 * Rw, gy0 = a.top() - 2 * Rw;
    for (int j = 0; j < gh; ++j)
        for (int i = 0; i < gw; ++i) {
            const quint32 p = AreaFilter::samplePixel(src, gx0 + i * s, gy0 + j * s, W, H);
            const size_t k = size_t(j) * gw + i;
            guide[k] = uint8_t(R(p));
            guide[guideCount + k] = uint8_t(G(p));
            guide[2 * guideCount + k] = uint8_t(B(p));
        }
    // Rows with -1 take a single channel, giving the sums of R, G and B in planes 0..2. The other
    // six are the upper triangle of channel products RR, RG, RB, GG, GB, BB in planes 3..8.
    static const int pairs[9][2] = {{0, -1}, {1, -1}, {2, -1}, {0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
    for (int q = 0; q < 9; ++q) {
        const uint8_t* c0 = guide.data() + size_t(pairs[q][0]) * guideCount;
        const uint8_t* c1 = pairs[q][1] < 0 ? nullptr : guide.data() + size_t(pairs[q][1]) * guideCount;
        for (size_t k = 0; k < guideCount; ++k)
            product[k] = c1 ? int64_t(c0[k]) * c1[k] : c0[k];
        boxRows(product.data(), gw, gh, r, rowSums.data());
        // Rows shrink from gw to mw, then columns from gh to mh, leaving one mw x mh plane of
        // window sums per statistic.
        boxColumns(rowSums.data(), mw, gh, r, stats.data() + q * meanCount);
    }
    std::vector<int32_t> coefficients(12 * meanCount);
    const double n = double(2 * r + 1) * double(2 * r + 1);
    for (size_t k = 0; k < meanCount; ++k) {
        double m[3], cov[3][3];
        for (int c = 0; c < 3; ++c)
            m[c] = double(stats[c * meanCount + k]) / (255.0 * n);
        // Maps the symmetric pair (i, j) to its product plane, so cov[1][0] reads the same RG
        // plane as cov[0][1].
        const int index[3][3] = {{3, 4, 5}, {4, 6, 7}, {5, 7, 8}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                cov[i][j] = double(stats[size_t(index[i][j]) * meanCount + k]) / (255.0 * 255.0 * n) - m[i] * m[j];
        double M[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                M[i][j] = cov[i][j] + (i == j ? e : 0.0);
        // The adjugate is written out explicitly. The determinant expands row 0 of M against
        // column 0 of the adjugate.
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
                // A zero determinant gives zero slopes, so b falls back to the channel mean.
                av[i] = det != 0.0 ? v / det : 0.0;
            }
            const double b = m[c] - (av[0] * m[0] + av[1] * m[1] + av[2] * m[2]);
            for (int i = 0; i < 3; ++i)
                coefficients[size_t(c * 3 + i) * meanCount + k] = toFixed(av[i]);
            coefficients[size_t(9 + c) * meanCount + k] = toFixed(b);
        }
    }
    std::vector<int64_t> shrinkRows(size_t(nx) * mh), shrunk(12 * size_t(nx) * ny);
    const size_t outCount = size_t(nx) * ny;
    // The second box pass averages each of the 12 coefficient planes over the windows covering a
    // sample, shrinking mw x mh to nx x ny. The int64_t sums hold up to n clamped int32 values.
    for (int q = 0; q < 12; ++q) {
        boxRows(coefficients.data() + size_t(q) * meanCount, mw, mh, r, shrinkRows.data());
        boxColumns(shrinkRows.data(), nx, mh, r, shrunk.data() + size_t(q) * outCount);
    }
    // One factor undoes both the window count and the fixed-point scale.
    const double scale = 1.0 / (n * fixedScale);
    for (int j = 0; j < ny; ++j) {
        const int y = a.top() + j * s;
        // Only sample positions inside dst are written. Every other pixel keeps what dst held
        // before, which the tests fill with a marker.
        if (y < dst->y || y >= dst->y + dst->height()) continue;
        for (int i = 0; i < nx; ++i) {
            const int x = a.left() + i * s;
            if (x < dst->x || x >= dst->x + dst->width()) continue;
            const quint32 p = AreaFilter::samplePixel(src, x, y, W, H);
            const double I[3] = {R(p) / 255.0, G(p) / 255.0, B(p) / 255.0};
            const size_t k = size_t(j) * nx + i;
            int out[3];
            for (int c = 0; c < 3; ++c) {
                // Averaged offset plus averaged slopes times the centre sample, matching the last
                // step of guidedReference.
                double v = double(shrunk[size_t(9 + c) * outCount + k]) * scale;
                for (int t = 0; t < 3; ++t)
                    v += double(shrunk[size_t(c * 3 + t) * outCount + k]) * scale * I[t];
                out[c] = int(std::nearbyint(std::clamp(v * 255.0, 0.0, 255.0)));
            }
            dst->setPixel(x, y, (p & 0xff000000u) | quint32(out[0]) << 16 | quint32(out[1]) << 8 | quint32(out[2]));
        }
    }
}
} // namespace legacy

// The weights sum to 256, so luma is a rounded weighted mean in 0..255. quarterLuma keeps two more
// bits, so white gives (65280 + 128) >> 6 = 1022.
int quarterLuma(quint32 p) { return (77 * R(p) + 150 * G(p) + 29 * B(p) + 128) >> 6; }
int luma(quint32 p) { return (77 * R(p) + 150 * G(p) + 29 * B(p) + 128) >> 8; }

quint32 withLuma(quint32 s, int y)
{
    // Colour differences of the source pixel. The weights in each row sum to zero, so any grey has
    // cr = cb = 0 and the result is y in all three channels.
    const int cr = (512 * R(s) - 429 * G(s) - 83 * B(s)) >> 8;
    const int cb = (512 * B(s) - 172 * R(s) - 340 * G(s)) >> 8;
    // The source chroma is kept and the luma replaced by y, each channel clamped to 0..255 and the
    // alpha copied.
    const int r = std::clamp(y + ((358 * cr) >> 10), 0, 255);
    const int g = std::clamp(y - ((182 * cr + 88 * cb) >> 10), 0, 255);
    const int b = std::clamp(y + ((453 * cb) >> 10), 0, 255);
    return (s & 0xff000000u) | quint32(r) << 16 | quint32(g) << 8 | quint32(b);
}

} // namespace

class TestEdgePreserving : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and puts the limit back to 0, so the 1000 set by
    // surfaceBlurOutOfMemory does not reach later tests.
    void cleanup() { setSurfaceBlurAllocationLimit(0); }

    void surfaceBlurMatchesGuidedReference_data()
    {
        QTest::addColumn<float>("radius");
        QTest::addColumn<float>("threshold");
        QTest::addColumn<int>("step");
        // Rows with step 1 compare every pixel; the step 2 and 4 rows compare only the sample
        // positions of a subsampled run.
        QTest::newRow("r2 t0.4") << 2.0f << 0.4f << 1;
        QTest::newRow("r3 t0.1") << 3.0f << 0.1f << 1;
        QTest::newRow("r1.5 t1") << 1.5f << 1.0f << 1;
        QTest::newRow("r2 t0") << 2.0f << 0.0f << 1;
        QTest::newRow("r5 step 2") << 5.0f << 0.3f << 2;
        QTest::newRow("r7 step 4") << 7.0f << 0.5f << 4;
    }
    void surfaceBlurMatchesGuidedReference()
    {
        QFETCH(float, radius);
        QFETCH(float, threshold);
        QFETCH(int, step);
        SurfaceBlurFilter f;
        f.setRadius(radius);
        f.setThreshold(threshold);
        const int W = 48, H = 36;
        const SurfacePtr src = photoSurface(QRect(0, 0, W, H), 17, 1);
        const SurfacePtr out = runTiled(&f, src.get(), step);
        const int Rw = surfaceBlurWindow(radius, step);
        // Regularisation used by the reference: threshold to the fourth power, floored at 0.0001.
        // For example 0.4 gives 0.0256, and 0 gives 0.0001.
        const double e = std::max(double(threshold) * threshold * threshold * threshold, 0.0001);
        int exact = 0, total = 0;
        // Only sample positions whose whole step cell lies inside the image are checked.
        for (int y = 0; y + step <= H; y += step)
            for (int x = 0; x + step <= W; x += step) {
                const quint32 expected = guidedReference(src.get(), x, y, Rw / step, step, e, W, H);
                const int d = channelDistance(out->pixel(x, y), expected);
                QVERIFY2(d <= 1, qPrintable(QStringLiteral("(%1, %2) %3 vs %4").arg(x).arg(y)
                                                .arg(out->pixel(x, y), 8, 16).arg(expected, 8, 16)));
                exact += d == 0;
                ++total;
            }
        QVERIFY(exact * 100 >= total * 98);
    }

    // The streaming row kernels against the whole-plane kernel they replaced, bit for bit: sizes and
    // odd widths, steps, radii past the surface, regions inside the surface (a selection's bounds),
    // surfaces inside a larger canvas (outside colour) and wrapping ones, every vector width, one
    // work item and the tiled run on one thread and on all.
    void surfaceBlurMatchesPlaneKernel_data()
    {
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<float>("radius");
        QTest::addColumn<float>("threshold");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("wrap");
        const QRect none;
        // Rows cover tiny and odd sizes, radii larger than the image, extreme and NaN thresholds,
        // steps, inner regions, surfaces offset inside a bigger canvas, and wrapping.
        QTest::newRow("37x23 r3") << QRect(0, 0, 37, 23) << QSize(37, 23) << none << 3.0f << 0.4f << 1 << 0;
        QTest::newRow("1x1 r2") << QRect(0, 0, 1, 1) << QSize(1, 1) << none << 2.0f << 0.4f << 1 << 0;
        QTest::newRow("1x40 r5") << QRect(0, 0, 1, 40) << QSize(1, 40) << none << 5.0f << 0.2f << 1 << 0;
        QTest::newRow("61x3 r8") << QRect(0, 0, 61, 3) << QSize(61, 3) << none << 8.0f << 0.4f << 1 << 0;
        QTest::newRow("r0") << QRect(0, 0, 29, 17) << QSize(29, 17) << none << 0.0f << 0.4f << 1 << 0;
        QTest::newRow("r0.3 t0") << QRect(0, 0, 29, 17) << QSize(29, 17) << none << 0.3f << 0.0f << 1 << 0;
        QTest::newRow("r12 t1") << QRect(0, 0, 45, 31) << QSize(45, 31) << none << 12.0f << 1.0f << 1 << 0;
        QTest::newRow("r40 past the image") << QRect(0, 0, 33, 27) << QSize(33, 27) << none << 40.0f << 0.3f << 1 << 0;
        QTest::newRow("t 1e30") << QRect(0, 0, 25, 19) << QSize(25, 19) << none << 4.0f << 1e30f << 1 << 0;
        QTest::newRow("t NaN keeps 0.4") << QRect(0, 0, 25, 19) << QSize(25, 19) << none << 4.0f << std::nanf("") << 1 << 0;
        QTest::newRow("step 2 r5") << QRect(0, 0, 47, 35) << QSize(47, 35) << none << 5.0f << 0.3f << 2 << 0;
        QTest::newRow("step 3 r7") << QRect(0, 0, 50, 41) << QSize(50, 41) << none << 7.0f << 0.5f << 3 << 0;
        QTest::newRow("step 8 r20") << QRect(0, 0, 83, 61) << QSize(83, 61) << none << 20.0f << 0.4f << 8 << 0;
        QTest::newRow("region inside") << QRect(0, 0, 60, 44) << QSize(60, 44) << QRect(13, 9, 27, 21) << 6.0f << 0.4f << 1 << 0;
        QTest::newRow("region at an edge, step 2") << QRect(0, 0, 60, 44) << QSize(60, 44) << QRect(31, 0, 29, 23) << 6.0f << 0.2f << 2 << 0;
        QTest::newRow("inner surface") << QRect(10, 7, 31, 22) << QSize(64, 48) << none << 5.0f << 0.4f << 1 << 0;
        QTest::newRow("inner surface, canvas edge") << QRect(20, 0, 44, 30) << QSize(64, 48) << none << 9.0f << 0.1f << 1 << 0;
        QTest::newRow("wrapping") << QRect(0, 0, 37, 29) << QSize(37, 29) << none << 6.0f << 0.4f << 1 << 1;
        QTest::newRow("wide 1100x9 r100") << QRect(0, 0, 1100, 9) << QSize(1100, 9) << none << 100.0f << 0.4f << 1 << 0;
    }
    void surfaceBlurMatchesPlaneKernel()
    {
        QFETCH(QRect, surface);
        QFETCH(QSize, canvas);
        QFETCH(QRect, region);
        QFETCH(float, radius);
        QFETCH(float, threshold);
        QFETCH(int, step);
        QFETCH(int, wrap);
        // Wrapping and the outside colour are set on the source, so samplePixel in both kernels
        // sees the same out-of-surface values.
        const SurfacePtr src = photoSurface(surface, 31, 1);
        src->setWrap(wrap);
        src->setOutsideColour(0x80406080u);
        // A null region stands for the whole surface.
        const StepRect work(region.isNull() ? surface : region, step);
        SurfaceBlurFilter f;
        f.setRadius(radius);
        f.setThreshold(threshold); // a NaN is not stored: the setter compares
        ImageSurface expected(surface);
        // Both outputs start from the same marker, so a pixel written by one kernel and not the
        // other shows up in compareGrid.
        expected.fill(0x12345678u);
        // Radius and threshold are read back from the filter, so the reference uses the stored
        // values. In the NaN row that is the value the setter kept.
        legacy::surfaceBlur(&expected, src.get(), work, f.radius(), f.threshold(), canvas.width(), canvas.height());

        // The value returned for 0 is taken as the widest vector width to try, and wider widths in
        // the list are skipped. Each remaining width must be accepted as given.
        const int widest = setSurfaceBlurVectorBits(0);
        for (int bits : {128, 256, 512}) {
            if (bits > widest) break;
            QCOMPARE(setSurfaceBlurVectorBits(bits), bits);
            ImageSurface out(surface);
            out.fill(0x12345678u);
            // One work item covering the whole region, run directly on this thread, with the
            // canvas size the plane kernel was given.
            FilterProcess item(nullptr, &f, src.get(), src.get(), &out, work, 1, 0, work.rect);
            item.canvasBounds = QRect(QPoint(0, 0), canvas);
            // The pass state from beginPass must be in the item before runTile reads it.
            item.passState = f.beginPass(0);
            f.runTile(&out, src.get(), &item);
            const QString where = compareGrid(&out, &expected, 1);
            QVERIFY2(where.isEmpty(), qPrintable(QStringLiteral("%1 bits: %2").arg(bits).arg(where)));
        }
        // Puts the vector width back to what 0 selects, so later tests and rows run with the
        // default.
        setSurfaceBlurVectorBits(0);
        // runTiled takes only the surface and step, so the tiled run is compared only when the
        // surface is the whole canvas at the origin and no region is set.
        if (!region.isNull() || surface.topLeft() != QPoint(0, 0) || canvas != surface.size()) return;
        // The engine's tiles on one thread and on all.
        const int threads = workerPool()->maxThreadCount();
        // One thread, then at least two, so tiles are also split across threads even on a
        // single-core machine.
        for (int t : {1, std::max(2, threads)}) {
            workerPool()->setMaxThreadCount(t);
            const SurfacePtr tiled = runTiled(&f, src.get(), step);
            const QString where = compareGrid(tiled.get(), &expected, step);
            QVERIFY2(where.isEmpty(), qPrintable(QStringLiteral("%1 threads: %2").arg(t).arg(where)));
        }
        // Restores the pool size read before the loop.
        workerPool()->setMaxThreadCount(threads);
    }

    // Tiles of the engine's size: a photo large enough for several 512 x 512 work items, every pixel
    // against the whole-plane kernel.
    void surfaceBlurTilesMatchPlaneKernel()
    {
        // 1030 pixels is wider than two 512-pixel tiles and 600 taller than one, so tile seams
        // fall inside the image in both directions.
        const QRect rect(0, 0, 1030, 600);
        const SurfacePtr src = photoSurface(rect, 5, 0);
        ImageSurface expected(rect);
        expected.fill(0x12345678u);
        // The filter below keeps its default settings. Radius 8 and threshold 0.4 are what the
        // reference is given.
        legacy::surfaceBlur(&expected, src.get(), StepRect(rect), 8.0f, 0.4f, rect.width(), rect.height());
        SurfaceBlurFilter f;
        const SurfacePtr out = runTiled(&f, src.get());
        const QString where = compareGrid(out.get(), &expected, 1);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    void surfaceBlurWindowSize_data()
    {
        QTest::addColumn<float>("radius");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("window");
        // Expected windows: 0 stays 0, a fraction rounds up to 1, with step 2 or 4 a radius of 5
        // grows to 6 or 8, NaN and negatives give 0, and huge values stop at 100.
        QTest::newRow("0") << 0.0f << 1 << 0;
        QTest::newRow("0.2") << 0.2f << 1 << 1;
        QTest::newRow("8") << 8.0f << 1 << 8;
        QTest::newRow("5 step 2") << 5.0f << 2 << 6;
        QTest::newRow("5 step 4") << 5.0f << 4 << 8;
        QTest::newRow("NaN") << std::nanf("") << 1 << 0;
        QTest::newRow("1e30 clamps to 100") << 1e30f << 1 << 100;
        QTest::newRow("-3") << -3.0f << 2 << 0;
    }
    void surfaceBlurWindowSize()
    {
        QFETCH(float, radius);
        QFETCH(int, step);
        QFETCH(int, window);
        QCOMPARE(surfaceBlurWindow(radius, step), window);
    }

    void surfaceBlurRadiusZeroIsIdentity()
    {
        SurfaceBlurFilter f;
        f.setRadius(0.0f);
        const SurfacePtr src = noiseSurface(QRect(0, 0, 40, 30), 9, 1);
        // With radius 0 the output must equal the source bit for bit.
        const QString where = compareGrid(runTiled(&f, src.get()).get(), src.get(), 1);
        QVERIFY2(where.isEmpty(), qPrintable(where));
    }

    // Edges stay: a hard vertical edge between two flat halves survives a small threshold.
    void surfaceBlurKeepsEdges()
    {
        SurfaceBlurFilter f;
        f.setRadius(6.0f);
        f.setThreshold(0.05f);
        // Dark left half, light right half, meeting between columns 19 and 20. Both sides must
        // stay within 2 levels of their flat colour right at the edge.
        auto src = filledSurface(QRect(0, 0, 40, 20), 0xff202020u);
        src->fillRect(0xffe0e0e0u, StepRect(QRect(20, 0, 20, 20)));
        const SurfacePtr out = runTiled(&f, src.get());
        QVERIFY(channelDistance(out->pixel(19, 10), 0xff202020u) <= 2);
        QVERIFY(channelDistance(out->pixel(20, 10), 0xffe0e0e0u) <= 2);
    }

    // A work item that cannot get its planes stops the run, leaves nothing applied and tells the user.
    void surfaceBlurOutOfMemory()
    {
        FakeMainWindow window;
        SurfaceBlurFilter f;
        // A limit of 1000 is too small for this 60 x 40 photo's planes, so the work item cannot
        // allocate them.
        setSurfaceBlurAllocationLimit(1000);
        const SurfacePtr src = photoSurface(QRect(0, 0, 60, 40), 2);
        const SurfacePtr out = runTiled(&f, src.get());
        QVERIFY(f.aborted);
        QVERIFY(f.cancelled);
        // Lets queued events reach the fake window before its calls are counted; exactly one
        // message is expected.
        QCoreApplication::processEvents();
        QCOMPARE(window.calls.filter(QStringLiteral("showMessage Out Of Memory")).size(), 1);
        // Every pixel must still hold the 0x12345678 fill, meaning no tile's result was applied.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                QCOMPARE(out->pixel(x, y), 0x12345678u);
    }

    void boostDetailMatchesReference_data()
    {
        QTest::addColumn<float>("boost");
        QTest::addColumn<int>("step");
        QTest::newRow("1") << 1.0f << 1;
        QTest::newRow("0") << 0.0f << 1;
        QTest::newRow("4 step 2") << 4.0f << 2;
    }
    void boostDetailMatchesReference()
    {
        QFETCH(float, boost);
        QFETCH(int, step);
        BoostDetailFilter f;
        f.setBoost(boost);
        f.setRadius(3.0f);
        SurfaceBlurFilter base;
        base.setRadius(3.0f);
        base.setThreshold(0.4f);
        // The base is a surface blur with the same radius and threshold 0.4, run untiled on the
        // same source and step.
        const SurfacePtr src = photoSurface(QRect(0, 0, 60, 44), 23, 1);
        const SurfacePtr out = runTiled(&f, src.get(), step);
        const SurfacePtr b = runUntiled(&base, src.get(), step);
        for (int y = 0; y + step <= 44; y += step)
            for (int x = 0; x + step <= 60; x += step) {
                const quint32 s = src->pixel(x, y);
                const int ls = quarterLuma(s), lb = quarterLuma(b->pixel(x, y));
                // Detail is the source minus the base in quarter-luma units, scaled by 1 + boost,
                // added back to the base and truncated, then shifted down to 0..255. For example
                // ls = 400, lb = 380, boost 1 gives 420 >> 2 = 105. Boost 0 gives ls >> 2, which
                // equals the source luma.
                const int yv = std::clamp(int(std::trunc(float(ls - lb) * (1.0f + boost) + float(lb))) >> 2, 0, 255);
                QCOMPARE(out->pixel(x, y), withLuma(s, yv));
            }
    }

    // Despeckle at threshold 50: a neighbour 55 away is replaced, one within 54 keeps the pixel.
    void despeckleRule_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("neighbour"); // grey of the eight neighbours
        QTest::addColumn<int>("near");      // grey of one neighbour, -1 none
        QTest::addColumn<bool>("replaced");
        // The limit is 105 minus the threshold, 55 here. A centre of 100 against 155 differs by
        // 55, not below the limit, so it is replaced. Against 154 the difference is 54, so it is
        // kept.
        QTest::newRow("55 away replaced") << 50 << 155 << -1 << true;
        QTest::newRow("54 away kept") << 50 << 154 << -1 << false;
        QTest::newRow("one near neighbour keeps") << 50 << 200 << 120 << false;
        // Threshold 105 makes the limit 0, which no difference is below, so even identical
        // neighbours replace the pixel.
        QTest::newRow("threshold 105 replaces all") << 105 << 100 << -1 << true;
        // Threshold 0 makes the limit 105: a difference of 104 keeps the pixel and 105 replaces
        // it.
        QTest::newRow("threshold 0 needs 105") << 0 << 204 << -1 << false;
        QTest::newRow("threshold 0 at 105") << 0 << 205 << -1 << true;
    }
    void despeckleRule()
    {
        QFETCH(int, threshold);
        QFETCH(int, neighbour);
        QFETCH(int, near);
        QFETCH(bool, replaced);
        DespeckleFilter f;
        f.setThreshold(threshold);
        auto grey = [](int v) { return 0xff000000u | quint32(v) * 0x010101u; };
        auto src = filledSurface(QRect(0, 0, 3, 3), grey(neighbour));
        src->setPixel(1, 1, grey(100));
        // One corner neighbour within the limit is enough to keep the centre, whatever the other
        // seven are.
        if (near >= 0) src->setPixel(0, 0, grey(near));
        const SurfacePtr out = runTiled(&f, src.get());
        if (!replaced) {
            QCOMPARE(out->pixel(1, 1), grey(100));
        } else {
            // The mean of the eight neighbours.
            QCOMPARE(out->pixel(1, 1), grey(neighbour));
        }
    }

    void despeckleMatchesReference()
    {
        DespeckleFilter f;
        f.setThreshold(70);
        const SurfacePtr src = noiseSurface(QRect(0, 0, 50, 40), 4, 1);
        const SurfacePtr out = runTiled(&f, src.get());
        const int W = 50, H = 40;
        int replaced = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const quint32 p = src->pixel(x, y);
                // The same rule with threshold 70: the limit is 35 levels of luma.
                const int limit = 105 - 70;
                double sum[4] = {};
                int counted = 0;
                bool keep = false;
                // The outer condition and the inner break together stop the scan at the first
                // close neighbour.
                for (int dy = -1; dy <= 1 && !keep; ++dy)
                    for (int dx = -1; dx <= 1 && !keep; ++dx) {
                        if (!dx && !dy) continue;
                        // Beyond the surface: its outside colour, transparent, so skipped.
                        const bool inside = x + dx >= 0 && y + dy >= 0 && x + dx < W && y + dy < H;
                        const quint32 q = inside ? src->pixel(x + dx, y + dy) : 0u;
                        // Transparent neighbours, including every position beyond the surface,
                        // neither keep the pixel nor count in the mean.
                        if ((q >> 24) == 0) continue;
                        if (std::abs(luma(p) - luma(q)) < limit) {
                            keep = true;
                            break;
                        }
                        // Channels are summed premultiplied by alpha. The replacement alpha is the
                        // mean alpha of the counted neighbours, and each channel is divided back
                        // by it, so opaque neighbours give a plain mean.
                        const double a = (q >> 24) / 255.0;
                        sum[0] += R(q) / 255.0 * a, sum[1] += G(q) / 255.0 * a, sum[2] += B(q) / 255.0 * a;
                        sum[3] += a;
                        ++counted;
                    }
                quint32 expected = p;
                // With no opaque neighbour nothing is counted and the pixel stays, as
                // despeckleTransparentNeighbourhoodKeeps checks.
                if (!keep && counted > 0) {
                    const double a = sum[3] / counted;
                    auto ch = [&](double v) { return quint32(std::nearbyint(std::clamp((a > 0 ? v / counted / a : 0.0) * 255.0, 0.0, 255.0))); };
                    expected = quint32(std::nearbyint(std::clamp(a * 255.0, 0.0, 255.0))) << 24 | ch(sum[0]) << 16 | ch(sum[1]) << 8 | ch(sum[2]);
                    ++replaced;
                }
                QVERIFY2(channelDistance(out->pixel(x, y), expected) <= 1, qPrintable(QStringLiteral("%1 %2").arg(x).arg(y)));
            }
        // Requires that the noise triggers at least one replacement, so the comparison covers the
        // replacing branch.
        QVERIFY(replaced > 0);
    }

    // Border pixels are despeckled like any other: the neighbours beyond the image are transparent
    // and left out, not the border pixel repeated (which would always match the pixel itself).
    void despeckleBorders_data()
    {
        QTest::addColumn<QPoint>("speckle");
        QTest::newRow("left edge") << QPoint(0, 2);
        QTest::newRow("top edge") << QPoint(3, 0);
        QTest::newRow("corner") << QPoint(5, 4);
        QTest::newRow("inside") << QPoint(2, 2);
    }
    void despeckleBorders()
    {
        QFETCH(QPoint, speckle);
        DespeckleFilter f;
        f.setThreshold(50);
        auto grey = [](int v) { return 0xff000000u | quint32(v) * 0x010101u; };
        // A 250 speckle on grey 100 differs by 150 from every neighbour inside the image. With the
        // beyond-image neighbours left out, the mean of the counted ones is 100, even at the
        // corner (5, 4), which has only three.
        auto src = filledSurface(QRect(0, 0, 6, 5), grey(100));
        src->setPixel(speckle.x(), speckle.y(), grey(250));
        const SurfacePtr out = runTiled(&f, src.get());
        QCOMPARE(out->pixel(speckle.x(), speckle.y()), grey(100));
    }

    void despeckleTransparentNeighbourhoodKeeps()
    {
        DespeckleFilter f;
        // All eight neighbours have zero alpha, so nothing is counted and the opaque centre
        // survives at the default threshold.
        auto src = filledSurface(QRect(0, 0, 3, 3), 0x00ffffffu);
        src->setPixel(1, 1, 0xff102030u);
        QCOMPARE(runTiled(&f, src.get())->pixel(1, 1), 0xff102030u);
    }
};

// The .moc include supplies the meta-object code that Q_OBJECT needs for a class declared in this
// .cpp.
QTEST_MAIN(TestEdgePreserving)
#include "tst_edgepreserving.moc"
