#pragma once

#include "filters/AreaFilter.h"

// Draws a blurred, offset, semi-transparent black copy of the layer's alpha under the layer, in three
// passes: 0 the shadow (black, alpha = source alpha at minus the offset x opacity), 1 its tent blur
// (BlurFilter's kernel, run with this filter's work item so cancelling stops it), 2 the layer composited
// over the blurred shadow (Normal mode, opacity 1). The offset is (trunc(distance cos angle),
// trunc(distance sin angle)), y pointing down, so 45 degrees points down and right. Not registered; the
// base of DropShadowFilter.
//
// Properties (parameters):
//   radius    float  default 4.0   softness in pixels (controls 0..100)
//   opacity   float  default 0.75  shadow opacity (controls 0..1)
//   distance  float  default 4.0   offset length in pixels (controls 0..100)
//   angle     float  default 45.0  offset direction in degrees
//   The setters store any value; the kernel clamps radius, opacity and distance to the controls' range,
//   and NaN or an infinite angle reads as the default.
// Signals: radiusChanged(), opacityChanged(), distanceChanged(), angleChanged()
// Passes: 3 in both run modes, 512 x 512 tiles.
// inputRect: grown by ceil(radius) + max(|dx|, |dy|) on every side (covers both the input the shadow
// reads and the area it reaches).
class AlphaBlurFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setOpacity NOTIFY opacityChanged)
    Q_PROPERTY(float distance READ distance WRITE setDistance NOTIFY distanceChanged)
    Q_PROPERTY(float angle READ angle WRITE setAngle NOTIFY angleChanged)

public:
    explicit AlphaBlurFilter(const QString& name);

    float radius() const { return m_radius; }
    void setRadius(float value);
    float opacity() const { return m_opacity; }
    void setOpacity(float value);
    float distance() const { return m_distance; }
    void setDistance(float value);
    float angle() const { return m_angle; }
    void setAngle(float value);

    QRect inputRect(const QRect& rect) override;
    int passCount(int runMode) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The shadow's offset for a distance and angle as the kernel clamps them.
    static QPoint shadowOffset(float distance, float angle);

Q_SIGNALS:
    void radiusChanged();
    void opacityChanged();
    void distanceChanged();
    void angleChanged();

private:
    float m_radius = 4.0f;
    float m_opacity = 0.75f;
    float m_distance = 4.0f;
    float m_angle = 45.0f;
};
