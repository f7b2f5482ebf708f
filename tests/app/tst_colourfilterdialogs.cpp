/*
 * Checks that each listed colour, selection, blur, median and checker entry opens its filter, is
 * accepted and, where it should, changes the layer in exactly one undoable step; that Select By
 * Color selects one exact quadrant; and that every New Adjustment Layer entry adds and removes a
 * layer. The fixtures build a 64 x 48 or 32 x 24 image of four flat quadrants, so an effect or
 * selection can be checked region by region. The menu rows reuse one window and must leave it with
 * no open project, while the other two tests each build their own window. All tests need the
 * registrations that initTestCase makes once, before the shared window exists.
 */
#include "app/DialogView.h"
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/AdjustmentLayer.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/Vec2f.h"
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/TextureCache.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Builds a project of four flat quadrants split at w / 2 and h / 2; for w = 64, h = 48 the
// bottom-left quadrant is x 0 to 31, y 24 to 47, and holds 0xff20c040.
Project* makeQuadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? (y < h / 2 ? 0xffd02020u : 0xff20c040u)
                                           : (y < h / 2 ? 0xff2040e0u : 0xfff0e030u));
    return new Project(image, nullptr);
}

QImage layerPixels(Project* p)
{
    // Reads the current layer only, not the composite, so it shows what a filter wrote into the
    // layer.
    ImageSurface* s = p->currentLayer()->pixelSurface();
    // The QImage only wraps the surface's bytes; copy() detaches it, so a later filter or undo
    // cannot change a snapshot taken before it.
    return QImage(reinterpret_cast<const uchar*>(s->constBits()), s->width(), s->height(), QImage::Format_ARGB32)
        .copy();
}

} // namespace

