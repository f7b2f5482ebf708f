#pragma once

#include "document/Vec2f.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"

#include <QRect>

class BrushSettings;
class BrushSurface;

// The stroke engine: turns a pointer path with pen pressure into brush dabs. begin at the press,
// strokeTo on every move, strokeTo with pressure 0 at the release. For each dab it evaluates the
// settings (controllers, size, hardness, spacing, jitter, smudge, orientation, dab level), fills a
// PaintDab and hands it to the surface, and grows the stroke's dirty rectangle by the dab's box.
// Spacing is continuous along the whole path however the pointer events fall. GUI thread only.
class BrushStroke
{
public:
    BrushStroke() = default;

    // Zeroes the record, empties the dirty rectangle and forgets the source.
    void reset();
    // Starts a stroke at start and places its first dab; returns what strokeTo returns.
    bool begin(BrushSettings* settings, BrushSurface* surface, const ImageSurface* source, const Vec2f& start,
               float pressure);
    // Continues the stroke to point; pressure 0 ends it. True while the stroke goes on.
    bool strokeTo(BrushSettings* settings, BrushSurface* surface, const Vec2f& point, float pressure);
    // Places the dabs of one straight segment from the segment start to point; always true.
    bool addSegment(BrushSettings* settings, BrushSurface* surface, const Vec2f& point, float pressure);

    // Union of the boxes of every dab sent; empty at the start.
    QRect dirtyRect() const { return m_dirty; }
    float carriedDistance() const { return m_carried; }
    RgbaF smudgeColour() const { return m_smudgeColour; }
    Vec2f lastPoint() const { return m_lastPoint; }

    // The colour under a dab for smudging: 25 samples of source on a 5 x 5 grid from (x - r, y - r) in
    // steps of 0.4 r, weighted by alpha. alpha receives the mean coverage of the 25 samples.
    static RgbaF sampleSource(const ImageSurface* source, float x, float y, float r);
    // The integer box of a dab of drawn radius r centred at (x, y), turned by angle radians.
    static QRect dabBox(float x, float y, float r, float angle);

private:
    float m_lastPressure = 0.0f;
    float m_carried = 0.0f;
    float m_segmentStartPressure = 0.0f;
    Vec2f m_prevDab;
    Vec2f m_segmentStart;
    Vec2f m_lastPoint;
    RgbaF m_smudgeColour;
    const ImageSurface* m_source = nullptr;
    QRect m_dirty;
};
