#pragma once

#include "imaging/ImageSurface.h"
#include "imaging/PaintDab.h"

#include <span>

// A surface with 16 bits per channel in two planes: its own pixels hold the high bytes (an ordinary
// 0xAARRGGBB surface that compositing and display read directly), lowPlane the low bytes at the same
// positions. Fills and clears write both planes; the size is fixed (resizeTo and cropToContent do
// nothing). The project's stroke buffer and the brush preview's target.
class Paint16Surface : public ImageSurface
{
public:
    Paint16Surface(int width, int height);
    ~Paint16Surface() override;

    ImageSurface* lowPlane() { return low; }
    const ImageSurface* lowPlane() const { return low; }

    void fill(unsigned int colour) override;
    void fillRect(unsigned int colour, const StepRect& region) override;
    void fillMasked(unsigned int colour, const ImageSurface* mask, const StepRect& region) override;
    void setAlpha(int alpha, const StepRect& region) override;
    void setAlphaMasked(int alpha, const ImageSurface* mask, const StepRect& region) override;
    void clear() override;
    void clearRect(const StepRect& region) override;
    void resizeTo(const QRect& target) override;
    void cropToContent() override;
    // Resamples the high plane only; the low plane is replaced by a zeroed plane of the new geometry so
    // that both planes keep the same rectangle.
    void rescale(const QRect& target, int filter) override;

    // Stamps a dab into both planes: the image stamper when the dab has a tip image, else the round one.
    void stampDab(const PaintDab& dab, const StepRect& region);
    // Stamps the dabs in order: the pixels of stampDab called for each in turn, faster where many small
    // dabs fall on the surface at once (the rows of the dabs ahead are fetched while one is stamped).
    // Null entries are skipped.
    void stampDabs(std::span<const PaintDab> dabs, const StepRect& region);
    void stampDabs(std::span<const PaintDab* const> dabs, const StepRect& region);

private:
    ImageSurface* low = nullptr;
};
