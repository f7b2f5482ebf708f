/*
 * Registers eleven effect filters with the filter registry, each under a string key with the
 * createFilterOf creator of its class, so that the registry can build any of them by that key.
 */
#include "effects/EffectsRegistry.h"

#include "effects/BoostDetailFilter.h"
#include "effects/ClarityFilter.h"
#include "effects/DespeckleFilter.h"
#include "effects/HighPassFilter.h"
#include "effects/LocalContrastFilter.h"
#include "effects/PhotocopyFilter.h"
#include "effects/SmoothSkinFilter.h"
#include "effects/SurfaceBlurFilter.h"
#include "effects/TiltShiftFilter.h"
#include "effects/UnsharpMaskFilter.h"
#include "effects/VignetteBlurFilter.h"
#include "filters/FilterRegistry.h"

void registerEffects()
{
    // Each key is spelled the same as the class given to createFilterOf. A new effect needs its
    // header included above and one line here, with the key and the class kept in step; a class
    // whose header is missing from this file does not compile here.
    registerFilter(QStringLiteral("UnsharpMaskFilter"), &createFilterOf<UnsharpMaskFilter>);
    registerFilter(QStringLiteral("LocalContrastFilter"), &createFilterOf<LocalContrastFilter>);
    registerFilter(QStringLiteral("HighPassFilter"), &createFilterOf<HighPassFilter>);
    registerFilter(QStringLiteral("ClarityFilter"), &createFilterOf<ClarityFilter>);
    registerFilter(QStringLiteral("SmoothSkinFilter"), &createFilterOf<SmoothSkinFilter>);
    registerFilter(QStringLiteral("PhotocopyFilter"), &createFilterOf<PhotocopyFilter>);
    registerFilter(QStringLiteral("SurfaceBlurFilter"), &createFilterOf<SurfaceBlurFilter>);
    registerFilter(QStringLiteral("BoostDetailFilter"), &createFilterOf<BoostDetailFilter>);
    registerFilter(QStringLiteral("DespeckleFilter"), &createFilterOf<DespeckleFilter>);
    registerFilter(QStringLiteral("VignetteBlurFilter"), &createFilterOf<VignetteBlurFilter>);
    registerFilter(QStringLiteral("TiltShiftFilter"), &createFilterOf<TiltShiftFilter>);
}
