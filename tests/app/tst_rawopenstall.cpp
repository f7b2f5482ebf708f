#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "imaging/ColourTables.h"
#include "imaging/support/DngWriter.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/CpuLoad.h"
#include "support/GuiWatchdog.h"
#include "support/InProcessEditor.h"

#include <FreeImage.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// A large camera raw file, and a project holding a camera-raw layer of that size, open without the
// window stalling longer than it does for a JPEG of the same size, measured the same way in the same
// run: a watchdog thread asks the GUI thread to answer every 50 ms while the file opens, with one busy
// thread per core loading the machine, and the longest wait for an answer is the open's stall.

namespace {

constexpr int kW = 6000, kH = 4000;

// A photograph's light in linear 16-bit samples: soft gradients with fine grain.
void rawPixel(int x, int y, uint16_t* rgb)
{
    const uint32_t n = (uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) >> 26;
    rgb[0] = uint16_t(std::min(65535, 4000 + x * 40000 / kW + int(n) * 64));
    rgb[1] = uint16_t(std::min(65535, 6000 + y * 30000 / kH + int(n) * 64));
    rgb[2] = uint16_t(std::min(65535, 20000 - (x + y) * 8000 / (kW + kH) + int(n) * 64));
}

QImage photo()
{
    QImage image(kW, kH, QImage::Format_ARGB32);
    for (int y = 0; y < kH; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < kW; ++x) {
            uint16_t rgb[3];
            rawPixel(x, y, rgb);
            line[x] = 0xff000000u | unsigned(rgb[0] >> 8) << 16 | unsigned(rgb[1] >> 8) << 8 |
                      unsigned(rgb[2] >> 8);
        }
    }
    return image;
}

} // namespace

