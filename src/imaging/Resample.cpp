/*
 * Resizes a 32-bit image into a new rectangle with a separable cubic filter. rescale allocates the
 * new buffer, rescalePieces cuts the target into pieces, and the worker pool runs rescaleStrip on
 * each. A piece builds column and row tap tables with buildAxis, filters each source row it needs
 * horizontally into a ring of rows, then sums ring rows vertically per output row. Pixels stay
 * premultiplied floats while filtered and return to bytes through toPixel.
 */
#include "imaging/Resample.h"

#include "imaging/ColourTables.h"
#include "imaging/WorkerPool.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>

namespace {

constexpr float kByteToUnit = 0.003921568859368563f; // the float nearest 1/255, as byteToFloatTable
constexpr int kMaxPiece = 512;

// A 16-byte aligned scratch block that frees itself; null when the allocation failed.
template <typename T> class Scratch
{
public:
    // The byte count is rounded up to a multiple of 16, as aligned_alloc requires, and zero still
    // asks for 16: 5 ints (20 bytes) allocate 32.
    explicit Scratch(size_t count)
    {
        const size_t bytes = ((count * sizeof(T)) + 15) & ~size_t(15);
        p = static_cast<T*>(std::aligned_alloc(16, bytes ? bytes : 16));
    }
    ~Scratch() { std::free(p); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }

private:
    T* p = nullptr;
};

using Kernel = float (*)(float);

// The source span and normalised weights of each output position along one axis.
struct AxisWeights
{
    // weights holds a block of maxTaps floats per output; taps[i] of them are used, from source
    // index start[i].
    int maxTaps = 0;
    Scratch<int> start;
    Scratch<int> taps;
    Scratch<float> weights; // maxTaps per output

    AxisWeights(int outputs, int maxTapCount)
        : maxTaps(maxTapCount), start(size_t(outputs)), taps(size_t(outputs)),
          weights(size_t(outputs) * size_t(maxTapCount))
    {
    }
    bool valid() const { return start && taps && weights; }
};

// Window half-width in source pixels: the kernel is stretched over 1/scale when shrinking (at most 4)
// and over 2 when enlarging.
inline float windowHalfWidth(float scale)
{
    // Shrinking by 0.25 gives 4, by 0.1 still 4 (the cap), an unchanged size 1, enlarging by 2
    // gives 2.
    return scale <= 1.0f ? std::min(1.0f / scale, 4.0f) : 2.0f;
}

// Output positions first .. first + count - 1 of an axis scaled from srcSize by scale. Source pixel j
// is sampled at its centre j + 0.5.
void buildAxis(AxisWeights& axis, int first, int count, int srcSize, float scale, Kernel kernel)
{
    // Kernel arguments are distances from the output centre divided by d, so the window's edges
    // fall at -1 and 1.
    const float d = windowHalfWidth(scale);
    const float inv = 1.0f / scale, invD = 1.0f / d;
    for (int i = 0; i < count; ++i) {
        // Output centre in source coordinates. At scale 0.5, output 0 gives c = 1, d = 2, lo = 0,
        // hi = floor(2.5) = 2: taps 0..2 at arguments -0.25, 0.25, 0.75.
        const float c = (float(first + i) + 0.5f) * inv;
        const int lo = std::max(0, int(std::ceil(c - d - 0.5f)));
        const int hi = std::min({srcSize - 1, int(std::floor(c + d - 0.5f)), lo + axis.maxTaps - 1});
        float* w = axis.weights.get() + size_t(i) * axis.maxTaps;
        float sum = 0.0f;
        int n = 0;
        for (int j = lo; j <= hi; ++j, ++n) {
            w[n] = kernel((float(j) + 0.5f - c) * invD);
            sum += w[n];
        }
        if (!(sum > 0.0f)) n = 0; // no source under the window: contributes nothing
        // Normalising makes the used weights sum to 1, so a kernel whose peak is below 1 (Mitchell
        // gives 8/9 at 0) does not dim the image.
        const float norm = n ? 1.0f / sum : 0.0f;
        for (int t = 0; t < n; ++t)
            w[t] *= norm;
        axis.start.get()[i] = lo;
        axis.taps.get()[i] = n;
    }
}

// Source pixel to premultiplied floats, lanes (blue, green, red, alpha), each channel / 255 and the
// colours times alpha / 255.
inline __m128 premultiplied(unsigned int p)
{
    // Lane 0 takes the lowest byte, so for a 0xAARRGGBB value lane 0 is blue and lane 3 alpha.
    const __m128i zero = _mm_setzero_si128();
    const __m128 unit = _mm_set1_ps(kByteToUnit);
    const __m128 v = _mm_mul_ps(
        _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p)), zero), zero)), unit);
    const __m128 a = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    // Alpha lane keeps alpha, colour lanes take colour x alpha.
    const __m128 colourMask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 factor = _mm_or_ps(_mm_and_ps(colourMask, a), _mm_andnot_ps(colourMask, _mm_set1_ps(1.0f)));
    return _mm_mul_ps(v, factor);
}

