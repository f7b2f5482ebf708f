#pragma once

#include "imaging/ImageSurface.h"

#include <QPointF>
#include <QRect>

// One local deformation of a surface around a press position, as an inverse mapping: for every output
// pixel sourcePoint gives the position to sample. Pull drags the pixel under the press towards the
// target, Scale magnifies (amount > 0) or shrinks (amount < 0) inside the radius, Rotate twirls inside
// the radius, fully at the centre and not at all at the edge. All positions in image pixels.
struct WarpOp
{
    enum Mode : int
    {
        Pull = 0,
        Scale = 1,
        Rotate = 2
    };

    float centreX = 0.0f;
    float centreY = 0.0f;
    float targetX = 0.0f;
    float targetY = 0.0f;
    float radius = 60.0f;
    // Pull: twice the distance from the centre to the target.
    float reach = 0.0f;
    // Rotate: the turn at the centre, radians.
    float angle = 0.0f;
    // Scale: -1..1.
    float amount = 0.0f;
    // Rotate: the pointer's angle about the centre when it first lay more than 20 pixels away.
    float startAngle = 0.0f;
    bool angleSet = false;
    int mode = Pull;

    // A new operation pressed at (x, y).
    static WarpOp pressedAt(float x, float y, float radius, int mode);

    // Moves the pointer to (x, y) with a strength (1, or 0.2 for fine control) and recomputes the
    // deformation of the mode.
    void update(float x, float y, float strength);
    // The position sampled for the output pixel (x, y); single precision.
    QPointF sourcePoint(float x, float y) const;
    // Pixels outside never move; empty for a degenerate radius.
    QRect bounds() const;
};

// Resamples source through the operation into dest over the sampled pixels of region (clipped to dest):
// outside the operation's bounds each pixel is the source pixel at the same place; inside, the
// bilinear, alpha-weighted blend of the four source pixels around sourcePoint. The source is read with
// its edge rule, so positions beyond it read its outside colour.
void warpRect(ImageSurface* dest, const ImageSurface* source, const WarpOp& op, const StepRect& region);

// The warp of one region, shared by the live preview and the commit.
// Whole layer: out becomes the warped source copy over the region (layerPixels is not read).
// Selection: out is layerPixels with the coverage of savedMask cut out and the warped source copy
// drawn over it; maskScratch receives the warped coverage as opaque grey, filling the whole cells of
// the region's step. warpBuffer is scratch over the region. Touches only the region of out,
// warpBuffer and maskScratch, so disjoint regions may run at the same time; out may be layerPixels,
// and maskScratch may be savedMask.
void applyWarp(ImageSurface* out, const ImageSurface* layerPixels, const ImageSurface* sourceCopy,
               ImageSurface* warpBuffer, ImageSurface* maskScratch, const ImageSurface* savedMask, const WarpOp& op,
               bool wholeLayer, const StepRect& region);
