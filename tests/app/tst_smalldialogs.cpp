// Fill Selection (the remembered choice between transparency and a colour), Grid Options (live on
// the canvas, put back by anything but Ok) and About, each through its real dialog document.
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/dialogs/SmallDialogControllers.h"
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/Resources.h"

#include <QAction>
#include <QDialog>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

QQuickItem* documentItem(QDialog* dialog, const QString& name)
{
    auto* view = dialog->findChild<DialogView*>();
    QQuickItem* root = view ? view->rootObject() : nullptr;
    return root ? root->findChild<QQuickItem*>(name) : nullptr;
}

Project* newProject(Morvanta& window)
{
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(0xff3366ccu);
    auto* project = new Project(image, nullptr);
    window.addProject(project);
    window.action(QStringLiteral("actionSelect_All"))->trigger();
    project->flushCommands();
    return project;
}

// One Fill Selection: what the dialog showed when it opened (choice index, colour), after optionally
// choosing Solid Color with a colour, ending with the result.
struct FillRun
{
    int shownChoice = -1;
    QColor shownColour;
    bool ran = false;
    QRgb pixel = 0;     // a pixel of the selected layer afterwards
    int stepsAdded = 0; // history steps the fill added
};

FillRun runFill(const QColor& solid, int ending)
{
    Morvanta window({QStringLiteral("morvanta")});
    Project* project = newProject(window);
    FillRun run;
    setModalDialogRunner([&](QDialog* dialog) {
        QQuickItem* choice = documentItem(dialog, QStringLiteral("fillChoice"));
        auto* controller = qobject_cast<ClearSelectionController*>(dialogController(dialog));
        if (!choice || !controller) return int(DialogView::Reject);
        run.ran = true;
        run.shownChoice = choice->property("currentItem").toInt();
        run.shownColour = controller->fillCol();
        if (solid.isValid()) {
            choice->setProperty("currentItem", 1);
            controller->setFillCol(solid);
        } else {
            choice->setProperty("currentItem", 0);
        }
        return ending;
    });
    const int steps = project->undoStack()->index();
    window.action(QStringLiteral("actionClear_Selection"))->trigger();
    setModalDialogRunner({});
    project->flushCommands();
    auto* layer = qobject_cast<BitmapLayer*>(project->currentLayer());
    run.pixel = layer->pixels()->isEmpty() ? 0u : layer->pixels()->pixel(5, 5);
    run.stepsAdded = project->undoStack()->index() - steps;
    return run;
}

} // namespace

class TestSmallDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerCommands();
    }
    void cleanupTestCase()
    {
        setModalDialogRunner({});
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }
    void cleanup() { QSettings().clear(); }

    // Each run is a new window (a restart as far as the choice goes): the choice and colour come back
    // from the settings once a fill was accepted; a cancelled one stores nothing.
    void fillChoiceRemembered()
    {
        FillRun first = runFill(QColor(255, 0, 0), DialogView::Accept);
        QVERIFY(first.ran);
        QCOMPARE(first.pixel, 0xffff0000u);
        QCOMPARE(first.stepsAdded, 1);
        QCOMPARE(first.shownChoice, 0); // first use: Transparent
        QCOMPARE(first.shownColour, QColor(255, 255, 255, 255));
        QSettings().sync();

        FillRun second = runFill(QColor(0, 0, 255), DialogView::Reject);
        QVERIFY(second.ran);
        QCOMPARE(second.pixel, 0xff3366ccu);
        QCOMPARE(second.stepsAdded, 0);
        QCOMPARE(second.shownChoice, 1);
        QCOMPARE(second.shownColour, QColor(255, 0, 0));

        FillRun third = runFill(QColor(), DialogView::Accept); // transparent this time
        QVERIFY(third.ran);
        QCOMPARE(third.pixel, 0u);
        QCOMPARE(third.stepsAdded, 1);
        QCOMPARE(third.shownChoice, 1); // the cancelled blue was not stored
        QCOMPARE(third.shownColour, QColor(255, 0, 0));

        FillRun fourth = runFill(QColor(0, 255, 0), DialogView::Accept);
        QVERIFY(fourth.ran);
        QCOMPARE(fourth.shownChoice, 0);
        QCOMPARE(fourth.shownColour, QColor(255, 0, 0)); // the colour stays while transparency is chosen
    }

    // A stored "ClearColour" that is not a valid colour opens as opaque white.
    void storedColourNotAColour_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("text") << QVariant(QStringLiteral("reddish"));
        QTest::newRow("number") << QVariant(42);
        QTest::newRow("invalid colour") << QVariant(QColor());
        QTest::newRow("list") << QVariant(QStringList{QStringLiteral("1"), QStringLiteral("2")});
    }
    void storedColourNotAColour()
    {
        QFETCH(QVariant, stored);
        QSettings().setValue(QStringLiteral("ClearColour"), stored);
        QSettings().setValue(QStringLiteral("ClearTransparent"), false);
        ClearSelectionController controller;
        QCOMPARE(controller.fillCol(), QColor(255, 255, 255, 255));
        QVERIFY(!controller.fillTransparent());
        QCOMPARE(controller.fillColour(), QColor(255, 255, 255, 255));
    }

    // X-Size moved from 32 to 64 and the grid switched on in the dialog: live on the canvas while it is
    // open; Ok keeps it, anything else puts back what was there.
    void gridOptions_data()
    {
        QTest::addColumn<int>("ending");
        QTest::addColumn<bool>("kept");
        QTest::newRow("ok") << int(DialogView::Accept) << true;
        QTest::newRow("cancel") << int(DialogView::Reject) << false;
        QTest::newRow("discard") << int(DialogView::Discard) << false;
    }
    void gridOptions()
    {
        QFETCH(int, ending);
        QFETCH(bool, kept);
        Morvanta window({QStringLiteral("morvanta")});
        newProject(window);
        ImageCanvasItem* canvas = window.canvas();
        QVERIFY(canvas);
        canvas->setGridSizeX(32);
        canvas->setGridSizeY(16);
        canvas->setShowGrid(false);
        canvas->setSnapToGrid(true);
        window.action(QStringLiteral("actionSnap_To_Grid"))->setChecked(true);
        int liveX = 0;
        bool liveShow = false;
        QString xShown;
        setModalDialogRunner([&](QDialog* dialog) {
            QQuickItem* slider = documentItem(dialog, QStringLiteral("xSizeSlider"));
            QQuickItem* show = documentItem(dialog, QStringLiteral("showGridCheck"));
            if (!slider || !show) return int(DialogView::Reject);
            QMetaObject::invokeMethod(slider, "setValue", Q_ARG(QVariant, QVariant(64)));
            dialogController(dialog)->setProperty("showGrid", true);
            dialogController(dialog)->setProperty("snapToGrid", false);
            QVariant text;
            QMetaObject::invokeMethod(slider, "displayText", Q_RETURN_ARG(QVariant, text));
            xShown = text.toString();
            liveX = canvas->gridSizeX();
            liveShow = canvas->showGrid() && show->property("isChecked").toBool();
            return ending;
        });
        QVERIFY(window.action(QStringLiteral("actionGrid_Options"))->isEnabled());
        window.action(QStringLiteral("actionGrid_Options"))->trigger();
        setModalDialogRunner({});
        QCOMPARE(liveX, 64);
        QVERIFY(liveShow);
        QCOMPARE(xShown, QStringLiteral("X-Size: 64px"));
        QCOMPARE(canvas->gridSizeX(), kept ? 64 : 32);
        QCOMPARE(canvas->gridSizeY(), 16);
        QCOMPARE(canvas->showGrid(), kept);
        QCOMPARE(canvas->snapToGrid(), !kept);
        // The View entries follow the canvas.
        QCOMPARE(window.action(QStringLiteral("actionShow_Grid"))->isChecked(), kept);
        QCOMPARE(window.action(QStringLiteral("actionSnap_To_Grid"))->isChecked(), !kept);
    }

    // About opens with or without a project: the name, the version, the libraries of this build and
    // the release notes, newest first.
    void about()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QString version;
        QString credits;
        QStringList notes;
        setModalDialogRunner([&](QDialog* dialog) {
            QQuickItem* v = documentItem(dialog, QStringLiteral("aboutVersion"));
            QQuickItem* c = documentItem(dialog, QStringLiteral("creditsPane"));
            version = v ? v->property("text").toString() : QString();
            credits = c ? c->property("text").toString() : QString();
            notes = dialogController(dialog)->property("changelog").toStringList();
            return int(DialogView::Accept);
        });
        QVERIFY(window.action(QStringLiteral("actionAbout_Morvanta"))->isEnabled());
        window.action(QStringLiteral("actionAbout_Morvanta"))->trigger();
        setModalDialogRunner({});
        QCOMPARE(version, QStringLiteral("1.6.0"));
        QVERIFY(credits.startsWith(QStringLiteral("Morvanta also makes use of the following open source libraries:")));
        QVERIFY2(credits.contains(QStringLiteral("\n    Qt %1").arg(QLatin1String(qVersion()))), qPrintable(credits));
        for (const char* name : {"\n    FreeImage 3.", "\n    SOIL", "\n    zlib 1."})
            QVERIFY2(credits.contains(QLatin1String(name)), name);
        QVERIFY(notes.size() > 10);
        QCOMPARE(notes.first(), QStringLiteral("Version 1.6.0"));
        QCOMPARE(notes.filter(QRegularExpression(QStringLiteral("^Version "))).last(), QStringLiteral("Version 1.0.0"));

        AboutController about;
        QVERIFY(about.versionStr().contains(QStringLiteral("Morvanta Version 1.6.0")));
        QCOMPARE(about.infoStr(), QStringLiteral("Logical Cores: %1").arg(QThread::idealThreadCount()));
        QVERIFY(about.creditStr().startsWith(QStringLiteral("<html>Morvanta also makes use of")));
    }
};

QTEST_MAIN(TestSmallDialogs)
#include "tst_smalldialogs.moc"
