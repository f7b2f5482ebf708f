#pragma once

#include "imaging/ImageSurface.h"
#include "items/CanvasView.h"

#include <QImage>
#include <QRect>

class MarchingAnts;
class QPainter;
class QPixmap;

// What one paint of the canvas shows, gathered from the project by the canvas item.
struct CanvasPaintInputs
{
    const ImageSurface* level = nullptr;     // the composite pyramid level to draw, or null
    const ImageSurface* selection = nullptr; // the selection display surface, or null
    bool selectionClear = true;
    bool selectionFilterActive = false;
    bool showSelection = false;
    const QPixmap* alphaGrid = nullptr; // checkerboard tile under the image, or null
};

struct CanvasGrid
{
    bool show = false;
    int sizeX = 32;
    int sizeY = 32;
    float opacity = 0.5f;
};

// A private copy of what one paint of the canvas shows. It is taken while the composite is locked and
// drawn after the lock is released, so Qt's drawing (which may wait for Qt's own pool threads) never
// runs while a compositing thread may be waiting for that lock.
struct CanvasFrame
{
    QImage level;        // deep copy of the part of the level inside the exposed area, with a margin
    QRectF levelTarget;  // where that part lands, in view coordinates
    QImage selection;    // the same part of the selection display, when the mask is shown
    QRectF selectionTarget;
    bool ants = false;   // the marching ants were rebuilt while capturing and are drawn from their cache
};

namespace CanvasPainting {

// Copies, from a surface whose first span.width() x span.height() pixels are drawn over the whole image
// as the view places it, the part that falls inside `exposed` (view coordinates), widened by `margin`
// surface pixels so that smooth scaling reads the same neighbours as from the whole surface. Sets
// *target to where the copy lands. Null when nothing of the image is exposed.
QImage copyShownPart(const ImageSurface& surface, QSize span, const CanvasView& view, const QRect& exposed,
                     int margin, QRectF* target);

// Under the lock: copies what paintFrame draws and rebuilds the ants' cache from the selection.
CanvasFrame captureFrame(const CanvasView& view, const CanvasPaintInputs& in, MarchingAnts& ants,
                         const QRect& exposed);

// After the lock: background, frame, checkerboard, image and selection from a captured frame.
void paintFrame(QPainter& painter, const CanvasView& view, const CanvasFrame& frame, const QPixmap* alphaGrid,
                MarchingAnts& ants);

// Background, frame, checkerboard, image and selection (mask or marching ants). The painter's clip,
// when it has one, is the exposed area. Without an image only the background is filled. Capture and
// paint in one: for callers that hold no lock the surfaces' writers wait for.
void paintImage(QPainter& painter, const CanvasView& view, const CanvasPaintInputs& in, MarchingAnts& ants);

// Grid lines in difference mode; an axis whose spacing maps to fewer than 4 view pixels (including
// a size below 1) draws no lines.
void paintGrid(QPainter& painter, const CanvasView& view, const CanvasGrid& grid);

} // namespace CanvasPainting