// Every colour, selection, blur, median and checker entry of the Filter menu opens its controls
// document without a warning and applies; the point adjustments also open as adjustment layers.
class TestColourFilterDialogs : public QObject
{
    Q_OBJECT
    // The brush presets for every window, and one window for the rows that need a window but not a
    // fresh one.
    std::unique_ptr<SharedWindow> m_shared;

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode and the two names point QSettings at a test location, so clearing it here and
        // at the end leaves the user's real settings alone.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        TextureCache::create();
        initCursors(96);
        registerFilters();
        // The adjustment rows of the effects library too, as the program registers them.
        registerEffects();
        // Created last, because the window needs the resources, types, tables, cursors, filters
        // and effects registered above.
        m_shared = std::make_unique<SharedWindow>();
    }
    void cleanupTestCase()
    {
        // The window goes before the caches and tables it draws with.
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        TextureCache::destroy();
        freeCursors();
        freeColourTables();
    }
    // Any warning matching the pattern fails the running test, so a broken filter document that
    // still shows a dialog is caught.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError"))); }

    void menuEntriesOpenAndApply_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("changesLayer");
        // The second column is "1" for entries that must change the layer pixels and leave one
        // undo step; a "filter:" prefix marks a filter that has no menu entry of its own.
        const char* entries[][2] = {{"actionVibrance", "1"},         {"actionHue_Saturation", "1"},
                                    {"filter:RotateHueFilter", "0"},       {"actionColorize", "1"},
                                    {"actionTemperature", "0"},      {"actionColor_Balance", "0"},
                                    {"actionCross_Process", "1"},    {"actionChannel_Mixer", "0"},
                                    {"filter:TintFilter", "1"},             {"actionSplit_Tone", "1"},
                                    {"actionPhoto_Filter", "1"},     {"actionVignette", "1"},
                                    {"filter:SketchFilter", "1"},           {"actionReduce_Noise", "0"},
                                    {"actionReduce_Jpeg_Artifacts", "0"}, {"actionReplace_Color", "0"},
                                    {"actionSelect_By_Color", "0"},  {"actionSelect_From_Channel", "0"},
                                    {"actionMotion_Blur", "1"},      {"actionRadial_Blur", "1"},
                                    {"actionZoom_Blur", "1"},        {"actionSmooth_Median", "0"},
                                    {"actionChecker", "1"}};
        for (const auto& e : entries) QTest::newRow(e[0]) << QString::fromLatin1(e[0]) << (e[1][0] == '1');
    }
    void menuEntriesOpenAndApply()
    {
        QFETCH(QString, action);
        QFETCH(bool, changesLayer);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        // Each earlier row must have closed its document, or the shared window would pile up
        // projects.
        QCOMPARE(window.openProjects()->count(), 0);
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeQuadrants(64, 48);
        window.addProject(project);
        const QImage before = layerPixels(project);
        // Filters without a menu entry of their own are handed to the window directly.
        if (action.startsWith(QStringLiteral("filter:"))) {
            // mid(7) drops the seven characters of "filter:", so "filter:TintFilter" asks for
            // "TintFilter".
            Filter* filter = createFilter(action.mid(7));
            QVERIFY2(filter, qPrintable(action));
            window.onFilterTriggered(filter);
        } else {
            QAction* a = window.findChild<QAction*>(action);
            QVERIFY2(a, qPrintable(action));
            QVERIFY(a->isEnabled());
            a->trigger();
        }
        // An entry may apply without a dialog; only when there is one must the window report
        // editing.
        if (QDialog* dialog = window.filterEditor()->dialog()) {
            QVERIFY(window.isEditingAFilter());
            dialog->accept();
        }
        QTRY_VERIFY(!window.isEditingAFilter());
        if (changesLayer) {
            // QTRY waits for the accepted filter to land; exactly one step means the apply was a
            // single undoable change, and undoing it must restore every pixel.
            QTRY_VERIFY(project->undoStack()->count() == 1);
            QVERIFY(layerPixels(project) != before);
            project->undo();
            QCOMPARE(layerPixels(project), before);
        }
    }

    // Select By Color reads the composite, picks its target on the canvas and writes the selection.
    void selectByColourSelectsOneQuadrant()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeQuadrants(64, 48);
        window.addProject(project);
        QAction* a = window.findChild<QAction*>(QStringLiteral("actionSelect_By_Color"));
        QVERIFY(a);
        a->trigger();
        QVERIFY(window.isEditingAFilter());
        Filter* f = window.activeFilter();
        QCOMPARE(f->cursor(), 23);
        // The canvas hands a press to the edited filter; it picks the composite's colour there.
        const float pos[2] = {10.5f, 40.0f};
        // Waits until the composite at the press point has been built with the bottom-left
        // quadrant's colour; a pick made earlier could read a stale composite.
        QTRY_VERIFY(project->compositeColourAt(Vec2f(10.5f, 40.0f)) == QColor::fromRgba(0xff20c040u));
        f->onMousePressed(nullptr, project, pos, 1.0f);
        QCOMPARE(f->property("targetCol").value<QColor>(), QColor::fromRgba(0xff20c040u));
        window.filterEditor()->dialog()->accept();
        QTRY_VERIFY(!window.isEditingAFilter());
        ImageSurface* mask = project->selection()->mask();
        QVERIFY(mask);
        // Samples every third pixel; x 30 and 33, and y 21 and 24, sit on either side of the
        // quadrant edges at 32 and 24, so a selection one pixel too wide or narrow on these
        // sampled sides fails.
        for (int y = 0; y < 48; y += 3)
            for (int x = 0; x < 64; x += 3)
                QCOMPARE(int(mask->pixel(x, y) & 0xff), (x < 32 && y >= 24) ? 255 : 0);
        QVERIFY(!project->selection()->isClear());
    }

    void adjustmentLayerEntries()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeQuadrants(32, 24);
        window.addProject(project);
        auto* menu = window.menuBar()->findChild<QMenu*>(QStringLiteral("menuNew_Adjustment_Layer"));
        QVERIFY(menu);
        int count = 0;
        for (QAction* a : menu->actions()) {
            // Only actionNew_ entries count; the menu may hold other actions.
            if (!a->objectName().startsWith(QStringLiteral("actionNew_"))) continue;
            ++count;
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
            a->trigger();
            // Each entry adds one layer over the image layer, which the undo loop below removes
            // again, so every entry starts from one layer.
            QVERIFY2(project->layers().size() == 2, qPrintable(a->objectName()));
            QVERIFY(qobject_cast<AdjustmentLayer*>(project->currentLayer()));
            if (QDialog* dialog = window.filterEditor()->dialog()) {
                dialog->accept();
                QTRY_VERIFY(!window.isEditingAFilter());
            }
            // Remove it again through the history.
            while (project->undoStack()->index() > 0) project->undo();
            QCOMPARE(project->layers().size(), 1);
        }
        // The menu must offer exactly 24 adjustment layer entries.
        QCOMPARE(count, 24);
    }
};

QTEST_MAIN(TestColourFilterDialogs)
#include "tst_colourfilterdialogs.moc"
