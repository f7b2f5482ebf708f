#include "effects/EffectsRegistry.h"

#include "filters/FilterRegistry.h"

void registerEffects()
{
    // One registerFilter line per effect class, e.g.
    // registerFilter(QStringLiteral("SomeFilter"), &createFilterOf<SomeFilter>);
}
