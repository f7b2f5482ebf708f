#pragma once

#include "filters/PointFilter.h"

#include <QColor>

// "Photo Filter": multiplies the image by a colour at a strength, optionally keeping each pixel's luma.
// Properties: colour QColor (232, 131, 0); strength float 0.5; preserveLum bool true.
// Controls: "FilterDialogs/PhotoFilterControls.qml". Not offered on masks.
class PhotoFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(QColor colour READ colour WRITE setColour NOTIFY colourChanged)
    Q_PROPERTY(float strength READ strength WRITE setStrength NOTIFY strengthChanged)
    Q_PROPERTY(bool preserveLum READ preserveLum WRITE setPreserveLum NOTIFY preserveLumChanged)

public:
    PhotoFilter();

    QColor colour() const { return m_params.colour; }
    void setColour(const QColor& c);
    float strength() const { return m_params.strength; }
    void setStrength(float v);
    bool preserveLum() const { return m_params.preserveLum; }
    void setPreserveLum(bool on);

    QString controls() const override;
    bool supportsMonochrome() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        QColor colour = QColor(232, 131, 0);
        float strength = 0.5f;
        bool preserveLum = true;
    };

Q_SIGNALS:
    void colourChanged();
    void strengthChanged();
    void preserveLumChanged();

private:
    Params m_params;
};

void photoFilterKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                       const PhotoFilter::Params& params, FilterProcess* item = nullptr);
