#pragma once

#include "filters/GeneratorFilter.h"

// "Grid": black one-or-more-pixel lines on white, aligned to the canvas origin. A pixel lies on a line
// when x mod S < t or y mod S < t, with S = max(size, 1) and t = trunc(size x thickness) limited to S
// and raised to at least 1.
//
// Properties: size int 100; thickness float 0 (NaN acts as 0); keepAlpha bool false (take each pixel's
// alpha from the source). Controls: "FilterDialogs/GridControls.qml". One pass.
class GenerateGrid : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(float thickness READ thickness WRITE setThickness NOTIFY thicknessChanged)
    Q_PROPERTY(bool keepAlpha READ keepAlpha WRITE setKeepAlpha NOTIFY keepAlphaChanged)

public:
    GenerateGrid();

    int size() const { return m_params.size; }
    void setSize(int v);
    float thickness() const { return m_params.thickness; }
    void setThickness(float v);
    bool keepAlpha() const { return m_params.keepAlpha; }
    void setKeepAlpha(bool on);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        int size = 100;
        float thickness = 0.0f;
        bool keepAlpha = false;
    };
    // The line width in pixels for a size and thickness.
    static int lineWidth(int size, float thickness);

Q_SIGNALS:
    void sizeChanged();
    void thicknessChanged();
    void keepAlphaChanged();

private:
    Params m_params;
};
