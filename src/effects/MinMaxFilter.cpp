#include "effects/MinMaxFilter.h"

#include "effects/EffectMath.h"
#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"
#include "imaging/blocks/EvenPixelsAvx512.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
class MinMaxPassState : public FilterPassState
{
public:
    explicit MinMaxPassState(int r) : radius(r) {}
    const int radius;
};

template <bool Dilate> inline std::uint8_t pick(std::uint8_t a, std::uint8_t b)
{
    if constexpr (Dilate)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

template <bool Dilate>
void extreme(const std::uint8_t* in, int n, int k, std::uint8_t* out, std::uint8_t* scratch, std::ptrdiff_t stride)
{
    if (k == 0) {
        for (int i = 0; i < n; ++i)
            out[i * stride] = in[i];
        return;
    }
    // Blocks of the window's width: prefix[j] is the extreme from j's block start to j, suffix[j] from j
    // to its block end. The window [i, i + 2k] is the suffix of i plus the prefix of i + 2k.
    const int w = 2 * k + 1;
    const int len = n + 2 * k;
    std::uint8_t* prefix = scratch;
    std::uint8_t* suffix = scratch + len;
    for (int start = 0; start < len; start += w) {
        const int end = std::min(start + w, len) - 1;
        prefix[start] = in[start];
        for (int j = start + 1; j <= end; ++j)
            prefix[j] = pick<Dilate>(prefix[j - 1], in[j]);
        suffix[end] = in[end];
        for (int j = end - 1; j >= start; --j)
            suffix[j] = pick<Dilate>(in[j], suffix[j + 1]);
    }
    for (int i = 0; i < n; ++i)
        out[i * stride] = pick<Dilate>(suffix[i], prefix[i + 2 * k]);
}
} // namespace

void windowExtreme(const std::uint8_t* in, int n, int k, bool dilate, std::uint8_t* out, std::uint8_t* scratch,
                   std::ptrdiff_t outStride)
{
    if (dilate)
        extreme<true>(in, n, k, out, scratch, outStride);
    else
        extreme<false>(in, n, k, out, scratch, outStride);
}

MinMaxFilter::MinMaxFilter(const QString& name) : AreaFilter(name) {}

void MinMaxFilter::setRadius(int value)
{
    if (value == m_radius) return;
    m_radius = value;
    Q_EMIT radiusChanged();
    Q_EMIT parameterChanged();
}

int MinMaxFilter::saneRadius(int radius)
{
    return std::clamp(radius, -250, 250);
}

int MinMaxFilter::reach(int radius, int step)
{
    const int r = std::abs(saneRadius(radius));
    const int s = std::max(step, 1);
    return s * ((r + s - 1) / s);
}

QRect MinMaxFilter::inputRect(const QRect& rect)
{
    const int g = std::abs(saneRadius(m_radius));
    return rect.adjusted(-g, -g, g, g);
}

FilterPassStatePtr MinMaxFilter::preparePass(int)
{
    return std::make_shared<MinMaxPassState>(saneRadius(m_radius));
}

namespace {

#define MINMAX_WIDEST __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))

bool hasAvx512()
{
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return has;
}

// EffectMath::luminance of in[i x step] (step 1 or 2) into line[i], i < count, sixteen a vector (for 2
// the even pixels of two loads, the second masked to leave out the last, odd one); the same integers.
MINMAX_WIDEST void luminanceRow(const quint32* in, int step, int count, std::uint8_t* line)
{
    const __m512i byte = _mm512_set1_epi32(0xff);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i v = loadSpread16(in + ptrdiff_t(i) * step, step);
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(v, 16), byte);
        const __m512i g = _mm512_and_si512(_mm512_srli_epi32(v, 8), byte);
        const __m512i b = _mm512_and_si512(v, byte);
        __m512i l = _mm512_add_epi32(_mm512_mullo_epi32(r, _mm512_set1_epi32(77)),
                                     _mm512_mullo_epi32(g, _mm512_set1_epi32(150)));
        l = _mm512_add_epi32(
            l, _mm512_add_epi32(_mm512_mullo_epi32(b, _mm512_set1_epi32(29)), _mm512_set1_epi32(128)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm512_cvtepi32_epi8(_mm512_srli_epi32(l, 8)));
    }
    for (; i < count; ++i)
        line[i] = std::uint8_t(EffectMath::luminance(in[ptrdiff_t(i) * step]));
}

// o[i x step] = the opaque grey of level out[i] for i in i0..i1 - 1 (step 1 or 2; for 2 the pixels
// between are left alone), sixteen a vector.
MINMAX_WIDEST void greyRow(const std::uint8_t* out, int i0, int i1, int step, quint32* o)
{
    int i = i0;
    for (; i + 16 <= i1; i += 16) {
        const __m512i v = _mm512_or_si512(_mm512_mullo_epi32(_mm512_cvtepu8_epi32(_mm_loadu_si128(
                                                                 reinterpret_cast<const __m128i*>(out + i))),
                                                             _mm512_set1_epi32(0x010101)),
                                          _mm512_set1_epi32(int(0xff000000u)));
        storeSpread16(o + ptrdiff_t(i) * step, step, v);
    }
    for (; i < i1; ++i)
        o[ptrdiff_t(i) * step] = 0xff000000u | (unsigned(out[size_t(i)]) * 0x010101u);
}

} // namespace

void MinMaxFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const MinMaxPassState*>(item->passState.get());
    const int radius = state ? state->radius : saneRadius(m_radius);
    const int s = item->region.effectiveStep();
    const QRect a = StepRect::alignToStep(item->region.alignToStep() & dst->rect(), s);
    const int nx = a.isEmpty() ? 0 : a.width() / s + (a.width() % s ? 1 : 0);
    const int ny = a.isEmpty() ? 0 : a.height() / s + (a.height() % s ? 1 : 0);
    const int R = reach(radius, s);
    const int k = R / s;
    const bool dilate = radius >= 0;
    const int columnsRead = nx + 2 * k;
    const int rowsRead = ny + 2 * k;
    // One count per source row in each pass.
    item->beginRows(nx > 0 && ny > 0 ? 2 * rowsRead : 0);
    if (nx <= 0 || ny <= 0) return;

    // rows: each source row's extreme along x; suffix: the vertical blocks' suffix extremes, row by row;
    // prefix: the running prefix extreme of the current block.
    std::vector<std::uint8_t> rows, suffix, prefix, line, scratch;
    try {
        const size_t lineBytes = size_t(columnsRead);
        const size_t plane = size_t(rowsRead) * size_t(nx);
        const size_t bytes = 2 * plane + size_t(nx) + 3 * lineBytes;
        if (const size_t limit = kernelScratchLimit(); limit && bytes > limit) throw std::bad_alloc();
        rows.resize(plane);
        suffix.resize(plane);
        prefix.resize(size_t(nx));
        line.resize(lineBytes);
        scratch.resize(2 * lineBytes);
    } catch (const std::bad_alloc&) {
        // The tile cannot be computed: the run stops and says so rather than leaving it unwritten.
        reportKernelOutOfMemory(this);
        return;
    }

    // Rows at steps 1 and 2 take their luminances and write their greys sixteen a vector.
    const bool vectors = (s == 1 || s == 2) && hasAvx512();
    // Horizontal pass: the extreme of each source row's luminance over the window. Rows whose samples
    // all lie inside a plain source are read in place.
    const int x0 = a.left() - R;
    const bool columnsInside = !src->isEmpty() && src->wrapMode() != 1 && x0 >= src->x &&
                               qint64(x0) + qint64(columnsRead - 1) * s < qint64(src->x) + src->width();
    for (int j = 0; j < rowsRead; ++j) {
        if (!item->nextRow()) return;
        const int y = a.top() - R + j * s;
        if (columnsInside && y >= src->y && y < src->y + src->height()) {
            const quint32* in = src->scanLine(y) + (x0 - src->x);
            if (vectors)
                luminanceRow(in, s, columnsRead, line.data());
            else
                for (int i = 0; i < columnsRead; ++i)
                    line[size_t(i)] = std::uint8_t(EffectMath::luminance(in[ptrdiff_t(i) * s]));
        } else {
            for (int i = 0; i < columnsRead; ++i)
                line[size_t(i)] = std::uint8_t(EffectMath::luminance(src->pixel(x0 + i * s, y)));
        }
        windowExtreme(line.data(), nx, k, dilate, rows.data() + size_t(j) * nx, scratch.data());
    }
    // Vertical pass, all columns at once row by row, by windowExtreme's blocks of 2k + 1 rows: the
    // window of output row j is the suffix of row j and the prefix of row j + 2k in their blocks.
    const int w = 2 * k + 1;
    const size_t n = size_t(nx);
    auto pickRow = [dilate, n](std::uint8_t* out, const std::uint8_t* p, const std::uint8_t* q) {
        if (dilate)
            for (size_t i = 0; i < n; ++i) out[i] = std::max(p[i], q[i]);
        else
            for (size_t i = 0; i < n; ++i) out[i] = std::min(p[i], q[i]);
    };
    for (int start = 0; start < rowsRead; start += w) {
        const int end = std::min(start + w, rowsRead) - 1;
        std::copy_n(rows.data() + size_t(end) * n, n, suffix.data() + size_t(end) * n);
        for (int j = end - 1; j >= start; --j)
            pickRow(suffix.data() + size_t(j) * n, rows.data() + size_t(j) * n, suffix.data() + size_t(j + 1) * n);
    }
    // The output columns inside dst.
    const int dstLeft = dst->x, dstRight = dst->x + dst->width();
    const int i0 = std::clamp(a.left() >= dstLeft ? 0 : (dstLeft - a.left() + s - 1) / s, 0, nx);
    const int i1 = std::clamp(a.left() >= dstRight ? 0 : (dstRight - a.left() + s - 1) / s, i0, nx);
    std::vector<std::uint8_t>& out = line; // columnsRead >= nx bytes
    for (int t = 0; t < rowsRead; ++t) {
        if (!item->nextRow()) return;
        const std::uint8_t* row = rows.data() + size_t(t) * n;
        if (t % w == 0)
            std::copy_n(row, n, prefix.data());
        else
            pickRow(prefix.data(), prefix.data(), row);
        const int j = t - 2 * k;
        if (j < 0) continue;
        const int y = a.top() + j * s;
        if (y < dst->y || y >= dst->y + dst->height()) continue;
        pickRow(out.data(), suffix.data() + size_t(j) * n, prefix.data());
        quint32* o = dst->scanLine(y) + (a.left() - dst->x);
        if (vectors)
            greyRow(out.data(), i0, i1, s, o);
        else
            for (int i = i0; i < i1; ++i)
                o[ptrdiff_t(i) * s] = 0xff000000u | (unsigned(out[size_t(i)]) * 0x010101u);
    }
}
