#pragma once

#include "filters/adjustments/DenoiseFilter.h"

// "Reduce Jpeg Artifacts": the noise reduction with a panel whose 100 % sets strength 0.75.
// Controls: "FilterDialogs/ReduceJpegArtifactsControls.qml". Shares the noise filter's properties; its
// own meta-object only names the class, so a stored adjustment layer reloads as this filter.
class ReduceJpegArtifactsFilter : public DenoiseFilter
{
    Q_OBJECT

public:
    ReduceJpegArtifactsFilter();

    QString controls() const override;
};
