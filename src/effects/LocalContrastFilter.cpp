/*
 * Gives the unsharp-mask base its local-contrast defaults and names its QML controls page.
 */
#include "effects/LocalContrastFilter.h"

LocalContrastFilter::LocalContrastFilter()
{
    setName(tr("Local Contrast"));
    setAmount(0.4f);
    setThreshold(0);
    setRadius(40.0f);
}

QString LocalContrastFilter::controls() const
{
    return QStringLiteral("FilterDialogs/LocalContrastControls.qml");
}
