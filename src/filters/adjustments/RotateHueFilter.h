#pragma once

#include "filters/PointFilter.h"

// "Rotate Hue": rotates the colour differences of each pixel by hueShift radians (integer arithmetic).
// Properties: hueShift float 0. Controls: "FilterDialogs/RotateHueControls.qml". Not offered on masks.
class RotateHueFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float hueShift READ hueShift WRITE setHueShift NOTIFY hueShiftChanged)

public:
    RotateHueFilter();

    float hueShift() const { return m_hueShift; }
    void setHueShift(float v);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void hueShiftChanged();

private:
    float m_hueShift = 0.0f;
};

void rotateHueKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, float hueShift,
                     FilterProcess* item = nullptr);
