// Layer and mask thumbnails: the image against an area average computed here in doubles, the GUI
// thread answering while a large layer is edited and its thumbnail follows, layers deleted while their
// thumbnails render, and bursts of updates making one render.
#include "document/layers/BitmapLayer.h"
#include "document/layers/LayerThumbnail.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"
#include "imaging/WorkerPool.h"
#include "support/TestPixels.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Smooth gradients with noise and, by pattern, alpha that varies: what a thumbnail of a photo, of a
// painted layer with holes or of a mask sees.
unsigned int makePixel(const QString& pattern, int x, int y)
{
    const unsigned int noise = hashPixel(x, y, 11);
    const unsigned int r = (unsigned(x) * 7 + (noise & 0x1f)) & 0xff, g = (unsigned(y) * 5 + ((noise >> 5) & 0x1f)) & 0xff,
                       b = (unsigned(x + y) * 3 + ((noise >> 10) & 0x3f)) & 0xff;
    const unsigned int rgb = (r << 16) | (g << 8) | b;
    if (pattern == "opaque") return 0xff000000u | rgb;
    if (pattern == "alpha") return (hashPixel(x, y, 3) & 0xff000000u) | rgb;
    if (pattern == "holes") {
        const unsigned int h = hashPixel(x / 3, y / 3, 5) % 7;
        return (h == 0 ? 0x00000000u : h == 1 ? 0x30000000u : 0xff000000u) | rgb;
    }
    // "mask": a grey level in the low byte (the other bytes carry colour the thumbnail must ignore)
    return (hashPixel(x, y, 9) & 0xffffff00u) | ((unsigned(x * 3 + y) + (noise & 0x3f)) & 0xff);
}

// Weights of the source pixels along one axis for output index t of a destination of length L over a
// source of length S: the covered length of each source pixel when the axis gets smaller, the linear
// interpolation between the two nearest centres when it gets larger.
std::vector<std::pair<int, double>> axisWeights(int t, int S, int L)
{
    std::vector<std::pair<int, double>> w;
    if (L <= S) {
        const double lo = double(t) * S / L, hi = double(t + 1) * S / L;
        for (int s = int(std::floor(lo)); s < S && s < hi; ++s) {
            const double cover = std::min(hi, double(s + 1)) - std::max(lo, double(s));
            if (cover > 1e-12) w.push_back({s, cover});
        }
        return w;
    }
    const double c = std::clamp((t + 0.5) * S / L - 0.5, 0.0, double(S - 1));
    const int s0 = int(std::floor(c));
    const double f = c - s0;
    w.push_back({s0, 1.0 - f});
    if (f > 0 && s0 + 1 < S) w.push_back({s0 + 1, f});
    return w;
}

unsigned int premultiplied(unsigned int p)
{
    const double a = p >> 24;
    unsigned int out = p & 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8)
        out |= unsigned(std::lround(double((p >> shift) & 0xff) * a / 255.0)) << shift;
    return out;
}

// The thumbnail as it should be, pixel by pixel: the canvas-outside colour everywhere, and over the
// rectangle the surface lands on, its area average drawn over that colour (a mask as opaque grey).
QImage referenceThumbnail(const ImageSurface& s, QSize size, float scale)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    const unsigned int fill = premultiplied(s.outsideColour());
    out.fill(fill);
    if (s.isEmpty()) return out;
    const QRect r = s.rect();
    const int dx = int(float(r.x()) * scale), dy = int(float(r.y()) * scale);
    const int dw = std::max(1, int(float(r.width()) * scale)), dh = std::max(1, int(float(r.height()) * scale));
    for (int j = std::max(0, dy); j < std::min(size.height(), dy + dh); ++j) {
        const auto wy = axisWeights(j - dy, r.height(), dh);
        auto* line = reinterpret_cast<unsigned int*>(out.scanLine(j));
        for (int i = std::max(0, dx); i < std::min(size.width(), dx + dw); ++i) {
            const auto wx = axisWeights(i - dx, r.width(), dw);
            double total = 0, sa = 0, sc[3] = {0, 0, 0};
            for (const auto& [sy, fy] : wy) {
                const unsigned int* row = s.constBits() + qsizetype(sy) * r.width();
                for (const auto& [sx, fx] : wx) {
                    const unsigned int p = row[sx];
                    const double w = fx * fy;
                    total += w;
                    if (s.isMono()) {
                        sa += w * double(p & 0xff);
                        continue;
                    }
                    const double a = p >> 24;
                    sa += w * a;
                    for (int k = 0; k < 3; ++k) sc[k] += w * a * double((p >> (16 - 8 * k)) & 0xff) / 255.0;
                }
            }
            if (s.isMono()) {
                const unsigned int v = unsigned(std::lround(sa / total));
                line[i] = 0xff000000u | v * 0x010101u;
                continue;
            }
            // Premultiplied mean, then source over the fill.
            const double a = sa / total, keep = 1.0 - a / 255.0;
            unsigned int p = unsigned(std::min(255L, std::lround(a + double(fill >> 24) * keep))) << 24;
            for (int k = 0; k < 3; ++k) {
                const double under = double((fill >> (16 - 8 * k)) & 0xff);
                p |= unsigned(std::min(255L, std::lround(sc[k] / total + under * keep))) << (16 - 8 * k);
            }
            line[i] = p;
        }
    }
    return out;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time a thread of this process has spent runnable but waiting for a processor (the kernel's
// schedstat); 0 where the kernel does not say.
qint64 runQueueDelayNs(pid_t tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 2 ? fields.at(1).trimmed().toLongLong() : 0;
}

// Runs the event loop until done() holds or the deadline passes; true when it held.
template <typename F> bool spinUntil(F done, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > deadlineMs) loop.quit();
    });
    poll.start(2);
    if (!done()) loop.exec();
    return done();
}

