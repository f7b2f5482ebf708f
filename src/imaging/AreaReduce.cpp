#include "imaging/AreaReduce.h"

#include <algorithm>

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

void AreaReducer::reduceColourRow(const uint32_t* row)
{
    uint64_t* out = m_rowSums.data();
    for (const Span& span : m_x.spans) {
        // Alpha and the colours multiplied by alpha: premultiplied values scaled by 255, exactly.
        auto add = [row](int s, uint64_t* acc) {
            const uint32_t p = row[s], a = p >> 24;
            acc[0] += a;
            acc[1] += ((p >> 16) & 0xffu) * a;
            acc[2] += ((p >> 8) & 0xffu) * a;
            acc[3] += (p & 0xffu) * a;
        };
        uint64_t edge[4] = {0, 0, 0, 0};
        add(span.first, edge);
        for (int c = 0; c < 4; ++c) out[c] = edge[c] * span.wFirst;
        if (span.count > 1) {
            uint64_t mid[4] = {0, 0, 0, 0};
            const int end = span.first + span.count - 1;
            for (int s = span.first + 1; s < end; ++s) add(s, mid);
            uint64_t last[4] = {0, 0, 0, 0};
            add(end, last);
            for (int c = 0; c < 4; ++c) out[c] += mid[c] * span.wMid + last[c] * span.wLast;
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
            uint64_t mid = 0;
            for (int s = span.first + 1; s < end; ++s) mid += row[s] & 0xffu;
            sum += mid * span.wMid + uint64_t(row[end] & 0xffu) * span.wLast;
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
            const uint32_t a = uint32_t((a4[0] + total / 2) / total);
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
