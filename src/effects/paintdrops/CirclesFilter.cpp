/*
 * Keeps every paint-drop default and sets only the drop tip image.
 */
#include "effects/paintdrops/CirclesFilter.h"

CirclesFilter::CirclesFilter() : PaintDropFilter(tr("Circles"))
{
    setDropTexture(QStringLiteral(":/Textures/Images/Filters/PaintDropCircle.png"));
}
