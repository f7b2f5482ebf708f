/*
 * Fills a doubled permutation table from a seeded KissRandom and evaluates 2D simplex noise.
 * sample skews the point to find its triangle, hashes the three corners through perm to pick
 * gradients, and sums their falloff-weighted dot products. Both constructors run seed, so perm is
 * filled before any sample.
 */
#include "effects/SimplexNoise.h"

#include "imaging/KissRandom.h"

#include <algorithm>
#include <cmath>

const std::array<float, 16> simplexGradientX = {0.707f, -0.707f, 0.707f, -0.707f, 1.0f,  -1.0f,
                                                0.0f,   0.0f,    0.6f,   -0.6f,   0.6f,  -0.6f,
                                                0.4f,   -0.4f,   0.4f,   -0.4f};
const std::array<float, 16> simplexGradientY = {0.707f, 0.707f, -0.707f, -0.707f, 0.0f,  0.0f,
                                                1.0f,   -1.0f,  0.4f,    0.4f,    -0.4f, -0.4f,
                                                0.6f,   0.6f,   -0.6f,   -0.6f};

void SimplexNoise::seed(int s)
{
    KissRandom random(s);
    for (int i = 0; i < 256; ++i) {
        perm[size_t(i)] = int(double(random.next()) * 5.960464476151284e-8);
        // The copy at 256..511 lets sample index ii + 1 + perm[...] (up to 255 + 1 + 255) without
        // wrapping.
        perm[size_t(256 + i)] = perm[size_t(i)];
    }
}

namespace {
inline float saneCoordinate(float v)
{
    // NaN is the only value unequal to itself.
    if (!(v == v)) return 0.0f;
    return std::clamp(v, -1e8f, 1e8f);
}
} // namespace

float SimplexNoise::sample(float x, float y) const
{
    x = saneCoordinate(x);
    y = saneCoordinate(y);
    const float s = (x + y) * skew;
    const int i = int(std::floor(x + s));
    const int j = int(std::floor(y + s));
    const float t = (float(i) + float(j)) * unskew;
    const float x0 = x - (float(i) - t);
    const float y0 = y - (float(j) - t);
    const int i1 = x0 > y0 ? 1 : 0;
    // Ties (x0 == y0) take the (0, 1) corner; the AVX-512 path uses the same strict test.
    const int j1 = x0 > y0 ? 0 : 1;
    const float x1 = x0 - float(i1) + unskew;
    const float y1 = y0 - float(j1) + unskew;
    const float x2 = x0 + (2.0f * unskew - 1.0f);
    const float y2 = y0 + (2.0f * unskew - 1.0f);
    const int ii = i & 255, jj = j & 255;
    const int g0 = perm[size_t(ii + perm[size_t(jj)])] & 15;
    const int g1 = perm[size_t(ii + i1 + perm[size_t(jj + j1)])] & 15;
    const int g2 = perm[size_t(ii + 1 + perm[size_t(jj + 1)])] & 15;
    auto corner = [](float cx, float cy, int g) {
        // A corner farther than sqrt(0.5) contributes nothing.
        const float r = std::max(0.5f - cx * cx - cy * cy, 0.0f);
        const float r2 = r * r;
        return r2 * r2 * (simplexGradientX[size_t(g)] * cx + simplexGradientY[size_t(g)] * cy);
    };
    const float p0 = corner(x0, y0, g0);
    const float p1 = corner(x1, y1, g1);
    const float p2 = corner(x2, y2, g2);
    // The sum order is fixed; simplexSample16 repeats it so that their bits agree.
    return ((p2 + p0) + p1) * 90.0f;
}
