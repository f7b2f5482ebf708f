/*
 * Expand Selection runs the min/max kernel, has its own controls, and is marked as a selection
 * filter.
 */
#include "effects/ExpandSelectionFilter.h"

ExpandSelectionFilter::ExpandSelectionFilter() : MinMaxFilter(tr("Expand Selection")) {}

QString ExpandSelectionFilter::controls() const
{
    return QStringLiteral("FilterDialogs/ExpandSelectionControls.qml");
}

bool ExpandSelectionFilter::isSelectionFilter() const
{
    return true;
}
