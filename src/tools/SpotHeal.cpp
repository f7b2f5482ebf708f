/*
 * Heals a masked region by copying colours from a nearby area of the same image and correcting
 * them by the colour difference along the region's soft edge. heal finds that area by random
 * search with a KissRandom generator, comparing coarse per-channel histograms. convolutionPyramid
 * then spreads the edge difference over the whole region by downsampling, filtering and rebuilding
 * a four-channel float image. The healed colours are blended into the target pixel by pixel, with
 * the mask as weight. The shared generator() state advances with every search, so results depend
 * on the order of calls.
 */
#include "tools/SpotHeal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace SpotHeal {

namespace {

constexpr std::array<float, 5> H1 = {0.1507146f, 0.6835785f, 1.033419f, 0.6835785f, 0.1507146f};
constexpr std::array<float, 5> H2 = {0.0040625f, 0.0184256f, 0.0278554f, 0.0184256f, 0.0040625f};
constexpr std::array<float, 3> G = {0.0311849f, 0.7752854f, 0.0311849f};

constexpr int Channels = 4;

// One pyramid level: w by h pixels, Channels floats each, row-major; at does no bounds checking,
// so callers clamp coordinates.
struct Level
{
    int w = 0, h = 0;
    std::vector<float> px; // Channels floats per pixel
    float* at(int x, int y) { return px.data() + (size_t(y) * size_t(w) + size_t(x)) * Channels; }
    const float* at(int x, int y) const { return px.data() + (size_t(y) * size_t(w) + size_t(x)) * Channels; }
};

inline int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Separable same-size filtering with an odd kernel, clamped edges: horizontal pass, then the vertical
// pass over the horizontal result.
template <size_t N> Level filterSame(const Level& in, const std::array<float, N>& k)
{
    constexpr int r = int(N / 2);
    // Both passes accumulate into zero-filled buffers, and out-of-range taps reuse the nearest
    // edge pixel.
    Level tmp{in.w, in.h, std::vector<float>(in.px.size())};
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            float* o = tmp.at(x, y);
            for (size_t s = 0; s < N; ++s) {
                const float* p = in.at(clampi(x - r + int(s), 0, in.w - 1), y);
                for (int c = 0; c < Channels; ++c)
                    o[c] += k[s] * p[c];
            }
        }
    Level out{in.w, in.h, std::vector<float>(in.px.size())};
    for (int y = 0; y < in.h; ++y)
        for (int x = 0; x < in.w; ++x) {
            float* o = out.at(x, y);
            for (size_t t = 0; t < N; ++t) {
                const float* p = tmp.at(x, clampi(y - r + int(t), 0, in.h - 1));
                for (int c = 0; c < Channels; ++c)
                    o[c] += k[t] * p[c];
            }
        }
    return out;
}

// The next coarser level: 5-tap h1 both ways at every second pixel, clamped edges.
Level downsample(const Level& in)
{
    // Halves each side but never goes below 1: 25 becomes 12, and 1 stays 1. The taps for output i
    // are centred on input 2i, running from 2i-2 to 2i+2.
    const int w2 = std::max(1, in.w / 2), h2 = std::max(1, in.h / 2);
    Level tmp{w2, in.h, std::vector<float>(size_t(w2) * size_t(in.h) * Channels)};
    for (int y = 0; y < in.h; ++y)
        for (int i = 0; i < w2; ++i) {
            float* o = tmp.at(i, y);
            for (int s = 0; s < 5; ++s) {
                const float* p = in.at(clampi(2 * i - 2 + s, 0, in.w - 1), y);
                for (int c = 0; c < Channels; ++c)
                    o[c] += H1[size_t(s)] * p[c];
            }
        }
    Level out{w2, h2, std::vector<float>(size_t(w2) * size_t(h2) * Channels)};
    for (int j = 0; j < h2; ++j)
        for (int i = 0; i < w2; ++i) {
            float* o = out.at(i, j);
            for (int t = 0; t < 5; ++t) {
                const float* p = tmp.at(i, clampi(2 * j - 2 + t, 0, in.h - 1));
                for (int c = 0; c < Channels; ++c)
                    o[c] += H1[size_t(t)] * p[c];
            }
        }
    return out;
}

struct Histogram
{
    // Three 32-bin channel histograms in one array; each add counts the top five bits of the red,
    // green and blue of one packed pixel.
    std::array<double, 96> bins{};
    void add(unsigned int p)
    {
        bins[size_t((p >> 19) & 31u)] += 1.0;      // red
        bins[size_t(32 + ((p >> 11) & 31u))] += 1.0; // green
        bins[size_t(64 + ((p >> 3) & 31u))] += 1.0;  // blue
    }
};

} // namespace

