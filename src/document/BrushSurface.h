#pragma once

#include <QColor>
#include <QRect>

struct PaintDab;
struct Vec2f;

// The paint target of the brush engine. The target takes ownership of every dab handed to paintDab.
class BrushSurface
{
public:
    virtual ~BrushSurface() = default;
    virtual QColor sampleColour(const Vec2f& position, float radius, bool merged) = 0;
    virtual void paintDab(PaintDab* dab) = 0;
    virtual QRect bounds() const = 0;
};
