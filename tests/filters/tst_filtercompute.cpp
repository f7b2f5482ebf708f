// The background filter computation: work rectangle, debounce, restart on stale parameters, commit and
// the synchronous preview provider.
#include "filters/FilterCompute.h"
#include "filters/FilterComputeHost.h"
#include "filters/FilterPreviewProvider.h"
#include "filters/GeneratorFilter.h"
#include "support/FakeMainWindow.h"
#include "support/TestFilters.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

// The document's project lives in a library above this one; the test stands in for the little the
// computation sees of it through its host.
class Project : public QObject
{
    Q_OBJECT
public:
    // The canvas size reported by both the host and projectCanvasSize. The work-rectangle rows
    // assume these 100 x 80 defaults.
    int width = 100;
    int height = 80;
    QRect selectionBounds; // null = the selection is clear
    // The host returns these bounds in place of selectionBounds when it is asked about
    // activeFilter. They only matter when selectionBounds is non-null.
    QRect activeSelectionBounds;
    Filter* activeFilter = nullptr;

Q_SIGNALS:
    // The tests emit these two signals by hand. The computation sees them on the object that the
    // host's projectObject returns, and the debounce and composition tests check how it reacts.
    void compStarted();
    void compCompleted();
};

// The commands of the document library likewise.
class Command
{
public:
    // The destructor is virtual so that runCommand can delete a command through a Command pointer.
    virtual ~Command() = default;
};

namespace {

// Records the filter commands the computation makes, with a copy of the result they were handed.
class TestHost : public FilterComputeHost
{
public:
    QObject* projectObject(Project* project) override { return project; }
    QSize canvasSize(Project* project) override { return QSize(project->width, project->height); }
    // A null selection wins even for the active filter, so the active bounds apply only when a
    // selection exists. For example, with selection (20,20,10,10) and the filter active, this
    // returns (40,40,5,5).
    QRect selectionBounds(Project* project, Filter* filter) override
    {
        if (project->selectionBounds.isNull()) return QRect();
        return filter == project->activeFilter ? project->activeSelectionBounds : project->selectionBounds;
    }
    QColor compositeColourAt(Project*, const QPointF&) override { return QColor::fromRgba(0); }
    // Copies the result into a surface the test owns, so later checks read the pixels as they were
    // when the command was made. Each call also records the target and the filter, and counts the
    // call.
    Command* createFilterCommand(Filter* filter, ImageSurface* result, ImageSurface* target) override
    {
        ++commands;
        lastResult = std::make_unique<ImageSurface>(result->rect());
        lastResult->copyFrom(result);
        lastTarget = target;
        lastFilter = filter;
        return new Command;
    }

    // The host is shared by every test function, so the tests that count commands reset this
    // first.
    int commands = 0;
    std::unique_ptr<ImageSurface> lastResult;
    ImageSurface* lastTarget = nullptr;
    Filter* lastFilter = nullptr;
};

class RunningMainWindow : public FakeMainWindow
{
public:
    // Logs the call so a test can confirm that commit ran the command, then deletes it, since
    // nothing else here keeps it.
    void runCommand(Command* cmd, Tool*) override
    {
        calls << QStringLiteral("runCommand");
        delete cmd;
    }
};

class TestGenerator : public GeneratorFilter
{
    Q_OBJECT
public:
    TestGenerator() : GeneratorFilter(QStringLiteral("Test Generator")) {}
    // Paints every pixel of the item's region with one opaque colour and ignores the source.
    // Stopping when nextRow fails lets a stopped computation end the tile early.
    void processTile(ImageSurface* dst, const ImageSurface*, FilterProcess* item) override
    {
        item->beginRows(item->rowSteps());
        const QRect r = item->region.rect;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            if (!item->nextRow()) return;
            for (int x = r.left(); x <= r.right(); ++x)
                dst->setPixel(x, y, 0xff123456u);
        }
    }
};

