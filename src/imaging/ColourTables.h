#pragma once

#include <QColor>

#include <array>

// A colour as four single-precision floats, each 0..1, straight (not premultiplied) alpha.
struct RgbaF
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

// Entry i = float(i) x k, k the float nearest 1/255; entry 255 is exactly 1.0.
// Constant-initialised, so it is valid before initColourTables and after freeColourTables, and may be
// read from any thread.
extern const std::array<float, 256> byteToFloatTable;
// Entry j = j x 255 / 1023 rounded to nearest: a ten-bit level to a byte.
extern const std::array<unsigned char, 1024> tenBitToByteTable;

// Start-up and shutdown hooks of the pixel engine, called once on the GUI thread.
void initColourTables();
void freeColourTables();

RgbaF colourToRgbaF(const QColor& colour);
// Out-of-range and NaN components are clamped (NaN gives 0).
QColor rgbaFToColour(const RgbaF& colour);

// White-balance multipliers of a colour temperature in kelvin, each in 0.0001..1.
void kelvinToRgb(float kelvin, float& red, float& green, float& blue);
