#pragma once

// Pixels the document tests fill their layers with and compare against.

// A well-mixed 32-bit value of a position and a seed (every channel and alpha vary).
inline unsigned int hashPixel(int x, int y, int seed)
{
    unsigned int h = unsigned(x) * 0x9e3779b1u ^ unsigned(y) * 0x85ebca77u ^ unsigned(seed) * 0xc2b2ae3du;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// The pixel with red, green and blue inverted and its alpha kept.
inline unsigned int invertRgb(unsigned int p)
{
    return (p & 0xff000000u) | (~p & 0x00ffffffu);
}
