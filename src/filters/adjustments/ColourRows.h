#pragma once

// Rows of the luma/colour-difference kernels sixteen pixels a vector (AVX-512 F), bit for bit the
// scalar kernels' pixels: Saturation and Saturation/Lightness, Photo Filter keeping luma, and the
// curves lookup with its pre-saturation. Each reads count pixels step apart from in and writes them
// to out at the same places (the pixels between are left alone).

#include <QtGlobal>

class CurvesPassState;

struct SaturationRowParams
{
    const int* gainOf;  // the chroma gain (16 fraction bits) for each colour spread max(|R - G|, |R - B|)
    int rotC = 65536;   // the hue rotation's cosine and sine (16 fraction bits)
    int rotS = 0;
    bool rotate = false; // false: no rotation step (the identity rotation)
    int lightness = 0;   // -255..255, 0 for none
};
using SaturationRowFn = void (*)(const SaturationRowParams& p, const quint32* in, quint32* out, int count, int step);

// lanes[k x 256 + v]: channel k (0 blue, 1 green, 2 red) of the filtered colour for byte v.
using PhotoPreserveRowFn = void (*)(const qint32* lanes, const quint32* in, quint32* out, int count, int step);

// tables[k x 256 + v]: the curves of alpha (k = 0), red, green and blue for byte v.
using CurvesRowFn = void (*)(const CurvesPassState& state, const qint32* tables, const quint32* in, quint32* out,
                             int count, int step);

// Tint: channel k (0 red, 1 green, 2 blue) becomes the 8-bit level of
// clamp01(float(unitOf[c] + (tintOf[3 luma + k] - unitOf[c]) x amount)), the level of x being the last
// k whose least[k] x reaches, found from nearest = int(x x 255 + 0.5) as nearest - 1 plus the
// comparisons with least[nearest] and least[nearest + 1] (valid only where the caller checked so).
struct TintRowParams
{
    const double* unitOf; // 256
    const double* tintOf; // 256 x 3
    const float* least;   // 257
    double amount;
};
using TintRowFn = void (*)(const TintRowParams& p, const quint32* in, quint32* out, int count, int step);

// Vignette: the pixels x0 + i x step of row y blended towards their toned colour by the falloff of
// their distance outside the inner ellipse (see vignetteKernel for the formula and the names).
struct VignetteRowParams
{
    float cx, cy, rx, ry, ix, iy, kx, ky, e, invM;
    double s;
    const int* tone; // 256
};
using VignetteRowFn = void (*)(const VignetteRowParams& p, const quint32* in, quint32* out, int count, int step,
                               int x0, int y);

// The colour presets: the curves row, then the curves result blended with the source by blendAmount
// and darkened by the vignette, f = float(1 - 0.5 vignette (dx2[i] + dy^2)) for the row's dy from cy.
struct PresetBlendParams
{
    float blendAmount;
    float vignette;
    int cy;
    const double* dx2; // the row's horizontal terms, count of them
};
using PresetRowFn = void (*)(const CurvesPassState& state, const qint32* tables, const PresetBlendParams& blend,
                             const quint32* in, quint32* out, int count, int step, int y);

// Select By Color: the grey coverage of each pixel's colour distance d from the target (terms y4, u,
// v, a as ColourDistanceRef keeps them): 255 up to t2, then int((1 - min(float(d - t2) k, 1)) x 255).
struct SelectColourRowParams
{
    int y4, u, v, a;
    qint64 t2;
    float k;
};
using SelectColourRowFn = void (*)(const SelectColourRowParams& p, const quint32* colours, quint32* out, int count,
                                   int step);

// Replace Color: each pixel moved towards the ramp colour of its luma by 1 - min(distance x k, 1),
// then towards white (or black) by that weight times lightness (see replaceColourKernel).
struct ReplaceColourRowParams
{
    int y4, u, v, a; // the target's distance terms
    float k;
    float lightness; // |lightness|
    float white;     // 1 for a positive lightness, else 0
    const float* ramp; // 256 x 4 lanes (blue, green, red, alpha)
};
using ReplaceColourRowFn = void (*)(const ReplaceColourRowParams& p, const quint32* in, quint32* out, int count,
                                    int step);

// Split Tone: per luma level y the weights keepHighlight, highlight, keepShadow, shadow, o and 1 - o
// (each 256 floats), the ramps 256 x 4 lanes (blue, green, red, alpha); see splitToneKernel.
struct SplitToneRowParams
{
    const float* weights[6];
    const float* highlightRamp;
    const float* shadowRamp;
};
using SplitToneRowFn = void (*)(const SplitToneRowParams& p, const quint32* in, quint32* out, int count, int step);

// Whether the kernels take the vector rows where the processor has them (on by default; the tests
// turn it off to check that the scalar rows give the same pixels).
void setColourVectorRows(bool on);
bool colourVectorRows();

// Null when the processor lacks AVX-512 F.
SaturationRowFn saturationRowAvx512();
PhotoPreserveRowFn photoPreserveRowAvx512();
CurvesRowFn curvesRowAvx512();
PresetRowFn presetRowAvx512();
TintRowFn tintRowAvx512();
SplitToneRowFn splitToneRowAvx512();
ReplaceColourRowFn replaceColourRowAvx512();
SelectColourRowFn selectColourRowAvx512();
VignetteRowFn vignetteRowAvx512();
