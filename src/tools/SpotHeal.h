#pragma once

#include "imaging/ImageSurface.h"
#include "imaging/KissRandom.h"

#include <QPoint>
#include <QRect>

#include <cstdint>
#include <vector>

// Spot healing: replaces the painted area of a region with texture from a nearby area of the same
// surface whose colours match the area's soft edge (a random search scored with 32-bin colour
// histograms), and removes the seam by spreading the colour difference along that edge into the
// area with a convolution pyramid.
namespace SpotHeal {

// The process-wide heal generator; every heal continues its sequence. GUI thread only.
KissRandom& generator();
// Its state when the program starts.
KissRandom initialGenerator();

// Offsets searched for a region of w x h: the next pair of draws of the generator.
QPoint drawOffset(KissRandom& random, int w, int h);

// The convolution pyramid over a w x h image of four floats per pixel (weight, blue, green, red),
// in place: boundary values spread into the image. Sizes below 1 do nothing.
void convolutionPyramid(std::vector<float>& image, int w, int h);

// What a heal did.
enum class Result
{
    Healed,
    NoRing,      // no partly covered pixel (or a region of one pixel): nothing to match
    NoCandidate, // no area inside the surface that does not overlap the region
    NoMemory,    // a buffer could not be allocated: the region is unchanged
};

// Heals region (inclusive, inside target) of target with the mask values (one byte per pixel of the
// region, row by row): 255 painted, 1..254 the soft edge, 0 untouched. The chosen offset is stored
// through offset when not null. The target's alpha is kept.
Result heal(ImageSurface* target, const QRect& region, const std::vector<std::uint8_t>& mask, KissRandom& random,
            QPoint* offset = nullptr);

} // namespace SpotHeal