// Waits (without blocking the test's GUI thread) until no render of ours is left on the pool.
bool poolIdle(int deadlineMs)
{
    return spinUntil([] { return workerPool()->activeThreadCount() == 0; }, deadlineMs);
}

QString firstDifference(const QImage& got, const QImage& want, int tolerance)
{
    if (got.size() != want.size()) return QStringLiteral("size %1 x %2, want %3 x %4")
                                              .arg(got.width()).arg(got.height()).arg(want.width()).arg(want.height());
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const unsigned int a = got.pixel(x, y), b = want.pixel(x, y);
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
                    return QStringLiteral("pixel (%1, %2) is %3, want %4")
                        .arg(x).arg(y).arg(a, 8, 16, QLatin1Char('0')).arg(b, 8, 16, QLatin1Char('0'));
        }
    return QString();
}

} // namespace

class TestLayerThumbnail : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesAreaAverage_data();
    void matchesAreaAverage();
    void guiThreadAnswersDuringEdits();
    void layerDeletedWhileRendering_data();
    void layerDeletedWhileRendering();
    void updatesCoalesce_data();
    void updatesCoalesce();
};

void TestLayerThumbnail::matchesAreaAverage_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<QRect>("surface"); // in canvas coordinates
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<unsigned int>("outside");

    QTest::newRow("photo 6000 x 4000") << QSize(6000, 4000) << QRect(0, 0, 6000, 4000) << "opaque" << 0u;
    QTest::newRow("odd 997 x 613") << QSize(997, 613) << QRect(0, 0, 997, 613) << "opaque" << 0u;
    QTest::newRow("odd 613 x 997, alpha") << QSize(613, 997) << QRect(0, 0, 613, 997) << "alpha" << 0u;
    QTest::newRow("holes 1231 x 1231") << QSize(1231, 1231) << QRect(0, 0, 1231, 1231) << "holes" << 0u;
    QTest::newRow("1 px wide") << QSize(1, 777) << QRect(0, 0, 1, 777) << "alpha" << 0u;
    QTest::newRow("1 px tall") << QSize(777, 1) << QRect(0, 0, 777, 1) << "opaque" << 0u;
    QTest::newRow("161 x 3") << QSize(161, 3) << QRect(0, 0, 161, 3) << "opaque" << 0u;
    QTest::newRow("layer moved, partly outside")
        << QSize(800, 600) << QRect(-130, 45, 701, 689) << "alpha" << 0u;
    QTest::newRow("layer larger than the canvas")
        << QSize(500, 400) << QRect(-250, -100, 1001, 801) << "opaque" << 0u;
    QTest::newRow("small layer, outside colour")
        << QSize(900, 900) << QRect(300, 210, 97, 333) << "holes" << 0x80204060u;
    QTest::newRow("canvas smaller than the thumbnail")
        << QSize(41, 29) << QRect(0, 0, 41, 29) << "alpha" << 0u;
    QTest::newRow("mask 1000 x 700") << QSize(1000, 700) << QRect(0, 0, 1000, 700) << "mask" << 0xffffffffu;
    QTest::newRow("mask odd 333 x 1001") << QSize(333, 1001) << QRect(0, 0, 333, 1001) << "mask" << 0xff000000u;
    QTest::newRow("mask moved, white outside")
        << QSize(640, 480) << QRect(101, -37, 303, 411) << "mask" << 0xffffffffu;
    QTest::newRow("mask 1 px wide") << QSize(1, 500) << QRect(0, 0, 1, 500) << "mask" << 0xffffffffu;
    QTest::newRow("empty surface") << QSize(300, 200) << QRect(0, 0, 0, 0) << "opaque" << 0x40ff0000u;
}

