/*
 * Drop shadow: the alpha blur with its own QML controls.
 */
#include "effects/DropShadowFilter.h"

DropShadowFilter::DropShadowFilter() : AlphaBlurFilter(tr("DropShadow")) {}

QString DropShadowFilter::controls() const
{
    return QStringLiteral("FilterDialogs/DropShadowControls.qml");
}
