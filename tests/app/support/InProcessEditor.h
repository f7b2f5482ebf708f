#pragma once

// The whole editor inside a window test's own process, on the X server its main() started for it
// (XSession::startServerForThisProcess): settings kept apart from the user's, photos to open, and the
// editor's own main with the test's scenario as its event loop.

#include "app/DialogHost.h"
#include "app/Startup.h"
#include "imaging/ImageFile.h"
#include "imaging/SaveSettings.h"

#include <QCoreApplication>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>

#include <functional>

namespace inprocess {

// Settings in the test location under the editor's names, cleared (call again when done).
inline void clearSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
    QSettings().clear();
}

// Saves an ARGB32 image as a JPEG of quality 95 through the editor's own export.
inline bool saveJpeg(const QString& path, const QImage& image)
{
    SaveSettings jpeg;
    jpeg.format = SaveSettings::Jpg;
    jpeg.quality = 95;
    return exportImage(path, reinterpret_cast<const unsigned int*>(image.constBits()), image.width(), image.height(),
                       72, jpeg, nullptr);
}

// Runs the editor's main with `options` and `scenario` as its event loop (which ends when the scenario
// returns); the file dialog hooks the scenario set are taken down afterwards. The editor's result.
inline int runEditor(StartupOptions options, const std::function<void(Morvanta*)>& scenario)
{
    options.runEventLoop = [&scenario](Morvanta* window) {
        scenario(window);
        return 0;
    };
    char name[] = "morvanta";
    char* argv[] = {name, nullptr};
    const int result = morvantaMain(1, argv, options);
    setFileDialogHooks({});
    return result;
}

} // namespace inprocess
