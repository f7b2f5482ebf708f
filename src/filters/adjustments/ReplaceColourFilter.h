#pragma once

#include "filters/PointFilter.h"

#include <QColor>

// "Replace Color": recolours the pixels near a target colour with an HSL ramp colour of their luma,
// fully at distance 0 and fading out linearly over the softness; lightness then blends the replaced
// part towards white or black. The target is picked on the canvas while the dialog is open.
// Properties: targetCol QColor (128, 128, 128); hue float 0.13; saturation float 0.4; lightness
// float 0; softness float 0.4. Controls: "FilterDialogs/ReplaceColourControls.qml". Not on masks.
class ReplaceColourFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(QColor targetCol READ targetCol WRITE setTargetCol NOTIFY targetColChanged)
    Q_PROPERTY(float hue READ hue WRITE setHue NOTIFY hueChanged)
    Q_PROPERTY(float saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(float lightness READ lightness WRITE setLightness NOTIFY lightnessChanged)
    Q_PROPERTY(float softness READ softness WRITE setSoftness NOTIFY softnessChanged)

public:
    ReplaceColourFilter();

    QColor targetCol() const { return m_params.target; }
    void setTargetCol(const QColor& c);
    float hue() const { return m_params.hue; }
    void setHue(float v);
    float saturation() const { return m_params.saturation; }
    void setSaturation(float v);
    float lightness() const { return m_params.lightness; }
    void setLightness(float v);
    float softness() const { return m_params.softness; }
    void setSoftness(float v);

    QString controls() const override;
    int cursor() const override;
    bool supportsMonochrome() const override;
    void onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float pressure) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        QColor target = QColor(128, 128, 128);
        float hue = 0.13f;
        float saturation = 0.4f;
        float lightness = 0.0f;
        float softness = 0.4f;
    };

Q_SIGNALS:
    void targetColChanged();
    void hueChanged();
    void saturationChanged();
    void lightnessChanged();
    void softnessChanged();

private:
    Params m_params;
};

void replaceColourKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                         const ReplaceColourFilter::Params& params, FilterProcess* item = nullptr);
