#pragma once

#include "filters/PointFilter.h"

#include <array>

// "Brightness Contrast": the three colour channels pass through one 256-entry table built in
// preparePass from a contrast curve followed by a brightness curve (both Spline1D); alpha is kept.
//
// Properties: contrast float 0, brightness float 0 (the controls give -1..1), range Range 1.
// Signals: contrastChanged, brightnessChanged, rangeChanged (then parameterChanged).
// Controls: "FilterDialogs/BrightnessContrastControls.qml" (no control for range; the Dodge/Burn tool
// drives range and brightness itself).
class BrightnessContrastFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(Range range READ range WRITE setRange NOTIFY rangeChanged)

public:
    enum Range : int { Range_Highlights = 0, Range_Midtones = 1, Range_Shadows = 2 };
    Q_ENUM(Range)

    BrightnessContrastFilter();

    float contrast() const { return m_contrast; }
    void setContrast(float v);
    float brightness() const { return m_brightness; }
    void setBrightness(float v);
    Range range() const { return m_range; }
    void setRange(Range v);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void contrastChanged();
    void brightnessChanged();
    void rangeChanged();

private:
    float m_contrast = 0.0f;
    float m_brightness = 0.0f;
    Range m_range = Range_Midtones;
};

using ByteTable = std::array<quint8, 256>;

// The table: entry i = B(C(i / 255)) x 255 truncated and clamped to a byte. Non-finite parameters
// count as 0; a range other than 0 or 2 is the midtones curve.
ByteTable brightnessContrastTable(float contrast, float brightness, int range);

// out = alpha | table[R] | table[G] | table[B] for count pixels step apart.
void applyByteTableRow(const ByteTable& table, const quint32* in, quint32* out, int count, int step);
