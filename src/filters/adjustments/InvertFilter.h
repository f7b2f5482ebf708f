#pragma once

#include "filters/PointFilter.h"

// "Invert Colour": every colour channel c becomes 255 - c; alpha is kept. No parameters, no dialog.
class InvertFilter : public PointFilter
{
    Q_OBJECT
public:
    InvertFilter();
    void processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item) override;
};

// "Invert Selection": the same inversion run on the selection mask (coverage g becomes 255 - g).
class InvertSelectionFilter : public InvertFilter
{
    Q_OBJECT
public:
    InvertSelectionFilter();
    bool isSelectionFilter() const override;
};

// The kernel: count pixels step apart.
void invertRow(const quint32* in, quint32* out, int count, int step);
