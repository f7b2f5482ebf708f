#pragma once

#include "effects/UnsharpMaskFilter.h"

// "Local Contrast": unsharp masking at a large radius and a small amount (amount 0.4, threshold 0,
// radius 40). Controls: "FilterDialogs/LocalContrastControls.qml".
class LocalContrastFilter : public UnsharpMaskFilter
{
    Q_OBJECT

public:
    LocalContrastFilter();

    QString controls() const override;
};
