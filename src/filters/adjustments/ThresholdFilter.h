#pragma once

#include "filters/PointFilter.h"

// "Threshold": a grey ramp by luma, black at or below low, white at or above high, a smoothstep
// between (low = threshold - u, high = threshold + u + 1, u = trunc(128 softness)); alpha is kept.
// Outside an adjustment layer each work item first tent-blurs its tile by preBlur into dst and
// thresholds that; an adjustment layer never blurs.
//
// Properties: threshold int 128 (controls 0..255), softness float 0 (0..1), preBlur float 0 (pixels,
// 0..100). Signals: thresholdChanged, preBlurChanged, softnessChanged (then parameterChanged).
// Controls: "FilterDialogs/ThresholdControls.qml".
class ThresholdFilter : public PointFilter
{
    Q_OBJECT
    Q_PROPERTY(int threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(float softness READ softness WRITE setSoftness NOTIFY softnessChanged)
    Q_PROPERTY(float preBlur READ preBlur WRITE setPreBlur NOTIFY preBlurChanged)

public:
    ThresholdFilter();

    int threshold() const { return m_threshold; }
    void setThreshold(int v);
    float softness() const { return m_softness; }
    void setSoftness(float v);
    float preBlur() const { return m_preBlur; }
    void setPreBlur(float v);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void thresholdChanged();
    void preBlurChanged();
    void softnessChanged();

private:
    int m_threshold = 128;
    float m_preBlur = 0.0f;
    float m_softness = 0.0f;
};

// The grey level of each luma 0..255 for a threshold and softness.
struct ThresholdRamp
{
    quint8 level[256];
};
ThresholdRamp thresholdRamp(int threshold, float softness);