KissRandom initialGenerator()
{
    KissRandom r;
    r.z = r.jsr = 2486150106u;
    r.w = r.jcong = 730151881u;
    return r;
}

KissRandom& generator()
{
    // One function-local generator shared by all callers and seeded once, so each search continues
    // the sequence left by the previous one.
    static KissRandom random = initialGenerator();
    return random;
}

QPoint drawOffset(KissRandom& random, int w, int h)
{
    // The first draw sets dy and the second sets dx. Each becomes a fraction from -1 to about 1,
    // is multiplied by four times the region size and is truncated toward zero.
    const std::uint32_t u1 = random.next();
    const std::uint32_t u2 = random.next();
    const float f1 = float(double(u1) * 4.6566128719931904e-10 - 1.0);
    const float f2 = float(double(u2) * 4.6566128719931904e-10 - 1.0);
    const int dy = int(std::trunc(float(4 * h) * f1));
    const int dx = int(std::trunc(float(4 * w) * f2));
    return QPoint(dx, dy);
}

void convolutionPyramid(std::vector<float>& image, int w, int h)
{
    if (w < 1 || h < 1 || image.size() < size_t(w) * size_t(h) * Channels) return;
    // There is one level per halving of the longer side. 100 by 60 gives ceil(log2 100) = 7
    // levels: 100x60, 50x30, 25x15, 12x7, 6x3, 3x1 and 1x1. A 1 by 1 image gives 0 levels and is
    // left unchanged.
    const int levels = int(std::ceil(std::log2(double(std::max(w, h)))));
    if (levels < 1) return;
    std::vector<Level> pyramid;
    pyramid.reserve(size_t(levels));
    // The input buffer is moved into level 0 and moved back into image at the end.
    pyramid.push_back(Level{w, h, std::move(image)});
    for (int k = 0; k + 1 < levels; ++k)
        pyramid.push_back(downsample(pyramid.back()));
    pyramid.back() = filterSame(pyramid.back(), G);
    for (int k = levels - 2; k >= 0; --k) {
        const Level& coarse = pyramid[size_t(k) + 1];
        Level& fine = pyramid[size_t(k)];
        // Coarse samples go to the even positions of a zero-filled level of the fine size. The
        // H2-filtered result plus the G-filtered fine level replaces the fine level, and then the
        // coarse level is dropped.
        Level up{fine.w, fine.h, std::vector<float>(fine.px.size())};
        for (int j = 0; j < coarse.h; ++j)
            for (int i = 0; i < coarse.w; ++i) {
                float* o = up.at(std::min(fine.w - 1, 2 * i), std::min(fine.h - 1, 2 * j));
                const float* p = coarse.at(i, j);
                for (int c = 0; c < Channels; ++c)
                    o[c] = p[c];
            }
        const Level a = filterSame(up, H2);
        const Level b = filterSame(fine, G);
        for (size_t n = 0; n < fine.px.size(); ++n)
            fine.px[n] = a.px[n] + b.px[n];
        pyramid.pop_back();
    }
    image = std::move(pyramid.front().px);
}

