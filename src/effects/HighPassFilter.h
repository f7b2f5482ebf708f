#pragma once

#include "filters/GaussianBlurFilter.h"

// "High Pass": the source minus its Gaussian blur, centred on 128. Passes 0 and 1 are the Gaussian
// blur; pass 2 (row strips, so that its rows are long) writes clamp(rint(((S - P) / 255 + 0.5) x 255))
// per colour channel with the source alpha. Property: radius float 4.0 (inherited).
// Controls: "FilterDialogs/HighPassControls.qml".
class HighPassFilter : public GaussianBlurFilter
{
    Q_OBJECT

public:
    HighPassFilter();

    int passCount(int runMode) override;
    int splitMode(int pass) override;
    QString controls() const override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;
};

// One pixel of the subtraction pass: source s, blurred p.
quint32 highPassPixel(quint32 s, quint32 p);
