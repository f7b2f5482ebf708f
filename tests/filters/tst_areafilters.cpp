/*
 * Checks the area filters (a per-channel percentile filter, a checkerboard generator, motion blur
 * and the radial and zoom path blurs) by running them through runOneItem or calling their kernels
 * directly, then comparing pixels with references built here. There are three kinds of reference.
 * The first is a sorted stepped window for the percentile filter. The second is double-precision
 * path means checked within a tolerance. The third is the SSE kernels in legacy, which
 * motionBlurKernel and directionalBlurKernel must match bit for bit. Each data slot fills QTest
 * rows that its test fetches, and sources come from seeded randomSurface or smoothSurface.
 * CentreHost supplies a canvas size, so the radial filter's default centre can be tested.
 */
#include "filters/FilterComputeHost.h"
#include "filters/FilterRegistry.h"
#include "filters/blurs/HistogramFilter.h"
#include "filters/blurs/MotionBlurFilter.h"
#include "filters/blurs/PathBlurRows.h"
#include "filters/blurs/RadialBlurFilter.h"
#include "filters/blurs/ZoomBlurFilter.h"
#include "filters/generators/GenerateChecker.h"
#include "support/FakeCanvas.h"
#include "support/FilterTestImages.h"
#include "filters/PixelLanes.h"
#include "imaging/ColourTables.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace FilterTest;

namespace {

int A(quint32 p) { return int(p >> 24); }

// The percentile of each channel over the stepped square window, by sorting.
quint32 medianReference(const ImageSurface* src, int x, int y, int r, int s, float percentile)
{
    // One vector per byte lane: channel c is bits 8c to 8c+7 of the packed pixel, so lane 3 is
    // alpha.
    std::vector<int> ch[4];
    // The window is stepped like the filter's grid: r 4, s 2 visits offsets -4, -2, 0, 2, 4 on
    // each axis, a 5 x 5 grid of samples.
    for (int wy = y - r; wy <= y + r; wy += s)
        for (int wx = x - r; wx <= x + r; wx += s) {
            // Positions off the surface are dropped rather than clamped, so windows cut by an edge
            // hold fewer samples and their rank is taken over fewer values.
            if (!src->rect().contains(wx, wy)) continue;
            const quint32 p = src->pixel(wx, wy);
            for (int c = 0; c < 4; ++c) ch[c].push_back(int((p >> (8 * c)) & 0xff));
        }
    const int n = int(ch[0].size());
    // Percentile 0 is raised to 0.01 here. The rank then truncates: 9 samples at 0.5 give C 4, the
    // fourth smallest (index 3). 9 samples at 0.01 give C 0, and the pixel is 0.
    const float pc = std::clamp(percentile, 0.01f, 1.0f);
    const int C = int(float(n) * pc);
    if (C < 1) return 0;
    quint32 out = 0;
    for (int c = 0; c < 4; ++c) {
        std::sort(ch[c].begin(), ch[c].end());
        // Each channel is sorted on its own, so the result can combine channel values taken from
        // different source pixels.
        out |= quint32(ch[c][size_t(C - 1)]) << (8 * c);
    }
    return out;
}

// Straight mean of samples at given positions (the path blurs' averaging).
quint32 meanOf(const std::vector<quint32>& samples)
{
    // Channels are averaged as plain values in 0..1 with no alpha weighting. This matches
    // loadLanes in legacy::pathBlur, which also does not premultiply.
    double sum[4] = {0, 0, 0, 0};
    for (quint32 p : samples)
        for (int c = 0; c < 4; ++c) sum[c] += ((p >> (8 * c)) & 0xff) / 255.0;
    quint32 out = 0;
    for (int c = 0; c < 4; ++c)
        out |= quint32(std::nearbyint(std::clamp(sum[c] / samples.size() * 255.0, 0.0, 255.0))) << (8 * c);
    return out;
}

// Bilinear premultiplied sample (double precision) for the motion blur reference.
void bilinear(const ImageSurface* src, double fx, double fy, double out[4], int cw, int ch)
{
    // floor rather than truncation, so a negative position such as -0.25 picks pixel -1 with
    // weight 0.75 on pixel 0.
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    for (int c = 0; c < 4; ++c) out[c] = 0;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            // Reads go through AreaFilter::samplePixel with the given width and height, so
            // off-surface positions follow the surface's edge rules, as the kernel's reads do.
            const quint32 p = AreaFilter::samplePixel(src, x0 + i, y0 + j, cw, ch);
            // The weight is the product of the two axis weights. With tx 0.25 and ty 0, pixel x0
            // gets 0.75 and pixel x0 + 1 gets 0.25. Colour is multiplied by alpha, so the caller
            // divides by the summed alpha.
            const double w = (i ? tx : 1 - tx) * (j ? ty : 1 - ty), a = (p >> 24) / 255.0;
            for (int c = 0; c < 3; ++c) out[c] += w * a * ((p >> (8 * c)) & 0xff) / 255.0;
            out[3] += w * a;
        }
}

// The motion blur's kernel as first written (every read through the edge rules, channels through the
// byte-to-float table): the faster reads must give the same bits.
namespace legacy {
// Converts a packed pixel to four float lanes through byteToFloatTable, with the colour lanes
// multiplied by alpha. Lane 0 is the low byte and lane 3 is alpha.
inline __m128 premultipliedLanes(quint32 p)
{
    const float a = byteToFloatTable[p >> 24];
    return _mm_setr_ps(byteToFloatTable[p & 0xff] * a, byteToFloatTable[(p >> 8) & 0xff] * a,
                       byteToFloatTable[(p >> 16) & 0xff] * a, a);
}

// Undoes premultipliedLanes: each colour lane is divided by alpha and mapped to a byte through a
// 10-bit index.
inline quint32 fromAverage(__m128 v)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    const float a = f[3];
    // Zero alpha, and NaN as well since the comparison fails, gives fully transparent 0 without
    // dividing.
    if (!(a > 0.0f)) return 0;
    auto colour = [&](float c) {
        // Adding 0.5 before truncating rounds to the nearest index, and the index is held to
        // 0..1023. For example, c 0.25 and a 0.5 give t 512, so index 512 of tenBitToByteTable.
        const float t = c * 1023.0f / a + 0.5f;
        const int i = t >= 1023.0f ? 1023 : (t > 0.0f ? int(t) : 0);
        return quint32(tenBitToByteTable[size_t(i)]);
    };
    // Alpha is rounded the same way but straight to a byte, held to 0..255.
    const float ta = a * 255.0f + 0.5f;
    const quint32 alpha = ta >= 255.0f ? 255u : (ta > 0.0f ? quint32(ta) : 0u);
    // Lane 2 goes to bits 16..23 and lane 0 to the low byte, the same layout premultipliedLanes
    // read it from.
    return alpha << 24 | colour(f[2]) << 16 | colour(f[1]) << 8 | colour(f[0]);
}

