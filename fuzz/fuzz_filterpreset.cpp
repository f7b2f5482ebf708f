// libFuzzer target: loads bytes as a filter preset into a curves filter, a levels filter, a
// threshold filter (whose preset is the plain parameter map) and a lens flare (two passes, whose
// presets are the built-in looks' form), then runs each over a small image. Any
// input must apply or be refused without a crash, a hang, a leak or a sanitizer report, and whatever
// it stores the kernels must survive. Seed it with the built-in curves presets and the dictionary:
//   build/fuzz/fuzz/fuzz_filterpreset -dict=fuzz/filterpreset.dict -max_len=16384 corpus resources/Presets/Curves
#include "effects/generate/LensFlareFilter.h"
#include "filters/adjustments/CurvesFilter.h"
#include "filters/adjustments/LevelsFilter.h"
#include "filters/adjustments/ThresholdFilter.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>

namespace {

void runOver(Filter& filter)
{
    static ImageSurface* src = [] {
        auto* s = new ImageSurface(QRect(0, 0, 23, 17));
        for (qsizetype i = 0; i < s->pixelCount(); ++i)
            s->bits()[i] = quint32(i) * 2654435761u;
        return s;
    }();
    ImageSurface dst(src->rect()), scratch(src->rect());
    filter.run(nullptr, &dst, &scratch, src, StepRect(src->rect()), 1, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    CurvesFilter curves;
    LevelsFilter levels;
    ThresholdFilter threshold;
    LensFlareFilter flare;
    flare.setCanvasWidth(23);
    Filter* filters[] = {&curves, &levels, &threshold, &flare};
    for (Filter* f : filters) {
        f->loadPresetData(bytes);
        runOver(*f);
    }
    return 0;
}
