/*
 * Draws black grid lines on white. A pixel lies on a line when its x or y modulo the cell size
 * falls below the line width. Alpha comes from the source when keepAlpha is on and a source
 * exists; otherwise it is opaque. All parameters live in one Params, so preparePass can freeze
 * them in a single state.
 */
#include "effects/generate/GenerateGrid.h"

#include "filters/adjustments/ColourKernelSupport.h"

#include <cmath>

using namespace ColourKernel;

GenerateGrid::GenerateGrid() : GeneratorFilter(tr("Grid")) {}

MORVANTA_PARAM_SETTER(GenerateGrid, setSize, int, m_params.size, sizeChanged)
MORVANTA_PARAM_SETTER_FLOAT(GenerateGrid, setThickness, m_params.thickness, thicknessChanged)
MORVANTA_PARAM_SETTER(GenerateGrid, setKeepAlpha, bool, m_params.keepAlpha, keepAlphaChanged)

QString GenerateGrid::controls() const
{
    return QStringLiteral("FilterDialogs/GridControls.qml");
}

FilterPassStatePtr GenerateGrid::preparePass(int)
{
    return makeState(m_params);
}

int GenerateGrid::lineWidth(int size, float thickness)
{
    const int s = std::max(size, 1);
    // The product uses the raw size, so a size of 0 or less gives t <= 0 and falls through to the
    // one-pixel minimum.
    const float t = float(size) * thickness;
    // NaN and negative products give the thinnest line; huge ones are limited by the cell.
    const int w = t > 0.0f ? (t >= float(s) ? s : int(t)) : 0;
    // For example, size 20 with thickness 0.25 gives 5, thickness 2 gives the whole cell of 20,
    // and size 0 gives 1.
    return std::max(std::min(w, s), 1);
}

void GenerateGrid::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const Params& p = passParams(item, m_params);
    const int s = std::max(p.size, 1);
    const int t = lineWidth(p.size, p.thickness);
    const bool keepAlpha = p.keepAlpha && src;
    pointWalk(dst, src ? src : dst, item->region, item, [&](quint32 in, int x, int y) {
        // With s = 20 and t = 3, x = 41 gives 41 % 20 = 1 < 3, so that column is drawn as a line.
        const bool line = y % s < t || x % s < t;
        const quint32 a = keepAlpha ? in & 0xff000000u : 0xff000000u;
        return a | (line ? 0u : 0x00ffffffu);
    });
}
