/*
 * Squares is the drop filter that stamps the square image, never rotated.
 */
#include "effects/paintdrops/SquaresFilter.h"

SquaresFilter::SquaresFilter() : PaintDropFilter(tr("Squares"))
{
    setDropTexture(QStringLiteral(":/Textures/Images/Filters/PaintDropSquare.png"));
    setRotVariation(0.0f);
}
