/*
 * Paint Splatter is the drop filter that stamps the splash drop image.
 */
#include "effects/paintdrops/PaintSplatterFilter.h"

PaintSplatterFilter::PaintSplatterFilter() : PaintDropFilter(tr("Paint Splatter"))
{
    setDropTexture(QStringLiteral(":/Textures/Images/Filters/PaintDrop.png"));
}
