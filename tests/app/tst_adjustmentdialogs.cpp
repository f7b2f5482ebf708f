/*
 * Each test builds a real Morvanta window in this process, adds a small generated project, finds a
 * menu action by its object name and triggers it, then drives the filter editor's dialog with
 * accept() or reject() and checks the undo stack, the filter's parameters and the pixels.
 * initTestCase() sets up resources, QML types, colour tables, cursors and the filter registry once
 * for the whole run, and cleanupTestCase() frees them. init() clears the settings and arms a
 * QML-warning check before every test function. Layer pixels come from the current layer, and
 * composites from the merged surface, both copied out as ARGB32 images.
 */
#include "app/DialogView.h"
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/AdjustmentLayer.h"
#include "document/Histogram.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "filters/FilterCompute.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/Gradient.h"
#include "imaging/ObjectModel.h"
#include "imaging/Spline1D.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QDialog>
#include <QMenu>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The tone adjustments and looks as a user reaches them: their Filter menu entries open their
// dialogs (loaded without a QML warning) and apply as one history step; the New Adjustment Layer
// entries add layers that survive saving and reopening the project.

namespace {

// Four colours in quarters, with a ramp across, so every adjustment changes something.
Project* makeQuarters(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    const QRgb colours[4] = {0xffd03020u, 0xff30a040u, 0xff2040c0u, 0xffe0d060u};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Picks the quarter: (y * 2 / h) gives the row 0 or 1 and x * 2 / w the column; with w
            // = 64, h = 48, the point x = 40, y = 10 gives 0 * 2 + 1 = colour 1, and x = 10, y =
            // 30 gives 1 * 2 + 0 = colour 2.
            const QRgb c = colours[(y * 2 / h) * 2 + x * 2 / w];
            // The ramp runs from -30 at x = 0 to 29 at x = 63 when w = 64 (3780 / 64 = 59, minus
            // 30), and qBound keeps each channel inside 0..255.
            const int shade = (x * 60) / w - 30;
            image.setPixel(x, y,
                           qRgb(qBound(0, qRed(c) + shade, 255), qBound(0, qGreen(c) + shade, 255),
                                qBound(0, qBlue(c) + shade, 255)));
        }
    return new Project(image, nullptr);
}

// The QImage only wraps the surface's bits, so copy() gives an image that owns its pixels and
// stays the same after the surface changes, which the before and after snapshots around undo and
// redo rely on.
QImage surfaceImage(const ImageSurface* s)
{
    return QImage(reinterpret_cast<const uchar*>(s->constBits()), s->width(), s->height(), QImage::Format_ARGB32)
        .copy();
}

// Only the current layer's own pixels: an adjustment layer changes the merged picture, not these.
QImage layerPixels(Project* p)
{
    return surfaceImage(p->currentLayer()->pixelSurface());
}

QImage composite(Project* p)
{
    return surfaceImage(p->mergedSurface());
}

// A parameter change that alters the four-colour image, per filter class.
void changeSomething(Filter* f, const QString& className)
{
    // Each class gets its own independent check; a class not named here, such as InvertFilter, is
    // left as it is. A property name the filter lacks would only add a dynamic property, and the
    // later pixel or composite comparison would then fail.
    if (className == "BrightnessContrastFilter") f->setProperty("brightness", 0.5f);
    if (className == "CurvesFilter") f->setProperty("saturation", -1.0f);
    // Levels keeps its channels in sub-objects, so the change goes to the rgbLevels object, not to
    // the filter itself.
    if (className == "LevelsFilter") f->property("rgbLevels").value<QObject*>()->setProperty("blackIn", 60);
    if (className == "ThresholdFilter") f->setProperty("threshold", 100);
    if (className == "QuickColourFilter" || className == "MonochromeFilter") f->setProperty("presetIdx", 1);
}

} // namespace

class TestAdjustmentDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points QStandardPaths at test locations, and the organisation and application
        // names are set before QSettings() is used, so clear() empties the same store the editor
        // reads.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        // m_dir was made with the test object, so its folder already exists here or the whole run
        // stops.
        QVERIFY(m_dir.isValid());
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QSettings().clear();
        // failOnWarning lasts only for the current test function, which is why it is armed again
        // in init() for each one: any warning matching qrc:, QML, ReferenceError or TypeError
        // fails that test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    // The 28 presets come from the resources registered in initTestCase().
    void gradientPresetsLoadAtStartUp() { QCOMPARE(gradientPresets()->count(), 28); }

    // An empty title marks a filter that applies at once with no dialog.
    void menuEntryApplies_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("title");
        QTest::newRow("invert") << "actionInvert"
                                << "InvertFilter" << QString();
        QTest::newRow("brightness") << "actionBrightness_Contrast"
                                    << "BrightnessContrastFilter"
                                    << "Brightness/Contrast";
        QTest::newRow("curves") << "actionCurves"
                                << "CurvesFilter"
                                << "Curves";
        QTest::newRow("levels") << "actionLevels"
                                << "LevelsFilter"
                                << "Levels";
        QTest::newRow("threshold") << "actionThreshold"
                                   << "ThresholdFilter"
                                   << "Threshold";
        QTest::newRow("quick colour") << "actionQuick_Color"
                                      << "QuickColourFilter"
                                      << "Quick Color";
        QTest::newRow("monochrome") << "actionMonochrome"
                                    << "MonochromeFilter"
                                    << "Monochrome";
    }
    void menuEntryApplies()
    {
        QFETCH(QString, action);
        QFETCH(QString, className);
        QFETCH(QString, title);
        // Each data row gets a fresh window, destroyed when the function returns.
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeQuarters(64, 48);
        window.addProject(project);
        const QImage before = layerPixels(project);
        QAction* entry = window.findChild<QAction*>(action);
        QVERIFY(entry);
        QVERIFY(entry->isEnabled());
        entry->trigger();
        // Applying may finish after trigger() returns, so the count is polled for up to 30
        // seconds.
        if (title.isEmpty()) {
            // No controls: applied at once.
            QTRY_COMPARE_WITH_TIMEOUT(project->undoStack()->count(), 1, 30000);
        } else {
            QVERIFY(window.isEditingAFilter());
            QDialog* dialog = window.filterEditor()->dialog();
            QVERIFY(dialog && dialog->isVisible());
            DialogView* view = dialog->findChild<DialogView*>();
            // The dialog's QML loads after it is shown; the title and the filter are checked only
            // once its root object exists.
            QTRY_VERIFY(view && view->rootObject());
            QTRY_COMPARE(dialog->windowTitle(), title);
            Filter* f = window.activeFilter();
            changeSomething(f, className);
            // The parameters are taken before accept() to show that accepting neither resets them
            // nor applies anything else, and the single history step must carry the filter's name.
            const QVariant params = f->getParams();
            dialog->accept();
            // Applying runs after the dialog closes and can be slow, hence 60 seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 60000);
            QCOMPARE(project->undoStack()->count(), 1);
            QCOMPARE(project->undoStack()->command(0)->name(), f->name());
            QCOMPARE(f->getParams(), params);
        }
        const QImage after = layerPixels(project);
        QVERIFY(after != before);
        // Undo must give back the exact starting pixels and redo the applied ones, bit for bit.
        project->undo();
        QCOMPARE(layerPixels(project), before);
        project->redo();
        QCOMPARE(layerPixels(project), after);
    }

    // The tone dialogs show the picture's histogram, or their layer's when they edit an adjustment
    // layer.
    void toneDialogsShowTheRightHistogram_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("layer");
        QTest::newRow("curves") << "actionCurves" << false;
        QTest::newRow("levels") << "actionLevels" << false;
        QTest::newRow("curves layer") << "actionNew_CurvesFilter_Layer" << true;
        QTest::newRow("levels layer") << "actionNew_LevelsFilter_Layer" << true;
    }
    void toneDialogsShowTheRightHistogram()
    {
        QFETCH(QString, action);
        QFETCH(bool, layer);
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeQuarters(64, 48);
        window.addProject(project);
        QAction* entry = window.findChild<QAction*>(action);
        QVERIFY(entry);
        entry->trigger();
        QVERIFY(window.isEditingAFilter());
        QDialog* dialog = window.filterEditor()->dialog();
        DialogView* view = dialog->findChild<DialogView*>();
        QTRY_VERIFY(view && view->rootObject());
        QQuickItem* histogram = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("histogram"));
        QVERIFY(histogram);
        // The dialog must show this very object, not an equal copy: the layer's histogram when an
        // adjustment layer is edited, the picture's otherwise. It is polled because the QML
        // binding may set it after loading.
        QObject* expected = layer ? project->currentLayerHistogram() : project->histogram();
        QVERIFY(expected);
        QTRY_COMPARE(histogram->property("histogram").value<QObject*>(), expected);
        dialog->reject();
        QTRY_VERIFY(!window.isEditingAFilter());
    }

    void cancelRestores()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeQuarters(40, 30);
        window.addProject(project);
        window.findChild<QAction*>(QStringLiteral("actionLevels"))->trigger();
        Filter* levels = window.activeFilter();
        QVERIFY(levels);
        const QVariant saved = levels->getParams();
        // Changes a parameter directly on the filter, without going through the view; reject()
        // must restore the values saved before and add no history step.
        levels->property("greenLevels").value<QObject*>()->setProperty("whiteIn", 100);
        window.filterEditor()->dialog()->reject();
        QTRY_VERIFY(!window.isEditingAFilter());
        QCOMPARE(levels->getParams(), saved);
        QCOMPARE(project->undoStack()->count(), 0);
    }

    void adjustmentLayersSaveAndReopen()
    {
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = makeQuarters(48, 32);
        window.addProject(project);
        const QImage plain = composite(project);
        QMenu* submenu = window.findChild<QMenu*>(QStringLiteral("menuNew_Adjustment_Layer"));
        QVERIFY(submenu);
        const QStringList classes{"BrightnessContrastFilter", "CurvesFilter", "LevelsFilter", "ThresholdFilter",
                                  "QuickColourFilter", "MonochromeFilter", "InvertFilter"};
        QHash<QString, QVariant> params;
        for (const QString& className : classes) {
            // Entry names follow the pattern actionNew_<class>_Layer, and each must sit in the New
            // Adjustment Layer submenu.
            QAction* entry = window.findChild<QAction*>(QLatin1String("actionNew_") + className + QLatin1String("_Layer"));
            QVERIFY2(entry, qPrintable(className));
            QVERIFY(submenu->actions().contains(entry));
            // The count before the trigger shows that each entry adds exactly one layer, which
            // then becomes the current one.
            const int layers = int(project->layers().size());
            entry->trigger();
            QCOMPARE(int(project->layers().size()), layers + 1);
            auto* layer = qobject_cast<AdjustmentLayer*>(project->currentLayer());
            QVERIFY(layer);
            // Filters with controls open their dialog on a new layer; the others, such as Invert,
            // add an accepted layer at once.
            if (window.isEditingAFilter()) {
                changeSomething(layer->filter(), className);
                window.filterEditor()->dialog()->accept();
                QTRY_VERIFY_WITH_TIMEOUT(!window.isEditingAFilter(), 60000);
            }
            QVERIFY(layer->isAccepted());
            // Each class is added once, so its class name can key the parameters compared after
            // reopening.
            params.insert(className, layer->filter()->getParams());
        }
        const QImage adjusted = composite(project);
        QVERIFY(adjusted != plain);

        const QString path = m_dir.filePath(QStringLiteral("adjusted.mvx"));
        // Both calls return 0 on success.
        QCOMPARE(saveProjectFile(path, project), 0);
        Project* reopened = nullptr;
        QCOMPARE(loadProjectFile(path, &reopened), 0);
        QVERIFY(reopened);
        // The reopened project holds the base pixel layer plus one layer per class.
        QCOMPARE(int(reopened->layers().size()), int(classes.size()) + 1);
        for (Layer* l : reopened->layers()) {
            auto* layer = qobject_cast<AdjustmentLayer*>(l);
            // The base pixel layer has no filter and is skipped.
            if (!layer) continue;
            const QString className = QString::fromLatin1(layer->filter()->metaObject()->className());
            QVERIFY2(params.contains(className), qPrintable(className));
            QCOMPARE(layer->filter()->getParams(), params.value(className));
        }
        // The reopened project must compose to the same pixels as before saving.
        QCOMPARE(composite(reopened), adjusted);
        // The reopened project was never given to a window, so the test deletes it.
        delete reopened;
    }

private:
    // Holds the saved project file and is removed with the test object.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestAdjustmentDialogs)
#include "tst_adjustmentdialogs.moc"
