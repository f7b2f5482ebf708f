/*
 * Runs the program's main function with StartupOptions hooks in place of the processor query, the
 * refusal message and the event loop, so start-up needs no user. The CPUID stubs below feed
 * detectCpuFeatures, which sets the global cpuHasSse2. Each full start-up calls its runEventLoop
 * hook with the window it built, and whatever that hook returns becomes morvantaMain's result. The
 * record hook collects the name of each start-up and shutdown step, so a test can compare their
 * order. After every run the global mainWindow is back to null.
 */
#include "app/CpuFeatures.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "tools/BrushPresetManager.h"
#include "tools/BrushTool.h"
#include "tools/ToolRegistry.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Shared by the stubs and the test: it counts only the leaf-1 queries made by noStandardLeaves,
// and the test resets it before use.
int leaf1Calls = 0;

// Leaf 0 reports 13 as the highest standard leaf, so detection may go on to read leaf 1. There,
// EDX bit 26 is SSE2 and bit 25 is SSE.
CpuIdRegisters withSse2(uint32_t leaf)
{
    CpuIdRegisters r;
    if (leaf == 0) r.eax = 13;
    if (leaf == 1) r.edx = (1u << 26) | (1u << 25);
    return r;
}

CpuIdRegisters withoutSse2(uint32_t leaf)
{
    CpuIdRegisters r;
    if (leaf == 0) r.eax = 13;
    if (leaf == 1) r.edx = 1u << 25; // SSE but not SSE2
    return r;
}

