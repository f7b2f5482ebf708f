/*
 * Maps filter class names to creator functions and keeps track of every filter made through them,
 * so that they can be deleted together. registerFilters copies the fixed table into a name-keyed
 * map, with null creators for the classes the table does not build; registerFilter can add or
 * replace entries at any time. createFilter looks up a name, calls its creator and appends the new
 * filter to a live list. destroyFilter and deleteLiveFilters take filters off that list and delete
 * them. The map and the list are function-local statics, made on first use.
 */
#include "filters/FilterRegistry.h"

#include "filters/BlurFilter.h"
#include "filters/FeatherSelectionFilter.h"
#include "filters/Filter.h"
#include "filters/GaussianBlurFilter.h"
#include "filters/adjustments/BrightnessContrastFilter.h"
#include "filters/adjustments/ChannelMixFilter.h"
#include "filters/adjustments/ColourBalanceFilter.h"
#include "filters/adjustments/ColourPresetFilter.h"
#include "filters/adjustments/ColouriseFilter.h"
#include "filters/adjustments/CrossProcessFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "filters/adjustments/DenoiseFilter.h"
#include "filters/adjustments/InvertFilter.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/adjustments/PhotoFilter.h"
#include "filters/adjustments/ReduceJpegArtifactsFilter.h"
#include "filters/adjustments/ReplaceColourFilter.h"
#include "filters/adjustments/RotateHueFilter.h"
#include "filters/adjustments/SaturationFilter.h"
#include "filters/adjustments/SaturationLightnessFilter.h"
#include "filters/adjustments/SketchFilter.h"
#include "filters/adjustments/SplitToneFilter.h"
#include "filters/adjustments/TemperatureFilter.h"
#include "filters/adjustments/ThresholdFilter.h"
#include "filters/adjustments/TintFilter.h"
#include "filters/adjustments/VignetteFilter.h"
#include "filters/blurs/HistogramFilter.h"
#include "filters/blurs/MotionBlurFilter.h"
#include "filters/blurs/RadialBlurFilter.h"
#include "filters/blurs/ZoomBlurFilter.h"
#include "filters/generators/GenerateChecker.h"
#include "filters/selection/SelectColourFilter.h"
#include "filters/selection/SelectFromChannelFilter.h"

#include <QList>
#include <QMap>

#include <iterator>

