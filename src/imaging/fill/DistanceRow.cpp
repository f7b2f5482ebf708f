#include "imaging/fill/DistanceRow.h"

#include <algorithm>
#include <cstring>

namespace {

__attribute__((target_clones("avx2", "default"))) void distanceKernel(const quint32* px, int n, int ry4, int ry8,
                                                                      int ru, int rv, int ra, bool lumaOnly,
                                                                      std::uint16_t* out)
{
    if (lumaOnly) {
        for (int i = 0; i < n; ++i) {
            const quint32 c = px[i];
            const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
            const int dy = ry8 - ((77 * r + 150 * g + 29 * b + 128) >> 8);
            const int da = ra - int(c >> 24);
            out[i] = std::uint16_t(std::min((((dy * dy) >> 1) + 6 * da * da) >> 4, 0xfffe));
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
        out[i] = std::uint16_t(std::min((((dy * dy + 2 * (du * du + dv * dv)) >> 1) + 6 * da * da) >> 4, 0xfffe));
    }
}

__attribute__((target_clones("avx2", "default"))) void matchKernel(const quint32* px, int n, int ry4, int ry8, int ru,
                                                                   int rv, int ra, int limit, bool lumaOnly,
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

} // namespace

namespace DistanceRow {

void distances(const quint32* px, int n, const ColourDistanceRef& ref, bool lumaOnly, std::uint16_t* out)
{
    distanceKernel(px, n, ref.y4, ref.y8, ref.u, ref.v, ref.a, lumaOnly, out);
}

void matches(const quint32* px, int n, const ColourDistanceRef& ref, int limit, bool lumaOnly, std::uint8_t* out)
{
    matchKernel(px, n, ref.y4, ref.y8, ref.u, ref.v, ref.a, limit, lumaOnly, out);
}

std::uint64_t matchBits(const quint32* px, int n, const ColourDistanceRef& ref, int limit, bool lumaOnly)
{
    alignas(8) std::uint8_t flags[64] = {};
    n = std::clamp(n, 0, 64);
    matchKernel(px, n, ref.y4, ref.y8, ref.u, ref.v, ref.a, limit, lumaOnly, flags);
    // Eight 0/1 bytes to eight bits in one multiplication: byte k lands on bit 56 + k, and no two
    // products share a bit, so nothing carries.
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) {
        std::uint64_t eight;
        std::memcpy(&eight, flags + 8 * k, 8);
        bits |= ((eight * 0x0102040810204080ull) >> 56) << (8 * k);
    }
    return bits;
}

const quint32* samplePixels(const ImageSurface* sample, int x0, int y, int n, int step, quint32* buffer)
{
    const QRect r = sample->rect();
    const qint64 xLast = qint64(x0) + qint64(n - 1) * step;
    const bool inside = !sample->wrapMode() && y >= r.top() && y <= r.bottom() && x0 >= r.left() && xLast <= r.right();
    if (inside && step == 1) return sample->scanLine(y) + (x0 - r.left());
    if (inside) {
        const quint32* row = sample->scanLine(y) + (x0 - r.left());
        for (int i = 0; i < n; ++i)
            buffer[i] = row[qsizetype(i) * step];
        return buffer;
    }
    for (int i = 0; i < n; ++i)
        buffer[i] = sample->pixel(x0 + i * step, y);
    return buffer;
}

} // namespace DistanceRow
