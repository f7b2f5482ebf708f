#pragma once

#include "document/Vec2f.h"

#include <QPoint>
#include <QRect>

// How a drag becomes a box, for every tool that draws one (box and ellipse selection, a new crop
// frame): each pointer position snaps to the nearest pixel corner, and the box spans the two corners
// whichever way the drag went. Corner points are exclusive; the boxes returned have inclusive corners.

// The pixel corner nearest an image position: (x + 0.5, y + 0.5) truncated toward zero, kept within
// the int range.
QPoint pixelCorner(const Vec2f& pos);

// The box from a fixed corner, a dragged corner and a centre: a square (the smaller side) with
// `square`, grown symmetrically about the centre with `fromCentre`.
QRect boxFromCorners(QPoint anchor, QPoint current, QPoint centre, bool square, bool fromCentre);
