#pragma once

#include <array>

// Seeded two-dimensional simplex noise: a table of 256 random bytes (repeats allowed) read twice, and a
// fixed table of sixteen gradient directions. A plain value; sample() only reads it, so any number of
// threads may sample one generator at once.
struct SimplexNoise
{
    // (sqrt(3) - 1) / 2 and (3 - sqrt(3)) / 6 as floats.
    float skew = 0.3660254180431366f;
    float unskew = 0.21132487058639526f;
    std::array<int, 512> perm{};

    SimplexNoise() { seed(0); }
    explicit SimplexNoise(int s) { seed(s); }

    // Refills perm from a KissRandom seeded with s: perm[i] = trunc(draw x (2^32 - 1) / 2^56), 0..255,
    // then the same 256 values again.
    void seed(int s);
    // The noise at (x, y), about -1..1. Coordinates are clamped to +-1e8 (beyond that a float cannot
    // tell neighbouring cells apart); NaN reads as 0.
    float sample(float x, float y) const;
};

// The sixteen gradient directions in table order: x components, then y components.
extern const std::array<float, 16> simplexGradientX;
extern const std::array<float, 16> simplexGradientY;
