#include "imaging/ColourTables.h"

#include "imaging/Gradient.h"

#include <cmath>

namespace {

constexpr float kByteToUnit = 0.003921568859368563f; // the float nearest 1/255

constexpr std::array<float, 256> makeByteToFloatTable()
{
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = float(i) * kByteToUnit;
    return t;
}

constexpr std::array<unsigned char, 1024> makeTenBitToByteTable()
{
    std::array<unsigned char, 1024> t{};
    for (int j = 0; j < 1024; ++j) {
        const int v = int(float(j) * 0.2492668628692627f + 0.5f);
        t[j] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
}

// Rounds v x scale to the nearest integer in 0..top; NaN gives 0.
inline int unitToLevel(float v, float scale, int top)
{
    const float f = v * scale + 0.5f;
    if (!(f >= 0.0f)) return 0;
    if (f >= float(top)) return top;
    return int(f);
}

inline float clampMultiplier(double v)
{
    constexpr float lowest = 0.0001f;
    const float f = float(v);
    if (!(f >= lowest)) return lowest; // also catches NaN (no real power below about 2000 K)
    return f > 1.0f ? 1.0f : f;
}

} // namespace

constinit const std::array<float, 256> byteToFloatTable = makeByteToFloatTable();
constinit const std::array<unsigned char, 1024> tenBitToByteTable = makeTenBitToByteTable();

void initColourTables()
{
    // The tables themselves are built at compile time; this is the start-up point of the colour
    // machinery.
    loadGradientPresets(QStringLiteral(":/Presets/Gradients.xml"));
}

void freeColourTables()
{
    // The tables are static constants; only the gradient presets are released.
    freeGradientPresets();
}

RgbaF colourToRgbaF(const QColor& colour)
{
    const QRgb v = colour.rgba();
    RgbaF out;
    out.r = byteToFloatTable[qRed(v)];
    out.g = byteToFloatTable[qGreen(v)];
    out.b = byteToFloatTable[qBlue(v)];
    out.a = float(qAlpha(v)) * kByteToUnit;
    return out;
}

QColor rgbaFToColour(const RgbaF& colour)
{
    const unsigned r = tenBitToByteTable[unitToLevel(colour.r, 1023.0f, 1023)];
    const unsigned g = tenBitToByteTable[unitToLevel(colour.g, 1023.0f, 1023)];
    const unsigned b = tenBitToByteTable[unitToLevel(colour.b, 1023.0f, 1023)];
    const unsigned a = unsigned(unitToLevel(colour.a, 255.0f, 255));
    return QColor::fromRgba((a << 24) | (r << 16) | (g << 8) | b);
}

void kelvinToRgb(float kelvin, float& red, float& green, float& blue)
{
    const double t = kelvin;
    double r, g, b;
    if (t < 6600.0) {
        r = 1.0;
        g = std::log(t) * 0.5936184405 - 4.277714947;
        b = std::pow(t - 1999.9999, 1.214524) * 0.0000360072;
    } else {
        // NaN also lands here; its NaN terms become the lower bound.
        r = std::pow(t - 5338.4637424, -0.346620474) * 11.90812233;
        g = std::pow(t - 5629.9686152, -0.187767691) * 3.463865959;
        b = 1.0;
    }
    red = clampMultiplier(r);
    green = clampMultiplier(g);
    blue = clampMultiplier(b);
}
