#include "imaging/fill/FillRegion.h"

#include "imaging/fill/ColourDistance.h"
#include "imaging/fill/DistanceRow.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The largest distance that matches a threshold (-1 when nothing matches).
int matchLimit(float threshold)
{
    if (!(threshold >= 0.0f)) return -1;
    return int(std::floor(std::min(threshold, 1.0e9f)));
}

// The match and reached bits of the work rectangle, 64 pixels a word, row by row. A word of match
// bits is computed the first time the search needs it (a row's words at once would cost the whole
// width for a region that covers part of it); a "known" bit per word says which are.
class BitRows
{
public:
    BitRows(const ImageSurface* sample, const QRect& workRect, quint32 reference, int limit, bool lumaOnly)
        : m_sample(sample), m_rect(workRect), m_ref(reference), m_limit(limit), m_luma(lumaOnly),
          m_words(std::size_t((workRect.width() + 63) / 64)), m_knownWords((m_words + 63) / 64)
    {
    }
    // Takes the scratch (grown when smaller); false when it cannot be allocated.
    bool allocate(std::unique_ptr<std::uint8_t[]>* keep, std::size_t* keepSize)
    {
        const std::size_t h = std::size_t(m_rect.height());
        const std::size_t words = h * (2 * m_words + m_knownWords);
        const std::size_t bytes = words * sizeof(std::uint64_t);
        std::uint8_t* base = nullptr;
        if (keep && keepSize && *keep && *keepSize >= bytes) {
            base = keep->get();
        } else {
            m_own.reset(new (std::nothrow) std::uint8_t[bytes]);
            if (!m_own) return false;
            base = m_own.get();
            if (keep && keepSize) {
                *keep = std::move(m_own);
                *keepSize = bytes;
            }
        }
        // operator new[] aligns to at least 16 bytes.
        m_match = reinterpret_cast<std::uint64_t*>(base);
        m_reached = m_match + h * m_words;
        m_known = m_reached + h * m_words;
        std::memset(m_reached, 0, h * (m_words + m_knownWords) * sizeof(std::uint64_t));
        return true;
    }
    std::size_t words() const { return m_words; }
    std::uint64_t* reached(int y) { return m_reached + std::size_t(y) * m_words; }
    // Bits of word k of row y that match and are not reached yet.
    std::uint64_t open(int y, std::size_t k)
    {
        const std::size_t i = std::size_t(y) * m_words + k;
        std::uint64_t& known = m_known[std::size_t(y) * m_knownWords + (k >> 6)];
        const std::uint64_t bit = std::uint64_t(1) << (k & 63);
        if (!(known & bit)) {
            known |= bit;
            const int x0 = int(k) * 64, n = std::min(64, m_rect.width() - x0);
            // The search goes on to the rows above and below next: their pixels here are fetched
            // while this word is worked (the rows are a stride apart, which the hardware does not
            // foresee at each new page).
            prefetchRow(m_rect.top() + y + 1, m_rect.left() + x0, n);
            prefetchRow(m_rect.top() + y - 1, m_rect.left() + x0, n);
            const quint32* px = DistanceRow::samplePixels(m_sample, m_rect.left() + x0, m_rect.top() + y, n, 1, m_pixels);
            m_match[i] = DistanceRow::matchBits(px, n, m_ref, m_limit, m_luma);
        }
        return m_match[i] & ~m_reached[i];
    }

private:
    void prefetchRow(int y, int x0, int n) const
    {
        const QRect r = m_sample->rect();
        if (y < r.top() || y > r.bottom() || x0 < r.left() || x0 + n - 1 > r.right()) return;
        const char* p = reinterpret_cast<const char*>(m_sample->scanLine(y) + (x0 - r.left()));
        for (int b = 0; b < n * 4; b += 64)
            __builtin_prefetch(p + b);
    }

    const ImageSurface* m_sample;
    QRect m_rect;
    ColourDistanceRef m_ref;
    int m_limit;
    bool m_luma;
    std::size_t m_words, m_knownWords;
    std::uint64_t* m_match = nullptr;
    std::uint64_t* m_reached = nullptr;
    std::uint64_t* m_known = nullptr;
    std::unique_ptr<std::uint8_t[]> m_own;
    quint32 m_pixels[64];
};

// Sets bits [a, b] of a row of words.
void setBits(std::uint64_t* row, int a, int b)
{
    const int ka = a >> 6, kb = b >> 6;
    const std::uint64_t lo = ~std::uint64_t(0) << (a & 63);
    const std::uint64_t hi = ~std::uint64_t(0) >> (63 - (b & 63));
    if (ka == kb) {
        row[ka] |= lo & hi;
        return;
    }
    row[ka] |= lo;
    for (int k = ka + 1; k < kb; ++k)
        row[k] = ~std::uint64_t(0);
    row[kb] |= hi;
}

