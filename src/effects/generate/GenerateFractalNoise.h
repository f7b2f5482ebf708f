#pragma once

#include "effects/SimplexNoise.h"
#include "filters/GeneratorFilter.h"

// "Fractal Noise": opaque grey fractal noise, octaves of seeded simplex noise summed with halving
// weights.
//
// Properties: size   float 50   feature size in pixels (below 1 or NaN acts as 1)
//             detail float 0.6  octaves = 5 x detail + 1 (clamped to 0..1, NaN acts as 0)
//             seed   int   2487198 the noise seed; a new one is drawn from the process-wide seed
//                                  source at every target change, so a stored adjustment layer
//                                  reopens with the same noise.
// Controls: "FilterDialogs/FractalNoiseControls.qml". One pass, 512 x 512 tiles; the source is not read.
class GenerateFractalNoise : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(float size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(float detail READ detail WRITE setDetail NOTIFY detailChanged)
    Q_PROPERTY(int seed READ seed WRITE setSeed NOTIFY seedChanged)

public:
    static constexpr int defaultSeed = 2487198;

    GenerateFractalNoise();

    float size() const { return m_size; }
    void setSize(float v);
    float detail() const { return m_detail; }
    void setDetail(float v);
    int seed() const { return m_seed; }
    void setSeed(int v);

    QString controls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The fractal sum of the octaves at canvas position (x, y), before the grey mapping.
    static float fractalSum(const SimplexNoise& noise, float inverseSize, float detail, float x, float y);
    // The grey level of a fractal sum (clamped to 0..255).
    static int greyOf(float sum, float detail);
    // The size and detail the kernel uses for stored values.
    static float effectiveSize(float size);
    static float effectiveDetail(float detail);

Q_SIGNALS:
    void sizeChanged();
    void detailChanged();
    void seedChanged();

private:
    float m_size = 50.0f;
    float m_detail = 0.6f;
    int m_seed = defaultSeed;
    SimplexNoise m_noise{defaultSeed};
};

// Test and benchmark hook: off, the noise is computed by the plain scalar rows even where AVX-512
// rows are available (both give the same bits).
void setFractalNoiseVectorRows(bool on);
