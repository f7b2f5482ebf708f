#pragma once

#include <cstdint>

// The pseudo-random generator of every repeatable noise (brush jitter and the effects that must look
// the same on every run): Marsaglia's KISS, four 32-bit words combining two multiply-with-carry
// generators, a congruential one and a xorshift. Plain value; copying it copies the sequence.
struct KissRandom
{
    std::uint32_t z = 1989398574u;
    std::uint32_t w = 723662121u;
    std::uint32_t jsr = 1989398574u;
    std::uint32_t jcong = 723662121u;

    KissRandom() = default;
    explicit KissRandom(int seedValue) { seed(seedValue); }

    // w and jcong come from b before its xorshift round, z and jsr after it (seed 13373 gives
    // z = jsr = 0x434257a6, w = jcong = 0x93a8f767).
    void seed(std::uint32_t s)
    {
        std::uint32_t b = 69069u * s + 1234567u;
        w = jcong = 69069u * b + 1234567u;
        b ^= b << 17;
        b ^= b >> 13;
        b ^= b << 5;
        z = jsr = b;
    }

    // The seeding of the dither noise (gradient render, levels lookup): the xorshift word is s stirred
    // once, the congruential word 69069 s + 1234567, and the multiply-with-carry words start from them.
    void seedDither(std::uint32_t s)
    {
        std::uint32_t b = s;
        b ^= b << 17;
        b ^= b >> 13;
        b ^= b << 5;
        jsr = b;
        jcong = 69069u * s + 1234567u;
        z = jsr;
        w = jcong;
    }

    // The next 32-bit value.
    std::uint32_t next()
    {
        z = 36969u * (z & 0xffffu) + (z >> 16);
        w = 18000u * (w & 0xffffu) + (w >> 16);
        jcong = 69069u * jcong + 1234567u;
        jsr ^= jsr << 17;
        jsr ^= jsr >> 13;
        jsr ^= jsr << 5;
        return (((z << 16) + (w & 0xffffu)) ^ jcong) + jsr;
    }

    // Uniform in [0, 1]: the value times (2^32 - 1) / 2^64 in double precision.
    double uniform() { return double(next()) * 2.3283064359965952e-10; }
    // Uniform in [-1, 1].
    double signedUniform() { return double(next()) * 4.6566128719931904e-10 - 1.0; }
    // The brush engine's draw: uniform() narrowed to float (the largest values round up to 1).
    float uniformF() { return float(uniform()); }
};
