#include "effects/EffectsRegistry.h"

#include "effects/DropShadowFilter.h"
#include "effects/ExpandSelectionFilter.h"
#include "effects/HalftoneFilter.h"
#include "effects/PixelateFilter.h"
#include "effects/TileFilter.h"
#include "effects/WaveFilter.h"
#include "filters/FilterRegistry.h"

void registerEffects()
{
    // One registerFilter line per effect class, e.g.
    // registerFilter(QStringLiteral("SomeFilter"), &createFilterOf<SomeFilter>);
    registerFilter(QStringLiteral("PixelateFilter"), &createFilterOf<PixelateFilter>);
    registerFilter(QStringLiteral("HalftoneFilter"), &createFilterOf<HalftoneFilter>);
    registerFilter(QStringLiteral("TileFilter"), &createFilterOf<TileFilter>);
    registerFilter(QStringLiteral("WaveFilter"), &createFilterOf<WaveFilter>);
    registerFilter(QStringLiteral("ExpandSelectionFilter"), &createFilterOf<ExpandSelectionFilter>);
    registerFilter(QStringLiteral("DropShadowFilter"), &createFilterOf<DropShadowFilter>);
}
