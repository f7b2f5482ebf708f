/*
 * Turns control points into 256 curve samples and then, scaled and truncated, into a 0..255
 * channel table. Every call builds its own Spline1D, so calls share no state.
 */
#include "filters/adjustments/CurveTables.h"

#include "imaging/Spline1D.h"

#include <cmath>

int tableEntry(float v)
{
    // The negated test sends NaN as well as zero and negatives to 0; e.g. 254.9 gives 254 and 300
    // gives 255.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return int(v);
}

std::array<float, 256> curveValues(std::initializer_list<QPointF> points)
{
    Spline1D curve;
    for (const QPointF& p : points)
        curve.addPoint(float(p.x()), float(p.y()));
    std::array<float, 256> values{};
    for (int i = 0; i < 256; ++i)
        values[size_t(i)] = curve.evaluate(float(i) * (1.0f / 255.0f));
    return values;
}

ChannelTable curveChannelTable(std::initializer_list<QPointF> points, float scale)
{
    const std::array<float, 256> values = curveValues(points);
    ChannelTable table{};
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = tableEntry(scale * values[size_t(i)]);
    return table;
}