// Grows by 3 in every direction.
class TestSpreadFilter : public TestBoxFilter
{
    Q_OBJECT
public:
    // For example, (10,10,20,20) becomes (7,7,26,26).
    QRect inputRect(const QRect& rect) override { return rect.adjusted(-3, -3, 3, 3); }
};

class TestSelectionFilter : public TestOffsetFilter
{
    Q_OBJECT
public:
    // The "selection filter" row shows that such a filter still works on the whole layer while a
    // selection exists.
    bool isSelectionFilter() const override { return true; }
};

// Installed through FilterProcess::setCanvasSizeFunction in initTestCase.
QSize projectCanvasSize(const Project* project)
{
    return QSize(project->width, project->height);
}

// Each pixel is base plus a value from 0 to 15 taken from its coordinates, so neighbours differ
// and offset checks cannot pass by chance. For example, (3,5) gives 21+15=36, and 36&15=4, so the
// pixel is 0xff102034.
std::unique_ptr<ImageSurface> makeSurface(const QRect& r, unsigned int base = 0xff102030u)
{
    auto s = std::make_unique<ImageSurface>(r);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            s->setPixel(x, y, base + unsigned((x * 7 + y * 3) & 0x0f));
    return s;
}

// Any kind not matched above, "selection" included, gives the selection filter.
std::unique_ptr<Filter> makeFilter(const QString& kind)
{
    if (kind == QLatin1String("point")) return std::make_unique<TestOffsetFilter>();
    if (kind == QLatin1String("area")) return std::make_unique<TestSpreadFilter>();
    if (kind == QLatin1String("generator")) return std::make_unique<TestGenerator>();
    return std::make_unique<TestSelectionFilter>();
}

} // namespace

