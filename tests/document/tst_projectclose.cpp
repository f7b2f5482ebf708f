// Closing a project gives its memory back at once: once it is destroyed, none of its image buffers is
// live (no layer, pyramid level, working surface or history step outlives it), nothing it held is kept
// for reuse, and the kernel maps none of its large buffers any more, whatever the project did before
// (whole-image commands kept buffers for reuse while it was open). A project left open keeps the
// reuse of given-back buffers for its own whole-image commands.
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/CommandRegistry.h"
#include "imaging/Paint16Surface.h"
#include "support/CommandShell.h"
#include "support/TestPixels.h"

#include <QtTest>

#include <cerrno>
#include <memory>
#include <sys/mman.h>
#include <vector>

namespace {

// Whether the kernel still maps any page of [p, p + bytes): mincore refuses (ENOMEM) unmapped pages.
// The kernel's view, not the image-memory counters'.
bool stillMapped(const void* p, size_t bytes)
{
    const size_t page = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(page - 1);
    for (std::uintptr_t at = start; at < reinterpret_cast<std::uintptr_t>(p) + bytes; at += page) {
        unsigned char resident = 0;
        if (::mincore(reinterpret_cast<void*>(at), page, &resident) == 0 || errno != ENOMEM) return true;
    }
    return false;
}

struct Range
{
    const void* p;
    size_t bytes;
    QString what;
};

// 2048 x 1536: a layer is 12 MiB, past the size from which buffers are mapped from the kernel.
constexpr int kW = 2048, kH = 1536;

std::unique_ptr<Project> photoProject(int seed)
{
    auto project = makeActiveProject(kW, kH);
    auto* layer = new BitmapLayer(project.get(), kW, kH);
    unsigned int* px = layer->pixels()->bits();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) px[qsizetype(y) * kW + x] = 0xff000000u | hashPixel(x, y, seed);
    project->insertLayer(layer, nullptr);
    project->setCurrentLayer(layer);
    // The full-resolution composite, as the settled view makes it: the pyramid's pages are written.
    project->setTilesDirty(project->canvasRect(), true);
    project->compositeProject(false);
    return project;
}

} // namespace

class TestProjectClose : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { registerCommands(); }
    void cleanup() { releaseRecycledImageMemory(); }

    void closeGivesMemoryBack_data()
    {
        QTest::addColumn<QString>("done");     // what the project did before it closed
        QTest::addColumn<bool>("otherOpen");   // another project stays open
        for (bool other : {false, true}) {
            const char* o = other ? ", another stays open" : "";
            QTest::addRow("opened and composited%s", o) << "composited" << other;
            QTest::addRow("quarter turns, one undone%s", o) << "turns" << other;
            QTest::addRow("a crop in its history%s", o) << "crop" << other;
            QTest::addRow("a stroke buffer and a filter edit's surfaces%s", o) << "working" << other;
        }
    }

    void closeGivesMemoryBack()
    {
        QFETCH(QString, done);
        QFETCH(bool, otherOpen);
        releaseRecycledImageMemory();
        std::unique_ptr<Project> other;
        if (otherOpen) other = photoProject(7);
        const qint64 liveBefore = currentImageMemory();
        const int buffersBefore = liveImageBufferCount();

        auto project = photoProject(3);
        {
            CommandShell shell(project.get());
            if (done == QLatin1String("turns")) {
                shell.runCommand(new Rotate90Command(true), nullptr);
                shell.runCommand(new Rotate90Command(true), nullptr);
                project->undo();
            } else if (done == QLatin1String("crop")) {
                shell.runCommand(new ResizeCanvasCommand(QRect(100, 60, kW - 300, kH - 200), true), nullptr);
            } else if (done == QLatin1String("working")) {
                QVERIFY(project->strokeBuffer());
                QVERIFY(project->filterPreviewSurface());
                QVERIFY(project->layerScratch());
                std::memset(project->layerScratch()->bits(), 0x11, size_t(project->layerScratch()->pixelCount()) * 4);
            }
        }
        // The precondition of the rule: whole-image commands kept buffers for reuse while it was open.
        if (done == QLatin1String("turns")) QVERIFY(recycledImageMemory() > 0);
        std::vector<Range> ranges;
        for (Layer* layer : project->layers())
            if (auto* bitmap = qobject_cast<BitmapLayer*>(layer))
                ranges.push_back({bitmap->pixels()->constBits(), size_t(bitmap->pixels()->capacity()) * 4, QStringLiteral("a layer")});
        {
            Project::PyramidDisplayLock lock(project.get());
            const ImageSurface* level = project->pyramid().at(0);
            ranges.push_back({level->constBits(), size_t(level->capacity()) * 4, QStringLiteral("the composite")});
        }
        if (ImageSurface* scratch = project->layerScratch())
            ranges.push_back({scratch->constBits(), size_t(scratch->capacity()) * 4, QStringLiteral("the layer scratch")});

        project.reset();

        QCOMPARE(recycledImageMemory(), qint64(0));
        QCOMPARE(currentImageMemory(), liveBefore);
        QCOMPARE(liveImageBufferCount(), buffersBefore);
        for (const Range& r : ranges)
            QVERIFY2(!stillMapped(r.p, r.bytes), qPrintable(r.what + QStringLiteral(" of the closed project is still mapped")));

        if (other) {
            // The open project's whole-image commands still keep given-back buffers, and a buffer of
            // its size written whole takes one of them.
            CommandShell shell(other.get());
            shell.runCommand(new Rotate90Command(true), nullptr);
            const qint64 kept = recycledImageMemory();
            QVERIFY(kept >= qint64(kW) * kH * 4);
            ImageSurface next(ImageSurface::Uninitialised{}, QRect(0, 0, kH, kW));
            QCOMPARE(recycledImageMemory(), kept - qint64(kW) * kH * 4);
        }
    }
};

QTEST_MAIN(TestProjectClose)
#include "tst_projectclose.moc"
