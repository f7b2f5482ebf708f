#include "effects/EffectsRegistry.h"

#include "effects/DropShadowFilter.h"
#include "effects/ExpandSelectionFilter.h"
#include "effects/HalftoneFilter.h"
#include "effects/PixelateFilter.h"
#include "effects/TileFilter.h"
#include "effects/WaveFilter.h"
#include "effects/distort/CharcoalFilter.h"
#include "effects/distort/DisplaceFilter.h"
#include "effects/distort/FrostedGlassFilter.h"
#include "effects/distort/ScratchDistortFilter.h"
#include "effects/distort/SketchDistortFilter.h"
#include "effects/distort/SplashDistortFilter.h"
#include "effects/paintdrops/BrushStrokesFilter.h"
#include "effects/paintdrops/CharcoalChalkFilter.h"
#include "effects/paintdrops/CirclesFilter.h"
#include "effects/paintdrops/PaintSplatterFilter.h"
#include "effects/paintdrops/SquaresFilter.h"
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
    registerFilter(QStringLiteral("DisplaceFilter"), &createFilterOf<DisplaceFilter>);
    registerFilter(QStringLiteral("FrostedGlassFilter"), &createFilterOf<FrostedGlassFilter>);
    registerFilter(QStringLiteral("ScratchDistortFilter"), &createFilterOf<ScratchDistortFilter>);
    registerFilter(QStringLiteral("SplashDistortFilter"), &createFilterOf<SplashDistortFilter>);
    registerFilter(QStringLiteral("SketchDistortFilter"), &createFilterOf<SketchDistortFilter>);
    registerFilter(QStringLiteral("CharcoalFilter"), &createFilterOf<CharcoalFilter>);
    registerFilter(QStringLiteral("PaintSplatterFilter"), &createFilterOf<PaintSplatterFilter>);
    registerFilter(QStringLiteral("CirclesFilter"), &createFilterOf<CirclesFilter>);
    registerFilter(QStringLiteral("SquaresFilter"), &createFilterOf<SquaresFilter>);
    registerFilter(QStringLiteral("CharcoalChalkFilter"), &createFilterOf<CharcoalChalkFilter>);
    registerFilter(QStringLiteral("BrushStrokesFilter"), &createFilterOf<BrushStrokesFilter>);
}