// The 4-connected region of the seed among the matching pixels, as reached bits; the bounding box
// in work coordinates (null for none).
QRect floodBits(BitRows& rows, int w, int h, QPoint seed)
{
    constexpr std::uint64_t All = ~std::uint64_t(0);
    const int nw = int(rows.words());
    int minX = w, minY = h, maxX = -1, maxY = -1;
    std::vector<std::uint64_t> stack;
    auto push = [&](int x, int y) { stack.push_back((std::uint64_t(std::uint32_t(y)) << 32) | std::uint32_t(x)); };
    push(seed.x(), seed.y());
    while (!stack.empty()) {
        const std::uint64_t top = stack.back();
        stack.pop_back();
        const int x = int(std::uint32_t(top)), y = int(top >> 32);
        const int k = x >> 6, b = x & 63;
        const std::uint64_t here = rows.open(y, std::size_t(k));
        if (!((here >> b) & 1)) continue;
        // The run of open bits through x.
        int left = 0;
        std::uint64_t below = ~here & ((std::uint64_t(1) << b) - 1);
        if (below) {
            left = k * 64 + 64 - std::countl_zero(below);
        } else {
            int j = k - 1;
            for (; j >= 0; --j) {
                const std::uint64_t o = rows.open(y, std::size_t(j));
                if (o != All) {
                    left = j * 64 + 64 - std::countl_zero(~o);
                    break;
                }
            }
            if (j < 0) left = 0;
        }
        int right = w - 1;
        const std::uint64_t above = b == 63 ? 0 : ~here & (All << (b + 1));
        if (above) {
            right = k * 64 + std::countr_zero(above) - 1;
        } else {
            for (int j = k + 1; j < nw; ++j) {
                const std::uint64_t o = rows.open(y, std::size_t(j));
                if (o != All) {
                    right = j * 64 + std::countr_zero(~o) - 1;
                    break;
                }
            }
        }
        setBits(rows.reached(y), left, right);
        minX = std::min(minX, left);
        maxX = std::max(maxX, right);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        // One seed for each run of open pixels beside the run, above and below.
        for (const int ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= h) continue;
            const int ka = left >> 6, kb = right >> 6;
            std::uint64_t carry = 0;
            for (int j = ka; j <= kb; ++j) {
                std::uint64_t o = rows.open(ny, std::size_t(j));
                if (j == ka) o &= All << (left & 63);
                if (j == kb) o &= All >> (63 - (right & 63));
                std::uint64_t starts = o & ~((o << 1) | carry);
                carry = o >> 63;
                while (starts) {
                    push(j * 64 + std::countr_zero(starts), ny);
                    starts &= starts - 1;
                }
            }
        }
    }
    if (maxX < 0) return QRect();
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

// Eight map entries (Inside for a set bit, else 0) for each byte of bits.
struct ByteSpread
{
    std::uint64_t entries[256];
    ByteSpread()
    {
        for (int v = 0; v < 256; ++v) {
            entries[v] = 0;
            for (int i = 0; i < 8; ++i)
                if ((v >> i) & 1) entries[v] |= std::uint64_t(FillRegion::Inside) << (8 * i);
        }
    }
};

// Map entries of columns x0..x1 of one row from its reached bits: Inside where set; 0 elsewhere
// when clear is set, else those entries are left as they are. Whole 64-pixel words on a 16-byte
// boundary go out with streaming stores: the map is larger than the caches, and they spare reading
// each line first.
void writeCoverage(const std::uint64_t* bits, int x0, int x1, bool clear, std::uint8_t* out)
{
    static const ByteSpread spread;
    const auto onePixel = [&](int x) {
        const bool set = (bits[x >> 6] >> (x & 63)) & 1;
        if (set) out[x] = FillRegion::Inside;
        else if (clear) out[x] = 0;
    };
    const auto sixteen = [&](std::uint64_t v, int byte) {
        return _mm_set_epi64x(std::int64_t(spread.entries[(v >> (8 * byte + 8)) & 0xff]),
                              std::int64_t(spread.entries[(v >> (8 * byte)) & 0xff]));
    };
    int x = x0;
    for (; x <= x1 && (x & 63); ++x)
        onePixel(x);
    for (; x + 63 <= x1; x += 64) {
        const std::uint64_t v = bits[x >> 6];
        std::uint8_t* o = out + x;
        const bool stream = clear && (reinterpret_cast<std::uintptr_t>(o) & 15) == 0;
        if (stream) {
            auto* d = reinterpret_cast<__m128i*>(o);
            for (int byte = 0; byte < 8; byte += 2)
                _mm_stream_si128(d + byte / 2, sixteen(v, byte));
        } else if (v == 0) {
            if (clear) std::memset(o, 0, 64);
        } else if (clear) {
            for (int byte = 0; byte < 8; ++byte)
                std::memcpy(o + byte * 8, &spread.entries[(v >> (8 * byte)) & 0xff], 8);
        } else {
            for (std::uint64_t r = v; r; r &= r - 1)
                o[std::countr_zero(r)] = FillRegion::Inside;
        }
    }
    for (; x <= x1; ++x)
        onePixel(x);
}

