#pragma once

#include "filters/PointFilter.h"

// A filter whose output does not depend on a neighbourhood of the target's pixels: its work
// rectangle is the canvas united with the target, or the selection bounds.
class GeneratorFilter : public PointFilter
{
    Q_OBJECT

public:
    explicit GeneratorFilter(const QString& name);

    bool isGenerator() const override;
};