Result heal(ImageSurface* target, const QRect& region, const std::vector<std::uint8_t>& mask, KissRandom& random,
            QPoint* offset)
{
    // Bad input, a region with no soft-edge pixels and a 1 by 1 region all report NoRing.
    if (!target || region.isEmpty() || !target->rect().contains(region)) return Result::NoRing;
    const int W = region.width(), H = region.height();
    if (mask.size() < size_t(W) * size_t(H)) return Result::NoRing;
    auto m = [&](int x, int y) { return mask[size_t(y - region.top()) * size_t(W) + size_t(x - region.left())]; };
    // Mask value 0 lies outside the heal and 255 fully inside; values between form the soft edge,
    // whose colours guide both matching and correction.
    auto isRing = [](std::uint8_t v) { return v >= 1 && v <= 254; };

    // Target histograms of the soft edge, scaled to the region's pixel count.
    Histogram wanted;
    qint64 ring = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (isRing(m(x, y))) {
                wanted.add(target->pixel(x, y));
                ++ring;
            }
    if (ring == 0 || (W == 1 && H == 1)) return Result::NoRing;
    // Scales the edge counts to the region's full pixel count so they compare with a candidate
    // histogram over W*H pixels: 100 pixels with 25 on the edge scale by 4.
    const double scale = double(W) * double(H) / double(ring);
    for (double& b : wanted.bins)
        b *= scale;

    // Random search for the best matching area around the region.
    double best = 1000000.0;
    QPoint bestOffset(0, 0);
    int scored = 0;
    const QRect bounds = target->rect();
    // Stops after 256 draws or 64 scored candidates; a candidate that overlaps the region or
    // leaves the image is skipped and not scored.
    for (int attempt = 0; attempt < 256 && scored < 64; ++attempt) {
        const QPoint d = drawOffset(random, W, H);
        const QRect candidate = region.translated(d);
        if (candidate.intersects(region) || !bounds.contains(candidate)) continue;
        Histogram found;
        for (int y = candidate.top(); y <= candidate.bottom(); ++y) {
            // Rows from scanLine start at the surface's left edge target->x, hence the shifted
            // column index.
            const unsigned int* row = target->scanLine(y);
            for (int x = candidate.left(); x <= candidate.right(); ++x)
                found.add(row[x - target->x]);
        }
        double distance = 0.0;
        for (size_t b = 0; b < 96; ++b) {
            const double t = wanted.bins[b], c = found.bins[b];
            // A chi-square-like distance; skipping equal bins also avoids dividing zero by zero
            // when both bins are empty.
            if (t != c) distance += (t - c) * (t - c) / std::max(t, c);
        }
        ++scored;
        if (distance < best) {
            best = distance;
            bestOffset = d;
        }
    }
    // offset is written only when at least one candidate was scored.
    if (scored == 0) return Result::NoCandidate;
    if (offset) *offset = bestOffset;
    const int dx = bestOffset.x(), dy = bestOffset.y();

    try {
        // The colour difference along the soft edge, spread into the region.
        std::vector<float> diff(size_t(W) * size_t(H) * Channels, 0.0f);
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                if (!isRing(m(x, y))) continue;
                const unsigned int t = target->pixel(x, y), s = target->pixel(x + dx, y + dy);
                float* o = diff.data() + (size_t(y - region.top()) * size_t(W) + size_t(x - region.left())) * Channels;
                // Channel 0 marks an edge pixel with weight 1, and channels 1 to 3 hold target
                // minus source for blue, green and red in units of 0 to 1; every other pixel stays
                // zero.
                o[0] = 1.0f;
                for (int c = 0; c < 3; ++c) {
                    const int shift = 8 * c; // blue, green, red
                    o[1 + c] = (float(int((t >> shift) & 0xffu)) - float(int((s >> shift) & 0xffu))) / 255.0f;
                }
            }
        convolutionPyramid(diff, W, H);

        // The healed colours, mixed into the target through the mask; alpha stays the target's.
        std::vector<unsigned int> healed(size_t(W) * size_t(H));
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x) {
                const size_t i = size_t(y - region.top()) * size_t(W) + size_t(x - region.left());
                const float* d = diff.data() + i * Channels;
                const unsigned int s = target->pixel(x + dx, y + dy);
                unsigned int out = 0;
                for (int c = 0; c < 3; ++c) {
                    // Dividing by the spread weight gives each pixel a weighted average of nearby
                    // edge differences; a zero weight adds nothing.
                    const float v = d[0] != 0.0f ? d[1 + c] / d[0] : 0.0f;
                    const int shift = 8 * c;
                    const float value = (float((s >> shift) & 0xffu) / 255.0f + v) * 255.0f;
                    // Rounded and clamped to 0 to 255; a non-finite value gives 0.
                    const long channel = std::isfinite(value) ? std::clamp(std::lround(value), 0L, 255L) : 0L;
                    out |= unsigned(channel) << shift;
                }
                healed[i] = out;
            }
        for (int y = region.top(); y <= region.bottom(); ++y) {
            unsigned int* row = target->scanLine(y);
            for (int x = region.left(); x <= region.right(); ++x) {
                const std::uint32_t k = m(x, y);
                if (k == 0) continue;
                const unsigned int t = row[x - target->x];
                const unsigned int hp = healed[size_t(y - region.top()) * size_t(W) + size_t(x - region.left())];
                unsigned int out = t & 0xff000000u;
                for (int c = 0; c < 3; ++c) {
                    const int shift = 8 * c;
                    const int a = int((t >> shift) & 0xffu), b = int((hp >> shift) & 0xffu);
                    // Mixes toward the healed value by k/255 with rounding. With a 100, b 200 and
                    // k 128 the result is 100 + 12927/255 = 150, and k 255 gives exactly b.
                    const int v = a + ((b - a) * int(k) + (b > a ? 127 : -127)) / 255;
                    out |= unsigned(std::clamp(v, 0, 255)) << shift;
                }
                row[x - target->x] = out;
            }
        }
    } catch (const std::bad_alloc&) {
        // A failed allocation for the difference image, the pyramid or the healed colours returns
        // NoMemory.
        return Result::NoMemory;
    }
    return Result::Healed;
}

} // namespace SpotHeal
