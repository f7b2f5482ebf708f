#pragma once

#include "filters/AreaFilter.h"

// "Wave": moves every pixel vertically by a smooth two-dimensional noise field (simplex noise of a
// fixed seed), resampled bilinearly on premultiplied colour. Pixels never move sideways.
//
// Properties:
//   amplitude  float  default 20.0   largest displacement in pixels (controls 0..200)
//   frequency  float  default 100.0  feature width in pixels (controls 1..1000)
//   variation  float  default 1.0    vertical squeeze of the field (controls 0.01..2)
//   The setters store any value. The kernel clamps amplitude to 0..200, frequency below 0.01 to 0.01
//   and variation to -1000..1000; NaN reads as the default.
// Signals: amplitudeChanged(), frequencyChanged(), variationChanged()
// Controls: "FilterDialogs/WaveControls.qml"
// Passes: 1, in 512 x 512 tiles. inputRect: grown by ceil(amplitude) on every side.
class WaveFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(float amplitude READ amplitude WRITE setAmplitude NOTIFY amplitudeChanged)
    Q_PROPERTY(float frequency READ frequency WRITE setFrequency NOTIFY frequencyChanged)
    Q_PROPERTY(float variation READ variation WRITE setVariation NOTIFY variationChanged)

public:
    WaveFilter();

    float amplitude() const { return m_amplitude; }
    void setAmplitude(float value);
    float frequency() const { return m_frequency; }
    void setFrequency(float value);
    float variation() const { return m_variation; }
    void setVariation(float value);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The seed of the noise field.
    static constexpr int noiseSeed = 23787157;

Q_SIGNALS:
    void amplitudeChanged();
    void frequencyChanged();
    void variationChanged();

private:
    float m_amplitude = 20.0f;
    float m_frequency = 100.0f;
    float m_variation = 1.0f;
};