// Premultiplied float sums back to a straight 8-bit pixel through ten bits.
inline unsigned int toPixel(__m128 v)
{
    // Zero, negative or NaN alpha gives transparent black, as does a position without taps.
    const float t = _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
    if (!(t > 0.0f)) return 0u;
    // One multiply undoes the premultiplication and scales colour to 0..1023: colour 0.25 at alpha
    // 0.5 gives 0.25 x 2046 = 511.5, then 512 after +0.5 and truncation.
    const float u = 1023.0f / t;
    __m128 r = _mm_add_ps(_mm_mul_ps(v, _mm_set_ps(255.0f, u, u, u)), _mm_set1_ps(0.5f));
    r = _mm_min_ps(_mm_max_ps(r, _mm_setzero_ps()), _mm_set_ps(255.0f, 1023.0f, 1023.0f, 1023.0f));
    alignas(16) int q[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_cvttps_epi32(r));
    return unsigned(q[3]) << 24 | unsigned(tenBitToByteTable[q[2]]) << 16 |
           unsigned(tenBitToByteTable[q[1]]) << 8 | unsigned(tenBitToByteTable[q[0]]);
}

void clearPiece(const RescaleProcess& item)
{
    const int Wt = item.target.width();
    for (int y = item.piece.top(); y <= item.piece.bottom(); ++y)
        std::memset(item.output + qsizetype(y) * Wt + item.piece.left(), 0, size_t(item.piece.width()) * 4);
}

} // namespace

float catmullRomKernel(float x)
{
    const float ax = std::fabs(x);
    if (ax < 1.0f) return (x * x * (3.0f * ax - 5.0f) + 2.0f) * 0.5f;
    if (ax < 2.0f) return (((5.0f - ax) * ax - 8.0f) * ax + 4.0f) * 0.5f;
    return 0.0f;
}

float mitchellKernel(float x)
{
    const float ax = std::fabs(x);
    if (ax < 1.0f) return x * x * (7.0f / 6.0f * ax - 2.0f) + 8.0f / 9.0f;
    if (ax < 2.0f) return ((-7.0f / 18.0f * ax + 2.0f) * ax - 10.0f / 3.0f) * ax + 16.0f / 9.0f;
    return 0.0f;
}

QList<RescaleProcess> rescalePieces(const ImageSurface* source, const QRect& target, unsigned int* output)
{
    QList<RescaleProcess> items;
    const int Wt = target.width(), Ht = target.height();
    if (!source || !output || Wt < 1 || Ht < 1) return items;
    // Half the target, rounded up, capped at kMaxPiece: a width of 1500 gives pieces at 0, 512 and
    // 1024; a width of 3 gives columns 0..1 and 2.
    const int pw = std::min((Wt + 1) / 2, kMaxPiece), ph = std::min((Ht + 1) / 2, kMaxPiece);
    const int Hs = source->height();
    const float ry = 1.0f / (float(Ht) / float(Hs));
    for (int py0 = 0; py0 < Ht; py0 += ph) {
        const int py1 = std::min(py0 + ph, Ht) - 1;
        // The band's source rows run from its first row times ry to just before the next band's;
        // the last band runs to the end. Hs 1000, Ht 500, 250-row bands: 0..499 and 500..999.
        const int e = py1 == Ht - 1 ? Hs : int(float(py1 + 1) * ry);
        for (int px0 = 0; px0 < Wt; px0 += pw) {
            RescaleProcess item;
            item.target = target;
            item.piece = QRect(QPoint(px0, py0), QPoint(std::min(px0 + pw, Wt) - 1, py1));
            item.sourceRows[0] = int(float(py0) * ry);
            item.sourceRows[1] = e - 1;
            item.source = source;
            item.output = output;
            items.append(item);
        }
    }
    return items;
}

