#pragma once

#include "filters/Filter.h"

// Base of the neighbourhood filters: inputRect grows by the filter's reach.
class AreaFilter : public Filter
{
    Q_OBJECT

public:
    explicit AreaFilter(const QString& name);

    bool isAreaFilter() const override;

    // The neighbourhood read: 0 for an empty surface; wrapped on a wrapping surface; otherwise per
    // axis the outside colour beyond an edge that lies inside the canvas and the edge pixel beyond an
    // edge that reaches the canvas border.
    static unsigned int samplePixel(const ImageSurface* surface, int x, int y, int canvasWidth,
                                    int canvasHeight);
};
