#pragma once

#include "effects/MinMaxFilter.h"

// "Expand Selection" (the Select menu's "Shrink/Expand Selection"): the min/max kernel run on the
// selection mask, growing the selection by radius pixels or shrinking it by -radius.
//
// Properties: radius (inherited), int, default 0; the controls offer -250..250.
// Controls: "FilterDialogs/ExpandSelectionControls.qml"
class ExpandSelectionFilter : public MinMaxFilter
{
    Q_OBJECT

public:
    ExpandSelectionFilter();

    QString controls() const override;
    bool isSelectionFilter() const override;
};
