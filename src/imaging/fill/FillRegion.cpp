#include "imaging/fill/FillRegion.h"

#include "imaging/fill/ColourDistance.h"

#include <algorithm>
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

// Match flags of n pixels: 1 where the distance to the reference is at most limit. Built for AVX2
// as well as the baseline, chosen at load time; both give the same integers.
__attribute__((target_clones("avx2", "default"))) void matchPixels(const quint32* px, int n, int ry4, int ry8,
                                                                   int ru, int rv, int ra, int limit, bool lumaOnly,
                                                                   std::uint8_t* out)
{
    if (lumaOnly) {
        for (int i = 0; i < n; ++i) {
            const quint32 c = px[i];
            const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
            const int dy = ry8 - ((77 * r + 150 * g + 29 * b + 128) >> 8);
            const int da = ra - int(c >> 24);
            out[i] = std::uint8_t(((((dy * dy) >> 1) + 6 * da * da) >> 4) <= limit);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const quint32 c = px[i];
        const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
        const int dy = ry4 - ((77 * r + 150 * g + 29 * b + 128) >> 6);
        const int du = ru - ((512 * b - 172 * r - 340 * g) >> 8);
        const int dv = rv - ((512 * r - 429 * g - 83 * b) >> 8);
        const int da = ra - int(c >> 24);
        out[i] = std::uint8_t(((((dy * dy + 2 * (du * du + dv * dv)) >> 1) + 6 * da * da) >> 4) <= limit);
    }
}

// The sample's row y over [x0, x0 + n): a pointer into the sample when it covers the span (and does
// not wrap), else buffer filled with the sample's edge rule.
const quint32* rowPixels(const ImageSurface* sample, int x0, int y, int n, quint32* buffer)
{
    const QRect r = sample->rect();
    if (!sample->wrapMode() && y >= r.top() && y <= r.bottom() && x0 >= r.left() && x0 + n - 1 <= r.right())
        return sample->scanLine(y) + (x0 - r.left());
    for (int i = 0; i < n; ++i)
        buffer[i] = sample->pixel(x0 + i, y);
    return buffer;
}

// Per-row match flags of the work rectangle, computed when a row is first needed.
class RowMatcher
{
public:
    RowMatcher(const ImageSurface* sample, const QRect& workRect, quint32 reference, int limit, bool lumaOnly)
        : m_sample(sample), m_rect(workRect), m_ref(reference), m_limit(limit), m_luma(lumaOnly)
    {
    }
    bool allocate(std::unique_ptr<std::uint8_t[]>* keep, std::size_t* keepSize)
    {
        const std::size_t n = std::size_t(m_rect.width()) * std::size_t(m_rect.height());
        if (keep && keepSize && *keepSize >= n && *keep) {
            m_flags = keep->get();
        } else {
            m_own.reset(new (std::nothrow) std::uint8_t[n]);
            if (!m_own) return false;
            m_flags = m_own.get();
            if (keep && keepSize) {
                *keep = std::move(m_own);
                *keepSize = n;
            }
        }
        try {
            m_done.assign(std::size_t(m_rect.height()), 0);
            m_pixels.resize(std::size_t(m_rect.width()));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Match flags of work row ry (0-based).
    const std::uint8_t* row(int ry)
    {
        std::uint8_t* flags = m_flags + std::size_t(ry) * std::size_t(m_rect.width());
        if (!m_done[std::size_t(ry)]) {
            m_done[std::size_t(ry)] = 1;
            const int w = m_rect.width();
            const quint32* px = rowPixels(m_sample, m_rect.left(), m_rect.top() + ry, w, m_pixels.data());
            matchPixels(px, w, m_ref.y4, m_ref.y8, m_ref.u, m_ref.v, m_ref.a, m_limit, m_luma, flags);
        }
        return flags;
    }

private:
    const ImageSurface* m_sample;
    QRect m_rect;
    ColourDistanceRef m_ref;
    int m_limit;
    bool m_luma;
    std::uint8_t* m_flags = nullptr;
    std::unique_ptr<std::uint8_t[]> m_own;
    std::vector<std::uint8_t> m_done;
    std::vector<quint32> m_pixels;
};

} // namespace

QRect scanlineFill(std::uint16_t* map, const ImageSurface* sample, const QRect& workRect, const QPoint& seed,
                   quint32 reference, float threshold, bool lumaOnly, std::unique_ptr<std::uint8_t[]>* scratch,
                   std::size_t* scratchSize)
{
    if (!map || !sample || workRect.isEmpty() || !workRect.contains(seed)) return QRect();
    const int limit = matchLimit(threshold);
    if (limit < 0) return QRect();
    RowMatcher matcher(sample, workRect, reference, limit, lumaOnly);
    if (!matcher.allocate(scratch, scratchSize)) return QRect();
    const int w = workRect.width(), h = workRect.height();
    int minX = w, minY = h, maxX = -1, maxY = -1;
    std::vector<QPoint> stack;
    stack.push_back(seed - workRect.topLeft());
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        const int x = p.x(), y = p.y();
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        std::uint16_t* m = map + std::size_t(y) * std::size_t(w);
        const std::uint8_t* match = matcher.row(y);
        if (m[x] != 0 || !match[x]) continue;
        int left = x;
        while (left >= 0 && match[left] && m[left] == 0) {
            m[left] = 256;
            --left;
        }
        ++left;
        int right = x + 1;
        while (right < w && match[right] && m[right] == 0) {
            m[right] = 256;
            ++right;
        }
        --right;
        minX = std::min(minX, left);
        maxX = std::max(maxX, right);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        for (int ny : {y - 1, y + 1}) {
            if (ny < 0 || ny >= h) continue;
            const std::uint16_t* nm = map + std::size_t(ny) * std::size_t(w);
            const std::uint8_t* nmatch = matcher.row(ny);
            for (int i = left; i <= right; ++i) {
                if (nmatch[i] && nm[i] == 0) {
                    stack.push_back(QPoint(i, ny));
                    while (i + 1 <= right && nmatch[i + 1] && nm[i + 1] == 0)
                        ++i;
                }
            }
        }
    }
    if (maxX < 0) return QRect();
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY)).translated(workRect.topLeft());
}