// Reference motion blur: each traced line slides a window of m bilinear samples along the
// direction and writes the window's mean, corrected across the line, at every grid pixel it
// passes. It then fills any grid pixel no line reached from its left and right neighbours.
void motionBlur(ImageSurface* dst, const ImageSurface* src, const StepRect& region, MotionBlurFilter::Vector v,
                const QSize& canvas)
{
    // The region is clipped to the destination and aligned to the step grid. An empty source only
    // copies the region across, and an empty region leaves the destination untouched.
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & dst->rect(), s);
    if (r.isEmpty() || src->isEmpty()) {
        if (!r.isEmpty()) dst->copyRegionFrom(src, StepRect(r, s));
        return;
    }
    // cols and rows count grid cells, not pixels. visited holds one flag per cell, set by mark
    // when a traced line writes it.
    const int cols = r.width() / s, rows = r.height() / s;
    std::vector<unsigned char> visited(size_t(cols) * size_t(rows), 0);
    v.length = std::clamp(v.length, 0.0f, maxMotionDistance);
    // Samples per window, one per step of travel. Length 12 at step 1 gives 13, length 12 at step
    // 2 gives 7, and length 0 gives 1.
    const int m = int(v.length / float(s) + 1.0f);
    // Reads are bounded by the destination's far edges, not by canvas. The canvas is used only by
    // the final fill of unvisited cells.
    const int readW = dst->x + dst->width(), readH = dst->y + dst->height();
    // For a mostly horizontal direction, the second line of samples runs one pixel above the
    // first. Otherwise it runs one pixel to the left; see ox and oy in trace.
    const bool horizontal = std::abs(v.dirX) > std::abs(v.dirY);
    // Ring buffers keep the last m samples of each line, so each window sum is updated by one
    // subtraction and one addition per pixel.
    std::vector<__m128> ringA(static_cast<size_t>(m)), ringB(static_cast<size_t>(m));
    auto read = [&](int x, int y) { return AreaFilter::samplePixel(src, x, y, readW, readH); };
    // Interpolates across x first and then down y, on premultiplied lanes.
    auto bilinear = [&](float fx, float fy) {
        const float flx = std::floor(fx), fly = std::floor(fy);
        const int x0 = int(flx), y0 = int(fly);
        const __m128 tx = _mm_set1_ps(fx - flx), ty = _mm_set1_ps(fy - fly);
        const __m128 p00 = premultipliedLanes(read(x0, y0)), p10 = premultipliedLanes(read(x0 + 1, y0));
        const __m128 p01 = premultipliedLanes(read(x0, y0 + 1)), p11 = premultipliedLanes(read(x0 + 1, y0 + 1));
        const __m128 top = _mm_add_ps(p00, _mm_mul_ps(_mm_sub_ps(p10, p00), tx));
        const __m128 bottom = _mm_add_ps(p01, _mm_mul_ps(_mm_sub_ps(p11, p01), tx));
        return _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), ty));
    };
    auto ceilStep = [&](int value) {
        // Rounds up to a multiple of s. For negative values, truncating -value / s is also the
        // ceiling: with s 2, 3 gives 4 and -3 gives -2.
        const int q = value >= 0 ? (value + s - 1) / s : -((-value) / s);
        return q * s;
    };
    // Maps a grid pixel inside r to its cell index. The callers pass only aligned positions inside
    // r.
    auto mark = [&](int x, int y) { visited[size_t((y - r.top()) / s) * size_t(cols) + size_t((x - r.left()) / s)] = 1; };
    auto trace = [&](int x0, int y0) {
        // Both the window's leading sample and the output position move s times the direction per
        // iteration.
        const float sx = float(s) * v.dirX, sy = float(s) * v.dirY;
        const float ox = horizontal ? 0.0f : -1.0f, oy = horizontal ? -1.0f : 0.0f;
        // The first sample lies half the length behind the start pixel. After m samples the window
        // is centred on it.
        float px = float(x0) - 0.5f * v.length * v.dirX, py = float(y0) - 0.5f * v.length * v.dirY;
        __m128 sa = _mm_setzero_ps(), sb = _mm_setzero_ps();
        // Fills both rings with the first window, leaving px and py on the next sample to take in.
        for (int k = 0; k < m; ++k) {
            ringA[size_t(k)] = bilinear(px, py);
            ringB[size_t(k)] = bilinear(px + ox, py + oy);
            sa = _mm_add_ps(sa, ringA[size_t(k)]);
            sb = _mm_add_ps(sb, ringB[size_t(k)]);
            px += sx;
            py += sy;
        }
        const __m128 invM = _mm_set1_ps(1.0f / float(m));
        *dst->pixelAddress(x0, y0) = fromAverage(_mm_mul_ps(sa, invM));
        // The start pixel gets line A's mean alone, with no blend against line B.
        mark(x0, y0);
        float qx = float(x0), qy = float(y0);
        int oldest = 0;
        for (;;) {
            qx += sx;
            qy += sy;
            // The output pixel is the line position truncated and rounded up to the step grid. The
            // line stops once that pixel leaves r.
            const int pxl = ceilStep(int(qx)), pyl = ceilStep(int(qy));
            if (!r.contains(pxl, pyl)) break;
            const __m128 a = bilinear(px, py), b = bilinear(px + ox, py + oy);
            // Slides each window by one: the oldest sample leaves the sum and the new leading
            // sample enters, reusing its ring slot.
            sa = _mm_add_ps(_mm_sub_ps(sa, ringA[size_t(oldest)]), a);
            sb = _mm_add_ps(_mm_sub_ps(sb, ringB[size_t(oldest)]), b);
            ringA[size_t(oldest)] = a;
            ringB[size_t(oldest)] = b;
            // oldest wraps modulo m, so the slot just overwritten is the next to leave m
            // iterations later.
            if (++oldest == m) oldest = 0;
            px += sx;
            py += sy;
            // f is how far the line sits past the output pixel across the line. At step 1, qy 3.4
            // gives pyl 3 and f 0.4, so 0.6 of line A (at 3.4) and 0.4 of line B (at 2.4)
            // interpolate a line through row 3.
            const float f = horizontal ? qy - float(pyl) : qx - float(pxl);
            const __m128 value = _mm_add_ps(_mm_mul_ps(sa, _mm_set1_ps(1.0f - f)), _mm_mul_ps(sb, _mm_set1_ps(f)));
            *dst->pixelAddress(pxl, pyl) = fromAverage(_mm_mul_ps(value, invM));
            mark(pxl, pyl);
        }
    };
    // Lines start from every grid column of the top row, then from every grid row of one side. The
    // side is the last grid column when the direction points left, otherwise the first.
    for (int x = r.left(); x <= r.right(); x += s)
        trace(x, r.top());
    for (int y = r.top(); y <= r.bottom(); y += s)
        trace(v.dirX < 0.0f ? r.right() + 1 - s : r.left(), y);
    // Cells no line reached take the mean of their left and right neighbours, read with the canvas
    // as bounds.
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            if (visited[size_t(j) * size_t(cols) + size_t(i)]) continue;
            const int x = r.left() + i * s, y = r.top() + j * s;
            const __m128 a = PixelLanes::loadPremultiplied(AreaFilter::samplePixel(src, x - 1, y, canvas.width(), canvas.height()));
            const __m128 b = PixelLanes::loadPremultiplied(AreaFilter::samplePixel(src, x + 1, y, canvas.width(), canvas.height()));
            *dst->pixelAddress(x, y) = PixelLanes::storeUnpremultiplied(_mm_mul_ps(_mm_add_ps(a, b), _mm_set1_ps(0.5f)));
        }
}

