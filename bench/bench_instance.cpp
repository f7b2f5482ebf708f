// The single-instance hand-off and the start-up cost of what runs beside it.
//
// 1. Hand-off latency: from the start of a second launch of the real editor (with one image) to that
//    image's project open in the running editor, against the 1000 ms of a once-a-second poll.
// 2. Start-up to the first frame with the hand-off server listening and the version check aimed at an
//    endpoint that never answers, against both off. Interleaved runs, medians.
// No peer does this work; the poll interval and the plain start-up are the yardsticks.
#include "BenchSupport.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/version/VersionCheck.h"
#include "imaging/ObjectModel.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Notes the first paint of the widget it watches: the view's first frame on the screen.
class FirstPaint : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

double median(std::vector<double> v)
{
    return bench::median(std::move(v));
}

// Runs the editor in this process until its first frame; returns the milliseconds from the call.
double startUp(bool extras, const QString& key, QTcpServer* silent)
{
    StartupOptions options;
    options.instanceKey = extras ? key : QString();
    double ms = -1;
    QElapsedTimer clock;
    options.runEventLoop = [&](Morvanta* window) -> int {
        if (extras)
            window->versionCheck()->setEndpoint(QStringLiteral("https://127.0.0.1:%1/").arg(silent->serverPort()));
        FirstPaint first;
        window->findChild<QQuickWidget*>()->installEventFilter(&first);
        while (!first.painted && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        window->findChild<QQuickWidget*>()->removeEventFilter(&first);
        ms = double(clock.nsecsElapsed()) / 1e6;
        return 0;
    };
    char name[] = "morvanta";
    char* argv[] = {name, nullptr};
    clock.start();
    morvantaMain(1, argv, options);
    return ms;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    QImage image(640, 480, QImage::Format_ARGB32);
    image.fill(QColor(200, 120, 40));
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    image.save(photo);
    const QString key = QStringLiteral("bench_instance_%1").arg(QCoreApplication::applicationPid());
    const QString editor = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/morvanta");
    // This process opens the handed-over image through the editor's decoder, beside the editor.
    setDecoderExecutable(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/app/morvanta-decoder"));

    // 2. Start-up, interleaved; the first run of each warms the caches and is dropped.
    QTcpServer silent; // accepts and never answers
    silent.listen(QHostAddress::LocalHost);
    std::vector<double> with, without;
    for (int i = 0; i < 8; ++i) {
        const double a = startUp(true, key, &silent);
        const double b = startUp(false, key, &silent);
        if (i == 0) continue;
        with.push_back(a);
        without.push_back(b);
    }
    std::printf("start-up to first frame, server + version check  %8.1f ms\n", median(with));
    std::printf("start-up to first frame, both off                %8.1f ms\n", median(without));
    std::printf("ratio with / without                             %8.3f  (aim <= 1.05)\n", median(with) / median(without));
    bench::printAim("start-up with the hand-off server and version check", median(with) / 1e3, "both off",
                    median(without) / 1e3, 1.05);
    std::fflush(stdout);

    // 1. Hand-off latency against a running editor in this process.
    std::vector<double> latency;
    StartupOptions options;
    options.instanceKey = key;
    options.runEventLoop = [&](Morvanta* window) -> int {
        for (int i = 0; i < 2000 && !(window->windowHandle() && window->windowHandle()->isExposed()); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (int i = 0; i < 6; ++i) {
            QProcess second;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("MORVANTA_INSTANCE_KEY"), key);
            second.setProcessEnvironment(env);
            QElapsedTimer clock;
            clock.start();
            second.start(editor, {photo});
            while (window->openProjects()->objects().isEmpty() && clock.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const double ms = double(clock.nsecsElapsed()) / 1e6;
            while (second.state() != QProcess::NotRunning)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (i > 0) latency.push_back(ms);
            window->closeAllProjects();
        }
        return 0;
    };
    char name[] = "morvanta";
    char* args[] = {name, nullptr};
    morvantaMain(1, args, options);
    std::printf("hand-off, second launch start to project open    %8.1f ms\n", median(latency));
    std::printf("ratio to a 1000 ms poll                          %8.3f  (aim <= 0.1)\n", median(latency) / 1000.0);
    bench::printAim("hand-off of a second launch's image", median(latency) / 1e3, "a 1000 ms poll", 1.0, 0.1);
    return 0;
}
