#pragma once

#include "filters/blurs/DirectionalBlurFilter.h"

// "Radial Blur": the image spins about the centre; each pixel averages an arc of angle radians on
// each side. Properties: centre QPoint (the canvas centre once a target is set), angle float 5
// degrees in radians. Controls: "FilterDialogs/RadialBlurControls.qml".
class RadialBlurFilter : public DirectionalBlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float angle READ angle WRITE setAngle NOTIFY angleChanged)

public:
    RadialBlurFilter();

    float angle() const { return m_angle; }
    void setAngle(float v);

    float blurLength(const float position[2]) override;
    void pathPoint(const float position[2], float t, float out[2]) override;
    Path path() const override;
    QString controls() const override;

Q_SIGNALS:
    void angleChanged();

private:
    float m_angle = float(3.14159265358979323846 / 36.0);
};
