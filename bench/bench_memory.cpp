// Peak memory of the document engine opening large pictures, in canvases (6000 x 4000 x 4 bytes),
// against the budgets: a 24 MP JPEG at most 3 canvases above the process without a document, a
// four-layer 24 MP project at most its own pixels + 2 canvases. Each case runs in a fresh child
// process: the baseline is its resident set before loading, the peak its high-water mark (reset
// through /proc/self/clear_refs) after the view's interactive pass and the settled full pass.
// No peer holds a document this way; the budgets are the yardstick (printed as ratios). The whole
// editor under Xvfb is measured by scripts/measure-memory.sh.
//
//   bench_memory                     all cases (writes its own JPEG and project to a temporary folder)
//   bench_memory --write-project P   writes the four-layer project to P (used by the script)
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSurface.h"

#include <FreeImage.h>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr double kCanvas = double(kWidth) * kHeight * 4.0;

qint64 statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

unsigned int photoPixel(int x, int y, int layer, QRandomGenerator& rng)
{
    const double fx = double(x) / kWidth, fy = double(y) / kHeight;
    const int noise = int(rng.bounded(7)) - 3;
    const int r = std::clamp(int(255 * fx * (layer + 1) / 4) + noise, 0, 255);
    const int g = std::clamp(int(128 + 100 * std::sin(fx * (7 + layer) + fy * 5)) + noise, 0, 255);
    const int b = std::clamp(int(255 * fy * (1 - fx)) + noise, 0, 255);
    return 0xff000000u | (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b);
}

bool writeJpeg(const QString& path)
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QRandomGenerator rng(3);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<unsigned int*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) row[x] = photoPixel(x, y, 0, rng);
    }
    return img.save(path, "JPEG", 90);
}

bool writeProject(const QString& path)
{
    Project p(kWidth, kHeight);
    QRandomGenerator rng(11);
    for (int l = 0; l < 4; ++l) {
        auto* layer = new BitmapLayer(&p, kWidth, kHeight);
        unsigned int* px = layer->pixels()->bits();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                unsigned int v = photoPixel(x, y, l, rng);
                if (l == 3 && x < kWidth / 2) v = (v & 0x00ffffffu) | 0x80000000u;
                px[size_t(y) * kWidth + x] = v;
            }
        p.insertLayer(layer, p.currentLayer());
    }
    return saveProjectFile(path, &p) == 0;
}

// The view of a window about 1500 pixels wide: the fit zoom, then the settled full pass.
void viewAndSettle(Project* p)
{
    p->setIsActive(true);
    p->setViewport(p->canvasRect(), QPointF(), 0.25f);
    p->compositeProject(true);
    p->compositeProject(false);
}

int runCase(const QString& name, const QString& file)
{
    const qint64 baseKb = statusKb("VmRSS:");
    resetPeak();
    Project* project = nullptr;
    if (name == "jpeg") {
        FIBITMAP* bitmap = loadImageFile(file);
        if (!bitmap) return 2;
        project = new Project(bitmap);
    } else if (name == "project") {
        if (loadProjectFile(file, &project) != 0 || !project) return 2;
    } else if (name == "empty") {
        project = new Project(kWidth, kHeight);
    }
    viewAndSettle(project);
    const qint64 peakKb = statusKb("VmHWM:");
    std::printf("%lld %lld\n", static_cast<long long>(baseKb), static_cast<long long>(peakKb));
    std::fflush(stdout);
    delete project;
    return 0;
}

double measure(const QString& self, const QString& name, const QString& file, int runs)
{
    std::vector<double> canvases;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        child.start(self, {QStringLiteral("--case"), name, file});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) return -1;
        const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
        if (parts.size() != 2) return -1;
        canvases.push_back((parts[1].toDouble() - parts[0].toDouble()) * 1024.0 / kCanvas);
    }
    std::sort(canvases.begin(), canvases.end());
    return canvases[canvases.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    initImageFileLibrary();
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == "--write-project") return writeProject(args[2]) ? 0 : 1;
    if (args.size() >= 4 && args[1] == "--case") return runCase(args[2], args[3]);

    QTemporaryDir dir;
    const QString jpeg = dir.filePath("photo.jpg"), project = dir.filePath("four.mvx");
    if (!writeJpeg(jpeg) || !writeProject(project)) {
        std::printf("could not write the test files\n");
        return 1;
    }
    const int runs = 3;
    const QString self = QCoreApplication::applicationFilePath();
    std::printf("6000 x 4000, one canvas = %.0f MB; medians of %d runs, each in a fresh process\n", kCanvas / 1e6,
                runs);
    std::printf("(the machine is shared and loaded; memory figures do not depend on load)\n");
    const double empty = measure(self, "empty", QString(), runs);
    const double opened = measure(self, "jpeg", jpeg, runs);
    const double layered = measure(self, "project", project, runs);
    std::printf("empty 6000 x 4000 project, viewed and settled   %5.2f canvases\n", empty);
    std::printf("24 MP JPEG opened, viewed and settled           %5.2f canvases  budget 3.00  ratio %.2f\n", opened,
                opened / 3.0);
    std::printf("four-layer 24 MP project opened and settled     %5.2f canvases  budget 6.00  ratio %.2f\n", layered,
                layered / 6.0);
    return 0;
}
