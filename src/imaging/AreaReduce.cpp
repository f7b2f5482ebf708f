#include "imaging/AreaReduce.h"

#include <algorithm>

#include <emmintrin.h>

AreaReducer::AreaReducer(QSize source, const QRect& dest, QSize output, Kind kind)
    : m_kind(kind), m_channels(kind == Mono ? 1 : 4)
{
    m_x = makeAxis(source.width(), dest.x(), dest.width(), output.width());
    m_y = makeAxis(source.height(), dest.y(), dest.height(), output.height());
    if (m_x.spans.empty() || m_y.spans.empty()) return;
    m_colFirst = m_x.spans.front().first;
    m_colLast = m_x.spans.back().first + m_x.spans.back().count - 1;
    m_rowFirst = m_y.spans.front().first;
    m_rowLast = m_y.spans.back().first + m_y.spans.back().count - 1;
    m_rowSums.assign(m_x.spans.size() * size_t(m_channels), 0);
    m_sums.assign(m_y.spans.size() * m_x.spans.size() * size_t(m_channels), 0);
}

AreaReducer::Axis AreaReducer::makeAxis(int source, int destStart, int destLength, int output)
{
    Axis axis;
    if (source <= 0 || destLength <= 0) return axis;
    const int from = std::max(0, destStart);
    const int to = int(std::min<qint64>(output, qint64(destStart) + destLength));
    if (from >= to) return axis;
    axis.outFirst = from;
    axis.spans.resize(size_t(to - from));
    const qint64 S = source, L = destLength;
    if (L <= S) {
        // Output pixel t covers [t S, (t + 1) S) and source pixel s covers [s L, (s + 1) L), both in
        // units of 1 / L source pixels: the overlaps are the weights, summing to S.
        axis.denominator = uint64_t(S);
        for (int d = from; d < to; ++d) {
            const qint64 t = d - destStart, lo = t * S, hi = lo + S;
            const qint64 first = lo / L, last = (hi - 1) / L;
            Span& span = axis.spans[size_t(d - from)];
            span.first = int(first);
            span.count = int(last - first + 1);
            span.wMid = uint32_t(L);
            if (span.count == 1) {
                span.wFirst = uint32_t(S);
            } else {
                span.wFirst = uint32_t((first + 1) * L - lo);
                span.wLast = uint32_t(hi - last * L);
            }
        }
        return axis;
    }
    // Getting larger: output centre t + 1/2 sits at source position c = ((2t + 1) S - L) / 2L; the two
    // source centres around it share 2L by distance, clamped at the ends.
    axis.denominator = uint64_t(2 * L);
    for (int d = from; d < to; ++d) {
        const qint64 t = d - destStart, n = (2 * t + 1) * S - L;
        Span& span = axis.spans[size_t(d - from)];
        span.count = 1;
        span.wFirst = uint32_t(2 * L);
        if (n <= 0) {
            span.first = 0;
            continue;
        }
        const qint64 s0 = n / (2 * L), rem = n % (2 * L);
        if (s0 >= S - 1) {
            span.first = int(S - 1);
        } else {
            span.first = int(s0);
            if (rem != 0) {
                span.count = 2;
                span.wFirst = uint32_t(2 * L - rem);
                span.wLast = uint32_t(rem);
            }
        }
    }
    return axis;
}

namespace {

// Sums over n pixels of (b a, g a, r a, 255 a): the premultiplied channels scaled by 255, exactly, as
// four 32-bit lanes (blue lowest). n * 65025 must stay below 2^32. Runs of four opaque pixels (most of
// a photo) are summed as they are and scaled once at the end.
inline __m128i sumPremultiplied(const uint32_t* p, int n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alphaMask = _mm_set1_epi32(int(0xff000000u));
    // Alpha's own lane is multiplied by 255, the colour lanes by alpha.
    const __m128i colourLanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i alphaLanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    auto weighted = [&](__m128i v) {
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
        a = _mm_or_si128(_mm_and_si128(a, colourLanes), alphaLanes);
        return _mm_mullo_epi16(v, a); // at most 255 x 255: exact in 16 bits
    };
    __m128i acc = zero;    // weighted sums
    __m128i opaque = zero; // plain sums of opaque pixels, to be scaled by 255
    __m128i pairs = zero;  // plain sums in 16-bit lanes (two pixels a lane set), flushed into opaque
    int inPairs = 0;
    auto flushPairs = [&] {
        opaque = _mm_add_epi32(opaque, _mm_add_epi32(_mm_unpacklo_epi16(pairs, zero), _mm_unpackhi_epi16(pairs, zero)));
        pairs = zero;
        inPairs = 0;
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i lo8 = _mm_unpacklo_epi8(px, zero), hi8 = _mm_unpackhi_epi8(px, zero);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(px, alphaMask), alphaMask)) == 0xffff) {
            pairs = _mm_add_epi16(pairs, _mm_add_epi16(lo8, hi8)); // each lane gains at most 2 x 255
            if (++inPairs == 128) flushPairs();
            continue;
        }
        const __m128i lo = weighted(lo8), hi = weighted(hi8);
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero)));
        acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)));
    }
    for (; i < n; ++i) {
        const __m128i w = weighted(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p[i])), zero));
        acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(w, zero));
    }
    flushPairs();
    // x 255 = x 256 - x
    return _mm_add_epi32(acc, _mm_sub_epi32(_mm_slli_epi32(opaque, 8), opaque));
}

// Adds the four lanes of v, times w, to acc (blue, green, red, alpha as stored; acc in the reducer's
// order alpha, red, green, blue).
inline void addWeighted(uint64_t* acc, __m128i v, uint64_t w)
{
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    acc[0] += uint64_t(lanes[3]) * w;
    acc[1] += uint64_t(lanes[2]) * w;
    acc[2] += uint64_t(lanes[1]) * w;
    acc[3] += uint64_t(lanes[0]) * w;
}

