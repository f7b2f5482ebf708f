#pragma once

#include "imaging/ImageSurface.h"

#include <QColor>
#include <QRect>

#include <vector>

// One brush dab. A plain value: whoever the brush engine hands it to (a paint surface's queue) keeps
// its own copy until it is stamped. The surfaces it points to are only read and must outlive it.
struct PaintDab
{
    // Tip image: square grey, blue byte = inverse coverage (255 paints nothing, 0 full paint). Null for a
    // procedural round dab.
    const ImageSurface* image = nullptr;
    // Paper texture: blue byte = paper height (255 receives full paint). Null for none.
    const ImageSurface* texture = nullptr;
    QColor colour;  // paint colour; its alpha is the dab's opacity
    float x = 0.0f; // centre, canvas pixels
    float y = 0.0f;
    float size = 0.0f;         // diameter, canvas pixels
    float angle = 0.0f;        // tip rotation, radians
    float hardness = 0.0f;     // 0..1, round dabs: share of the radius painted at full strength
    float textureDepth = 0.0f; // 0..1, 0 switches the texture off
    QRect bounds;              // canvas area the dab may touch; null = computed by stampImageDab
};

// Composite one dab into target over the stepped region, 16 bits per channel: target holds the high
// bytes and low (same origin and size) the low bytes. With a null low the target alone is painted as an
// 8-bit surface. Only pixels of the region are written, so disjoint regions of one target may be stamped
// from different threads at once. Dabs with a size <= 0, non-finite or absurdly large geometry are
// skipped; hardness and texture depth are clamped to 0..1. Neither emits dataChanged nor touches the PNG
// cache.
void stampImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low);

// A tip image prepared for stamping many dabs: every texel's blue byte with that of the texel below it
// (the edge's own past the last row) as the two bytes of one 16-bit pair, low byte first, a row of W
// pairs followed by a copy of its last one. Two neighbouring pairs, read as one word, give a bilinear
// tip sample's four texels (the edge's own past the last column) in a quarter of a cache line: half the
// memory of four bytes a texel, so that the few tips a filter stamps stay in the core's cache. The image
// must outlive it unchanged.
struct PackedDabTip
{
    explicit PackedDabTip(const ImageSurface* tipImage);
    const ImageSurface* image = nullptr;
    std::vector<quint16> pairs; // height rows of width + 1 pairs; empty for an empty or oversized image
    // The share of texels of full coverage (blue 0); without one no sample is full.
    double fullShare = 0.0;
};
// stampImageDab reading the tip through its packed form when packed is dab.image's (the same pixels).
void stampImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                   const PackedDabTip* packed);

// Full paint hides what lies under it: in a sequence of tip-image dabs stamped in order, a sample that a
// later dab covers with full paint (an opaque colour over a tip sample of full coverage) ends as that
// dab paints it, whatever the dabs before did there. A cover holds, for every sample of a stepped region,
// the index of the last dab of the sequence that paints it in full (-1: none). Filled by coverImageDab
// over the dabs from the last to the first, it lets stampImageDab skip every sample a later dab hides;
// the pixels are those of stamping every dab in full.
struct DabCover
{
    std::vector<qint32> cells; // row by row over the region's samples
    QRect rect;                // the region, snapped to its step grid
    int step = 1;
    int columns = 0;
    // Covers the samples of region, none covered yet; false (and nothing to cover) when it is empty.
    bool reset(const StepRect& region);
};
// Whether covers save work on this processor: the vector tip rows take them. Otherwise every sample is
// stamped one at a time through a cover, so it is better not built.
bool imageDabCoverSupported();
// Records where dab, index in its sequence, paints in full the samples of cover's region inside target
// that no later dab covers yet (the dabs are given from the last to the first). Dabs with a paper
// texture record nothing.
void coverImageDab(DabCover& cover, const ImageSurface* target, const PaintDab& dab, qint32 index,
                   const PackedDabTip* packed);
// stampImageDab leaving out the samples of region that a later dab than index covers in full; region
// must lie inside the cover's.
void stampImageDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low,
                   const PackedDabTip* packed, const DabCover* cover, qint32 index);
void stampRoundDab(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low);
// Stamps count dabs in order over the region (a null entry is skipped): the pixels of stampImageDab or
// stampRoundDab (by whether the dab has a tip image) called for each in turn, with the rows of the dabs
// ahead prefetched while one is stamped, so that small scattered dabs do not each wait on memory.
void stampDabs(ImageSurface* target, const PaintDab* const* dabs, qsizetype count, const StepRect& region,
               ImageSurface* low);
// The one-pixel-at-a-time form of stampRoundDab: the same bits on every processor, the reference the
// vector rows are checked against.
void stampRoundDabPortable(ImageSurface* target, const PaintDab& dab, const StepRect& region, ImageSurface* low);
