// The effect filters of the Effects menu in the real window: each entry opens its dialog (the
// controls document loads without a warning), accepting makes one history step that undoes and
// redoes; Despeckle has no entry.
#include "app/DialogView.h"
#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "effects/EffectsRegistry.h"
#include "filters/FilterCompute.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

// A photo-like picture with edges and gradients, so that every effect changes it.
Project* makePicture(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Red rises from 30 at the left to nearly 220 at the right, green from 40 at the top
            // to nearly 210 at the bottom, and blue cycles through 23 steps of 9 (0 to 198); at x
            // = 160, w = 320, red is 30 + 190 * 160 / 320 = 125.
            int r = 30 + 190 * x / w, g = 40 + 170 * y / h, b = ((x * 7 + y * 13) % 23) * 9;
            // Red is flipped in a checkerboard of 6 by 5 pixel cells, which puts hard edges
            // between smooth gradients; x = 6, y = 0 gives cell sum 1, so red becomes 255 - r
            // there.
            if ((x / 6 + y / 5) % 2) r = 255 - r;
            image.setPixel(x, y, qRgb(r, g, b));
        }
    return new Project(image, nullptr);
}

QImage layerPixels(Project* p)
{
    // The QImage is built over the surface's own bits and then deep-copied, so the result keeps
    // its pixels after undo or redo rewrite the layer.
    ImageSurface* s = p->currentLayer()->pixelSurface();
    return QImage(reinterpret_cast<const uchar*>(s->constBits()), s->width(), s->height(), QImage::Format_ARGB32)
        .copy();
}

} // namespace

class TestEnhanceDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode moves settings to a test location, so the clear calls below never touch a
        // user's settings; the organisation and application names must be set before any default
        // QSettings is made.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        // Resources, declarative types, colour tables, cursors and both registries are set up once
        // here because every test row builds a full Morvanta window that needs them.
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        registerEffects();
    }
    void cleanupTestCase()
    {
        // Teardown releases what initTestCase set up: live filters, cursors and colour tables.
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QSettings().clear();
        // Any warning mentioning qrc:, QML, ReferenceError or TypeError fails the current test,
        // which is how a dialog whose controls document loads with errors is caught.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void menuEntries_data()
    {
        QTest::addColumn<QString>("submenu");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        // Each row gives the submenu title, the action's object name, its menu text, the class of
        // the filter it activates, and a property with a value large enough that the effect
        // visibly changes the picture.
        QTest::newRow("Sharpen") << "Enhance" << "actionSharpen" << "Sharpen..." << "UnsharpMaskFilter" << "amount" << QVariant(2.0f);
        QTest::newRow("Local Contrast") << "Enhance" << "actionLocal_Contrast" << "Local Contrast..." << "LocalContrastFilter" << "radius" << QVariant(10.0f);
        QTest::newRow("Enhance Clarity") << "Enhance" << "actionEnhance_Clarity" << "Enhance Clarity..." << "ClarityFilter" << "amount" << QVariant(1.0f);
        QTest::newRow("Boost Detail") << "Enhance" << "actionBoost_Detail" << "Boost Detail..." << "BoostDetailFilter" << "boost" << QVariant(2.0f);
        QTest::newRow("High Pass") << "Utility" << "actionHigh_Pass" << "High Pass..." << "HighPassFilter" << "radius" << QVariant(3.0f);
        // The canvas-scaled skin blur is under two pixels here: the test widens it.
        QTest::newRow("Soften Skin") << "Photo" << "actionSoften_Skin" << "Soften Skin..." << "SmoothSkinFilter" << "blurX" << QVariant(5.0f);
        QTest::newRow("Photocopy") << "Painterly" << "actionPhotocopy" << "Photocopy..." << "PhotocopyFilter" << "strength" << QVariant(10.0f);
        QTest::newRow("Surface Blur") << "Blur" << "actionSurface_Blur" << "Surface Blur..." << "SurfaceBlurFilter" << "radius" << QVariant(4.0f);
        QTest::newRow("Tilt Shift") << "Blur" << "actionTilt_Shift" << "Tilt Shift..." << "TiltShiftFilter" << "radius" << QVariant(6.0f);
        QTest::newRow("Vignette Blur") << "Blur" << "actionVignette_Blur" << "Vignette Blur..." << "VignetteBlurFilter" << "radius" << QVariant(8.0f);
    }
    void menuEntries()
    {
        QFETCH(QString, submenu);
        QFETCH(QString, action);
        QFETCH(QString, text);
        QFETCH(QString, className);
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        Morvanta window({QStringLiteral("morvanta")});
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QMenu* effects = window.menuBar()->findChild<QMenu*>(QStringLiteral("menuEffects"));
        QVERIFY(effects);
        QMenu* sub = nullptr;
        // The submenu is matched by title among the Effects menu's entries; if two had the same
        // title, the last would be used.
        for (QAction* a : effects->actions())
            if (a->menu() && a->menu()->title() == submenu) sub = a->menu();
        QVERIFY(sub);
        QAction* entry = window.findChild<QAction*>(action);
        QVERIFY(entry);
        QVERIFY(sub->actions().contains(entry));
        QCOMPARE(entry->text(), text);
        // With no project open the entry must be disabled; adding one below must enable it.
        QVERIFY(!entry->isEnabled());

        // Large enough that the canvas-scaled clarity blur reaches beyond one pixel.
        Project* project = makePicture(320, 200);
        window.addProject(project);
        QVERIFY(entry->isEnabled());
        const QImage before = layerPixels(project);
        entry->trigger();
        QVERIFY(window.isEditingAFilter());
        Filter* filter = window.activeFilter();
        QVERIFY(filter);
        QCOMPARE(QString::fromLatin1(filter->metaObject()->className()), className);
        QDialog* dialog = window.filterEditor()->dialog();
        QVERIFY(dialog && dialog->isVisible());
        // QObject::setProperty returns false for a name the class does not declare, so a renamed
        // property fails here instead of silently becoming a dynamic property.
        QVERIFY(filter->setProperty(property.toLatin1().constData(), value));
        QVERIFY(window.filterEditor()->compute());
        // Accepted at once: the commit computes the result and waits for it.
        dialog->accept();
        // The editor ends once the dialog is accepted and the commit finishes, polled until it
        // does.
        QTRY_VERIFY(!window.isEditingAFilter());
        QCOMPARE(project->undoStack()->count(), 1);
        // The single history step carries the filter's own name.
        QCOMPARE(project->undoStack()->command(0)->name(), filter->name());
        const QImage after = layerPixels(project);
        QVERIFY(after != before);
        project->undo();
        // Undo must restore the exact pixels, and redo the exact result, compared bit for bit.
        QCOMPARE(layerPixels(project), before);
        project->redo();
        QCOMPARE(layerPixels(project), after);
    }

    void despeckleHasNoEntry()
    {
        Morvanta window({QStringLiteral("morvanta")});
        // Every action owned by the window is checked, not only those in menus, so Despeckle has
        // no entry anywhere.
        for (QAction* a : window.findChildren<QAction*>())
            QVERIFY(!a->text().contains(QStringLiteral("Despeckle")));
    }
};

QTEST_MAIN(TestEnhanceDialogs)
#include "tst_enhancedialogs.moc"
