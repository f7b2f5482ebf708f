// libFuzzer target: reads a brush preset page from memory. Any input must load or be dropped without
// a crash, a leak, a hang or a sanitizer report; a page is added only when the whole page was read.
// Seed it with the built-in pages and the tag dictionary:
//   build/fuzz/fuzz/fuzz_brushpage -dict=fuzz/brushpage.dict -max_len=65536 corpus resources/Presets
// (65536 keeps it near 40 runs a second; the whole Paint page, 520 KB, runs at about 2 a second.)
#include "tools/BrushDabSurface.h"
#include "tools/BrushPresetManager.h"
#include "tools/BrushSettings.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Dab images are decoded and scaled with the GUI library.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BrushPresetManager manager;
    const bool added =
        manager.loadPresetData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (added != (manager.pageCount() == 1)) std::abort();
    // Every preset applies to a brush within the settings' ranges.
    if (added) {
        BrushSettings brush;
        BrushPresetPage* page = manager.page(0);
        for (int i = 0; i < page->count(); ++i) {
            page->preset(i)->applyTo(&brush);
            if (!(brush.size() >= 1.0f && brush.size() <= BrushSettings::MaxSize)) std::abort();
            if (!(brush.hardness() >= 0.0f && brush.hardness() <= 1.0f)) std::abort();
            if (!(brush.flow() >= 0.0f && brush.flow() <= 1.0f)) std::abort();
            if (brush.sizeControl() < 0 || brush.sizeControl() > BrushSettings::YTilt) std::abort();
        }
    }
    return 0;
}
