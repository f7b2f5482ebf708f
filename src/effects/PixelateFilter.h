#pragma once

#include "filters/AreaFilter.h"

// "Pixelate": square blocks aligned to the canvas origin, each filled with the unchanged colour of the
// source pixel at its centre (the last column or row of the source where the centre lies beyond it).
//
// Properties: size  int  default 10  block side in pixels. The controls offer 1..1000; the setter
//   stores any value and the kernel uses it clamped to 1..1000.
// Signals: sizeChanged()
// Controls: "FilterDialogs/PixelateControls.qml"
// Passes: 1, in 512 x 512 tiles. inputRect: grown by size on every side.
class PixelateFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)

public:
    PixelateFilter();

    int size() const { return m_size; }
    void setSize(int size);

    QRect inputRect(const QRect& rect) override;
    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    // The block size the kernel uses for a stored value.
    static int blockSize(int size);

Q_SIGNALS:
    void sizeChanged();

private:
    int m_size = 10;
};