namespace {

// One row of the table: a Latin-1 class name and its creator, null when this library does not
// build the class.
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
    {"MotionBlurFilter", &createFilterOf<MotionBlurFilter>},
    {"RadialBlurFilter", &createFilterOf<RadialBlurFilter>},
    {"ZoomBlurFilter", &createFilterOf<ZoomBlurFilter>},
    {"VignetteBlurFilter", nullptr},
    {"SurfaceBlurFilter", nullptr},
    {"BrightnessContrastFilter", &createFilterOf<BrightnessContrastFilter>},
    {"CurvesFilter", &createFilterOf<CurvesFilter>},
    {"LevelsFilter", &createFilterOf<LevelsFilter>},
    {"SaturationFilter", &createFilterOf<SaturationFilter>},
    {"InvertFilter", &createFilterOf<InvertFilter>},
    {"TemperatureFilter", &createFilterOf<TemperatureFilter>},
    {"ColourBalanceFilter", &createFilterOf<ColourBalanceFilter>},
    {"ThresholdFilter", &createFilterOf<ThresholdFilter>},
    {"GenerateChecker", &createFilterOf<GenerateChecker>},
    {"GenerateGrid", nullptr},
    {"HistogramFilter", &createFilterOf<HistogramFilter>},
    {"BoostDetailFilter", nullptr},
    {"UnsharpMaskFilter", nullptr},
    {"DespeckleFilter", nullptr},
    {"BrushStrokesFilter", nullptr},
    {"FilmGrainFilter", nullptr},
    {"LensFlareFilter", nullptr},
    {"TintFilter", &createFilterOf<TintFilter>},
    {"ColouriseFilter", &createFilterOf<ColouriseFilter>},
    {"PixelateFilter", nullptr},
    {"GenerateFill", nullptr},
    {"HalftoneFilter", nullptr},
    {"LocalContrastFilter", nullptr},
    {"SplitToneFilter", &createFilterOf<SplitToneFilter>},
    {"VignetteFilter", &createFilterOf<VignetteFilter>},
    {"SketchFilter", &createFilterOf<SketchFilter>},
    {"RotateHueFilter", &createFilterOf<RotateHueFilter>},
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
    {"DenoiseFilter", &createFilterOf<DenoiseFilter>},
    {"ReduceJpegArtifactsFilter", &createFilterOf<ReduceJpegArtifactsFilter>},
    {"LightGlowFilter", nullptr},
    {"HighPassFilter", nullptr},
    {"SaturationLightnessFilter", &createFilterOf<SaturationLightnessFilter>},
    {"ReplaceColourFilter", &createFilterOf<ReplaceColourFilter>},
    {"ClarityFilter", nullptr},
    {"SmoothSkinFilter", nullptr},
    {"CrossProcessFilter", &createFilterOf<CrossProcessFilter>},
    {"ChannelMixFilter", &createFilterOf<ChannelMixFilter>},
    {"PhotoFilter", &createFilterOf<PhotoFilter>},
    {"TextureOverlayFilter", nullptr},
    {"FeatherSelectionFilter", &createFilterOf<FeatherSelectionFilter>},
    {"InvertSelectionFilter", &createFilterOf<InvertSelectionFilter>},
    {"SelectColourFilter", &createFilterOf<SelectColourFilter>},
    {"SelectFromChannelFilter", &createFilterOf<SelectFromChannelFilter>},
    {"ExpandSelectionFilter", nullptr},
};
// Adding or removing a row breaks the build until this count is changed to match.
static_assert(std::size(filterClasses) == 73);

// A function-local static is built on first use, so registering from another translation unit's
// startup code cannot reach a map that does not exist yet.
QMap<QString, FilterCreator>& registry()
{
    static QMap<QString, FilterCreator> map;
    return map;
}

// Owns the filters it points to: deleteLiveFilters deletes what remains, and destroyFilter removes
// a pointer before deleting it.
QList<Filter*>& liveFilterList()
{
    static QList<Filter*> list;
    return list;
}

} // namespace

// QMap::insert overwrites an existing key, so the last registration of a name wins, even when its
// creator is null.
void registerFilter(const QString& className, FilterCreator creator)
{
    registry().insert(className, creator);
}

// The order of calls matters: running this after another library's registerFilter replaces that
// library's creator with the table's null for the same name.
void registerFilters()
{
    for (const FilterClass& entry : filterClasses)
        registerFilter(QString::fromLatin1(entry.className), entry.creator);
}

QStringList registeredFilterNames()
{
    // Returned in key order, not table order, and including any names registered outside the
    // table.
    return registry().keys();
}

// Built only from the table: names added later with registerFilter are missing, and names with no
// creator are included.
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
    // An unknown name and a name registered with a null creator both end here with null.
    if (it == registry().cend() || !it.value()) return nullptr;
    Filter* filter = it.value()();
    // A null returned by a creator is never added to the list, so the list holds only real
    // filters.
    if (filter) liveFilterList().append(filter);
    return filter;
}

bool canCreateFilter(const QString& className)
{
    const auto it = registry().constFind(className);
    // The same lookup as createFilter, without creating anything, so the two always agree for a
    // given registry state.
    return it != registry().cend() && it.value();
}

void destroyFilter(Filter* filter)
{
    // The pointer is removed before delete, so a destructor that walks the list never meets its
    // own dangling entry. For a null filter, removeAll finds nothing and delete does nothing.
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
    // Returned by value, so a caller's copy does not change when filters are later created or
    // destroyed.
    return liveFilterList();
}
