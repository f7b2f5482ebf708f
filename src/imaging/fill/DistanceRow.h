#pragma once

#include "imaging/ImageSurface.h"
#include "imaging/fill/ColourDistance.h"

#include <cstdint>

// Row kernels of the colour distance, for the fill region and the tolerance map. They give the same
// integers as ColourDistanceRef, a whole row at a time (built for AVX2 as well as the baseline,
// chosen at load time).
namespace DistanceRow {

// Distances of n pixels to the reference, limited to 0xFFFE.
void distances(const quint32* px, int n, const ColourDistanceRef& ref, bool lumaOnly, std::uint16_t* out);
// Match flags of n pixels: 1 where the distance is at most limit, else 0.
void matches(const quint32* px, int n, const ColourDistanceRef& ref, int limit, bool lumaOnly, std::uint8_t* out);
// Match bits of n <= 64 pixels: bit i is set where pixel i's distance is at most limit; bits from n
// up are clear.
std::uint64_t matchBits(const quint32* px, int n, const ColourDistanceRef& ref, int limit, bool lumaOnly);

// Tests: the match kernel of at most bits-wide lanes (0 the portable loop, 256 or 512); false when
// the processor has no kernel of that width (a narrower one then runs). restoreVectorKernels goes
// back to choosing by the processor.
bool setVectorWidth(int bits);
void restoreVectorKernels();

// The sample's pixels at x0, x0 + step, ... (n of them) on row y: a pointer into the sample when it
// holds them all contiguously (step 1, no wrapping, inside its rectangle), else buffer filled through
// the sample's edge rule.
const quint32* samplePixels(const ImageSurface* sample, int x0, int y, int n, int step, quint32* buffer);

} // namespace DistanceRow
