#pragma once

#include "imaging/KissRandom.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A KissRandom moved ahead by a fixed number of draws in one go: the congruential word is affine, the
// xorshift word linear over GF(2), and each multiply-with-carry word, once below its modulus
// (a * 2^16 - 1), is multiplied by a modulo that prime at every draw.
struct KissJump
{
    std::uint32_t congMul = 1, congAdd = 0;
    std::array<std::uint32_t, 32> shiftColumns{};
    std::uint64_t zMul = 1, wMul = 1;

    static constexpr std::uint64_t zModulus = 36969ull * 65536ull - 1ull;
    static constexpr std::uint64_t wModulus = 18000ull * 65536ull - 1ull;

    // The jump over `draws` draws.
    static KissJump ahead(std::uint64_t draws);
    // True when the multiply-with-carry words are below their moduli, where jumps are exact (every
    // generator is after its first two draws).
    static bool canJump(const KissRandom& g) { return g.z < zModulus && g.w < wModulus; }
    // Moves g ahead; g must satisfy canJump.
    void apply(KissRandom& g) const;
};

// Draws `count` values of uniformF() at a time, the same values in the same order and the same final
// generator state as `count` calls, but drawn as 32 runs side by side whose starts are reached by
// jumping ahead. For the long runs of dither noise.
class KissStreams
{
public:
    explicit KissStreams(std::size_t count);

    std::size_t count() const { return m_count; }
    void draw(KissRandom& g, float* out) const;

    static constexpr int Lanes = 32;

private:
    std::size_t m_count;
    std::size_t m_chunk; // draws per lane; 0 draws serially
    KissJump m_jump;     // over m_chunk draws
};
