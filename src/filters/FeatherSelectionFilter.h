#pragma once

#include "filters/GaussianBlurFilter.h"

// "Feather Selection": the Gaussian blur applied to the project's selection mask. Being a selection
// filter, the shell hands it the mask as its target and the computation takes the work rectangle
// from the mask alone.
//
// Properties: radius (inherited, float, default 4.0, the controls offer 0..1000 px).
// Controls: "FilterDialogs/FeatherControls.qml"
// Passes, split modes, inputRect and kernel: those of GaussianBlurFilter.
class FeatherSelectionFilter : public GaussianBlurFilter
{
    Q_OBJECT

public:
    FeatherSelectionFilter();

    QString controls() const override;
    bool isSelectionFilter() const override;
};
