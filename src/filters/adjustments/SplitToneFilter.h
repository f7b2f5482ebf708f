#pragma once

#include "filters/PointFilter.h"

// "Split Tone": tones the highlights and the shadows with fully saturated colours of two hues,
// weighted by the pixel's luma and the balance between the two.
// Properties (float): highlightHue 0.1333, highlightSat 0.3, shadowHue 0.6667, shadowSat 0.3,
// balance 0.5 (held at 0.01..0.99 by the kernel). Controls: "FilterDialogs/SplitToneControls.qml".
class SplitToneFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float highlightHue READ highlightHue WRITE setHighlightHue NOTIFY highlightHueChanged)
    Q_PROPERTY(float highlightSat READ highlightSat WRITE setHighlightSat NOTIFY highlightSatChanged)
    Q_PROPERTY(float shadowHue READ shadowHue WRITE setShadowHue NOTIFY shadowHueChanged)
    Q_PROPERTY(float shadowSat READ shadowSat WRITE setShadowSat NOTIFY shadowSatChanged)
    Q_PROPERTY(float balance READ balance WRITE setBalance NOTIFY balanceChanged)

public:
    SplitToneFilter();

    float highlightHue() const { return m_params.highlightHue; }
    void setHighlightHue(float v);
    float highlightSat() const { return m_params.highlightSat; }
    void setHighlightSat(float v);
    float shadowHue() const { return m_params.shadowHue; }
    void setShadowHue(float v);
    float shadowSat() const { return m_params.shadowSat; }
    void setShadowSat(float v);
    float balance() const { return m_params.balance; }
    void setBalance(float v);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        float highlightHue = 0.1333f;
        float highlightSat = 0.3f;
        float shadowHue = 0.6667f;
        float shadowSat = 0.3f;
        float balance = 0.5f;
    };

Q_SIGNALS:
    void highlightHueChanged();
    void highlightSatChanged();
    void shadowHueChanged();
    void shadowSatChanged();
    void balanceChanged();

private:
    Params m_params;
};

void splitToneKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                     const SplitToneFilter::Params& params, FilterProcess* item = nullptr);
