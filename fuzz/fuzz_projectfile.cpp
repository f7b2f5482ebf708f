// libFuzzer target: reads a project file from memory. Any input must give a result code without a
// crash, a leak or a sanitizer report, and a project only with result 0.
#include "document/Project.h"
#include "document/ProjectFile.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Text layers lay out fonts, which needs the GUI application object.
    static QGuiApplication* app = new QGuiApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Project* project = nullptr;
    const int code = loadProjectData(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), &project);
    if ((code == 0) != (project != nullptr)) std::abort();
    delete project;
    return 0;
}
