#pragma once

#include "filters/blurs/DirectionalBlurFilter.h"

// "Zoom Blur": the image streaks towards and away from the centre; each pixel averages the segment
// position + (position - centre) x t x amount x 0.1 for t in -1..1. Properties: centre QPoint,
// amount float 0.2. Controls: "FilterDialogs/ZoomBlurControls.qml".
class ZoomBlurFilter : public DirectionalBlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    ZoomBlurFilter();

    float amount() const { return m_amount; }
    void setAmount(float v);

    float blurLength(const float position[2]) override;
    void pathPoint(const float position[2], float t, float out[2]) override;
    Path path() const override;
    QString controls() const override;

Q_SIGNALS:
    void amountChanged();

private:
    float m_amount = 0.2f;
};