QRect globalThresholdFill(std::uint16_t* map, const ImageSurface* sample, const QRect& workRect, quint32 reference,
                          float threshold, bool lumaOnly)
{
    if (!map || !sample || workRect.isEmpty()) return QRect();
    const int limit = matchLimit(threshold);
    if (limit < 0) return QRect();
    const ColourDistanceRef ref(reference);
    const int w = workRect.width(), h = workRect.height();
    std::vector<quint32> pixels(std::size_t(w), 0);
    std::vector<std::uint8_t> flags(std::size_t(w), 0);
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        const quint32* px = rowPixels(sample, workRect.left(), workRect.top() + y, w, pixels.data());
        matchPixels(px, w, ref.y4, ref.y8, ref.u, ref.v, ref.a, limit, lumaOnly, flags.data());
        std::uint16_t* m = map + std::size_t(y) * std::size_t(w);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            m[x] = std::uint16_t(flags[std::size_t(x)] << 8);
        for (int x = 0; x < w; ++x)
            if (flags[std::size_t(x)]) {
                first = x;
                break;
            }
        for (int x = w - 1; x >= 0 && first >= 0; --x)
            if (flags[std::size_t(x)]) {
                last = x;
                break;
            }
        if (first >= 0) {
            minX = std::min(minX, first);
            maxX = std::max(maxX, last);
            minY = std::min(minY, y);
            maxY = y;
        }
    }
    if (maxX < 0) return QRect();
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY)).translated(workRect.topLeft());
}

void antialiasFillEdges(std::uint16_t* map, const QRect& workRect, const QRect& bounds)
{
    const QRect b = bounds & workRect;
    if (!map || b.isEmpty()) return;
    const int w = workRect.width();
    const int x0 = b.left() - workRect.left(), x1 = b.right() - workRect.left();
    const int y0 = b.top() - workRect.top(), y1 = b.bottom() - workRect.top();
    auto inside = [&](int x, int y) -> int {
        // Neighbours beyond the bounds count as outside.
        if (x < x0 || x > x1 || y < y0 || y > y1) return 0;
        return map[std::size_t(y) * std::size_t(w) + std::size_t(x)] == 256 ? 1 : 0;
    };
    for (int y = y0; y <= y1; ++y) {
        std::uint16_t* m = map + std::size_t(y) * std::size_t(w);
        for (int x = x0; x <= x1; ++x) {
            if (m[x] != 0) continue;
            // Set values are 1..4, never 256, so later counts read only the inside pixels.
            m[x] = std::uint16_t(inside(x - 1, y) + inside(x + 1, y) + inside(x, y - 1) + inside(x, y + 1));
        }
    }
}

bool computeFillRegion(FillRegion& region, const ImageSurface* sample, const QPoint& seed, const QRect& workRect)
{
    region.bounds = QRect();
    region.workRect = workRect;
    region.reference = sample ? sample->pixel(seed.x(), seed.y()) : 0u;
    const std::size_t n = workRect.isEmpty() ? 0 : std::size_t(workRect.width()) * std::size_t(workRect.height());
    if (!region.coverage || region.coverageSize != n) {
        region.coverage.reset();
        region.coverageSize = 0;
    }
    if (n == 0) return false;
    if (!region.coverage) {
        region.coverage.reset(new (std::nothrow) std::uint16_t[n]);
        if (!region.coverage) return false;
        region.coverageSize = n;
    }
    std::uint16_t* map = region.coverage.get();
    if (!sample || sample->isEmpty()) {
        std::fill(map, map + n, std::uint16_t(255));
        region.bounds = workRect;
        return true;
    }
    // The global threshold writes every entry; the scanline fill only the region's.
    if (region.contiguous) std::fill(map, map + n, std::uint16_t(0));
    const float threshold = fillThreshold(region.tolerance);
    QRect bounds = region.contiguous
                       ? scanlineFill(map, sample, workRect, seed, region.reference, threshold, region.lumaOnly,
                                      &region.scratch, &region.scratchSize)
                       : globalThresholdFill(map, sample, workRect, region.reference, threshold, region.lumaOnly);
    if (region.antialias && !bounds.isNull()) {
        bounds = bounds.adjusted(-1, -1, 1, 1) & workRect;
        antialiasFillEdges(map, workRect, bounds);
        const ColourDistanceRef ref(region.reference);
        const int w = workRect.width();
        for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
            std::uint16_t* m = map + std::size_t(y - workRect.top()) * std::size_t(w);
            for (int x = bounds.left(); x <= bounds.right(); ++x) {
                std::uint16_t& a = m[x - workRect.left()];
                if (a < 1 || a > 255) continue;
                if (!(threshold > 0.0f)) {
                    // At tolerance 0 no pixel is partly inside (and nothing is divided by 0).
                    a = 0;
                    continue;
                }
                const int d = ref.distance(sample->pixel(x, y), region.lumaOnly);
                float m2 = (float(d) - threshold) / threshold / float(a);
                m2 = std::clamp(m2, 0.0f, 1.0f);
                a = std::uint16_t(int((1.0f - m2) * 150.0f));
            }
        }
    }
    region.bounds = bounds;
    return true;
}
