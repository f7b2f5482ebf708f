#pragma once

#include "effects/SurfaceBlurFilter.h"

// "Boost Detail": the surface blur as a base, then the luminance detail above it amplified:
// Y = trunc((Ls - Lb) x (1 + boost) + Lb) >> 2 in quarter steps, recombined with the source chroma.
// Property: boost float 1.0 (radius 8 and threshold 0.4 as the surface blur).
// Controls: "FilterDialogs/BoostDetailControls.qml".
class BoostDetailFilter : public SurfaceBlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float boost READ boost WRITE setBoost NOTIFY boostChanged)

public:
    BoostDetailFilter();

    float boost() const { return m_boost; }
    void setBoost(float value);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

protected:
    void finishRow(const uint32_t* source, uint32_t* blurred, int count, FilterProcess* item) override;

Q_SIGNALS:
    void boostChanged();

private:
    float m_boost = 1.0f;
};

// One pixel: source s, surface-blurred b.
quint32 boostDetailPixel(quint32 s, quint32 b, float boost);
