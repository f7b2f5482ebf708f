// The first frame of a large photo opened from the command line.
//
// Starts the editor (in a fresh process of this program each time, as a user's start is), once without
// a file and once with a 6000 x 4000 JPEG on its command line, and notes the first paint of the view
// after the window is up, from the start of the editor's main function: with the photo, that frame
// shows it. Beside them, in the same interleaved rounds, the peer:
// libjpeg-turbo (TurboJPEG) decoding the same file to B, G, R, A with its accurate DCT (the one our
// decoder uses) into a newly allocated buffer: fresh memory, as the editor's start (a new process) has
// nothing else to decode into. Aim: photo <= 1.5 x (empty window + peer decode). The peer's decode into
// a buffer it already owns is printed beside it.
// The breakdown of the photo's start (decoder process, project creation) is printed after.
//
// Usage: bench_firstframe [--breakdown] [photo.jpg] (default: a generated 6000 x 4000 JPEG at quality
// 90); --breakdown times only the decoder process and the project, for profiling. The benchmark
// library's options (--benchmark_..., which the runner passes to every benchmark) are accepted and
// ignored: the rounds here are timed by hand.
#include "BenchSupport.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQuickWidget>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#ifdef MORVANTA_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

// The fresh-memory rows: every large allocation of the C library a new mapping, for the whole run.
[[maybe_unused]] const bool g_freshAllocations = bench::mapLargeAllocationsAfresh();

// Notes the first paint of the view that shows the photo: a paint that begins once the tile at the
// centre of the view has been composited (without a photo, the first paint at all).
class FirstPaint : public QObject
{
public:
    Morvanta* window = nullptr;
    bool wantPhoto = false;
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && (!wantPhoto || photoComposited())) painted = true;
        return false;
    }
    bool photoComposited() const
    {
        const Project* p = window->project();
        if (!p) return false;
        const QRect view = p->viewRect() & QRect(0, 0, p->width(), p->height());
        if (view.isEmpty()) return false;
        const QPoint c = view.center();
        return p->tileState((c.y() / 64) * p->tilesPerRow() + c.x() / 64).downscale != 0;
    }
};

double median(std::vector<double> v)
{
    return bench::median(std::move(v));
}

// Runs the editor in this process until the view's first paint; milliseconds from the call. With a
// file, also checks that its project is open when the frame is painted.
double startUp(const QByteArray& file, bool* opened)
{
    StartupOptions options;
    double ms = -1;
    QElapsedTimer clock;
    // MORVANTA_BENCH_STEPS=1: the start-up steps' times on standard error.
    if (qEnvironmentVariableIsSet("MORVANTA_BENCH_STEPS"))
        options.record = [&](const QString& step) {
            std::fprintf(stderr, "%8.1f ms  %s\n", double(clock.nsecsElapsed()) / 1e6, qPrintable(step));
        };
    options.runEventLoop = [&](Morvanta* window) -> int {
        FirstPaint first;
        first.window = window;
        first.wantPhoto = opened != nullptr;
        auto* view = window->findChild<QQuickWidget*>();
        view->installEventFilter(&first);
        while (!first.painted && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        view->removeEventFilter(&first);
        ms = double(clock.nsecsElapsed()) / 1e6;
        if (options.record) options.record(QStringLiteral("first paint"));
        // MORVANTA_BENCH_GRAB=<file.png>: what the view shows at that frame, to look at.
        if (qEnvironmentVariableIsSet("MORVANTA_BENCH_GRAB"))
            view->grabFramebuffer().save(qEnvironmentVariable("MORVANTA_BENCH_GRAB"));
        if (opened) *opened = window->project() != nullptr;
        return 0;
    };
    char name[] = "morvanta";
    QByteArray path = file;
    char* argv[] = {name, path.data(), nullptr};
    clock.start();
    morvantaMain(file.isEmpty() ? 1 : 2, argv, options);
    return ms;
}

// A photo-like test image: smooth colour fields with fine noise, which compresses like a photograph.
QString writePhoto(const QString& path)
{
    QImage image(6000, 4000, QImage::Format_RGB32);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double u = x / 6000.0, v = y / 4000.0;
            const int r = int(128 + 100 * std::sin(6.0 * u + 2.0 * v)) + noise(random);
            const int g = int(120 + 90 * std::cos(4.0 * v - 3.0 * u)) + noise(random);
            const int b = int(110 + 80 * std::sin(9.0 * u * v + 1.0)) + noise(random);
            row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    image.save(path, "JPEG", 90);
    return path;
}

} // namespace