class TestFilterCompute : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Installs the recording host and the canvas-size function once for every test;
    // cleanupTestCase removes both.
    void initTestCase()
    {
        setFilterComputeHost(&m_host);
        FilterProcess::setCanvasSizeFunction(projectCanvasSize);
    }
    void cleanupTestCase()
    {
        setFilterComputeHost(nullptr);
        FilterProcess::setCanvasSizeFunction(nullptr);
    }

    // The rows fit this rule: grow the layer by the filter's inputRect, then clip to the canvas
    // joined with the layer and to any selection. For example, area (1,2,98,77) grows to
    // (-2,-1,104,83) and is clipped to the canvas (0,0,100,80). A generator on (-10,20,30,100)
    // covers the canvas joined with the layer, which is (-10,0,110,120).
    void workRectangle_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("target");
        QTest::addColumn<QRect>("selection");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QRect>("expected");
        const QRect none;
        // Canvas 100 x 80.
        QTest::newRow("point, layer inside")
            << "point" << QRect(10, 10, 20, 20) << none << false << QRect(10, 10, 20, 20);
        QTest::newRow("area grows to the canvas")
            << "area" << QRect(10, 10, 20, 20) << none << false << QRect(7, 7, 26, 26);
        QTest::newRow("area clipped at canvas edges")
            << "area" << QRect(1, 2, 98, 77) << none << false << QRect(0, 0, 100, 80);
        QTest::newRow("area keeps layer parts outside the canvas")
            << "area" << QRect(-10, -5, 130, 100) << none << false << QRect(-10, -5, 130, 100);
        QTest::newRow("area, selection inside the layer")
            << "area" << QRect(0, 0, 100, 80) << QRect(20, 20, 10, 10) << false << QRect(20, 20, 10, 10);
        QTest::newRow("area, selection over the layer edge")
            << "area" << QRect(30, 30, 20, 20) << QRect(20, 20, 40, 40) << false << QRect(27, 27, 26, 26);
        QTest::newRow("area, selection beside the layer")
            << "area" << QRect(0, 0, 10, 10) << QRect(50, 50, 10, 10) << false << QRect();
        QTest::newRow("active filter uses the captured bounds")
            << "point" << QRect(0, 0, 100, 80) << QRect(20, 20, 10, 10) << true << QRect(40, 40, 5, 5);
        QTest::newRow("generator covers canvas and layer")
            << "generator" << QRect(-10, 20, 30, 100) << none << false << QRect(-10, 0, 110, 120);
        QTest::newRow("generator with a selection")
            << "generator" << QRect(0, 0, 10, 10) << QRect(50, 50, 10, 10) << false << QRect(50, 50, 10, 10);
        QTest::newRow("selection filter ignores the selection")
            << "selection" << QRect(0, 0, 100, 80) << QRect(50, 50, 10, 10) << false << QRect(0, 0, 100, 80);
    }
    // Reads result() straight after start() without waiting, so the result surface and its
    // rectangle must already exist. A work area that ends up empty still gives a result, but an
    // empty one.
    void workRectangle()
    {
        QFETCH(QString, kind);
        QFETCH(QRect, target);
        QFETCH(QRect, selection);
        QFETCH(bool, active);
        QFETCH(QRect, expected);
        Project project;
        project.selectionBounds = selection;
        // Set in every row, but it takes effect only when the row marks the filter active and has
        // a selection.
        project.activeSelectionBounds = QRect(40, 40, 5, 5);
        auto filter = makeFilter(kind);
        if (active) project.activeFilter = filter.get();
        auto surface = makeSurface(target);
        FilterCompute compute(filter.get(), surface.get(), &project);
        compute.start();
        QVERIFY(compute.result());
        if (expected.isEmpty())
            QVERIFY(compute.result()->isEmpty());
        else
            QCOMPARE(compute.result()->rect(), expected);
        // The window is never handed to the computation, yet commit's command reaches its
        // runCommand, so the window is created before commit.
        RunningMainWindow window;
        compute.commit();
        QVERIFY(compute.isComplete());
    }

    // A restart after a parameter change must hand back the same result surface pointer rather
    // than a new one.
    void restartReusesSurfaces()
    {
        Project project;
        TestOffsetFilter filter;
        auto surface = makeSurface(QRect(0, 0, 30, 30));
        FilterCompute compute(&filter, surface.get(), &project);
        compute.start();
        ImageSurface* first = compute.result();
        compute.onParamChanged();
        QVERIFY(compute.isPending());
        compute.start();
        QCOMPARE(compute.result(), first);
        RunningMainWindow window;
        compute.commit();
    }

    // The computation starts only after the debounce interval that follows the last composition.
    void debounce()
    {
        Project project;
        TestOffsetFilter filter;
        auto surface = makeSurface(QRect(0, 0, 40, 40));
        FilterCompute compute(&filter, surface.get(), &project);
        // The default is 300 ms. A one-day interval keeps the timer from firing while the
        // intermediate states are checked.
        QCOMPARE(compute.debounceInterval(), 300);
        compute.setDebounceInterval(24 * 3600 * 1000);

        Q_EMIT project.compStarted();
        Q_EMIT project.compCompleted();
        QCoreApplication::processEvents();
        QVERIFY(compute.isDebouncing());
        QVERIFY(compute.isPending());
        // No pass has been prepared, so the computation has not started yet.
        QVERIFY(filter.preparedPasses.empty());

        // A second change: the next composition stops the timer, its end starts it again.
        filter.setOffset(4);
        Q_EMIT project.compStarted();
        QCoreApplication::processEvents();
        QVERIFY(!compute.isDebouncing());
        Q_EMIT project.compCompleted();
        QCoreApplication::processEvents();
        QVERIFY(compute.isDebouncing());
        QVERIFY(filter.preparedPasses.empty());

        // With the interval at zero the armed timer fires. Both changes lead to exactly one
        // prepared pass.
        compute.setDebounceInterval(0);
        QTRY_COMPARE(int(filter.preparedPasses.size()), 1);
        QVERIFY(!compute.isPending());
        QTRY_VERIFY(compute.isComplete());
        // An offset of 4 adds 4 to each of the three low channels: 0xff102034 becomes 0xff142438.
        QCOMPARE(compute.result()->pixel(3, 5), surface->pixel(3, 5) + 0x040404u);

        // A timeout with nothing pending starts nothing.
        QMetaObject::invokeMethod(&compute, "start");
        QCOMPARE(int(filter.preparedPasses.size()), 1);
    }

    void compositionStopsARunningComputation()
    {
        // The gate filter keeps the computation from finishing at once, so the composition below
        // arrives while it is still running.
        Project project;
        TestGateFilter filter;
        filter.passes = 1;
        auto surface = makeSurface(QRect(0, 0, 10, 10));
        FilterCompute compute(&filter, surface.get(), &project);
        compute.start();
        QVERIFY(!compute.isComplete());
        Q_EMIT project.compStarted();
        QCoreApplication::processEvents();
        // The composition cancelled the running item and marked the computation pending again;
        // QTRY then waits for the restarted run to finish.
        QVERIFY(filter.cancelled.load());
        QVERIFY(compute.isPending());
        QTRY_VERIFY(compute.isComplete());
        // While committing, compositions change nothing.
        RunningMainWindow window;
        // Once abort and commit have run, a further composition no longer marks the computation
        // pending.
        compute.abort();
        compute.commit();
        Q_EMIT project.compStarted();
        QCoreApplication::processEvents();
        QVERIFY(!compute.isPending());
    }

    // OK pressed right after a change, before the composition that would restart the computation.
    void staleParametersRestartOnCommit_data()
    {
        QTest::addColumn<bool>("changeBeforeCommit");
        QTest::newRow("parameters changed") << true;
        QTest::newRow("parameters unchanged") << false;
    }
    void staleParametersRestartOnCommit()
    {
        QFETCH(bool, changeBeforeCommit);
        Project project;
        TestOffsetFilter filter;
        auto surface = makeSurface(QRect(0, 0, 20, 20));
        FilterCompute compute(&filter, surface.get(), &project);
        RunningMainWindow window;
        // The host is shared, so the count is reset before it is checked.
        m_host.commands = 0;

        compute.start();
        QTRY_VERIFY(compute.isComplete());
        QCOMPARE(int(filter.preparedPasses.size()), 1);
        // The offset changes after the run completed, with no onParamChanged call. Commit must
        // then run a second pass; without the change one pass is enough.
        if (changeBeforeCommit) filter.setOffset(9);
        compute.commit();

        QCOMPARE(m_host.commands, 1);
        const unsigned int add = changeBeforeCommit ? 0x090909u : 0x010101u;
        // Pixel (7,11) has base value 0xff102032 (49+33=82, and 82&15=2). Offset 9 makes it
        // 0xff19293b, while the unchanged offset of 1 gives 0xff102133.
        QCOMPARE(m_host.lastResult->pixel(7, 11), surface->pixel(7, 11) + add);
        QCOMPARE(int(filter.preparedPasses.size()), changeBeforeCommit ? 2 : 1);
        QCOMPARE(m_host.lastTarget, surface.get());
        QCOMPARE(m_host.lastFilter, static_cast<Filter*>(&filter));
        QVERIFY(window.calls.contains(QStringLiteral("runCommand")));
    }

    // Commit is called with no start: it must run all three passes itself and create exactly one
    // command, leaving progress at 1.
    void commitWithoutControlsStartsAndWaits()
    {
        Project project;
        TestOffsetFilter filter;
        filter.passes = 3;
        auto surface = makeSurface(QRect(0, 0, 50, 50));
        FilterCompute compute(&filter, surface.get(), &project);
        RunningMainWindow window;
        m_host.commands = 0;
        compute.commit();
        QCOMPARE(m_host.commands, 1);
        QVERIFY(compute.isComplete());
        QCOMPARE(compute.progress(), 1.0f);
    }

    void rejectedProgressDialogAppliesNothing()
    {
        Project project;
        TestGateFilter filter;
        filter.passes = 1;
        auto surface = makeSurface(QRect(0, 0, 10, 10));
        FilterCompute compute(&filter, surface.get(), &project);
        RunningMainWindow window;
        // A dialog result of 0 rejects the progress dialog that commit opens. The filter then sees
        // both an abort and a cancel, and no command is made.
        window.dialogResult = 0;
        m_host.commands = 0;
        compute.commit();
        QVERIFY(
            window.calls.contains(QStringLiteral("execDialog qrc:///Qml/Dialogs/FilterProgressDialog.qml")));
        QVERIFY(filter.aborted.load());
        QVERIFY(filter.cancelled.load());
        QCOMPARE(m_host.commands, 0);
    }

    // After cancel, commit neither opens the progress dialog nor creates a command.
    void cancelledComputationAppliesNothing()
    {
        Project project;
        TestGateFilter filter;
        filter.passes = 1;
        auto surface = makeSurface(QRect(0, 0, 10, 10));
        FilterCompute compute(&filter, surface.get(), &project);
        RunningMainWindow window;
        m_host.commands = 0;
        compute.start();
        compute.cancel();
        compute.commit();
        QVERIFY(!window.calls.join(QLatin1Char(',')).contains(QLatin1String("execDialog")));
        QCOMPARE(m_host.commands, 0);
    }

    void destroyedWhileRunning()
    {
        Project project;
        TestGateFilter filter;
        filter.passes = 2;
        // With rowsBeforeGate at 0, acquiring arrived waits until the worker reaches the gate.
        // Releasing the gate then leaves the item running when the computation is destroyed.
        filter.rowsBeforeGate = 0;
        auto surface = makeSurface(QRect(0, 0, 10, 10));
        auto compute = std::make_unique<FilterCompute>(&filter, surface.get(), &project);
        compute->start();
        filter.arrived.acquire();
        filter.gate.release();
        // The item now counts rows until it is stopped; the destructor must stop it before the
        // surfaces it writes go.
        compute.reset();
        // At least one item returned, so it had stopped by the time the destructor finished.
        QVERIFY(filter.itemsReturned.load() >= 1);
    }

    void previewProviderAlternatesOutputs_data()
    {
        QTest::addColumn<int>("passes");
        QTest::newRow("one pass") << 1;
        QTest::newRow("two passes") << 2;
        QTest::newRow("three passes") << 3;
    }
    // Each pass reads the previous pass's output, never writes the surface it reads, and the last
    // output is the provider's surface.
    void previewProviderAlternatesOutputs()
    {
        QFETCH(int, passes);
        TestOffsetFilter filter;
        filter.passes = passes;
        filter.setOffset(2);
        auto src = makeSurface(QRect(5, 6, 17, 9));
        FilterPreviewProvider provider;
        provider.render(&filter, src.get());
        const auto calls = filter.calls();
        QCOMPARE(int(calls.size()), passes);
        QCOMPARE(calls.back().output, provider.surface());
        QCOMPARE(calls.front().input, src.get());
        for (int k = 1; k < passes; ++k) {
            QCOMPARE(calls[size_t(k)].input, calls[size_t(k - 1)].output);
            QVERIFY(calls[size_t(k)].output != calls[size_t(k - 1)].output);
        }
        // The expected sum assumes pass k adds the offset plus k. For three passes that is 2+3+4=9
        // per channel, which is 0x090909.
        unsigned int add = 0;
        for (int k = 0; k < passes; ++k)
            add += unsigned(2 + k);
        const QImage image = provider.image();
        QCOMPARE(image.size(), QSize(17, 9));
        QCOMPARE(image.format(), QImage::Format_ARGB32);
        // The image starts at the source's origin (5,6), so image pixel (3,4) matches source pixel
        // (8,10).
        QCOMPARE(image.pixel(3, 4), src->pixel(8, 10) + add * 0x010101u);
    }

private:
    // One recording host serves every test function for the whole run.
    TestHost m_host;
};

// Runs the tests under a QCoreApplication without a GUI. The event loop is what processEvents and
// the QTRY checks rely on.
QTEST_GUILESS_MAIN(TestFilterCompute)
#include "tst_filtercompute.moc"
