#pragma once

#include "filters/GeneratorFilter.h"

// "Checker": a black-and-white checkerboard aligned to the canvas origin (the square at the origin is
// white). Properties: size int 100 (edge of a square in pixels; below 1 counts as 1); keepAlpha bool
// false (take each pixel's alpha from the source layer). Controls: "FilterDialogs/CheckerControls.qml".
class GenerateChecker : public GeneratorFilter
{
    Q_OBJECT
    Q_PROPERTY(int size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(bool keepAlpha READ keepAlpha WRITE setKeepAlpha NOTIFY keepAlphaChanged)

public:
    GenerateChecker();

    int size() const { return m_params.size; }
    void setSize(int v);
    bool keepAlpha() const { return m_params.keepAlpha; }
    void setKeepAlpha(bool on);

    QString controls() const override;
    FilterPassStatePtr preparePass(int pass) override;
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;

    struct Params
    {
        int size = 100;
        bool keepAlpha = false;
    };

Q_SIGNALS:
    void sizeChanged();
    void keepAlphaChanged();

private:
    Params m_params;
};

// Writes the pattern to dst over the region; src is read (with its edge rules) only for keepAlpha.
void checkerKernel(ImageSurface* dst, const ImageSurface* src, const StepRect& region,
                   const GenerateChecker::Params& params, FilterProcess* item = nullptr);
