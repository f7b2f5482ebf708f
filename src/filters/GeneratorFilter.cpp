/*
 * Marks GeneratorFilter as a generator, handing its name to PointFilter unchanged.
 */
#include "filters/GeneratorFilter.h"

GeneratorFilter::GeneratorFilter(const QString& name) : PointFilter(name) {}

bool GeneratorFilter::isGenerator() const
{
    return true;
}