// Leaf 0 is never given a leaf count. Leaf 1 still sets the SSE2 bit, so if detection read leaf 1
// anyway, cpuHasSse2 would come out true and leaf1Calls would be above 0.
CpuIdRegisters noStandardLeaves(uint32_t leaf)
{
    CpuIdRegisters r;
    if (leaf == 1) {
        ++leaf1Calls;
        r.edx = 1u << 26;
    }
    return r;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void detection()
    {
        detectCpuFeatures(withSse2);
        QVERIFY(cpuHasSse2);
        detectCpuFeatures(withoutSse2);
        QVERIFY(!cpuHasSse2);
        // The counter is global and outlives each run, so it must be zeroed just before the call
        // it measures.
        leaf1Calls = 0;
        detectCpuFeatures(noStandardLeaves);
        QVERIFY(!cpuHasSse2);
        QCOMPARE(leaf1Calls, 0);
        detectCpuFeatures(hardwareCpuId);
        QVERIFY(cpuHasSse2); // every x86-64 processor has it
    }

    void refusalWithoutSse2()
    {
        QStringList steps;
        QString title, text;
        StartupOptions options;
        options.cpuId = withoutSse2;
        options.record = [&](const QString& s) { steps << s; };
        options.refuse = [&](const QString& t, const QString& x) {
            title = t;
            text = x;
        };
        bool loopRan = false;
        options.runEventLoop = [&](Morvanta*) {
            loopRan = true;
            return 0;
        };
        char name[] = "morvanta";
        char* argv[] = {name, nullptr};
        // A refused processor makes morvantaMain return -1 without calling runEventLoop.
        QCOMPARE(morvantaMain(1, argv, options), -1);
        QCOMPARE(title, QStringLiteral("CPU Not Supported"));
        QCOMPARE(text, QStringLiteral("Sorry, Morvanta requires a cpu with SSE2 support"));
        QVERIFY(!loopRan);
        // No declarative type, registry or window was set up.
        QCOMPARE(steps, QStringList({"cpu", "codec", "names", "application", "instance"}));
        QVERIFY(mainWindow == nullptr);
    }

    void brushPresetsAfterStartUp()
    {
        StartupOptions options;
        options.cpuId = withSse2;
        options.refuse = [&](const QString&, const QString&) { QFAIL("refused"); };
        int pages = 0, dabs = 0;
        QList<int> presets;
        bool applied = false;
        // The hook cannot use QVERIFY, because it returns an int. It returns 1 instead, and
        // morvantaMain passes that on, so the QCOMPARE against 0 fails.
        options.runEventLoop = [&](Morvanta* window) {
            auto* manager = qobject_cast<BrushPresetManager*>(window->brushPresetManager());
            if (!manager || manager != BrushPresetManager::instance()) return 1;
            pages = manager->pageCount();
            dabs = manager->dabCount();
            for (int i = 0; i < pages; ++i)
                presets << manager->page(i)->count();
            // A picked preset goes to the current brush tool, keeping its colour, opacity and mode.
            window->setTool(window->toolRegistry()->tool("PaintBrush"));
            auto* brush = qobject_cast<BrushTool*>(window->currentTool());
            if (!brush) return 1;
            brush->settings()->setBaseCol(QColor(255, 0, 0));
            brush->settings()->setOpacity(0.5f);
            brush->settings()->setBlendMode(1);
            // Preset 7 of page 0 sets size 50 and hardness 0. Clearing the preset with nullptr
            // afterwards must leave those values and the colour, opacity and mode already set on
            // the tool unchanged.
            window->setBrushPreset(manager->page(0)->preset(7));
            window->setBrushPreset(nullptr);
            applied = brush->settings()->size() == 50.0f && brush->settings()->hardness() == 0.0f &&
                      brush->settings()->baseCol() == QColor(255, 0, 0) && brush->settings()->opacity() == 0.5f &&
                      brush->settings()->blendMode() == 1;
            window->close();
            return 0;
        };
        char name[] = "morvanta";
        char* argv[] = {name, nullptr};
        QCOMPARE(morvantaMain(1, argv, options), 0);
        // The expected preset set is three pages of 15 presets each, drawn from 22 dabs.
        QCOMPARE(pages, 3);
        QCOMPARE(dabs, 22);
        QCOMPARE(presets, QList<int>({15, 15, 15}));
        QVERIFY(applied);
        // The manager lives as long as the program's main function.
        QVERIFY(BrushPresetManager::instance() == nullptr);
    }

    void startupAndShutdownOrder()
    {
        QStringList steps;
        StartupOptions options;
        options.cpuId = withSse2;
        options.record = [&](const QString& s) { steps << s; };
        options.refuse = [&](const QString&, const QString&) { QFAIL("refused"); };
        bool shown = false;
        QString family;
        qreal points = 0;
        bool hasAldrich = false;
        options.runEventLoop = [&](Morvanta* window) {
            shown = window->isVisible() && mainWindow == window && window->canvas() != nullptr;
            family = QApplication::font().family();
            points = QApplication::font().pointSizeF();
            hasAldrich = QFontDatabase::families().contains(QStringLiteral("Aldrich"));
            // The window is closed before the hook returns, and the 7 it returns comes back
            // unchanged as morvantaMain's result.
            window->close();
            return 7;
        };
        char name[] = "morvanta";
        char* argv[] = {name, nullptr};
        QCOMPARE(morvantaMain(1, argv, options), 7);
        QVERIFY(shown);
        QCOMPARE(family, QStringLiteral("Open Sans"));
        QCOMPARE(points, 9.0);
        QVERIFY(hasAldrich);
        QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Cobbleheron"));
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Morvanta"));
        // The window is deleted before any registry or table is torn down, and the codec is the
        // last thing released; "unregisterCommands" comes after "deleteFilters" here, even though
        // the commands were set up first.
        const QStringList expected = {"cpu",
                                      "codec",
                                      "names",
                                      "application",
                                      "instance",
                                      "decodeAhead",
                                      "types",
                                      "colourTables",
                                      "textureCache",
                                      "commands",
                                      "filters",
                                      "cursors",
                                      "fonts",
                                      "window",
                                      "show",
                                      "loop",
                                      "closeProjects",
                                      "deleteWindow",
                                      "deleteFilters",
                                      "unregisterCommands",
                                      "freeCursors",
                                      "destroyTextureCache",
                                      "freeColourTables",
                                      "releaseCodec"};
        QCOMPARE(steps, expected);
        QVERIFY(mainWindow == nullptr);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
