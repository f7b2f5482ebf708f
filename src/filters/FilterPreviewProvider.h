#pragma once

#include "imaging/ImageProvider.h"
#include "imaging/ImageSurface.h"

class Filter;

// Renders a filter once, synchronously, over a small image and serves the result to the declarative
// interface (preset thumbnails).
class FilterPreviewProvider : public ImageProvider
{
    Q_OBJECT
public:
    FilterPreviewProvider();
    ~FilterPreviewProvider() override;

    // Runs every pass of the filter (run mode 0) over src's rectangle on the calling thread.
    void render(Filter* filter, const ImageSurface* src);
    // An ARGB32 image sharing the rendered surface's pixels (valid while the provider lives).
    QImage image() const override;
    const ImageSurface* surface() const { return m_image; }

private:
    ImageSurface* m_image = nullptr;
};
