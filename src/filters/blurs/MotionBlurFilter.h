#pragma once

#include "filters/AreaFilter.h"

// "Motion Blur": every pixel becomes the mean of bilinear samples spaced one step apart along a
// straight path of the given length and angle, centred on the pixel. Lines are traced across the
// work rectangle with a running window, so the cost per pixel (two samples) does not depend on the
// distance; each line's window is started with m samples, sixteen lines windowed and walked at once on
// AVX-512 (their pixels stored line by line afterwards). Properties: distance float 20 (pixels; held at
// 0..1000 by the kernel), angle float 0 (radians). Controls: "FilterDialogs/MotionBlurControls.qml".
class MotionBlurFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float distance READ distance WRITE setDistance NOTIFY distanceChanged)
    Q_PROPERTY(float angle READ angle WRITE setAngle NOTIFY angleChanged)

public:
    MotionBlurFilter();

    float distance() const { return m_distance; }
    void setDistance(float v);
    float angle() const { return m_angle; }
    void setAngle(float v);

    // Grown by the reach of the current parameters (not the last pass's), so a longer blur is never
    // clipped.
    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The step vector (dominant component of magnitude 1, never pointing up) and the number of unit
    // steps along the dominant axis that cover the distance.
    struct Vector
    {
        float dirX = 1.0f;
        float dirY = 0.0f;
        float length = 20.0f;
    };
    static Vector vectorOf(float distance, float angle);

Q_SIGNALS:
    void distanceChanged();
    void angleChanged();

private:
    float m_distance = 20.0f;
    float m_angle = 0.0f;
};

constexpr float maxMotionDistance = 1000.0f;

// canvas: the canvas size for the gap fill's edge reads.
void motionBlurKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                      const MotionBlurFilter::Vector& vector, const QSize& canvas, FilterProcess* item = nullptr);
