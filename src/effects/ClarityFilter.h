#pragma once

#include "filters/BlurFilter.h"

// "Enhance Clarity": a high-pass image (source minus its tent blur, centred on 128, inverted for a
// negative amount) composited back over the source in LinearLight. The blur size follows the canvas:
// 0.005 x blur factor x (width + height), set when the filter gets a target.
//
// Property: amount float 0.25 (the controls offer -1..1). Controls: "FilterDialogs/ClarityControls.qml".
class ClarityFilter : public BlurFilter
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    ClarityFilter();

    float amount() const { return m_amount; }
    void setAmount(float value);

    QString controls() const override;
    QString canvasControls() const override;
    void onTargetChanged(Project* project, ImageSurface* target) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void amountChanged();

protected:
    int m_blendMode = 16;
    float m_amount = 0.25f;
    float m_positiveOpacityScale = 0.35f;
    float m_negativeOpacityScale = 0.18f;
    float m_blurFactor = 2.0f;
};

class ClarityPassState : public BlurPassState
{
public:
    ClarityPassState(float x, float y, int mode, float a, float opacity)
        : BlurPassState(x, y), blendMode(mode), amount(a), opacity(opacity)
    {
    }
    const int blendMode;
    const float amount;
    const float opacity;
};

// The high-pass pixel of source s over blurred q (inverted when amount < 0).
quint32 clarityHighPassPixel(quint32 s, quint32 q, float amount);
