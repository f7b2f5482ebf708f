#pragma once

#include "imaging/ImageSurface.h"
#include "items/CanvasView.h"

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

namespace CanvasPainting {

// Background, frame, checkerboard, image and selection (mask or marching ants). The painter's clip,
// when it has one, is the exposed area. Without an image only the background is filled.
void paintImage(QPainter& painter, const CanvasView& view, const CanvasPaintInputs& in, MarchingAnts& ants);

// Grid lines in difference mode; an axis whose spacing maps to fewer than 4 view pixels (including
// a size below 1) draws no lines.
void paintGrid(QPainter& painter, const CanvasView& view, const CanvasGrid& grid);

} // namespace CanvasPainting