// The radial and zoom blurs' kernel as it was before its vector rows, copied verbatim (every read
// through the edge rules, one pixel at a time): the faster kernel must give these bits.
void pathBlur(ImageSurface* dst, const ImageSurface* src, const StepRect& region, const DirectionalBlurFilter::Path& path,
              int pass, const QSize& canvas)
{
    // Reference path blur: every grid pixel averages 2n + 1 unpremultiplied samples along a
    // rotation about the centre (kind 0) or along the ray from it (otherwise), scaled down when
    // the path passes the pass's length limit.
    const int s = region.effectiveStep();
    const QRect r = StepRect::alignToStep(region.rect & dst->rect(), s);
    if (r.isEmpty()) return;
    // Pass 0 has no practical limit. Passes 1 and 2 use base 1/2 and 1/4, a limit of 16, and n 5
    // and 3, so 11 and 7 samples against pass 0's 15.
    pass = std::clamp(pass, 0, 2);
    const float limit = pass == 0 ? 100000.0f : 16.0f;
    const float base = 1.0f / float(1 << pass);
    const int n = 7 - 2 * pass;
    const __m128 norm = _mm_set1_ps(1.0f / float(2 * n + 1));
    const int W = canvas.width(), H = canvas.height();
    // Sized for pass 0's 15 samples, the most any clamped pass uses. Index i + n runs from 0 to
    // 2n.
    float cosT[15], sinT[15], zoomT[15];
    // Per-sample rotation angles and zoom factors for the common case where scale equals base. Off
    // that case, path.point computes each position instead.
    for (int i = -n; i <= n; ++i) {
        const float t = float(i) * base / float(n);
        const float a = t * path.amount;
        cosT[i + n] = std::cos(a);
        sinT[i + n] = std::sin(a);
        zoomT[i + n] = t * path.amount * 0.1f;
    }
    // Widens the four bytes to floats in 0..1 without weighting by alpha, so the average is
    // straight, as in meanOf.
    const auto loadLanes = [](quint32 p) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero);
        return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(1.0f / 255.0f));
    };
    const auto storeLanes = [](__m128 v) {
        // Clamps to 0..255 before _mm_cvtps_epi32, which rounds to nearest in the default mode.
        // The two packs then narrow the lanes to bytes with saturation.
        __m128 c = _mm_mul_ps(v, _mm_set1_ps(255.0f));
        c = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        __m128i i = _mm_cvtps_epi32(c);
        i = _mm_packs_epi32(i, i);
        i = _mm_packus_epi16(i, i);
        return quint32(_mm_cvtsi128_si32(i));
    };
    // Makes any float a safe int: NaN gives 0, values beyond plus or minus 10^9 are held there,
    // and the rest truncate toward zero.
    const auto truncClamped = [](float v) {
        if (std::isnan(v)) return 0;
        if (v <= -1.0e9f) return -1000000000;
        if (v >= 1.0e9f) return 1000000000;
        return int(v);
    };
    for (int y = r.top(); y <= r.bottom(); y += s) {
        quint32* out = dst->pixelAddress(r.left(), y);
        for (int x = r.left(); x <= r.right(); x += s) {
            const float pos[2] = {float(x), float(y)};
            const float L = path.length(pos);
            float scale = base;
            // Past the limit the span shrinks to limit / L. At pass 1 (base 0.5), L 32 gives 0.5,
            // still base, while L 64 gives 0.25 and leaves the tables.
            if (L >= limit) scale = std::min(base, limit / L);
            __m128 sum = _mm_setzero_ps();
            // Exact float equality selects the tables. Any scale below base goes through
            // path.point.
            const bool atBase = scale == base;
            const float dx = pos[0] - path.cx, dy = pos[1] - path.cy;
            for (int i = -n; i <= n; ++i) {
                float p[2];
                if (!atBase) {
                    path.point(pos, float(i) * scale / float(n), p);
                } else if (path.kind == 0) {
                    // Rotates the offset from the centre by the tabled angle, keeping the distance
                    // from the centre.
                    const float c = cosT[i + n], sn = sinT[i + n];
                    p[0] = path.cx + c * dx - sn * dy;
                    p[1] = path.cy + sn * dx + c * dy;
                } else {
                    p[0] = pos[0] + dx * zoomT[i + n];
                    p[1] = pos[1] + dy * zoomT[i + n];
                }
                // Positions are truncated, then rounded up to a multiple of s, so every read lands
                // on the step grid.
                const int px = PixelLanes::ceilDiv(truncClamped(p[0]), s) * s;
                const int py = PixelLanes::ceilDiv(truncClamped(p[1]), s) * s;
                sum = _mm_add_ps(sum, loadLanes(AreaFilter::samplePixel(src, px, py, W, H)));
            }
            // out points at the row's left grid pixel, so x - r.left() addresses that row; with s
            // above 1 only grid columns are written.
            out[x - r.left()] = storeLanes(_mm_mul_ps(sum, norm));
        }
    }
}
} // namespace legacy

// Minimal FilterComputeHost for the centre test. canvasSize returns the public size field, and
// every other query returns a null or empty value.
class CentreHost : public FilterComputeHost
{
public:
    QObject* projectObject(Project*) override { return nullptr; }
    QSize canvasSize(Project*) override { return size; }
    QRect selectionBounds(Project*, Filter*) override { return QRect(); }
    Command* createFilterCommand(Filter*, ImageSurface*, ImageSurface*) override { return nullptr; }
    QColor compositeColourAt(Project*, const QPointF&) override { return QColor(); }
    QSize size;
};

} // namespace

