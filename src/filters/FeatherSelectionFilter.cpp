/*
 * Turns the Gaussian blur into the selection-mask feather, with its own name, controls and
 * selection flag.
 */
#include "filters/FeatherSelectionFilter.h"

FeatherSelectionFilter::FeatherSelectionFilter()
{
    setName(tr("Feather Selection"));
}

QString FeatherSelectionFilter::controls() const
{
    return QStringLiteral("FilterDialogs/FeatherControls.qml");
}

bool FeatherSelectionFilter::isSelectionFilter() const
{
    return true;
}
