#include "imaging/pyramid/AreaScale.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Along one axis, in units of 1 / targets of a full-size pixel: cell o spans [o full, (o + 1) full)
// and source pixel p [max(0, p block - offset), min(full, (p + 1) block - offset)) times targets.
// Each cell reads pixels first..last; the first and last weigh by their overlap, those between by
// block * targets (a whole pixel: only the image's first and last pixels can be cut).
struct Span
{
    int first = 0, last = 0;
    std::uint32_t firstWeight = 0, lastWeight = 0;
};

std::vector<Span> spans(int sources, int targets, int block, int full, int offset)
{
    std::vector<Span> out(static_cast<std::size_t>(targets));
    const std::int64_t m = targets, b = block, f = full, off = offset, unit = b * m;
    for (std::int64_t o = 0; o < m; ++o) {
        const std::int64_t a = o * f, e = (o + 1) * f; // the cell, in units
        Span& s = out[std::size_t(o)];
        s.first = int(std::min<std::int64_t>((a + off * m) / unit, sources - 1));
        s.last = int(std::min<std::int64_t>((e - 1 + off * m) / unit, sources - 1));
        const auto overlap = [&](std::int64_t p) {
            const std::int64_t p0 = std::max<std::int64_t>(0, p * b - off) * m;
            const std::int64_t p1 = std::min<std::int64_t>(f, (p + 1) * b - off) * m;
            return std::uint32_t(std::max<std::int64_t>(0, std::min(e, p1) - std::max(a, p0)));
        };
        s.firstWeight = overlap(s.first);
        s.lastWeight = overlap(s.last);
    }
    return out;
}

bool validAxis(int sources, int block, int full, int offset)
{
    return block >= 1 && block <= 64 && offset >= 0 && offset < block && full >= 1 &&
           std::int64_t(sources - 1) * block < std::int64_t(full) + offset &&
           std::int64_t(full) + offset <= std::int64_t(sources) * block;
}

// Adds a row's alpha and alpha-weighted colours to the column sums (the rows wholly inside a cell).
__attribute__((target_clones("avx2", "default"))) void addRow(const quint32* px, int w, std::uint32_t* sa,
                                                              std::uint32_t* sr, std::uint32_t* sg, std::uint32_t* sb)
{
    for (int x = 0; x < w; ++x) {
        const std::uint32_t p = px[x], a = p >> 24;
        sa[x] += a;
        sr[x] += a * ((p >> 16) & 0xff);
        sg[x] += a * ((p >> 8) & 0xff);
        sb[x] += a * (p & 0xff);
    }
}

// Column sums of 32-bit words stay exact for this many rows (255 * 255 each).
constexpr int kRowsPerFlush = 65536;

} // namespace

bool scaleByArea(const AreaScaleRowFunction& row, int w, int h, quint32* target, int tw, int th,
                 qptrdiff targetStride)
{
    return scaleByArea(row, w, h, AreaGeometry{1, w, h, 0, 0}, target, tw, th, targetStride);
}

