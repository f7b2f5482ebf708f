#pragma once

#include "filters/PointFilter.h"
#include "filters/adjustments/CurveTables.h"

#include <QSize>

// "Vignette": darkens (negative amount) or lightens (positive) the image outside a rounded rectangle
// centred on the canvas, fading in over a soft band.
// Properties (float): size 0.9 (the rectangle as a fraction of the canvas), shape 1 (roundness),
// softness 0.5, amount -0.75. Controls: "FilterDialogs/VignetteControls.qml".
class VignetteFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(float shape READ shape WRITE setShape NOTIFY shapeChanged)
    Q_PROPERTY(float softness READ softness WRITE setSoftness NOTIFY softnessChanged)
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)

public:
    VignetteFilter();

    float size() const { return m_params.size; }
    void setSize(float v);
    float shape() const { return m_params.shape; }
    void setShape(float v);
    float softness() const { return m_params.softness; }
    void setSoftness(float v);
    float amount() const { return m_params.amount; }
    void setAmount(float v);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        float size = 0.9f;
        float shape = 1.0f;
        float softness = 0.5f;
        float amount = -0.75f;
        ChannelTable tone{};
    };
    // The tone table of an amount.
    static ChannelTable toneTable(float amount);

Q_SIGNALS:
    void sizeChanged();
    void shapeChanged();
    void softnessChanged();
    void amountChanged();

private:
    Params m_params;
};

// canvas: the canvas size the rectangle is centred in. Non-finite parameters, an empty canvas or a
// degenerate rectangle leave the pixels unchanged.
void vignetteKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                    const VignetteFilter::Params& params, const QSize& canvas, FilterProcess* item = nullptr);
