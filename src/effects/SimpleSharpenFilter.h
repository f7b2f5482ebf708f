#pragma once

#include "filters/BlurFilter.h"

// "Sharpen" of the filter brushes (not registered, no menu entry): the tent blur of BlurFilter (radius
// 2 on both axes), then the luminance raised by its difference from the blur times `amount` (0.25).
class SimpleSharpenFilter : public BlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    SimpleSharpenFilter();

    float amount() const { return m_amount; }
    void setAmount(float value);

    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void amountChanged();

private:
    float m_amount = 0.25f;
};

class SimpleSharpenPassState : public BlurPassState
{
public:
    SimpleSharpenPassState(float x, float y, float a) : BlurPassState(x, y), amount(a) {}
    const float amount;
};

// One pixel: source s, blurred q.
quint32 simpleSharpenPixel(quint32 s, quint32 q, float amount);
