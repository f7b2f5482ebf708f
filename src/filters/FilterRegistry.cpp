#include "filters/FilterRegistry.h"

#include "filters/BlurFilter.h"
#include "filters/FeatherSelectionFilter.h"
#include "filters/Filter.h"
#include "filters/GaussianBlurFilter.h"
#include "filters/adjustments/BrightnessContrastFilter.h"
#include "filters/adjustments/ColourPresetFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "filters/adjustments/InvertFilter.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/adjustments/ThresholdFilter.h"

#include <QList>
#include <QMap>

#include <iterator>

namespace {

struct FilterClass
{
    const char* className;
    FilterCreator creator;
};

// The fixed registration table. A class built into this library puts its creator beside its name
// (createFilterOf<TheClass>); classes of the effect library are registered by that library with
// registerFilter and stay null here.
const FilterClass filterClasses[] = {
    {"BlurFilter", &createFilterOf<BlurFilter>},
    {"GaussianBlurFilter", &createFilterOf<GaussianBlurFilter>},
    {"MotionBlurFilter", nullptr},
    {"RadialBlurFilter", nullptr},
    {"ZoomBlurFilter", nullptr},
    {"VignetteBlurFilter", nullptr},
    {"SurfaceBlurFilter", nullptr},
    {"BrightnessContrastFilter", &createFilterOf<BrightnessContrastFilter>},
    {"CurvesFilter", &createFilterOf<CurvesFilter>},
    {"LevelsFilter", &createFilterOf<LevelsFilter>},
    {"SaturationFilter", nullptr},
    {"InvertFilter", &createFilterOf<InvertFilter>},
    {"TemperatureFilter", nullptr},
    {"ColourBalanceFilter", nullptr},
    {"ThresholdFilter", &createFilterOf<ThresholdFilter>},
    {"GenerateChecker", nullptr},
    {"GenerateGrid", nullptr},
    {"HistogramFilter", nullptr},
    {"BoostDetailFilter", nullptr},
    {"UnsharpMaskFilter", nullptr},
    {"DespeckleFilter", nullptr},
    {"BrushStrokesFilter", nullptr},
    {"FilmGrainFilter", nullptr},
    {"LensFlareFilter", nullptr},
    {"TintFilter", nullptr},
    {"ColouriseFilter", nullptr},
    {"PixelateFilter", nullptr},
    {"GenerateFill", nullptr},
    {"HalftoneFilter", nullptr},
    {"LocalContrastFilter", nullptr},
    {"SplitToneFilter", nullptr},
    {"VignetteFilter", nullptr},
    {"SketchFilter", nullptr},
    {"RotateHueFilter", nullptr},
    {"GenerateFractalNoise", nullptr},
    {"QuickColourFilter", &createFilterOf<QuickColourFilter>},
    {"MonochromeFilter", &createFilterOf<MonochromeFilter>},
    {"LightSpotsFilter", nullptr},
    {"PhotocopyFilter", nullptr},
    {"DisplaceFilter", nullptr},
    {"FrostedGlassFilter", nullptr},
    {"ScratchDistortFilter", nullptr},
    {"SplashDistortFilter", nullptr},
    {"SketchDistortFilter", nullptr},
    {"PaintSplatterFilter", nullptr},
    {"SquaresFilter", nullptr},
    {"CirclesFilter", nullptr},
    {"TileFilter", nullptr},
    {"CharcoalFilter", nullptr},
    {"TiltShiftFilter", nullptr},
    {"LightLeaksFilter", nullptr},
    {"GrungifyFilter", nullptr},
    {"GenerateGradient", nullptr},
    {"CharcoalChalkFilter", nullptr},
    {"DropShadowFilter", nullptr},
    {"WaveFilter", nullptr},
    {"DenoiseFilter", nullptr},
    {"ReduceJpegArtifactsFilter", nullptr},
    {"LightGlowFilter", nullptr},
    {"HighPassFilter", nullptr},
    {"SaturationLightnessFilter", nullptr},
    {"ReplaceColourFilter", nullptr},
    {"ClarityFilter", nullptr},
    {"SmoothSkinFilter", nullptr},
    {"CrossProcessFilter", nullptr},
    {"ChannelMixFilter", nullptr},
    {"PhotoFilter", nullptr},
    {"TextureOverlayFilter", nullptr},
    {"FeatherSelectionFilter", &createFilterOf<FeatherSelectionFilter>},
    {"InvertSelectionFilter", &createFilterOf<InvertSelectionFilter>},
    {"SelectColourFilter", nullptr},
    {"SelectFromChannelFilter", nullptr},
    {"ExpandSelectionFilter", nullptr},
};
static_assert(std::size(filterClasses) == 73);

QMap<QString, FilterCreator>& registry()
{
    static QMap<QString, FilterCreator> map;
    return map;
}

QList<Filter*>& liveFilterList()
{
    static QList<Filter*> list;
    return list;
}

} // namespace

void registerFilter(const QString& className, FilterCreator creator)
{
    registry().insert(className, creator);
}

void registerFilters()
{
    for (const FilterClass& entry : filterClasses)
        registerFilter(QString::fromLatin1(entry.className), entry.creator);
}

QStringList registeredFilterNames()
{
    return registry().keys();
}

QStringList filterClassNames()
{
    QStringList names;
    names.reserve(qsizetype(std::size(filterClasses)));
    for (const FilterClass& entry : filterClasses)
        names.append(QString::fromLatin1(entry.className));
    return names;
}

Filter* createFilter(const QString& className)
{
    const auto it = registry().constFind(className);
    if (it == registry().cend() || !it.value()) return nullptr;
    Filter* filter = it.value()();
    if (filter) liveFilterList().append(filter);
    return filter;
}

void destroyFilter(Filter* filter)
{
    liveFilterList().removeAll(filter);
    delete filter;
}

void deleteLiveFilters()
{
    // One at a time: a destructor that destroys a filter it owns takes that one off the list first.
    while (!liveFilterList().isEmpty())
        delete liveFilterList().takeFirst();
}

QList<Filter*> liveFilters()
{
    return liveFilterList();
}
