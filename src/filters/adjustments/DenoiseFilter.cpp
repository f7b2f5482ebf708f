/*
 * Reduces noise by taking 8 x 8 DCTs of overlapping blocks on a padded copy of the region. It
 * zeroes coefficients below a threshold set by the strength, transforms back, and averages all
 * block results per pixel. The filter class forwards its strength to denoiseKernel and tracks
 * whether the canvas is zoomed in, which paintOverlay updates on each paint.
 */
#include "filters/adjustments/DenoiseFilter.h"

#include "filters/ImageCanvas.h"
#include "filters/adjustments/ColourKernelSupport.h"

#include <cstdlib>
#include <new>

using namespace ColourKernel;

DenoiseFilter::DenoiseFilter() : DenoiseFilter(tr("Reduce Noise")) {}

DenoiseFilter::DenoiseFilter(const QString& name) : PointFilter(name) {}

MORVANTA_PARAM_SETTER_FLOAT(DenoiseFilter, setStrength, m_strength, strengthChanged)

QString DenoiseFilter::controls() const
{
    return QStringLiteral("FilterDialogs/DenoiseControls.qml");
}

void DenoiseFilter::onTargetChanged(Project*, ImageSurface*)
{
    // A new target is taken as zoomed in until the next paintOverlay reports the canvas zoom.
    m_isViewZoomedIn = true;
}

void DenoiseFilter::paintOverlay(QPainter*, ImageCanvas* canvas)
{
    if (!canvas) return;
    const bool zoomedIn = canvas->zoom() >= 1.0f;
    // The signal fires only when the state flips, not on every paint.
    if (zoomedIn == m_isViewZoomedIn) return;
    m_isViewZoomedIn = zoomedIn;
    Q_EMIT isViewZoomedInChanged();
}

FilterPassStatePtr DenoiseFilter::preparePass(int)
{
    return makeState(m_strength);
}

void DenoiseFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    denoiseKernel(dst, src, item->region, passParams(item, m_strength), item);
}

bool denoiseBlockSelected(int bx, int by)
{
    // Selection depends only on bx and by modulo 4, so the pattern repeats every four positions in
    // each direction.
    static const bool pattern[4][4] = {{1, 0, 0, 1}, {0, 1, 1, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}};
    return pattern[by & 3][bx & 3]; // & 3 is the mathematical modulo 4, negative coordinates included
}

namespace {

// The orthonormal 8-point DCT-II matrix D[k][n].
struct DctMatrix
{
    float d[8][8];
    DctMatrix()
    {
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                d[k][n] = float((k == 0 ? std::sqrt(1.0 / 8.0) : std::sqrt(2.0 / 8.0)) *
                                std::cos((2 * n + 1) * k * pi / 16.0));
    }
};
const DctMatrix dct;

// out[i] = sum_j m[i][j] x in[j] (forward) or sum_j m[j][i] x in[j] (inverse), on 8 four-lane values
// with strides.
template <bool Inverse> inline void transform8(const __m128* in, ptrdiff_t inStride, __m128* out, ptrdiff_t outStride)
{
    __m128 x[8];
    for (int j = 0; j < 8; ++j)
        x[j] = in[j * inStride];
    for (int i = 0; i < 8; ++i) {
        __m128 s = _mm_setzero_ps();
        for (int j = 0; j < 8; ++j)
            s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(Inverse ? dct.d[j][i] : dct.d[i][j]), x[j]));
        out[i * outStride] = s;
    }
}

struct AlignedLanes
{
    __m128* p = nullptr;
    // n x 16 bytes is always a multiple of the 16-byte alignment, as aligned_alloc requires. On
    // failure p stays null, and the caller checks for it.
    explicit AlignedLanes(size_t n) { p = static_cast<__m128*>(std::aligned_alloc(16, n * sizeof(__m128))); }
    ~AlignedLanes() { std::free(p); }
    AlignedLanes(const AlignedLanes&) = delete;
    AlignedLanes& operator=(const AlignedLanes&) = delete;
};

} // namespace

void denoiseKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float strength,
                   FilterProcess* item)
{
    const int step = region.effectiveStep();
    // Strided previews and an empty source skip the transform and copy pixels through unchanged.
    if (step > 1 || src->isEmpty()) {
        pointWalk(dst, src, region, item, [](quint32 p, int, int) { return p; });
        return;
    }
    const QRect r = pointRegion(dst, src, region);
    if (r.isEmpty()) {
        if (item) item->beginRows(0);
        return;
    }
    const int left = r.left(), top = r.top(), cols = r.width(), rows = r.height();
    // Eight pixels of padding on each side leave room for blocks that start up to seven pixels
    // before the region; e.g. a 100 x 50 region uses 116 x 66 lanes.
    const int bw = cols + 16, bh = rows + 16;
    const size_t n = size_t(bw) * size_t(bh);
    AlignedLanes input(n), accum(n);
    if (!input.p || !accum.p) {
        // Not enough memory for the working buffers: the pixels are left as they are.
        pointWalk(dst, src, region, item, [](quint32 p, int, int) { return p; });
        return;
    }
    for (int j = 0; j < bh; ++j)
        for (int i = 0; i < bw; ++i) {
            // Edge pixels are repeated through clampedPixel, so blocks reaching past the image see
            // its border colour.
            input.p[size_t(j) * bw + i] = loadLanes(src->clampedPixel(left - 8 + i, top - 8 + j));
            accum.p[size_t(j) * bw + i] = _mm_setzero_ps();
        }
    const float theta = std::isfinite(strength) ? 0.4f * strength : 0.0f;
    const __m128 threshold = _mm_set1_ps(theta);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 colourMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    // Lane 3 of each accumulated value counts contributing blocks: colourMask drops the
    // transform's fourth lane and one adds 1 in its place.
    const __m128 one = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);
    // by runs from top - 7 to bottom, which makes rows + 7 block rows to report.
    if (item) item->beginRows(rows + 7);
    alignas(16) __m128 block[64], tmp[64];
    bool stopped = false;
    for (int by = top - 7; by <= r.bottom() && !stopped; ++by) {
        if (item && !item->nextRow()) {
            stopped = true;
            break;
        }
        for (int bx = left - 7; bx <= r.right(); ++bx) {
            if (!denoiseBlockSelected(bx, by)) continue;
            // by - top + 8 is at least 1, and a block's last row maps to at most rows + 15, inside
            // the rows + 16 of the buffer; columns work likewise.
            const __m128* in = input.p + size_t(by - top + 8) * bw + (bx - left + 8);
            // Rows, then columns.
            for (int y = 0; y < 8; ++y)
                transform8<false>(in + ptrdiff_t(y) * bw, 1, tmp + y * 8, 1);
            for (int x = 0; x < 8; ++x)
                transform8<false>(tmp + x, 8, block + x, 8);
            for (__m128& c : block)
                c = _mm_and_ps(c, _mm_cmpge_ps(_mm_and_ps(c, absMask), threshold));
            for (int y = 0; y < 8; ++y)
                transform8<true>(block + y * 8, 1, tmp + y * 8, 1);
            for (int x = 0; x < 8; ++x)
                transform8<true>(tmp + x, 8, block + x, 8);
            // Each block adds its result to every pixel it covers, so overlapping results sum here
            // and are divided by their count later.
            __m128* acc = accum.p + size_t(by - top + 8) * bw + (bx - left + 8);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    __m128& a = acc[ptrdiff_t(y) * bw + x];
                    a = _mm_add_ps(a, _mm_or_ps(_mm_and_ps(block[y * 8 + x], colourMask), one));
                }
        }
    }
    for (int y = 0; y < rows; ++y) {
        // The output reads the accumulator offset past the 8-pixel padding, only for pixels inside
        // the region.
        const __m128* acc = accum.p + size_t(y + 8) * bw + 8;
        const quint32* s = src->pixelAddress(left, top + y);
        quint32* d = dst->pixelAddress(left, top + y);
        for (int x = 0; x < cols; ++x) {
            const __m128 a = acc[x];
            const __m128 count = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3));
            // Exact division, so every processor gives the same bytes; a pixel without contributions
            // (a stopped run) keeps its source colour.
            __m128 v = _mm_cmpgt_ps(count, _mm_setzero_ps());
            const bool covered = _mm_movemask_ps(v) != 0;
            const quint32 p = s[x];
            d[x] = covered ? storeLanes(withAlphaOf(_mm_div_ps(a, count), p)) : p;
        }
    }
}
