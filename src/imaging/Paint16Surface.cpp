/*
 * Stores the high bytes in the base surface and the low bytes in a second surface of the same
 * geometry, which it owns through low and deletes with itself. Each fill, alpha and clear override
 * calls the base version and then passes the same arguments to low. The stampers get low as an
 * extra plane, so every dab composites at 16 bits across both planes. fill and clear reach the
 * base through its fillRect over the whole rectangle.
 */
#include "imaging/Paint16Surface.h"

#include <vector>

Paint16Surface::Paint16Surface(int width, int height) : ImageSurface(width, height)
{
    // Built from the base's resulting size, so both planes are 0 x 0 when the base allocation failed.
    low = new ImageSurface(this->width(), this->height());
}

Paint16Surface::~Paint16Surface()
{
    delete low;
}

void Paint16Surface::fill(unsigned int colour)
{
    // Each plane written once.
    ImageSurface::fillRect(colour, StepRect(rect(), 1));
    low->fill(colour);
}

void Paint16Surface::fillRect(unsigned int colour, const StepRect& region)
{
    ImageSurface::fillRect(colour, region);
    low->fillRect(colour, region);
}

void Paint16Surface::fillMasked(unsigned int colour, const ImageSurface* mask, const StepRect& region)
{
    ImageSurface::fillMasked(colour, mask, region);
    low->fillMasked(colour, mask, region);
}

void Paint16Surface::setAlpha(int alpha, const StepRect& region)
{
    ImageSurface::setAlpha(alpha, region);
    low->setAlpha(alpha, region);
}

void Paint16Surface::setAlphaMasked(int alpha, const ImageSurface* mask, const StepRect& region)
{
    ImageSurface::setAlphaMasked(alpha, mask, region);
    low->setAlphaMasked(alpha, mask, region);
}

void Paint16Surface::clear()
{
    // Each plane written once, with its own outside colour.
    ImageSurface::fillRect(outsideColour(), StepRect(rect(), 1));
    low->clear();
}

void Paint16Surface::clearRect(const StepRect& region)
{
    ImageSurface::fillRect(outsideColour(), region);
    low->clearRect(region);
}

void Paint16Surface::resizeTo(const QRect&) {}

void Paint16Surface::cropToContent() {}

void Paint16Surface::rescale(const QRect& target, int filter)
{
    ImageSurface::rescale(target, filter);
    // When the base kept its rectangle, the low plane already matches and keeps its contents.
    if (low->rect() == rect()) return;
    // Built from the rescaled rectangle, so the position matches as well as the size.
    auto* fresh = new ImageSurface(rect());
    // A size that differs from the base's means the allocation came up short, so the existing
    // plane is kept.
    if (fresh->width() != width() || fresh->height() != height()) {
        delete fresh;
        return; // the stampers clip to the low plane's rectangle, so a stale plane stays harmless
    }
    // The old plane is freed only once its replacement exists, so low never becomes null.
    delete low;
    low = fresh;
}

void Paint16Surface::stampDab(const PaintDab& dab, const StepRect& region)
{
    if (dab.image)
        stampImageDab(this, dab, region, low);
    else
        stampRoundDab(this, dab, region, low);
}

void Paint16Surface::stampDabs(std::span<const PaintDab> dabs, const StepRect& region)
{
    // The pointers point into the caller's span and are valid only for this call; both overloads
    // end up in the pointer-based stamper.
    std::vector<const PaintDab*> pointers(dabs.size());
    for (size_t i = 0; i < dabs.size(); ++i)
        pointers[i] = &dabs[i];
    stampDabs(std::span<const PaintDab* const>(pointers), region);
}

void Paint16Surface::stampDabs(std::span<const PaintDab* const> dabs, const StepRect& region)
{
    ::stampDabs(this, dabs.data(), qsizetype(dabs.size()), region, low);
}