// Qt Test case. Each slot whose name ends in _data fills rows for the slot of the same name
// without it.
class TestAreaFilters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registration comes first so createFilter can build filters by class name in
    // pathBlursMatchReference.
    void initTestCase() { registerFilters(); }

    // Every path of the kernel (the 3 x 3 network on whole windows, windows cut by the surface's edges,
    // the sliding histograms) against the sorted window: the region inside the surface or equal to it,
    // odd widths, percentiles that round the rank down to 0.
    void medianMatchesSortedWindow_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("step");
        QTest::addColumn<float>("percentile");
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QRect>("region");
        // The surface starts at a negative x and has odd sides. inside leaves margins on most
        // sides, so some windows are cut by the surface's edges and some are not.
        const QRect surface(-3, 2, 45, 31), inside(0, 4, 38, 27);
        for (int r = 1; r <= 5; ++r)
            for (int s : {1, 2, 4}) QTest::addRow("r%d s%d", r, s) << r << s << 0.5f << surface << inside;
        QTest::newRow("maximum") << 3 << 1 << 1.0f << surface << inside;
        // Percentile 0 is raised to 0.01. A full radius-6 window has 169 samples, so rank
        // int(1.69) is 1, the minimum.
        QTest::newRow("lowest rank") << 6 << 1 << 0.0f << surface << inside;
        // 25 samples at 0.01 give rank 0 across full windows, so those pixels must come out 0.
        QTest::newRow("small window, 1 %") << 2 << 1 << 0.01f << surface << inside;
        QTest::newRow("r1, whole surface") << 1 << 1 << 0.5f << surface << surface;
        // A single sample at 0.5 gives rank int(0.5), which is 0, so the pixel is 0.
        QTest::newRow("r1, 1 x 1") << 1 << 1 << 0.5f << QRect(5, 5, 1, 1) << QRect(5, 5, 1, 1);
        QTest::newRow("r1, 3 wide") << 1 << 1 << 0.5f << QRect(0, 0, 3, 9) << QRect(0, 0, 3, 9);
        QTest::newRow("r1, 21 wide") << 1 << 1 << 0.5f << QRect(0, 0, 21, 4) << QRect(0, 0, 21, 4);
        QTest::newRow("r1, 1 %: rank 0 inside") << 1 << 1 << 0.01f << surface << surface;
        // Full windows of 9 give rank int(1.08), which is 1. Corners with 4 samples give
        // int(0.48), which is 0.
        QTest::newRow("r1, 12 %") << 1 << 1 << 0.12f << surface << surface;
        QTest::newRow("r1, 30 %") << 1 << 1 << 0.3f << surface << inside;
        QTest::newRow("r1, maximum") << 1 << 1 << 1.0f << surface << surface;
        QTest::newRow("r4, whole surface") << 4 << 1 << 0.5f << surface << surface;
        QTest::newRow("r4, 70 %, odd region") << 4 << 1 << 0.7f << surface << QRect(1, 3, 33, 17);
        QTest::newRow("r4 s2, whole surface") << 4 << 2 << 0.5f << surface << surface;
        QTest::newRow("r9 s3, whole surface") << 9 << 3 << 0.4f << surface << surface;
    }
    // Runs the histogram filter on one stepped work item and compares every grid pixel of the
    // aligned region with the sorted window.
    void medianMatchesSortedWindow()
    {
        QFETCH(int, radius);
        QFETCH(int, step);
        QFETCH(float, percentile);
        QFETCH(QRect, surface);
        QFETCH(QRect, region);
        // The seed depends on radius and step, so rows use different images.
        auto src = randomSurface(surface, quint32(radius * 7 + step), 1);
        ImageSurface dst(src->rect());
        HistogramFilter f;
        f.setRadius(radius);
        f.setPercentile(percentile);
        const StepRect work(region, step);
        runOneItem(&f, &dst, src.get(), work, 0, src->rect());
        const QRect al = work.alignToStep();
        for (int y = al.top(); y <= al.bottom(); y += step)
            for (int x = al.left(); x <= al.right(); x += step) {
                // With the radius below the step, the stepped window would miss the centre (r 1, s
                // 2 samples offsets -1 and +1), so the filter must pass the source pixel through.
                const quint32 want = radius < step ? src->pixel(x, y) : medianReference(src.get(), x, y, radius, step, percentile);
                if (dst.pixel(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4").arg(x).arg(y).arg(dst.pixel(x, y), 8, 16).arg(want, 8, 16)));
            }
    }

    void medianFacts()
    {
        ImageSurface src(QRect(0, 0, 9, 9)), dst(src.rect());
        // A lone white pixel on black: a radius-1 median over 9 samples removes it, while radius 0
        // keeps it.
        src.fill(0xff000000u);
        src.setPixel(4, 4, 0xffffffffu);
        HistogramFilter f;
        f.setRadius(1);
        runOneItem(&f, &dst, &src, StepRect(src.rect()), 0, src.rect());
        QCOMPARE(dst.pixel(4, 4), 0xff000000u);
        f.setRadius(0);
        runOneItem(&f, &dst, &src, StepRect(src.rect()), 0, src.rect());
        QCOMPARE(dst.pixel(4, 4), 0xffffffffu);
        // At radius 0 the input rectangle equals the output rectangle.
        QCOMPARE(f.inputRect(QRect(0, 0, 10, 10)), QRect(0, 0, 10, 10));
        f.setRadius(5000); // from a file: held at the limit
        // The radius is held at 1000, so the rectangle grows by 1000 on each side: 10 + 2 x 1000 =
        // 2010.
        QCOMPARE(f.inputRect(QRect(0, 0, 10, 10)), QRect(-1000, -1000, 2010, 2010));
        f.setRadius(-7);
        // A negative radius acts as radius 0: the lone pixel survives.
        runOneItem(&f, &dst, &src, StepRect(src.rect()), 0, src.rect());
        QCOMPARE(dst.pixel(4, 4), 0xffffffffu);
    }

    void checkerParities_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("keepAlpha");
        QTest::newRow("size 1") << 1 << 1 << false;
        QTest::newRow("size 100") << 100 << 1 << false;
        QTest::newRow("size 7 step 2 alpha") << 7 << 2 << true;
        // Sizes below 1 count as 1, as the expected value's std::max shows.
        QTest::newRow("size 0 counts as 1") << 0 << 1 << false;
        QTest::newRow("negative size") << -5 << 1 << true;
    }
    void checkerParities()
    {
        QFETCH(int, size);
        QFETCH(int, step);
        QFETCH(bool, keepAlpha);
        GenerateChecker f;
        f.setSize(size);
        f.setKeepAlpha(keepAlpha);
        // The source only matters when keepAlpha is set, and then only its alpha byte.
        auto src = randomSurface(QRect(-20, -10, 100, 60), 3, 1);
        // The work rectangle spans negative coordinates, so the parity rule is checked on both
        // sides of zero.
        const QRect work(-30, -15, 250, 120);
        ImageSurface dst(work);
        runOneItem(&f, &dst, src.get(), StepRect(work, step), 0, work);
        const int sz = std::max(size, 1);
        const QRect al = StepRect::alignToStep(work, step);
        for (int y = al.top(); y <= al.bottom(); y += step)
            for (int x = al.left(); x <= al.right(); x += step) {
                // C++ division truncates toward zero. For size 7, x -6 and x 6 both fall in cell
                // 0, so the cells meeting at the origin are 13 wide, and the filter must follow
                // the same rule.
                const bool white = ((x / sz) & 1) == ((y / sz) & 1);
                // With keepAlpha off every pixel is opaque. Otherwise only the source's alpha byte
                // is kept, and the colour comes from the pattern.
                const quint32 a = keepAlpha ? src->pixel(x, y) & 0xff000000u : 0xff000000u;
                QCOMPARE(dst.pixel(x, y), a | (white ? 0xffffffu : 0u));
            }
        if (size == 1) {
            // Size 1 alternates per pixel: (0, 0) and (1, 1) white, (1, 0) black.
            QCOMPARE(dst.pixel(0, 0) & 0xffffff, 0xffffffu);
            QCOMPARE(dst.pixel(1, 0) & 0xffffff, 0u);
            QCOMPARE(dst.pixel(1, 1) & 0xffffff, 0xffffffu);
        }
        if (size == 100) {
            // Size 100 changes colour between x 99 and x 100.
            QCOMPARE(dst.pixel(99, 0) & 0xffffff, 0xffffffu);
            QCOMPARE(dst.pixel(100, 0) & 0xffffff, 0u);
        }
    }

    void motionVector_data()
    {
        QTest::addColumn<float>("angle");
        QTest::addColumn<float>("dirX");
        QTest::addColumn<float>("dirY");
        // Expected directions have their larger component at 1 in magnitude and dirY of at least
        // 0. pi/6 gives (1, tan(pi/6)), and -pi/4 is flipped to (-1, 1), the same as 3pi/4.
        QTest::newRow("0") << 0.0f << 1.0f << 0.0f;
        QTest::newRow("pi/2") << float(M_PI / 2) << 0.0f << 1.0f;
        QTest::newRow("3pi/4") << float(3 * M_PI / 4) << -1.0f << 1.0f;
        QTest::newRow("-pi/4") << float(-M_PI / 4) << -1.0f << 1.0f;
        QTest::newRow("pi/6") << float(M_PI / 6) << 1.0f << float(std::tan(M_PI / 6));
    }
    void motionVector()
    {
        QFETCH(float, angle);
        QFETCH(float, dirX);
        QFETCH(float, dirY);
        // The distance does not enter the expected direction, only its angle.
        const auto v = MotionBlurFilter::vectorOf(20.0f, angle);
        QVERIFY(std::abs(v.dirX - dirX) < 1e-5f);
        QVERIFY(std::abs(v.dirY - dirY) < 1e-5f);
        QVERIFY(v.dirY >= 0.0f);
    }

    void motionBlurDistanceZeroAndAngles()
    {
        auto src = smoothSurface(QRect(0, 0, 64, 40));
        ImageSurface dst(src->rect());
        MotionBlurFilter f;
        // A distance of 0 must give back the source.
        f.setDistance(0);
        runOneItem(&f, &dst, src.get(), StepRect(src->rect()), 0, src->rect());
        QString where;
        QVERIFY2(sameRegion(&dst, src.get(), StepRect(src->rect()), 1, &where), qPrintable(where));
        // -pi/4 and 3pi/4 give the same step vector and the same result.
        ImageSurface a(src->rect()), b(src->rect());
        f.setDistance(9);
        // Opposite angles give one vector from vectorOf, so both runs must agree exactly.
        f.setAngle(float(-M_PI / 4));
        runOneItem(&f, &a, src.get(), StepRect(src->rect()), 0, src->rect());
        f.setAngle(float(3 * M_PI / 4));
        runOneItem(&f, &b, src.get(), StepRect(src->rect()), 0, src->rect());
        QVERIFY2(sameRegion(&a, &b, StepRect(src->rect()), 0, &where), qPrintable(where));
    }

    // The running window equals the mean of m bilinear samples along the path through each pixel.
    void motionBlurMatchesReference_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<float>("angle");
        QTest::newRow("horizontal 12") << 12.0f << 0.0f;
        QTest::newRow("vertical 7") << 7.0f << float(M_PI / 2);
        QTest::newRow("diagonal 15") << 15.0f << float(M_PI / 5);
        QTest::newRow("down-left 10") << 10.0f << float(2.2);
    }
    // Compares the filter on a smooth image with a double-precision mean of m bilinear samples
    // along the exact path through each pixel.
    void motionBlurMatchesReference()
    {
        QFETCH(float, distance);
        QFETCH(float, angle);
        const QRect canvas(0, 0, 90, 70);
        auto src = smoothSurface(canvas);
        ImageSurface dst(canvas);
        MotionBlurFilter f;
        f.setDistance(distance);
        f.setAngle(angle);
        runOneItem(&f, &dst, src.get(), StepRect(canvas), 0, canvas);
        const auto v = MotionBlurFilter::vectorOf(distance, angle);
        // One sample per unit of t. Distance 12 gives 13 samples at t -6 to 6, spaced one pixel
        // along the major axis because that component of the vector is 1.
        const int m = int(v.length + 1.0f);
        int worst = 0;
        QString worstAt;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                double sum[4] = {0, 0, 0, 0};
                for (int k = 0; k < m; ++k) {
                    double s[4];
                    const double t = -0.5 * v.length + k;
                    bilinear(src.get(), x + t * v.dirX, y + t * v.dirY, s, canvas.width(), canvas.height());
                    for (int c = 0; c < 4; ++c) sum[c] += s[c];
                }
                // Alpha is the mean premultiplied alpha. Colour divides the summed premultiplied
                // colour by the summed alpha, so the average is of premultiplied values.
                quint32 want = quint32(std::lround(sum[3] / m * 255)) << 24;
                for (int c = 0; c < 3; ++c) want |= quint32(std::lround(std::clamp(sum[c] / sum[3] * 255, 0.0, 255.0))) << (8 * c);
                const int dd = channelDistance(want, dst.pixel(x, y));
                if (dd > worst) {
                    worst = dd;
                    worstAt = QStringLiteral("(%1, %2) %3 vs %4").arg(x).arg(y).arg(dst.pixel(x, y), 8, 16).arg(want, 8, 16);
                }
            }
        // The window runs along lines between two neighbouring rows or columns: a smooth image
        // differs from the exact path mean by little.
        QVERIFY2(worst <= 3, qPrintable(worstAt));
    }

    // The kernel against the one it replaced, bit for bit: directions in every octant, lengths short and
    // past the surface, steps, regions inside the surface and at its edges, a surface inside a larger
    // canvas, a wrapping surface, transparent pixels.
    void motionBlurMatchesFirstKernel_data()
    {
        QTest::addColumn<float>("distance");
        QTest::addColumn<float>("angle");
        QTest::addColumn<int>("step");
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("wrap");
        const QRect surface(-5, 3, 83, 61);
        QTest::newRow("20 at 0.3") << 20.0f << 0.3f << 1 << surface << surface << 0;
        QTest::newRow("0") << 0.0f << 0.0f << 1 << surface << surface << 0;
        // A length far beyond the surface, held by the kernels' maximum distance.
        QTest::newRow("1000 at 0.3") << 1000.0f << 0.3f << 1 << surface << surface << 0;
        QTest::newRow("vertical 33") << 33.0f << float(M_PI / 2) << 1 << surface << surface << 0;
        QTest::newRow("down-left 17") << 17.0f << 2.3f << 1 << surface << surface << 0;
        QTest::newRow("steep 40 step 2") << 40.0f << 1.2f << 2 << surface << surface << 0;
        QTest::newRow("step 4, region inside") << 25.0f << -0.7f << 4 << surface << QRect(7, 11, 41, 37) << 0;
        QTest::newRow("region at an edge") << 60.0f << 0.1f << 1 << surface << QRect(-5, 20, 30, 44) << 0;
        QTest::newRow("1 x 1 surface") << 9.0f << 0.5f << 1 << QRect(2, 2, 1, 1) << QRect(2, 2, 1, 1) << 0;
        QTest::newRow("2 wide") << 9.0f << 1.5f << 1 << QRect(0, 0, 2, 30) << QRect(0, 0, 2, 30) << 0;
        // The last column set to 1 turns on the source's wrap mode.
        QTest::newRow("wrapping") << 45.0f << 0.8f << 1 << QRect(0, 0, 50, 40) << QRect(0, 0, 50, 40) << 1;
        const QRect canvasWide(0, 0, 83, 61);
        QTest::newRow("edges repeat, 200 at 0.3") << 200.0f << 0.3f << 1 << canvasWide << canvasWide << 0;
        QTest::newRow("edges repeat, vertical 60") << 60.0f << 1.4f << 1 << canvasWide << canvasWide << 0;
        QTest::newRow("edges repeat, 90 at -2.5 step 2") << 90.0f << -2.5f << 2 << canvasWide << canvasWide << 0;
        // Sixteen lines walked at once: paths that stay inside a surface with no edge rule, steps 2 and
        // 3 on odd regions, and long lines over a larger canvas.
        QTest::newRow("inside, 6 at 0.3") << 6.0f << 0.3f << 1 << surface << QRect(10, 12, 50, 37) << 0;
        QTest::newRow("inside, 9 at 1.9 step 3") << 9.0f << 1.9f << 3 << surface << QRect(9, 10, 55, 40) << 0;
        QTest::newRow("inside, 5 at -0.6 step 2") << 5.0f << -0.6f << 2 << surface << QRect(5, 9, 59, 45) << 0;
        QTest::newRow("edges repeat, 30 at 0.9 step 3") << 30.0f << 0.9f << 3 << canvasWide << QRect(1, 2, 80, 58) << 0;
        const QRect large(0, 0, 301, 157);
        QTest::newRow("edges repeat, long lines 35 at 0.05") << 35.0f << 0.05f << 1 << large << large << 0;
        QTest::newRow("edges repeat, long lines 20 at 1.52 step 2") << 20.0f << 1.52f << 2 << large << large << 0;
        QTest::newRow("edges repeat, 1000 at 2.8 step 2") << 1000.0f << 2.8f << 2 << large << large << 0;
        // Lines along rows at step 1 start through the blocks a batch shares (one row's or one column's
        // lerps across, made once): moving right and left, clamped at the edges and inside a surface
        // with no edge rule, and across 1024, where a step of 1 rounds and the fraction across changes.
        const QRect inner(3, 2, 301, 157);
        QTest::newRow("shared blocks, edges repeat, 150 at 0.3") << 150.0f << 0.3f << 1 << large << large << 0;
        QTest::newRow("shared blocks, edges repeat, 150 at 2.9") << 150.0f << 2.9f << 1 << large << large << 0;
        QTest::newRow("shared blocks, inside, 40 at 0.3") << 40.0f << 0.3f << 1 << inner << QRect(60, 30, 180, 90) << 0;
        QTest::newRow("shared blocks, inside, 40 at -0.2") << 40.0f << -0.2f << 1 << inner << QRect(60, 30, 180, 90) << 0;
        const QRect far(990, 1000, 90, 70);
        QTest::newRow("shared blocks, across 1024, 30 at 0.3") << 30.0f << 0.3f << 1 << far << QRect(1016, 1010, 50, 44) << 0;
        QTest::newRow("shared blocks, across 1024, 30 at 0.02") << 30.0f << 0.02f << 1 << far << QRect(1016, 1010, 50, 44) << 0;
        QTest::newRow("shared blocks, across 1024, 60 at 3.13") << 60.0f << 3.13f << 1 << far << QRect(1000, 1010, 70, 44) << 0;
        QTest::newRow("shared blocks, across 1024, 30 at -0.4") << 30.0f << -0.4f << 1 << far << QRect(1016, 1010, 50, 44) << 0;
        // Along a row (the default angle): the top row's lines rewritten whole by the first side line.
        QTest::newRow("along a row, 20 at 0") << 20.0f << 0.0f << 1 << surface << surface << 0;
        QTest::newRow("along a row, inside, 20 at 0 step 2") << 20.0f << 0.0f << 2 << surface << QRect(10, 12, 50, 37) << 0;
        QTest::newRow("along a row, edges repeat, 20 at 0 step 2") << 20.0f << 0.0f << 2 << large << large << 0;
        QTest::newRow("along a row, edges repeat, 7 at 0 step 3") << 7.0f << 0.0f << 3 << large << QRect(2, 1, 290, 150) << 0;
        QTest::newRow("along a row, wrapping, 12 at 0 step 2") << 12.0f << 0.0f << 2 << QRect(0, 0, 50, 40) << QRect(0, 0, 50, 40) << 1;
    }
    // Runs the reference in legacy and motionBlurKernel on identical inputs and requires identical
    // pixels over the whole surface.
    void motionBlurMatchesFirstKernel()
    {
        QFETCH(float, distance);
        QFETCH(float, angle);
        QFETCH(int, step);
        QFETCH(QRect, surface);
        QFETCH(QRect, region);
        QFETCH(int, wrap);
        // The seed follows the distance, so rows use different images.
        auto src = randomSurface(surface, quint32(distance) + 7, 1);
        src->setWrap(wrap);
        // The colour that reads outside the surface give when the source neither fills the canvas
        // nor wraps.
        src->setOutsideColour(0x80604020u);
        const auto v = MotionBlurFilter::vectorOf(distance, angle);
        const QSize canvas(100, 90);
        // The kernel reads with the destination's far edges as the canvas size.
        ImageSurface want(surface), got(surface);
        // Both destinations start from the same fill, so pixels off the step grid or outside the
        // region must stay equal as well.
        want.fill(0x12345678u);
        got.fill(0x12345678u);
        legacy::motionBlur(&want, src.get(), StepRect(region, step), v, canvas);
        motionBlurKernel(&got, src.get(), StepRect(region, step), v, canvas, nullptr);
        // Every surface pixel is compared, not only the aligned grid.
        for (int y = surface.top(); y <= surface.bottom(); ++y)
            for (int x = surface.left(); x <= surface.right(); ++x)
                if (got.pixel(x, y) != want.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4").arg(x).arg(y).arg(got.pixel(x, y), 8, 16).arg(want.pixel(x, y), 8, 16)));
    }

    // Step vectors exactly along an axis, as a caller may hand the kernel: a column's side lines keep
    // only their first pixel (the next line rewrites the rest), a row's top lines are left out. Half
    // slopes put every sample on the pixel grid with the pair's second sample weighted.
    void motionBlurAlongAnAxisMatchesFirstKernel_data()
    {
        QTest::addColumn<float>("dirX");
        QTest::addColumn<float>("dirY");
        QTest::addColumn<float>("length");
        QTest::addColumn<int>("step");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("canvasWide");
        const QRect whole(0, 0, 301, 157);
        QTest::newRow("down, edges repeat") << 0.0f << 1.0f << 20.0f << 1 << whole << true;
        QTest::newRow("down, edges repeat, step 2") << 0.0f << 1.0f << 20.0f << 2 << whole << true;
        QTest::newRow("down, inside, step 3") << 0.0f << 1.0f << 9.0f << 3 << QRect(20, 30, 200, 90) << false;
        QTest::newRow("down, surface edges, step 2") << 0.0f << 1.0f << 33.0f << 2 << whole << false;
        QTest::newRow("left, edges repeat, step 2") << -1.0f << 0.0f << 20.0f << 2 << whole << true;
        QTest::newRow("left, inside") << -1.0f << 0.0f << 11.0f << 1 << QRect(20, 30, 200, 90) << false;
        QTest::newRow("right, edges repeat, step 4") << 1.0f << 0.0f << 45.0f << 4 << whole << true;
        QTest::newRow("half slope on the grid, edges repeat, step 2") << 1.0f << 0.5f << 20.0f << 2 << whole << true;
        QTest::newRow("half slope on the grid, inside, step 2") << 0.5f << 1.0f << 12.0f << 2 << QRect(20, 30, 200, 90) << false;
    }
    void motionBlurAlongAnAxisMatchesFirstKernel()
    {
        QFETCH(float, dirX);
        QFETCH(float, dirY);
        QFETCH(float, length);
        QFETCH(int, step);
        QFETCH(QRect, region);
        QFETCH(bool, canvasWide);
        // A canvas-wide row uses a surface equal to the 301 x 157 canvas. Other rows use a surface
        // offset to (-3, 2) inside it.
        const QRect surface = canvasWide ? QRect(0, 0, 301, 157) : QRect(-3, 2, 297, 150);
        auto src = randomSurface(surface, quint32(length) + 3, 1);
        src->setOutsideColour(0x80604020u);
        // The vector is built directly, so exact axis directions such as (-1, 0) and (0, 1) reach
        // the kernels without going through vectorOf.
        const MotionBlurFilter::Vector v{dirX, dirY, length};
        const QSize canvas(301, 157);
        ImageSurface want(surface), got(surface);
        want.fill(0x12345678u);
        got.fill(0x12345678u);
        legacy::motionBlur(&want, src.get(), StepRect(region, step), v, canvas);
        motionBlurKernel(&got, src.get(), StepRect(region, step), v, canvas, nullptr);
        for (int y = surface.top(); y <= surface.bottom(); ++y)
            for (int x = surface.left(); x <= surface.right(); ++x)
                if (got.pixel(x, y) != want.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2): %3 vs %4").arg(x).arg(y).arg(got.pixel(x, y), 8, 16).arg(want.pixel(x, y), 8, 16)));
    }

    void motionInputRectFollowsParameters()
    {
        MotionBlurFilter f;
        // Distance 100 at angle 0 widens the rectangle by 100 on each side in x only: 10 + 200 =
        // 210.
        f.setDistance(100);
        // Never prepared: the rectangle follows the current parameters.
        QCOMPARE(f.inputRect(QRect(0, 0, 10, 10)), QRect(-100, 0, 210, 10));
        f.setAngle(float(M_PI / 2));
        const QRect r = f.inputRect(QRect(0, 0, 10, 10));
        // At pi/2 the rectangle grows by 100 vertically. pi/2 in float is not exact, so the left
        // edge may move by one pixel.
        QCOMPARE(r.top(), -100);
        QVERIFY(r.left() >= -1);
        f.setDistance(1.0e9f);
        // A huge distance is held, so the rectangle grows by no more than 1000.
        QCOMPARE(f.inputRect(QRect(0, 0, 10, 10)).top(), -1000);
    }

    void pathBlursMatchReference_data()
    {
        QTest::addColumn<QString>("cls");
        QTest::addColumn<float>("amount");
        QTest::addColumn<int>("pass");
        QTest::addColumn<int>("step");
        QTest::newRow("radial pass 0") << "RadialBlurFilter" << 0.1f << 0 << 1;
        QTest::newRow("radial pass 2") << "RadialBlurFilter" << 0.25f << 2 << 1;
        QTest::newRow("zoom pass 0") << "ZoomBlurFilter" << 0.5f << 0 << 1;
        QTest::newRow("zoom pass 1 step 2") << "ZoomBlurFilter" << 1.0f << 1 << 2;
    }
    void pathBlursMatchReference()
    {
        QFETCH(QString, cls);
        QFETCH(float, amount);
        QFETCH(int, pass);
        QFETCH(int, step);
        // The radial filter takes its amount as the angle property and the zoom filter as amount.
        auto* f = static_cast<DirectionalBlurFilter*>(createFilter(cls));
        f->setProperty(cls == "RadialBlurFilter" ? "angle" : "amount", amount);
        f->setCentre(QPoint(30, 20));
        const QRect canvas(0, 0, 70, 50);
        auto src = randomSurface(canvas, 5, 1);
        ImageSurface dst(canvas);
        runOneItem(f, &dst, src.get(), StepRect(canvas, step), pass, canvas);
        // The same n, base and limit as the kernel uses for this pass.
        const int n = 7 - 2 * pass;
        const double base = 1.0 / (1 << pass), limit = pass == 0 ? 100000.0 : 16.0;
        const QRect al = StepRect::alignToStep(canvas, step);
        int worst = 0;
        for (int y = al.top(); y <= al.bottom(); y += step)
            for (int x = al.left(); x <= al.right(); x += step) {
                const double dx = x - 30, dy = y - 20, r = std::hypot(dx, dy);
                // Radial length is the arc r x amount. Zoom samples span t -1..1 times amount x
                // 0.1 of r, so the length is r x amount x 0.2.
                const double L = cls == "RadialBlurFilter" ? r * amount : r * amount * 0.2;
                const double scale = L >= limit ? std::min(base, limit / L) : base;
                std::vector<quint32> samples;
                for (int i = -n; i <= n; ++i) {
                    const double t = i * scale / n;
                    double px, py;
                    if (cls == "RadialBlurFilter") {
                        const double a = t * amount;
                        px = 30 + std::cos(a) * dx - std::sin(a) * dy;
                        py = 20 + std::sin(a) * dx + std::cos(a) * dy;
                    } else {
                        px = x + dx * t * amount * 0.1;
                        py = y + dy * t * amount * 0.1;
                    }
                    auto ceilStep = [step](int v) { return int(std::ceil(double(v) / step)) * step; };
                    // Truncated positions are rounded up to the step grid and read with the canvas
                    // as bounds, the same rule the kernels use.
                    samples.push_back(AreaFilter::samplePixel(src.get(), ceilStep(int(px)), ceilStep(int(py)), 70, 50));
                }
                // meanOf averages unpremultiplied channels, matching the kernels' straight
                // averages.
                worst = std::max(worst, channelDistance(meanOf(samples), dst.pixel(x, y)));
            }
        // A sample position on a pixel edge may fall either way in single precision.
        QVERIFY2(worst <= 20, qPrintable(QString::number(worst)));
        // Paired with createFilter above.
        destroyFilter(f);
    }

    // The kernel against the one it replaced, bit for bit, on every pass: steps 1, 2, 4 (the live
    // preview's) and 3, odd sizes, regions inside the surface and cut at its edges, a surface inside a
    // larger canvas (outside colour) and one filling it (edges repeat), a wrapping surface, centres
    // inside, outside and far away (paths longer than a pass's limit), the parameters' extremes. A
    // selection only narrows the region the kernel is given, so the cut regions stand for it.
    void pathBlursMatchFirstKernel_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<float>("amount");
        QTest::addColumn<QPoint>("centre");
        QTest::addColumn<int>("pass");
        QTest::addColumn<int>("step");
        QTest::addColumn<QRect>("surface");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("wrap");
        const QRect surface(-5, 3, 83, 61), odd(1, 2, 37, 23), canvasWide(0, 0, 100, 90);
        const QPoint inside(30, 20), far(1000000000, -1000000000);
        // Five degrees in radians, pi / 36.
        const float degrees5 = float(3.14159265358979323846 / 36.0);
        for (int kind : {0, 1}) {
            const char* name = kind == 0 ? "radial" : "zoom";
            const float standard = kind == 0 ? degrees5 : 0.2f;
            // Largest magnitude amounts per kind. The bottom rows use the negated value.
            const float top = kind == 0 ? 7.0f : 100.0f;
            for (int pass : {0, 1, 2})
                for (int step : {1, 2, 4})
                    QTest::addRow("%s default pass %d step %d", name, pass, step)
                        << kind << standard << inside << pass << step << surface << surface << 0;
            QTest::addRow("%s step 3", name) << kind << standard << inside << 0 << 3 << surface << surface << 0;
            QTest::addRow("%s top, pass 0", name) << kind << top << inside << 0 << 1 << surface << surface << 0;
            QTest::addRow("%s top, pass 1 step 2", name) << kind << top << inside << 1 << 2 << surface << surface << 0;
            QTest::addRow("%s bottom, pass 2 step 4", name) << kind << -top << inside << 2 << 4 << surface << surface << 0;
            QTest::addRow("%s negative, pass 0 step 2", name) << kind << -standard << inside << 0 << 2 << surface << surface << 0;
            // Paths in and past a short pass's limit within one row.
            for (int pass : {1, 2})
                for (int step : {1, 2, 4})
                    QTest::addRow("%s across the limit, pass %d step %d", name, pass, step)
                        << kind << (kind == 0 ? 0.5f : 2.0f) << inside << pass << step << surface << surface << 0;
            // A NaN amount must give the same bits in every kernel; truncClamped turns NaN
            // positions into 0.
            QTest::addRow("%s not a number", name)
                << kind << std::numeric_limits<float>::quiet_NaN() << inside << 0 << 1 << QRect(-5, -4, 83, 61)
                << QRect(-5, -4, 83, 61) << 0;
            // Positions past +-10^9 are held there.
            const QRect nearLimit(999999900, 3, 120, 20);
            // A region just below the int limit with the largest amount, so sample positions pass
            // 10^9 and are held there.
            for (int step : {1, 2})
                QTest::addRow("%s near the int limit, step %d", name, step)
                    << kind << top << QPoint(999999990, 10) << 0 << step << nearLimit << nearLimit << 0;
            QTest::addRow("%s zero", name) << kind << 0.0f << inside << 0 << 1 << surface << surface << 0;
            QTest::addRow("%s centre outside, step 2", name)
                << kind << standard * 3 << QPoint(-300, 500) << 0 << 2 << surface << surface << 0;
            for (int pass : {0, 1})
                QTest::addRow("%s far centre pass %d", name, pass)
                    << kind << standard << far << pass << 2 << surface << surface << 0;
            QTest::addRow("%s odd size", name) << kind << standard * 4 << QPoint(11, 9) << 0 << 1 << odd << odd << 0;
            QTest::addRow("%s odd size step 2", name) << kind << standard * 4 << QPoint(12, 9) << 0 << 2 << odd << odd << 0;
            QTest::addRow("%s region inside, step 2", name)
                << kind << standard * 2 << inside << 0 << 2 << surface << QRect(7, 11, 41, 37) << 0;
            QTest::addRow("%s region at an edge, step 4", name)
                << kind << standard * 2 << inside << 0 << 4 << surface << QRect(-5, 20, 30, 44) << 0;
            QTest::addRow("%s region past the surface", name)
                << kind << standard << inside << 1 << 1 << surface << QRect(60, 50, 40, 40) << 0;
            QTest::addRow("%s 1 x 1 surface", name) << kind << top << QPoint(0, 0) << 0 << 1 << QRect(2, 2, 1, 1) << QRect(2, 2, 1, 1) << 0;
            QTest::addRow("%s 2 wide", name) << kind << standard * 5 << QPoint(0, 15) << 0 << 1 << QRect(0, 0, 2, 30) << QRect(0, 0, 2, 30) << 0;
            QTest::addRow("%s wrapping", name) << kind << standard * 3 << inside << 0 << 1 << QRect(0, 0, 50, 40) << QRect(0, 0, 50, 40) << 1;
            QTest::addRow("%s wrapping step 2", name) << kind << standard * 3 << inside << 1 << 2 << QRect(0, 0, 50, 40) << QRect(0, 0, 50, 40) << 1;
            for (int step : {1, 2, 4})
                QTest::addRow("%s edges repeat, step %d", name, step)
                    << kind << standard * 3 << QPoint(70, 10) << 0 << step << canvasWide << canvasWide << 0;
            QTest::addRow("%s edges repeat, top", name) << kind << top << QPoint(50, 45) << 0 << 2 << canvasWide << canvasWide << 0;
            QTest::addRow("%s edges repeat, pass 2", name) << kind << standard << QPoint(50, 45) << 2 << 1 << canvasWide << canvasWide << 0;
            QTest::addRow("%s edges repeat, far centre", name) << kind << standard << far << 0 << 2 << canvasWide << canvasWide << 0;
        }
    }
    // Compares the reference in legacy with each row implementation of directionalBlurKernel, bit
    // for bit over the whole surface.
    void pathBlursMatchFirstKernel()
    {
        QFETCH(int, kind);
        QFETCH(float, amount);
        QFETCH(QPoint, centre);
        QFETCH(int, pass);
        QFETCH(int, step);
        QFETCH(QRect, surface);
        QFETCH(QRect, region);
        QFETCH(int, wrap);
        auto src = randomSurface(surface, quint32(pass * 31 + step), 1);
        src->setWrap(wrap);
        src->setOutsideColour(0x80604020u);
        DirectionalBlurFilter::Path path;
        path.kind = kind;
        path.cx = float(centre.x());
        path.cy = float(centre.y());
        path.amount = amount;
        const QSize canvas(100, 90);
        ImageSurface want(surface);
        want.fill(0x12345678u);
        legacy::pathBlur(&want, src.get(), StepRect(region, step), path, pass, canvas);
        // The kernel as dispatched, then each row implementation this processor has, then none.
        const std::pair<const char*, PathBlurRowFn> kernels[] = {
            {"dispatched", nullptr}, {"AVX-512", pathBlurRowAvx512()}, {"AVX2", pathBlurRowAvx2()}, {"scalar", nullptr}};
        // Row functions this processor lacks come back null and are skipped. The dispatched and
        // scalar entries always run, and the scalar one passes null rows to
        // directionalBlurKernelWith.
        for (const auto& [name, rows] : kernels) {
            if (!rows && std::strcmp(name, "AVX2") == 0) continue;
            if (!rows && std::strcmp(name, "AVX-512") == 0) continue;
            // A fresh destination for each kernel, filled like want, so writes outside the region
            // are compared too.
            ImageSurface got(surface);
            got.fill(0x12345678u);
            if (std::strcmp(name, "dispatched") == 0)
                directionalBlurKernel(&got, src.get(), StepRect(region, step), path, pass, canvas, nullptr);
            else
                directionalBlurKernelWith(rows, &got, src.get(), StepRect(region, step), path, pass, canvas, nullptr);
            for (int y = surface.top(); y <= surface.bottom(); ++y)
                for (int x = surface.left(); x <= surface.right(); ++x)
                    if (got.pixel(x, y) != want.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("%1 at (%2, %3): %4 vs %5")
                                             .arg(QLatin1String(name)).arg(x).arg(y)
                                             .arg(got.pixel(x, y), 8, 16).arg(want.pixel(x, y), 8, 16)));
        }
    }

    void pathBlurIdentityAndCentre()
    {
        RadialBlurFilter radial;
        // Angle 0 and amount 0 keep every sample on the pixel itself, so both filters must
        // reproduce the source exactly.
        radial.setAngle(0.0f);
        auto src = randomSurface(QRect(0, 0, 30, 20), 8, 1);
        ImageSurface dst(src->rect());
        runOneItem(&radial, &dst, src.get(), StepRect(src->rect()), 0, src->rect());
        QString where;
        QVERIFY2(sameRegion(&dst, src.get(), StepRect(src->rect()), 0, &where), qPrintable(where));
        ZoomBlurFilter zoom;
        zoom.setAmount(0.0f);
        runOneItem(&zoom, &dst, src.get(), StepRect(src->rect()), 0, src->rect());
        QVERIFY2(sameRegion(&dst, src.get(), StepRect(src->rect()), 0, &where), qPrintable(where));
        // Zoom at amount 1, 100 pixels from the centre: the path is 20 pixels long.
        zoom.setAmount(1.0f);
        zoom.setCentre(QPoint(0, 0));
        const float pos[2] = {100.0f, 0.0f};
        // The zoom length at amount 1, 100 pixels out, is 100 x 1 x 0.2 = 20.
        QCOMPARE(zoom.blurLength(pos), 20.0f);
        float out[2];
        // At t -1 the point moves by dx x t x amount x 0.1 = -10, from 100 to 90.
        zoom.pathPoint(pos, -1.0f, out);
        QCOMPARE(out[0], 90.0f);
        // The centre: canvas centre on a new target, set by a press, moved only with the pen down.
        CentreHost host;
        // An odd width and an even height test how the default centre rounds.
        host.size = QSize(1001, 600);
        setFilterComputeHost(&host);
        // Only the address is used: a distinct non-null Project pointer for setTarget.
        static int token;
        QSignalSpy centreSpy(&radial, &DirectionalBlurFilter::centreChanged);
        radial.setTarget(reinterpret_cast<Project*>(&token), nullptr);
        // The default centre is ((w - 1) / 2, (h - 1) / 2) in integer division, (500, 299) here,
        // and setting it emits no centreChanged.
        QCOMPARE(radial.centre(), QPoint(500, 299));
        QCOMPARE(centreSpy.count(), 0);
        FakeCanvas canvas;
        const float lifted[2] = {10.7f, 20.2f};
        // A move with the last argument 0 leaves the centre in place.
        radial.onMouseMoved(&canvas, nullptr, lifted, 0.0f);
        QCOMPARE(radial.centre(), QPoint(500, 299));
        radial.onMousePressed(&canvas, nullptr, lifted, 1.0f);
        // A press sets the centre, truncating (10.7, 20.2) to (10, 20).
        QCOMPARE(radial.centre(), QPoint(10, 20));
        const float dragged[2] = {40.0f, 50.9f};
        radial.onMouseMoved(&canvas, nullptr, dragged, 0.5f);
        // A move with the last argument 0.5 drags the centre, and (40, 50.9) truncates to (40,
        // 50).
        QCOMPARE(radial.centre(), QPoint(40, 50));
        // One signal for the press and one for the drag.
        QCOMPARE(centreSpy.count(), 2);
        // The host is cleared before host goes out of scope.
        setFilterComputeHost(nullptr);
        QCOMPARE(radial.passCount(0), 1);
        QCOMPARE(radial.passCount(1), 3);
    }
};

// Qt Test's entry point; the .moc include supplies the Q_OBJECT code for this file's class.
QTEST_MAIN(TestAreaFilters)
#include "tst_areafilters.moc"