// The contiguous fill; with clear, every entry of the map is written (0 outside the region), else
// only the region's. The map is known to hold 0 outside zeroOutside (work coordinates; the whole
// rectangle when nothing is known), so only the region's box and what lay inside zeroOutside before
// are written. False when the scratch cannot be allocated (the map is then untouched).
bool contiguousFill(std::uint8_t* map, const ImageSurface* sample, const QRect& workRect, const QPoint& seed,
                    quint32 reference, int limit, bool lumaOnly, bool clear, const QRect& zeroOutside,
                    std::unique_ptr<std::uint8_t[]>* scratch, std::size_t* scratchSize, QRect* bounds)
{
    *bounds = QRect();
    BitRows rows(sample, workRect, reference, limit, lumaOnly);
    if (!rows.allocate(scratch, scratchSize)) return false;
    const int w = workRect.width(), h = workRect.height();
    const QRect box = floodBits(rows, w, h, seed - workRect.topLeft());
    const QRect dirty = zeroOutside & QRect(0, 0, w, h);
    const auto clearColumns = [&](std::uint8_t* m, int a, int b) {
        if (a <= b) std::memset(m + a, 0, std::size_t(b - a + 1));
    };
    for (int y = 0; y < h; ++y) {
        std::uint8_t* m = map + std::size_t(y) * std::size_t(w);
        const bool inBox = !box.isNull() && y >= box.top() && y <= box.bottom();
        const bool inDirty = clear && !dirty.isEmpty() && y >= dirty.top() && y <= dirty.bottom();
        if (!inBox) {
            if (inDirty) clearColumns(m, dirty.left(), dirty.right());
            continue;
        }
        writeCoverage(rows.reached(y), box.left(), box.right(), clear, m);
        if (inDirty) {
            clearColumns(m, dirty.left(), std::min(dirty.right(), box.left() - 1));
            clearColumns(m, std::max(dirty.left(), box.right() + 1), dirty.right());
        }
    }
    _mm_sfence(); // the streaming stores are seen before the map is used
    if (!box.isNull()) *bounds = box.translated(workRect.topLeft());
    return true;
}

} // namespace

QRect scanlineFill(std::uint8_t* map, const ImageSurface* sample, const QRect& workRect, const QPoint& seed,
                   quint32 reference, float threshold, bool lumaOnly, std::unique_ptr<std::uint8_t[]>* scratch,
                   std::size_t* scratchSize)
{
    if (!map || !sample || workRect.isEmpty() || !workRect.contains(seed)) return QRect();
    const int limit = matchLimit(threshold);
    if (limit < 0) return QRect();
    QRect bounds;
    contiguousFill(map, sample, workRect, seed, reference, limit, lumaOnly, false, QRect(), scratch, scratchSize, &bounds);
    return bounds;
}

QRect globalThresholdFill(std::uint8_t* map, const ImageSurface* sample, const QRect& workRect, quint32 reference,
                          float threshold, bool lumaOnly)
{
    if (!map || !sample || workRect.isEmpty()) return QRect();
    const int limit = matchLimit(threshold);
    if (limit < 0) return QRect();
    const ColourDistanceRef ref(reference);
    const int w = workRect.width(), h = workRect.height();
    const std::size_t words = std::size_t((w + 63) / 64);
    std::vector<std::uint64_t> bits(words, 0);
    quint32 pixels[64];
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        // The row's match bits, 64 pixels a word, then its map entries from them.
        int first = -1, last = -1;
        for (std::size_t k = 0; k < words; ++k) {
            const int x0 = int(k) * 64, n = std::min(64, w - x0);
            const quint32* px = DistanceRow::samplePixels(sample, workRect.left() + x0, workRect.top() + y, n, 1, pixels);
            const std::uint64_t v = DistanceRow::matchBits(px, n, ref, limit, lumaOnly);
            bits[k] = v;
            if (v) {
                if (first < 0) first = x0 + std::countr_zero(v);
                last = x0 + 63 - std::countl_zero(v);
            }
        }
        writeCoverage(bits.data(), 0, w - 1, true, map + std::size_t(y) * std::size_t(w));
        if (first >= 0) {
            minX = std::min(minX, first);
            maxX = std::max(maxX, last);
            minY = std::min(minY, y);
            maxY = y;
        }
    }
    _mm_sfence(); // the streaming stores are seen before the map is used
    if (maxX < 0) return QRect();
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY)).translated(workRect.topLeft());
}