bool scaleByArea(const AreaScaleRowFunction& row, int w, int h, const AreaGeometry& g, quint32* target, int tw,
                 int th, qptrdiff targetStride)
{
    if (w <= 0 || h <= 0 || tw <= 0 || th <= 0 || !target || !row) return false;
    if (!validAxis(w, g.block, g.fullWidth, g.offsetX) || !validAxis(h, g.block, g.fullHeight, g.offsetY)) return false;
    std::vector<Span> across, down;
    // Per target column, four sums each (alpha and alpha-weighted red, green, blue): the cell's, and
    // the last row read (a row cut by the edge between two cells counts in both).
    std::vector<std::uint64_t> cellSums, edgeSums;
    // Per source column: the sums of the rows wholly inside the current cell.
    std::vector<std::uint32_t> columns;
    try {
        across = spans(w, tw, g.block, g.fullWidth, g.offsetX);
        down = spans(h, th, g.block, g.fullHeight, g.offsetY);
        cellSums.assign(std::size_t(tw) * 4, 0);
        edgeSums.assign(std::size_t(tw) * 4, 0);
        columns.assign(std::size_t(w) * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::uint32_t* colA = columns.data();
    std::uint32_t* colR = colA + w;
    std::uint32_t* colG = colR + w;
    std::uint32_t* colB = colG + w;
    const std::uint64_t wholeX = std::uint64_t(g.block) * std::uint64_t(tw);
    const std::uint64_t wholeY = std::uint64_t(g.block) * std::uint64_t(th);

    // Across one row (values from get(x) as alpha, alpha * red, ...): sums[4 * ox + k] = the sum of
    // the cell's pixels weighted by their overlap.
    const auto sumAcross = [&](auto get, std::uint64_t* sums) {
        for (int ox = 0; ox < tw; ++ox) {
            const Span& sx = across[std::size_t(ox)];
            std::uint64_t v[4] = {}, inner[4] = {};
            get(sx.first, v, std::uint64_t(sx.firstWeight));
            if (sx.last != sx.first) {
                for (int x = sx.first + 1; x < sx.last; ++x)
                    get(x, inner, 1);
                for (int k = 0; k < 4; ++k)
                    v[k] += inner[k] * wholeX;
                get(sx.last, v, std::uint64_t(sx.lastWeight));
            }
            for (int k = 0; k < 4; ++k)
                sums[std::size_t(ox) * 4 + k] = v[k];
        }
    };
    const auto pixelsAcross = [&](const quint32* px, std::uint64_t* sums) {
        sumAcross(
            [px](int x, std::uint64_t* v, std::uint64_t weight) {
                const quint32 p = px[x];
                const std::uint64_t wa = weight * (p >> 24);
                v[0] += wa;
                v[1] += wa * ((p >> 16) & 0xff);
                v[2] += wa * ((p >> 8) & 0xff);
                v[3] += wa * (p & 0xff);
            },
            sums);
    };
    // The inner rows' column sums into the cell, weighted as whole rows, and cleared.
    std::vector<std::uint64_t> inner(std::size_t(tw) * 4);
    const auto flushColumns = [&] {
        sumAcross(
            [&](int x, std::uint64_t* v, std::uint64_t weight) {
                v[0] += weight * colA[x];
                v[1] += weight * colR[x];
                v[2] += weight * colG[x];
                v[3] += weight * colB[x];
            },
            inner.data());
        for (std::size_t k = 0; k < cellSums.size(); ++k)
            cellSums[k] += inner[k] * wholeY;
        std::fill(columns.begin(), columns.end(), 0u);
    };

    int nextRow = 0;     // rows are read once each, in order
    int edgeRow = -1;    // the row whose sums edgeSums holds
    const auto readEdge = [&](int j) -> bool {
        if (j == edgeRow) return true;
        const quint32* px = row(j);
        if (!px) return false;
        nextRow = j + 1;
        edgeRow = j;
        pixelsAcross(px, edgeSums.data());
        return true;
    };
    const auto addEdge = [&](std::uint64_t weight) {
        for (std::size_t k = 0; k < cellSums.size(); ++k)
            cellSums[k] += edgeSums[k] * weight;
    };

    // A cell's total weight: the full image's area it covers, in square units.
    const std::uint64_t area = std::uint64_t(g.fullWidth) * std::uint64_t(g.fullHeight);
    for (int oy = 0; oy < th; ++oy) {
        const Span& sy = down[std::size_t(oy)];
        std::fill(cellSums.begin(), cellSums.end(), 0);
        if (!readEdge(sy.first)) return false;
        addEdge(sy.firstWeight);
        if (sy.last != sy.first) {
            int pending = 0;
            for (int j = std::max(sy.first + 1, nextRow); j < sy.last; ++j) {
                const quint32* px = row(j);
                if (!px) return false;
                nextRow = j + 1;
                addRow(px, w, colA, colR, colG, colB);
                if (++pending == kRowsPerFlush) {
                    flushColumns();
                    pending = 0;
                }
            }
            if (pending) flushColumns();
            if (!readEdge(sy.last)) return false;
            addEdge(sy.lastWeight);
        }
        auto* out = reinterpret_cast<quint32*>(reinterpret_cast<uchar*>(target) + qptrdiff(oy) * targetStride);
        for (int ox = 0; ox < tw; ++ox) {
            const std::uint64_t* c = cellSums.data() + std::size_t(ox) * 4;
            const std::uint64_t sa = c[0];
            if (sa == 0) {
                out[ox] = 0;
                continue;
            }
            const quint32 alpha = quint32((sa + area / 2) / area);
            const auto channel = [&](std::uint64_t v) { return quint32((2 * v + sa) / (2 * sa)); };
            out[ox] = alpha << 24 | channel(c[1]) << 16 | channel(c[2]) << 8 | channel(c[3]);
        }
    }
    return true;
}

bool scaleByArea(const quint32* source, int w, int h, qptrdiff stride, quint32* target, int tw, int th,
                 qptrdiff targetStride)
{
    if (!source) return false;
    return scaleByArea(
        [&](int y) { return reinterpret_cast<const quint32*>(reinterpret_cast<const uchar*>(source) + qptrdiff(y) * stride); },
        w, h, target, tw, th, targetStride);
}