// Sum of the low bytes of n pixels.
inline uint64_t sumLowBytes(const uint32_t* p, int n)
{
    const __m128i low = _mm_set1_epi32(0xff);
    __m128i acc = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), low),
                                              _mm_setzero_si128()));
    uint64_t sum = uint64_t(_mm_cvtsi128_si64(acc)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    for (; i < n; ++i) sum += p[i] & 0xffu;
    return sum;
}

// Runs of at most this many pixels are summed in 32-bit lanes (65025 each).
constexpr int kRun = 65536;

} // namespace

void AreaReducer::reduceColourRow(const uint32_t* row)
{
    uint64_t* out = m_rowSums.data();
    for (const Span& span : m_x.spans) {
        out[0] = out[1] = out[2] = out[3] = 0;
        addWeighted(out, sumPremultiplied(row + span.first, 1), span.wFirst);
        if (span.count > 1) {
            const int end = span.first + span.count - 1;
            for (int s = span.first + 1; s < end; s += kRun)
                addWeighted(out, sumPremultiplied(row + s, std::min(kRun, end - s)), span.wMid);
            addWeighted(out, sumPremultiplied(row + end, 1), span.wLast);
        }
        out += 4;
    }
}

void AreaReducer::reduceMonoRow(const uint32_t* row)
{
    uint64_t* out = m_rowSums.data();
    for (const Span& span : m_x.spans) {
        uint64_t sum = uint64_t(row[span.first] & 0xffu) * span.wFirst;
        if (span.count > 1) {
            const int end = span.first + span.count - 1;
            sum += sumLowBytes(row + span.first + 1, end - span.first - 1) * span.wMid +
                   uint64_t(row[end] & 0xffu) * span.wLast;
        }
        *out++ = sum;
    }
}

void AreaReducer::addRow(int y, const uint32_t* row)
{
    if (isEmpty() || y < m_rowFirst || y > m_rowLast || !row) return;
    // The output rows whose spans hold y: spans move forward monotonically, so they are consecutive.
    const auto& spans = m_y.spans;
    const auto begin = std::lower_bound(spans.begin(), spans.end(), y,
                                        [](const Span& s, int v) { return s.first + s.count - 1 < v; });
    if (begin == spans.end() || begin->first > y) return;
    if (m_kind == Mono)
        reduceMonoRow(row);
    else
        reduceColourRow(row);
    const size_t rowLength = m_rowSums.size();
    for (auto it = begin; it != spans.end() && it->first <= y; ++it) {
        const uint64_t w = it->weightOf(y);
        uint64_t* acc = m_sums.data() + size_t(it - spans.begin()) * rowLength;
        for (size_t k = 0; k < rowLength; ++k) acc[k] += m_rowSums[k] * w;
    }
}

void AreaReducer::finish(QImage& image) const
{
    if (isEmpty() || image.format() != QImage::Format_ARGB32_Premultiplied) return;
    const uint64_t total = m_x.denominator * m_y.denominator;
    const uint64_t colourTotal = total * 255u;
    const size_t rowLength = m_rowSums.size();
    for (size_t j = 0; j < m_y.spans.size(); ++j) {
        const int oy = m_y.outFirst + int(j);
        if (oy < 0 || oy >= image.height()) continue;
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(oy)) + m_x.outFirst;
        const uint64_t* acc = m_sums.data() + j * rowLength;
        for (size_t i = 0; i < m_x.spans.size(); ++i) {
            if (m_x.outFirst + int(i) >= image.width()) break;
            if (m_kind == Mono) {
                const uint32_t v = uint32_t((acc[i] + total / 2) / total);
                line[i] = 0xff000000u | (v * 0x010101u);
                continue;
            }
            const uint64_t* a4 = acc + 4 * i;
            const uint32_t a = uint32_t((a4[0] + colourTotal / 2) / colourTotal);
            uint32_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = uint32_t((a4[k + 1] + colourTotal / 2) / colourTotal);
            uint32_t p = (a << 24) | (c[0] << 16) | (c[1] << 8) | c[2];
            if (a < 255) {
                // Source over what the image holds (both premultiplied).
                const uint32_t d = line[i], keep = 255 - a;
                uint32_t o = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const uint32_t s = (p >> shift) & 0xffu, b = (d >> shift) & 0xffu;
                    o |= std::min<uint32_t>(255u, s + (b * keep + 127) / 255) << shift;
                }
                p = o;
            }
            line[i] = p;
        }
    }
}

QImage areaReduced(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty()) return QImage();
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull()) return QImage();
    out.fill(Qt::transparent);
    AreaReducer reducer(image.size(), QRect(QPoint(0, 0), size), size, AreaReducer::Colour);
    const QImage::Format format = image.format();
    const bool direct = format == QImage::Format_ARGB32 || format == QImage::Format_RGB32;
    std::vector<uint32_t> row(direct ? 0 : size_t(image.width()));
    for (int y = reducer.firstRow(); y <= reducer.lastRow(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        if (format == QImage::Format_ARGB32_Premultiplied) {
            for (int x = 0; x < image.width(); ++x) row[size_t(x)] = qUnpremultiply(line[x]);
            line = row.data();
        } else if (!direct) {
            // One row at a time: small enough that Qt converts it on this thread.
            const QImage one = image.copy(0, y, image.width(), 1).convertToFormat(QImage::Format_ARGB32);
            if (one.isNull()) return QImage();
            std::copy_n(reinterpret_cast<const uint32_t*>(one.constScanLine(0)), image.width(), row.begin());
            line = row.data();
        }
        reducer.addRow(y, line);
    }
    reducer.finish(out);
    return out;
}
