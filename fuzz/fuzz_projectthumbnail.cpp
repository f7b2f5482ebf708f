// libFuzzer target: reads the thumbnail stored in a project file from memory, as the recent-files row
// does for every listed project. Any input must give an image or a null image without a crash, a leak,
// a hang or a sanitizer report; a thumbnail is never larger than 4096 pixels a side.
//   build/fuzz/fuzz/fuzz_projectthumbnail -dict=fuzz/projectfile.dict corpus
#include "document/ProjectFile.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QImage image =
        loadProjectThumbnailData(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!image.isNull() && (image.width() > 4096 || image.height() > 4096)) std::abort();
    return 0;
}
