#pragma once

#include "effects/paintdrops/PaintDropFilter.h"

// "Charcoal and Chalk": paint drops of charcoal strokes (":/Textures/Images/Filters/CharcoalStroke.png")
// on a paper colour: dark parts of the source become near-black charcoal drops, light parts near-white
// chalk drops, and the mid-tones between show only the paper. Eight drops per cell; the background is
// bgCol, written (165, 145, 107, 255) by the constructor; the paper texture
// ":/Textures/Images/Patterns/RoughPaper.png" rides along with every dab.
//
// Properties (besides the inherited ones):
//   brightness     float  default 0.5  (controls 0..1)
//   strokeDensity  float  default 0.7  (controls 0..1)
//   The setters store any value; the kernel clamps both to 0..1 and reads NaN as the default.
// Signals: brightnessChanged(), strokeDensityChanged()
// Controls: "FilterDialogs/CharcoalChalkControls.qml"
class CharcoalChalkFilter : public PaintDropFilter
{
    Q_OBJECT
    Q_PROPERTY(float strokeDensity READ strokeDensity WRITE setStrokeDensity NOTIFY strokeDensityChanged)
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)

public:
    CharcoalChalkFilter();

    float strokeDensity() const { return m_strokeDensity; }
    void setStrokeDensity(float value);
    float brightness() const { return m_brightness; }
    void setBrightness(float value);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    quint32 sampleSource(const ImageSurface* surface, int x, int y, const State& state) const override;

    // The drop colour of a source pixel for a brightness and stroke density.
    static quint32 chalkColour(quint32 pixel, float brightness, float strokeDensity);

Q_SIGNALS:
    void strokeDensityChanged();
    void brightnessChanged();

private:
    float m_strokeDensity = 0.7f;
    float m_brightness = 0.5f;
};
