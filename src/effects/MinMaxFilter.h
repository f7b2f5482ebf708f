#pragma once

#include "filters/AreaFilter.h"

#include <cstdint>

// A grey-level dilation (radius > 0, window maximum) or erosion (radius < 0, window minimum) of the
// source's luminance over a square window of (2R + 1) x (2R + 1) pixels, computed separably: rows into
// a byte buffer, then columns. The output is opaque grey. At a step s the reach R is |radius| rounded up
// to whole steps. Not registered; the base of ExpandSelectionFilter.
//
// The window extreme is taken with the van Herk / Gil-Werman scheme: three comparisons per sample
// whatever the radius.
//
// Properties: radius  int  default 0. The setter stores any value; the kernel clamps it to -250..250.
// Signals: radiusChanged()
// Passes: 1, in 512 x 512 tiles. inputRect: grown by |radius| on every side.
class MinMaxFilter : public AreaFilter
{
    Q_OBJECT
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit MinMaxFilter(const QString& name);

    int radius() const { return m_radius; }
    void setRadius(int value);

    QRect inputRect(const QRect& rect) override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    static int saneRadius(int radius);
    // The reach in pixels at a step: step x ceil(|radius| / step).
    static int reach(int radius, int step);

Q_SIGNALS:
    void radiusChanged();

private:
    int m_radius = 0;
};

// out[i] = the extreme (maximum when dilate, else minimum) of in[i .. i + 2k], for i in 0..n-1; in holds
// n + 2k values. scratch holds at least 2 (n + 2k) values.
void windowExtreme(const std::uint8_t* in, int n, int k, bool dilate, std::uint8_t* out, std::uint8_t* scratch,
                   std::ptrdiff_t outStride = 1);
