#pragma once

#include "filters/AreaFilter.h"

// "Halftone": a black-on-white dot screen. Dots sit on a grid of size x size cells whose odd rows are
// shifted by half a cell; each dot's radius grows as the luminance of the source under its centre falls,
// up to size x sqrt(1/2), where neighbouring dots touch. Each pixel takes the darkest coverage of the six
// nearest dots and the largest alpha of their samples.
//
// Properties: size  int  default 8  cell size in pixels. The controls offer 1..100; the setter stores
//   any value and the kernel uses it clamped to 1..100.
// Signals: sizeChanged()
// Controls: "FilterDialogs/HalftoneControls.qml"
// Passes: 1, in 512 x 512 tiles. inputRect: grown by size on every side.
class HalftoneFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)

public:
    HalftoneFilter();

    int size() const { return m_size; }
    void setSize(int size);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    static int cellSize(int size);
    // Coverage of one dot of luminance l and largest radius maxRadius at squared distance d (0 = ink,
    // 255 = paper).
    static int dotCoverage(int l, float maxRadius, float d);

Q_SIGNALS:
    void sizeChanged();

private:
    int m_size = 8;
};
