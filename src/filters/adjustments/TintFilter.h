#pragma once

#include "filters/PointFilter.h"

#include <QColor>

// "Tint": blends each pixel by amount towards the colour between shadows and highlights at its luma.
// Properties: amount float 0.5; shadows QColor opaque black; highlights QColor opaque white (signals
// shadowColChanged, highlightColChanged). Controls: "FilterDialogs/TintControls.qml". Not on masks.
class TintFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(float amount READ amount WRITE setAmount NOTIFY amountChanged)
    Q_PROPERTY(QColor shadows READ shadows WRITE setShadows NOTIFY shadowColChanged DESIGNABLE false)
    Q_PROPERTY(QColor highlights READ highlights WRITE setHighlights NOTIFY highlightColChanged DESIGNABLE false)

public:
    TintFilter();

    float amount() const { return m_params.amount; }
    void setAmount(float v);
    QColor shadows() const { return m_params.shadows; }
    void setShadows(const QColor& c);
    QColor highlights() const { return m_params.highlights; }
    void setHighlights(const QColor& c);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        float amount = 0.5f;
        QColor shadows = QColor(0, 0, 0);
        QColor highlights = QColor(255, 255, 255);
    };

Q_SIGNALS:
    void amountChanged();
    void shadowColChanged();
    void highlightColChanged();

private:
    Params m_params;
};

void tintKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region, const TintFilter::Params& params,
                FilterProcess* item = nullptr);