void antialiasFillEdges(std::uint8_t* map, const QRect& workRect, const QRect& bounds)
{
    const QRect b = bounds & workRect;
    if (!map || b.isEmpty()) return;
    const int w = workRect.width();
    const int x0 = b.left() - workRect.left(), x1 = b.right() - workRect.left();
    const int y0 = b.top() - workRect.top(), y1 = b.bottom() - workRect.top();
    auto inside = [&](int x, int y) -> int {
        // Neighbours beyond the bounds count as outside.
        if (x < x0 || x > x1 || y < y0 || y > y1) return 0;
        return map[std::size_t(y) * std::size_t(w) + std::size_t(x)] == FillRegion::Inside ? 1 : 0;
    };
    for (int y = y0; y <= y1; ++y) {
        std::uint8_t* m = map + std::size_t(y) * std::size_t(w);
        for (int x = x0; x <= x1; ++x) {
            if (m[x] != 0) continue;
            // Set values are 1..4, never Inside, so later counts read only the inside pixels.
            m[x] = std::uint8_t(inside(x - 1, y) + inside(x + 1, y) + inside(x, y - 1) + inside(x, y + 1));
        }
    }
}

bool computeFillRegion(FillRegion& region, const ImageSurface* sample, const QPoint& seed, const QRect& workRect)
{
    region.bounds = QRect();
    region.workRect = workRect;
    region.reference = sample ? sample->pixel(seed.x(), seed.y()) : 0u;
    region.full = 256;
    const std::size_t n = workRect.isEmpty() ? 0 : std::size_t(workRect.width()) * std::size_t(workRect.height());
    if (!region.coverage || region.coverageSize != n) {
        region.coverage.reset();
        region.coverageSize = 0;
    }
    if (n == 0) return false;
    const QRect whole(QPoint(0, 0), workRect.size());
    // What the map holds outside its last region is known only for a map of the same shape.
    QRect dirty = region.coverage && region.writtenSize == workRect.size() ? region.written : whole;
    if (!region.coverage) {
        region.coverage.reset(new (std::nothrow) std::uint8_t[n]);
        if (!region.coverage) return false;
        region.coverageSize = n;
    }
    region.written = whole;
    region.writtenSize = workRect.size();
    std::uint8_t* map = region.coverage.get();
    if (!sample || sample->isEmpty()) {
        std::fill(map, map + n, FillRegion::Inside);
        region.full = 255;
        region.bounds = workRect;
        return true;
    }
    // Both write every entry of the map.
    const float threshold = fillThreshold(region.tolerance);
    QRect bounds;
    if (!region.contiguous) {
        bounds = globalThresholdFill(map, sample, workRect, region.reference, threshold, region.lumaOnly);
    } else {
        const int limit = matchLimit(threshold);
        const bool filled = limit >= 0 && workRect.contains(seed) &&
                            contiguousFill(map, sample, workRect, seed, region.reference, limit, region.lumaOnly, true,
                                           dirty, &region.scratch, &region.scratchSize, &bounds);
        if (!filled) {
            std::fill(map, map + n, std::uint8_t(0));
            bounds = QRect();
        }
    }
    if (region.antialias && !bounds.isNull()) {
        bounds = bounds.adjusted(-1, -1, 1, 1) & workRect;
        antialiasFillEdges(map, workRect, bounds);
        const ColourDistanceRef ref(region.reference);
        const int w = workRect.width();
        for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
            std::uint8_t* m = map + std::size_t(y - workRect.top()) * std::size_t(w);
            for (int x = bounds.left(); x <= bounds.right(); ++x) {
                std::uint8_t& a = m[x - workRect.left()];
                // The rim's counts (1..4); inside entries keep full coverage.
                if (a < 1 || a == FillRegion::Inside) continue;
                if (!(threshold > 0.0f)) {
                    // At tolerance 0 no pixel is partly inside (and nothing is divided by 0).
                    a = 0;
                    continue;
                }
                const int d = ref.distance(sample->pixel(x, y), region.lumaOnly);
                float m2 = (float(d) - threshold) / threshold / float(a);
                m2 = std::clamp(m2, 0.0f, 1.0f);
                a = std::uint8_t(int((1.0f - m2) * 150.0f));
            }
        }
    }
    region.bounds = bounds;
    // Both ways wrote 0 everywhere outside the region (grown by its rim).
    region.written = bounds.isNull() ? QRect() : bounds.translated(-workRect.topLeft());
    return true;
}
