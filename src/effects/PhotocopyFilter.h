#pragma once

#include "filters/BlurFilter.h"

// "Photocopy": grey, white where the source is flat or lighter than its tent blur and darker where it
// is darker: v = 255 - clamp(trunc((Lblur - Lsource) x strength), 0, 255).
// Properties: radius float 4.0 (the blur size), strength float 2.0.
// Controls: "FilterDialogs/PhotocopyControls.qml".
class PhotocopyFilter : public BlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(float strength READ strength WRITE setStrength NOTIFY strengthChanged)

public:
    PhotocopyFilter();

    float radius() const { return blurX(); }
    void setRadius(float value);
    float strength() const { return m_strength; }
    void setStrength(float value);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void radiusChanged();
    void strengthChanged();

private:
    float m_strength = 2.0f;
};

class PhotocopyPassState : public BlurPassState
{
public:
    PhotocopyPassState(float x, float y, float s) : BlurPassState(x, y), strength(s) {}
    const float strength;
};

// One pixel: source s, blurred q.
quint32 photocopyPixel(quint32 s, quint32 q, float strength);

// count samples at stride step (1 or 2) of a row: in holds the source pixels, line the blurred ones,
// each replaced by photocopyPixel(in[k step], line[k step], strength); the pixels between samples are
// neither read nor written.
using PhotocopyRowKernel = void (*)(quint32* line, const quint32* in, int count, int step, float strength);
// The AVX-512 row; null when the processor lacks the instructions.
PhotocopyRowKernel avx512PhotocopyRow();