// One start in a child process: its milliseconds, negative when the photo was not open at the frame.
double startChild(const QString& photo)
{
    QProcess child;
    QStringList args{QStringLiteral("--start")};
    if (!photo.isEmpty()) args << photo;
    child.start(QCoreApplication::applicationFilePath(), args);
    child.waitForFinished(60000);
    return child.readAllStandardOutput().trimmed().toDouble();
}

int main(int argc, char** argv)
{
    bench::dropBenchmarkLibraryArguments(argc, argv);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    setDecoderExecutable(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/morvanta-decoder"));
    if (argc > 1 && std::strcmp(argv[1], "--start") == 0) {
        bool opened = true;
        const double ms = startUp(argc > 2 ? QByteArray(argv[2]) : QByteArray(), argc > 2 ? &opened : nullptr);
        std::printf("%.3f\n", opened ? ms : -ms);
        return 0;
    }
    // --breakdown <photo>: only the decoder process and the project, for profiling.
    const bool breakdownOnly = argc > 1 && std::strcmp(argv[1], "--breakdown") == 0;
    if (breakdownOnly) {
        --argc;
        ++argv;
    }
    QTemporaryDir dir;
    const QString photo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : writePhoto(dir.filePath(QStringLiteral("photo.jpg")));
    QFile f(photo);
    if (!f.open(QIODevice::ReadOnly)) {
        std::printf("cannot read %s\n", qPrintable(photo));
        return 1;
    }
    const QByteArray bytes = f.readAll();

#ifdef MORVANTA_HAVE_TURBOJPEG
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colours = 0;
    tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size(),
                        &width, &height, &subsampling, &colours);
    const size_t peerBytes = size_t(width) * size_t(height) * 4;
    std::vector<unsigned char> peerBuffer(peerBytes);
    // fresh: into a new buffer (a new mapping: large allocations are mapped afresh in the benchmarks).
    const auto peerDecode = [&](bool fresh) {
        QElapsedTimer t;
        t.start();
        auto* out = fresh ? static_cast<unsigned char*>(std::malloc(peerBytes)) : peerBuffer.data();
        tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.constData()), (unsigned long)bytes.size(),
                      out, width, 0, height, TJPF_BGRA, 0);
        if (fresh) std::free(out);
        return double(t.nsecsElapsed()) / 1e6;
    };
#else
    const auto peerDecode = [](bool) { return 0.0; };
#endif

    std::vector<double> empty, withPhoto, peer, peerReused;
    bool allOpened = true;
    for (int i = 0; i < (breakdownOnly ? 0 : 8); ++i) {
        const double e = startChild(QString());
        double p = startChild(photo);
        const double d = peerDecode(true);
        const double reused = peerDecode(false);
        allOpened = allOpened && p > 0;
        p = std::abs(p);
        if (i == 0) continue; // the first round warms the caches
        empty.push_back(e);
        withPhoto.push_back(p);
        peer.push_back(d);
        peerReused.push_back(reused);
    }
    std::printf("photo: %s (%lld bytes)\n", qPrintable(photo), (long long)bytes.size());
    if (!breakdownOnly) {
        std::printf("first frame, empty window                 %8.1f ms\n", median(empty));
        std::printf("first frame, photo on the command line    %8.1f ms%s\n", median(withPhoto),
                    allOpened ? "" : "  (the photo was not open at the frame!)");
#ifdef MORVANTA_HAVE_TURBOJPEG
        std::printf("peer: TurboJPEG decode to BGRA, new buffer %7.1f ms (into a buffer it owns: %.1f ms)\n",
                    median(peer), median(peerReused));
        std::printf("ratio photo / (empty + peer decode)       %8.3f  (aim <= 1.5)\n",
                    median(withPhoto) / (median(empty) + median(peer)));
        bench::printAim("first frame with a 24 MP JPEG on the command line", median(withPhoto) / 1e3,
                        "empty window + TurboJPEG decode into a new buffer", (median(empty) + median(peer)) / 1e3,
                        1.5);
#else
        std::printf("(no TurboJPEG: the peer decode is not measured)\n");
        bench::printAimUnmeasured("first frame with a 24 MP JPEG on the command line", "TurboJPEG not built", 1.5);
#endif
    }

    // Breakdown: the decoder process alone and the project made from its result.
    std::vector<double> decode, project;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer t;
        t.start();
        ImageLoadStatus status;
        DecodedImage image = decodeImageIsolatedToSurface(photo, &status);
        decode.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        auto* p = new Project(std::move(image));
        project.push_back(double(t.nsecsElapsed()) / 1e6);
        delete p;
    }
    std::printf("  decoder process to surface              %8.1f ms\n", median(decode));
    std::printf("  project from the decoded image          %8.1f ms\n", median(project));
    std::fflush(stdout);
    return 0;
}
