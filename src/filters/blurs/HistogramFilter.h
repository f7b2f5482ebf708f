#pragma once

#include "filters/AreaFilter.h"

// "Median": each channel of each pixel becomes a percentile of its square neighbourhood (the median
// at 0.5; lower values erode, higher dilate), from four sliding 256-bin histograms per row whose rank
// levels move from one window to the next; radius 1 at full resolution sorts whole 3 x 3 windows with
// a byte-wise network instead (the same levels).
// Properties: radius int 4 (held at 0..1000 by the kernel); percentile float 0.5 (held at
// 0.01..1). Controls: "FilterDialogs/MedianControls.qml". inputRect grows by the radius.
class HistogramFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(float percentile READ percentile WRITE setPercentile NOTIFY percentileChanged)

public:
    HistogramFilter();

    int radius() const { return m_params.radius; }
    void setRadius(int v);
    float percentile() const { return m_params.percentile; }
    void setPercentile(float v);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        int radius = 4;
        float percentile = 0.5f;
    };

Q_SIGNALS:
    void radiusChanged();
    void percentileChanged();

private:
    Params m_params;
};

constexpr int maxMedianRadius = 1000;

// dst may not be src. Pixels outside src are never counted. useNetworks false keeps to the sliding
// histograms (and the 3 x 3 network) where the vector networks would serve, so each path can be
// checked on its own.
void medianKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                  const HistogramFilter::Params& params, FilterProcess* item = nullptr, bool useNetworks = true);