void rescaleStrip(const RescaleProcess& item)
{
    const ImageSurface* src = item.source;
    const int Wt = item.target.width(), Ht = item.target.height();
    const QRect piece = item.piece & QRect(0, 0, Wt, Ht);
    if (!src || !item.output || piece.isEmpty()) return;
    const int Ws = src->width(), Hs = src->height();
    if (Ws < 1 || Hs < 1) {
        clearPiece(item);
        return;
    }
    const float sx = float(Wt) / float(Ws), sy = float(Ht) / float(Hs);
    // Mitchell when the source has more pixels than the target, else Catmull-Rom; at an equal size
    // the weights are 0, 1, 0, so each pixel keeps its value up to the 10-bit round trip.
    const Kernel kernel = qint64(Ws) * Hs > qint64(Wt) * Ht ? mitchellKernel : catmullRomKernel;
    const int pw = piece.width(), ph = piece.height();

    // Room for the widest window, 2 x ceil(d) + 1: 5 taps at scale 0.5 or when enlarging, 9 at
    // scale 0.25 or below.
    AxisWeights cols(pw, int(2.0f * std::ceil(windowHalfWidth(sx)) + 1.0f));
    AxisWeights rows(ph, int(2.0f * std::ceil(windowHalfWidth(sy)) + 1.0f));
    if (!cols.valid() || !rows.valid()) {
        clearPiece(item);
        return;
    }
    buildAxis(cols, piece.left(), pw, Ws, sx, kernel);
    buildAxis(rows, piece.top(), ph, Hs, sy, kernel);

    // The source columns that the piece's windows reach.
    int jmin = Ws, jmax = -1;
    // Only these columns get premultiplied per source row; with no taps at all the piece is
    // cleared.
    for (int i = 0; i < pw; ++i)
        if (cols.taps.get()[i] > 0) {
            jmin = std::min(jmin, cols.start.get()[i]);
            jmax = std::max(jmax, cols.start.get()[i] + cols.taps.get()[i] - 1);
        }
    if (jmax < jmin) {
        clearPiece(item);
        return;
    }

    // Horizontally filtered source rows live in a ring of as many rows as a vertical window can span:
    // the windows move down monotonically, so each source row is filtered once and the working set
    // stays in cache. Four floats (one premultiplied pixel) per entry, 16-byte aligned.
    const int nCols = jmax - jmin + 1;
    // Source row v lives in slot v % ringRows. A window spans at most ringRows rows and windows
    // only move down, so a slot is reused only after its row is above every later window.
    const int ringRows = rows.maxTaps;
    Scratch<float> sourceRowBuf{size_t(nCols) * 4};
    Scratch<float> ringBuf{size_t(ringRows) * size_t(pw) * 4};
    if (!sourceRowBuf || !ringBuf) {
        clearPiece(item);
        return;
    }
    __m128* const sourceRow = reinterpret_cast<__m128*>(sourceRowBuf.get());
    __m128* const ring = reinterpret_cast<__m128*>(ringBuf.get());

    const unsigned int* srcBits = src->constBits();
    const int* cStart = cols.start.get();
    const int* cTaps = cols.taps.get();
    const float* cW = cols.weights.get();
    // Premultiplies columns jmin..jmax of row v once, then stores each output column's weighted
    // tap sum in the row's ring slot.
    auto filterRow = [&](int v) {
        const unsigned int* line = srcBits + qsizetype(v) * Ws + jmin;
        for (int j = 0; j < nCols; ++j)
            sourceRow[j] = premultiplied(line[j]);
        __m128* out = ring + size_t(v % ringRows) * pw;
        for (int i = 0; i < pw; ++i) {
            const __m128* s = sourceRow + (cStart[i] - jmin);
            const float* w = cW + size_t(i) * cols.maxTaps;
            __m128 sum = _mm_setzero_ps();
            for (int t = 0, n = cTaps[i]; t < n; ++t)
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[t]), s[t]));
            out[i] = sum;
        }
    };

    constexpr int kMaxTaps = 9; // 2 x ceil(4) + 1: the widest window
    int filteredTo = -1;
    for (int k = 0; k < ph; ++k) {
        const int first = rows.start.get()[k], n = std::min(rows.taps.get()[k], kMaxTaps);
        // Only rows past filteredTo are filtered: windows 10..14 then 12..16 filter just 15 and 16
        // for the second. A window without taps filters nothing and writes zero pixels.
        for (int v = std::max(filteredTo + 1, first); v < first + n; ++v)
            filterRow(v);
        filteredTo = std::max(filteredTo, first + n - 1);
        const float* w = rows.weights.get() + size_t(k) * rows.maxTaps;
        const __m128* in[kMaxTaps];
        __m128 wt[kMaxTaps];
        for (int t = 0; t < n; ++t) {
            in[t] = ring + size_t((first + t) % ringRows) * pw;
            wt[t] = _mm_set1_ps(w[t]);
        }
        unsigned int* dst = item.output + qsizetype(piece.top() + k) * Wt + piece.left();
        for (int i = 0; i < pw; ++i) {
            __m128 sum = _mm_setzero_ps();
            for (int t = 0; t < n; ++t)
                sum = _mm_add_ps(sum, _mm_mul_ps(wt[t], in[t][i]));
            dst[i] = toPixel(sum);
        }
    }
}

template <> void ImageSurfaceBase<unsigned int>::rescale(const QRect& target, int)
{
    // An identical rectangle keeps the image; a new position at the same size is still resampled.
    if (target == rect()) return;
    const int nw = std::max(0, target.width()), nh = std::max(0, target.height());
    unsigned int* nd = allocBuffer(nw, nh);
    if (!nd) return;
    if (nw > 0 && nh > 0) {
        // An empty source has nothing to sample, so the new image is all transparent black.
        if (w < 1 || h < 1) {
            std::memset(nd, 0, size_t(nw) * size_t(nh) * 4);
        } else {
            const QList<RescaleProcess> pieces =
                rescalePieces(this, QRect(target.topLeft(), QSize(nw, nh)), nd);
            // Blocks until every piece is done, so nd is complete before it replaces the buffer.
            QtConcurrent::blockingMap(workerPool(), pieces, rescaleStrip);
        }
    }
    replaceBuffer(nd, QRect(target.topLeft(), QSize(nw, nh)), true);
}
