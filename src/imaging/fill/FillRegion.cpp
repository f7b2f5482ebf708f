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

// Reads row y of the sample over [x0, x0 + n) into out, with the sample's edge rule.
void readRow(const ImageSurface* sample, int x0, int y, int n, quint32* out)
{
    const QRect r = sample->rect();
    if (!sample->wrapMode() && y >= r.top() && y <= r.bottom() && x0 >= r.left() && x0 + n - 1 <= r.right()) {
        const quint32* src = sample->scanLine(y) + (x0 - r.left());
        std::copy(src, src + n, out);
        return;
    }
    for (int i = 0; i < n; ++i)
        out[i] = sample->pixel(x0 + i, y);
}

// Per-row match flags of the work rectangle, computed when a row is first needed.
class RowMatcher
{
public:
    RowMatcher(const ImageSurface* sample, const QRect& workRect, quint32 reference, int limit, bool lumaOnly)
        : m_sample(sample), m_rect(workRect), m_ref(reference), m_limit(limit), m_luma(lumaOnly)
    {
    }
    bool allocate()
    {
        const std::size_t n = std::size_t(m_rect.width()) * std::size_t(m_rect.height());
        m_flags.reset(new (std::nothrow) std::uint8_t[n]);
        if (!m_flags) return false;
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
        std::uint8_t* flags = m_flags.get() + std::size_t(ry) * std::size_t(m_rect.width());
        if (!m_done[std::size_t(ry)]) {
            m_done[std::size_t(ry)] = 1;
            const int w = m_rect.width();
            readRow(m_sample, m_rect.left(), m_rect.top() + ry, w, m_pixels.data());
            const quint32* px = m_pixels.data();
            if (m_luma) {
                for (int i = 0; i < w; ++i)
                    flags[i] = m_ref.lumaDistance(px[i]) <= m_limit;
            } else {
                for (int i = 0; i < w; ++i)
                    flags[i] = m_ref.distance(px[i]) <= m_limit;
            }
        }
        return flags;
    }

private:
    const ImageSurface* m_sample;
    QRect m_rect;
    ColourDistanceRef m_ref;
    int m_limit;
    bool m_luma;
    std::unique_ptr<std::uint8_t[]> m_flags;
    std::vector<std::uint8_t> m_done;
    std::vector<quint32> m_pixels;
};

} // namespace

QRect scanlineFill(std::uint16_t* map, const ImageSurface* sample, const QRect& workRect, const QPoint& seed,
                   quint32 reference, float threshold, bool lumaOnly)
{
    if (!map || !sample || workRect.isEmpty() || !workRect.contains(seed)) return QRect();
    const int limit = matchLimit(threshold);
    if (limit < 0) return QRect();
    RowMatcher matcher(sample, workRect, reference, limit, lumaOnly);
    if (!matcher.allocate()) return QRect();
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
    int minX = w, minY = h, maxX = -1, maxY = -1;
    for (int y = 0; y < h; ++y) {
        readRow(sample, workRect.left(), workRect.top() + y, w, pixels.data());
        std::uint16_t* m = map + std::size_t(y) * std::size_t(w);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x) {
            const int d = lumaOnly ? ref.lumaDistance(pixels[std::size_t(x)]) : ref.distance(pixels[std::size_t(x)]);
            if (d <= limit) {
                m[x] = 256;
                if (first < 0) first = x;
                last = x;
            }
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
    region.coverage.reset();
    region.bounds = QRect();
    region.workRect = workRect;
    region.reference = sample ? sample->pixel(seed.x(), seed.y()) : 0u;
    if (workRect.isEmpty()) return false;
    const std::size_t n = std::size_t(workRect.width()) * std::size_t(workRect.height());
    region.coverage.reset(new (std::nothrow) std::uint16_t[n]);
    if (!region.coverage) return false;
    std::uint16_t* map = region.coverage.get();
    if (!sample || sample->isEmpty()) {
        std::fill(map, map + n, std::uint16_t(255));
        region.bounds = workRect;
        return true;
    }
    std::fill(map, map + n, std::uint16_t(0));
    const float threshold = fillThreshold(region.tolerance);
    QRect bounds = region.contiguous
                       ? scanlineFill(map, sample, workRect, seed, region.reference, threshold, region.lumaOnly)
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
