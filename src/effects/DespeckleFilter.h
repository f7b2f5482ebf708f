#pragma once

#include "filters/AreaFilter.h"

// "Despeckle": a pixel whose luminance differs by at least 105 - threshold from every non-transparent
// one of its eight neighbours becomes their (premultiplied) mean. Registered without a menu entry.
// Property: threshold int 50. Controls: "FilterDialogs/DespeckleControls.qml". One pass in 512 x 512
// tiles; inputRect is the output rect (the neighbours are read straight from the source).
class DespeckleFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(int threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)

public:
    DespeckleFilter();

    int threshold() const { return m_threshold; }
    void setThreshold(int value);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

Q_SIGNALS:
    void thresholdChanged();

private:
    int m_threshold = 50;
};

class DespecklePassState : public FilterPassState
{
public:
    explicit DespecklePassState(int t) : threshold(t) {}
    const int threshold;
};

// The result for pixel (x, y) of src, its neighbours read with the surface's edge rule.
quint32 despecklePixel(const ImageSurface* src, int x, int y, int threshold);
