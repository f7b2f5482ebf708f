#pragma once

#include "imaging/ImageSurface.h"
#include "items/CanvasView.h"

#include <QImage>

class QPainter;

// The selection outline of the canvas: one premultiplied image of the visible part of the image,
// one pixel per view pixel, opaque white or black on the outline and transparent elsewhere. It is
// rebuilt only when the phase moves on or the cache was invalidated (view or selection change).
class MarchingAnts
{
public:
    int phase() const { return m_phase; }
    void setPhase(int phase) { m_phase = phase & 15; }
    void advance() { m_phase = (m_phase + 1) & 15; }
    void invalidate() { m_cacheKey = -1; }
    bool isCacheValid() const { return m_cacheKey == m_phase; }
    const QImage& cachedImage() const { return m_cache; }

    // Draws the outline of mask over the image as placed by view; rebuildAlways forces a rebuild
    // (the mask of a previewing selection filter changes between paints).
    void draw(QPainter& painter, const CanvasView& view, const ImageSurface& mask, bool rebuildAlways);
    // draw in two halves: prepare reads the mask (under the lock that guards it), drawCache draws the
    // outline built then (after the lock is released).
    void prepare(const CanvasView& view, const ImageSurface& mask, bool rebuildAlways);
    void drawCache(QPainter& painter, const CanvasView& view) const;

    // The outline colour rule: diagonal stripes eight pixels wide that move with the phase.
    static bool isWhite(int c, int r, int phase);

private:
    void rebuild(const CanvasView& view, const ImageSurface& mask);

    int m_phase = 0;
    int m_cacheKey = -1;
    QImage m_cache;
};