class TestRawOpenStall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        inprocess::clearSettings();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        Project::setCameraRawLayerFactory(&CameraRawLayer::createForBitmap);
        QVERIFY(m_dir.isValid());
        {
            QFile dngFile(path("photo.dng"));
            QVERIFY(dngFile.open(QIODevice::WriteOnly));
            dngFile.write(dng::linearDng(kW, kH, rawPixel));
        }
        const QImage image = photo();
        QVERIFY(inprocess::saveJpeg(path("photo.jpg"), image));
        FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, kW, kH);
        QVERIFY(raw);
        for (int y = 0; y < kH; ++y) {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
            for (int x = 0; x < kW; ++x) {
                uint16_t rgb[3];
                rawPixel(x, y, rgb);
                row[x] = FIRGB16{rgb[0], rgb[1], rgb[2]};
            }
        }
        Project project(kW, kH);
        Layer* layer = CameraRawLayer::createForBitmap(&project, raw);
        QVERIFY(layer);
        project.insertLayer(layer, nullptr);
        QCOMPARE(saveProjectFile(path("photo.mvx"), &project), 0);
    }
    void cleanupTestCase()
    {
        inprocess::clearSettings();
        freeCursors();
        freeColourTables();
    }

    void opensWithoutStallingTheWindow_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("reference");
        QTest::newRow("camera raw file against a JPEG") << "photo.dng"
                                                        << "photo.jpg";
        QTest::newRow("camera raw project against a JPEG") << "photo.mvx"
                                                           << "photo.jpg";
    }

    void opensWithoutStallingTheWindow()
    {
        QFETCH(QString, subject);
        QFETCH(QString, reference);
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(1000, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Each file twice, taken in turns; a stall is the longest wait, which a busy machine only ever
        // lengthens, so each file's shorter one is its figure.
        qint64 subjectStall = -1, referenceStall = -1;
        for (int round = 0; round < 2; ++round)
            for (const QString& name : {reference, subject}) {
                qint64 stall = 0;
                const bool raw = name == subject;
                QVERIFY2(open(&window, path(name), raw, &stall), qPrintable(name));
                if (QTest::currentTestFailed()) return;
                qint64& best = raw ? subjectStall : referenceStall;
                best = best < 0 ? stall : std::min(best, stall);
            }
        qInfo("longest stall: %s %lld ms, %s %lld ms", qPrintable(subject), subjectStall,
              qPrintable(reference), referenceStall);
        // Generous: three times the JPEG's stall and 0.4 s more (the raw's layer thumbnail is still
        // developed on the GUI thread, and a JPEG's stall may be as short as one watchdog period). The
        // reduced copies of a 24-megapixel raw made on the GUI thread as before cost it 4 to 9 s
        // against a JPEG's 0.4 to 0.9 s on a loaded machine under the sanitizers.
        const qint64 bound = 3 * referenceStall + 400;
        QVERIFY2(subjectStall <= bound,
                 qPrintable(QStringLiteral("%1 kept the window from answering for %2 ms; %3 "
                                           "did for %4 ms (bound %5 ms)")
                                .arg(subject)
                                .arg(subjectStall)
                                .arg(reference)
                                .arg(referenceStall)
                                .arg(bound)));
    }

private:
    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Opens the file under load while the watchdog measures, checks what opened (a camera-raw layer
    // with its reduced copies, or a bitmap layer, of the photo's size), closes it again.
    bool open(Morvanta* window, const QString& file, bool raw, qint64* stall)
    {
        // The window settles first: it answers quickly ten times in a row.
        {
            GuiWatchdog settle;
            settle.start();
            if (!QTest::qWaitFor([&] { return settle.quickInARow() >= 10; }, 60000)) return false;
        }
        Project* project = nullptr;
        {
            CpuLoad load;
            GuiWatchdog watchdog;
            watchdog.start();
            // Requests answered before the open begins.
            if (!QTest::qWaitFor([&] { return watchdog.answered() >= 2; }, 10000)) return false;
            watchdog.reset();
            QElapsedTimer clock;
            clock.start();
            project = window->openProjectFile(file);
            // The open is done once the window shows the new document and its layer's thumbnail.
            const bool settled = project && QTest::qWaitFor(
                                                [&] {
                                                    Layer* layer = project->layers().value(0);
                                                    return window->project() == project && layer &&
                                                           layer->layerThumbnail() &&
                                                           watchdog.answered() >= 2;
                                                },
                                                120000);
            watchdog.stop();
            *stall = watchdog.worstMs();
            qInfo("%s: opened in %lld ms, longest stall %lld ms", qPrintable(QFileInfo(file).fileName()),
                  clock.elapsed(), *stall);
            if (!settled) return false;
        }
        Layer* layer = project->layers().value(0);
        bool right = layer && layer->bounds() == QRect(0, 0, kW, kH);
        if (raw) {
            auto* rawLayer = qobject_cast<CameraRawLayer*>(layer);
            right = right && rawLayer;
            // A project gives back the samples it holds (the file keeps each without its bits 0 and 2).
            if (right && file.endsWith(QLatin1String(".mvx")))
                for (int y = 0; right && y < kH; y += 397)
                    for (int x = 0; right && x < kW; x += 211) {
                        const FIRGB16& got =
                            reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(rawLayer->rawImage(), y))[x];
                        uint16_t rgb[3];
                        rawPixel(x, y, rgb);
                        constexpr unsigned kKept = 0xfffa;
                        right = got.red == (rgb[0] & kKept) && got.green == (rgb[1] & kKept) &&
                                got.blue == (rgb[2] & kKept);
                    }
            for (int level = 1; right && level <= CameraRawLayer::ReducedLevels; ++level) {
                FIBITMAP* copy = rawLayer->reducedCopy(level);
                right = copy && int(FreeImage_GetWidth(copy)) == kW >> level &&
                        int(FreeImage_GetHeight(copy)) == kH >> level;
            }
        } else {
            right = right && qobject_cast<BitmapLayer*>(layer);
        }
        window->closeProject(project);
        return right;
    }

    QTemporaryDir m_dir;
};

QTEST_MAIN(TestRawOpenStall)
#include "tst_rawopenstall.moc"