void TestLayerThumbnail::matchesAreaAverage()
{
    QFETCH(QSize, canvas);
    QFETCH(QRect, surface);
    QFETCH(QString, pattern);
    QFETCH(unsigned int, outside);

    ImageSurface s(surface);
    QCOMPARE(s.rect(), surface);
    s.setMono(pattern == "mask");
    s.setOutsideColour(outside);
    for (int y = 0; y < surface.height(); ++y) {
        unsigned int* row = s.bits() + qsizetype(y) * surface.width();
        for (int x = 0; x < surface.width(); ++x) row[x] = makePixel(pattern, x, y);
    }
    QRecursiveMutex lock;
    LayerThumbnail thumb(canvas.width(), canvas.height(), &lock);
    QSignalSpy changed(&thumb, &ImageProvider::imageChanged);
    thumb.setSurface(&s);
    QVERIFY2(spinUntil([&] { return !thumb.isRendering(); }, 30000), "the render never finished");
    QVERIFY(changed.count() >= 2); // the surface, then the finished render

    const QImage got = thumb.image();
    QCOMPARE(got.format(), QImage::Format_ARGB32_Premultiplied);
    const QImage want = referenceThumbnail(s, got.size(), thumb.scale());
    const QString diff = firstDifference(got, want, 1);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestLayerThumbnail::guiThreadAnswersDuringEdits()
{
    // A 24-megapixel layer edited over and over on another thread (as the command thread commits
    // strokes: under the document lock, then dataChanged, which reaches the thumbnail queued), while a
    // watchdog measures how long the GUI thread takes to answer.
    const QSize size(6000, 4000);
    ImageSurface s(size.width(), size.height());
    QVERIFY(!s.isEmpty());
    s.fill(0xff808080u);
    QRecursiveMutex lock;
    LayerThumbnail thumb(size.width(), size.height(), &lock);
    QObject::connect(&s, &ImageSurfaceQObject::dataChanged, &thumb, &LayerThumbnail::update);
    thumb.setSurface(&s);

    constexpr int kEdits = 24;
    std::atomic<int> edits{0};
    std::atomic<bool> stop{false};
    const auto colourOf = [](int k) { return 0xff000000u | unsigned(k * 10) << 16 | unsigned(200 - k * 5); };
    std::thread editor([&] {
        for (int k = 1; k <= kEdits && !stop; ++k) {
            {
                QMutexLocker locker(&lock);
                s.fill(colourOf(k));
            }
            s.markChanged();
            edits = k;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });

    // The watchdog asks the GUI thread to answer every few milliseconds. What counts is how long the
    // GUI thread itself took: the wall time from the question to the answer less the time the kernel
    // kept the thread waiting for a processor (its run-queue delay), so that other programs loading a
    // shared machine do not pass for a blocked GUI thread, while work or a lock wait on it still counts.
    QObject receiver;
    const pid_t gui = pid_t(syscall(SYS_gettid));
    std::atomic<qint64> worstNs{0}, worstWallNs{0};
    std::atomic<int> answers{0};
    std::atomic<bool> watchdogDone{false};
    std::thread watchdog([&] {
        while (!stop) {
            std::atomic<bool> answered{false};
            std::atomic<qint64> answeredAt{0}, delayAtAnswer{0};
            const qint64 delayAtQuestion = runQueueDelayNs(gui);
            const qint64 askedAt = steadyNs();
            QMetaObject::invokeMethod(
                &receiver,
                [&] {
                    answeredAt = steadyNs();
                    delayAtAnswer = runQueueDelayNs(gui);
                    answered = true;
                },
                Qt::QueuedConnection);
            while (!answered && !stop) std::this_thread::sleep_for(std::chrono::microseconds(500));
            if (!answered) {
                // The question is still queued and refers to this frame: let the GUI thread answer it.
                while (!answered) std::this_thread::sleep_for(std::chrono::microseconds(500));
                break;
            }
            const qint64 wall = answeredAt - askedAt;
            worstWallNs = std::max<qint64>(worstWallNs, wall);
            worstNs = std::max<qint64>(worstNs, wall - (delayAtAnswer - delayAtQuestion));
            ++answers;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        watchdogDone = true;
    });

    // The thumbnail follows: once the edits are done, it settles on the last one.
    const unsigned int last = premultiplied(colourOf(kEdits));
    const bool settled = spinUntil(
        [&] { return edits == kEdits && !thumb.isRendering() && thumb.image().pixel(80, 53) == last; }, 60000);
    stop = true;
    editor.join();
    // The watchdog may wait for the answer to its last question, which needs this thread's events.
    spinUntil([&] { return watchdogDone.load(); }, 30000);
    watchdog.join();
    QVERIFY2(settled, qPrintable(QStringLiteral("after %1 edits the thumbnail shows %2, want %3")
                                     .arg(edits.load())
                                     .arg(thumb.image().pixel(80, 53), 8, 16, QLatin1Char('0'))
                                     .arg(last, 8, 16, QLatin1Char('0'))));
    QVERIFY(answers > 10);
    QVERIFY2(worstNs < 50'000'000,
             qPrintable(QStringLiteral("the GUI thread took %1 ms to answer (%2 ms with its waits for a processor)")
                            .arg(worstNs.load() / 1000000)
                            .arg(worstWallNs.load() / 1000000)));
}

void TestLayerThumbnail::layerDeletedWhileRendering_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("mask");
    for (int delay : {0, 2, 10, 40}) {
        QTest::addRow("pixels, deleted after %d ms", delay) << delay << false;
        QTest::addRow("mask, deleted after %d ms", delay) << delay << true;
    }
}

void TestLayerThumbnail::layerDeletedWhileRendering()
{
    QFETCH(int, delayMs);
    QFETCH(bool, mask);
    // The layer (and with it the thumbnail and the surface the render reads) goes while the render is
    // reading; AddressSanitizer reports any read of the freed pixels.
    Project project(3000, 2000);
    QVERIFY(project.isValid());
    auto* layer = new BitmapLayer(&project, 3000, 2000);
    layer->pixels()->fill(0xff336699u);
    if (mask) {
        auto* m = new ImageSurface(3000, 2000);
        m->setMono(true);
        m->fill(0xff000080u);
        layer->setMask(m);
    }
    LayerThumbnail* thumb = mask ? layer->maskThumbnail() : static_cast<LayerThumbnail*>(layer->layerThumbnail());
    thumb->update();
    QCoreApplication::processEvents(); // the render starts
    QVERIFY(thumb->isRendering());
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    delete layer;
    QVERIFY2(poolIdle(30000), "a render was still running 30 s after its layer went");
}

void TestLayerThumbnail::updatesCoalesce_data()
{
    QTest::addColumn<int>("bursts"); // updates come in this many bursts, events handled in between
    QTest::newRow("one burst") << 1;
    QTest::newRow("five bursts") << 5;
}

void TestLayerThumbnail::updatesCoalesce()
{
    QFETCH(int, bursts);
    ImageSurface s(2400, 1600);
    s.fill(0xff000000u);
    QRecursiveMutex lock;
    LayerThumbnail thumb(s.width(), s.height(), &lock);
    thumb.setSurface(&s);
    QVERIFY(spinUntil([&] { return !thumb.isRendering(); }, 30000));

    QSignalSpy changed(&thumb, &ImageProvider::imageChanged);
    constexpr int kUpdates = 60;
    unsigned int colour = 0;
    for (int k = 1; k <= kUpdates; ++k) {
        colour = 0xff000000u | unsigned(k * 4);
        {
            QMutexLocker locker(&lock);
            s.fill(colour);
        }
        thumb.update();
        if (k % (kUpdates / bursts) == 0) QCoreApplication::processEvents();
    }
    QVERIFY(spinUntil([&] { return !thumb.isRendering(); }, 30000));
    // Renders start only when events are handled, one at a time: one for a single burst, at most one
    // per burst and one after the last for more; and the last state wins.
    const int most = bursts == 1 ? 1 : bursts + 1;
    QVERIFY2(changed.count() >= 1 && changed.count() <= most,
             qPrintable(QStringLiteral("%1 renders for %2 bursts of updates").arg(changed.count()).arg(bursts)));
    QCOMPARE(thumb.image().pixel(80, 53), colour);
}

QTEST_MAIN(TestLayerThumbnail)
#include "tst_layerthumbnail.moc"
