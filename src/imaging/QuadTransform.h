#pragma once

#include "imaging/ImageSurface.h"

#include <QRectF>
#include <QTransform>

// The projective matrix that maps the quadrilateral onto the rectangle's outer pixel edges: corners
// P0..P3 go to (x1, y1), (x2 + 1, y1), (x2 + 1, y2 + 1), (x1, y2 + 1). Affine when both diagonal sums of
// the quadrilateral are below 0.01; the identity for an empty rectangle or a degenerate quadrilateral.
// The matrix is the adjugate (the inverse up to a factor that the projective division cancels).
QTransform quadToRectTransform(const Quad& quad, const QRect& rect);

// True when all four corners lie on one line or coincide (a quadrilateral without area): nothing is
// drawn onto it. Non-finite corners count as degenerate.
bool isDegenerateQuad(const Quad& quad);

// (min x, min y, max x - min x, max y - min y) of the corners, in single precision.
QRectF quadBoundingRect(const Quad& quad);

// The body of ImageSurface::drawTransformed: draws source mapped onto the quadrilateral over
// destination, visiting the stepped range of region ∩ the quadrilateral's rounded bounding box ∩ the
// destination. Each destination pixel's centre is mapped back and the source sampled bilinearly about
// its pixel centres. Runs on the calling thread and writes only that range.
void drawTransformedWorker(ImageSurface* destination, const ImageSurface* source, const Quad& quad,
                           const StepRect& region);

struct QuadSampling;
// The sampling of drawTransformedWorker set up for a source of rectangle sourceRect whose pixels need
// not be one surface (q.source is left null; the caller draws with QuadSampling::drawPixelFrom), and
// the range it visits: the stepped range of clip (inside the destination) and the quadrilateral's
// rounded bounding box. False when nothing is visited.
bool prepareQuadSampling(QuadSampling& q, QRect& vis, const QRect& clip, int step, const QRect& sourceRect,
                         const Quad& quad);

// The view-level form of drawTransformedWorker for a region of step 2, 4, 8...: level is the source
// averaged down to the scale of a step-2 sample (its rectangle the source's halved), and each sample
// (x, y) of the region, standing for the step x step pixels from it, takes the level bilinearly at
// that square's centre. Reads a quarter of the source's pixels; for previews, not for results.
void drawTransformedFromLevel(ImageSurface* destination, const ImageSurface* level, const Quad& quad,
                              const StepRect& region);
