// Image > Resize Image and Resize Canvas: the real dialog documents driven field by field (proportions,
// units, clamping), then Ok runs the resize on the document; a size the document refuses shows its
// error and changes nothing.
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/dialogs/ResizeControllers.h"
#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QDialog>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace {

// An item of the dialog by object name, through the visual tree (a Repeater's items are not the
// Repeater's children).
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

QQuickItem* documentItem(QDialog* dialog, const QString& name)
{
    auto* view = dialog->findChild<DialogView*>();
    return findItem(view ? view->rootObject() : nullptr, name);
}

// What a field shows: its value with its decimals.
QString shown(QQuickItem* entry)
{
    return QString::number(entry->property("value").toDouble(), 'f', entry->property("decimals").toInt());
}

// One user step in a size dialog: "unit:N" picks a unit, "w:V" / "h:V" / "dpi:V" type into a field,
// "free" clears Constrain Proportions, "anchor:N" clicks anchor square N (reading order).
bool applyStep(QDialog* dialog, const QString& step)
{
    const QString key = step.section(QLatin1Char(':'), 0, 0);
    const QString arg = step.section(QLatin1Char(':'), 1);
    if (key == QLatin1String("unit")) {
        QQuickItem* box = documentItem(dialog, QStringLiteral("unitBox"));
        if (!box) box = documentItem(dialog, QStringLiteral("unitsBox")); // the new-project dialog's
        return box && box->setProperty("selected", arg.toInt());
    }
    if (key == QLatin1String("free")) return dialogController(dialog)->setProperty("constrainProportions", false);
    if (key == QLatin1String("anchor")) {
        QObject* c = dialogController(dialog);
        return c->setProperty("alignH", arg.toInt() % 3) && c->setProperty("alignV", arg.toInt() / 3);
    }
    const QString name = key == QLatin1String("w")   ? QStringLiteral("widthEntry")
                         : key == QLatin1String("h") ? QStringLiteral("heightEntry")
                                                     : QStringLiteral("dpiEntry");
    QQuickItem* entry = documentItem(dialog, name);
    return entry && QMetaObject::invokeMethod(entry, "setValue", Q_ARG(QVariant, QVariant(arg.toDouble())));
}

// A dialog is open for the user: its panel and content shown, and it is the window with the keyboard.
bool opened(QDialog* dialog)
{
    auto* view = dialog->findChild<DialogView*>();
    QQuickItem* root = view ? view->rootObject() : nullptr;
    return root && root->property("opened").toBool() && QGuiApplication::focusWindow() == dialog->windowHandle();
}

// The text editor inside a number field.
QQuickItem* editorOf(QQuickItem* entry)
{
    if (!entry) return nullptr;
    for (QQuickItem* item : entry->findChildren<QQuickItem*>())
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickTextInput")) return item;
    return nullptr;
}

// What the user reads in a number field: the editor's text while it is open, else the value text
// (the visible text that is not the label).
QString onScreen(QQuickItem* entry)
{
    if (!entry) return QString();
    if (entry->property("isEditing").toBool()) return editorOf(entry)->property("text").toString();
    const QString label = entry->property("label").toString();
    for (QQuickItem* item : entry->findChildren<QQuickItem*>()) {
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickText") &&
            !item->inherits("QQuickTextInput") && item->isVisible() &&
            item->property("text").toString() != label)
            return item->property("text").toString();
    }
    return QString();
}

// The middle of a number field's box (between the label and the arrows) in the view's coordinates.
QPoint boxCentre(QQuickItem* entry)
{
    const qreal left = entry->property("labelWidth").toReal() + 4;
    return entry->mapToScene(QPointF(left + (entry->width() - 22 - left) / 2, entry->height() / 2)).toPoint();
}

// The user's way through a size dialog: a click on empty space, the unit picked, a click into the
// field of the side, the text typed, Tab twice (the next field's editor opens, then the one after),
// and what the width and height fields show then; then a click on Ok. Returns what went wrong.
QString typeSide(QDialog* dialog, int unit, const QString& side, const QString& typed, QStringList* seen)
{
    auto* view = dialog->findChild<DialogView*>();
    QQuickItem* root = view ? view->rootObject() : nullptr;
    QQuickItem* width = documentItem(dialog, QStringLiteral("widthEntry"));
    QQuickItem* height = documentItem(dialog, QStringLiteral("heightEntry"));
    QQuickItem* page = documentItem(dialog, QStringLiteral("sizeFields"));
    if (!root || !width || !height || !page || !editorOf(width) || !editorOf(height))
        return QStringLiteral("no fields");
    page = page->parentItem();
    const auto editing = [](QQuickItem* entry) {
        return entry->property("isEditing").toBool() && editorOf(entry)->hasActiveFocus();
    };
    if (!QTest::qWaitFor([&] { return opened(dialog) && editing(width); }, 10000))
        return QStringLiteral("the dialog did not open with the width field's editor");
    // Empty space right of the fields and above the anchors.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, page->mapToScene(QPointF(280, 45)).toPoint());
    if (!QTest::qWaitFor([&] { return !width->property("isEditing").toBool(); }, 10000))
        return QStringLiteral("a click on empty space left the width editor open");
    QQuickItem* units = documentItem(dialog, QStringLiteral("unitBox"));
    if (!units || !units->setProperty("selected", unit)) return QStringLiteral("no unit list");
    QQuickItem* field = side == QLatin1String("w") ? width : height;
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, boxCentre(field));
    if (!QTest::qWaitFor([&] { return editing(field); }, 10000))
        return QStringLiteral("the field did not open");
    QTest::keyClicks(view, typed);
    // The tab cycle: Width, Height (and Dpi in Resize Image).
    QList<QQuickItem*> cycle{width, height};
    if (QQuickItem* dpi = documentItem(dialog, QStringLiteral("dpiEntry"))) cycle << dpi;
    qsizetype at = cycle.indexOf(field);
    for (int tab = 0; tab < 2; ++tab) {
        QTest::keyClick(view, Qt::Key_Tab);
        at = (at + 1) % cycle.size();
        if (!QTest::qWaitFor([&] { return editing(cycle[at]); }, 10000))
            return QStringLiteral("Tab %1 did not open the next field").arg(tab + 1);
    }
    *seen << onScreen(width) << onScreen(height);
    QQuickItem* ok = documentItem(dialog, QStringLiteral("okButton"));
    if (!ok) return QStringLiteral("no Ok button");
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier,
                      ok->mapToScene(QPointF(ok->width() / 2, ok->height() / 2)).toPoint());
    return QString();
}

// The user's way to Ok by the keyboard: the width typed into the field that has the keyboard as the
// dialog opens, Tab pressed `tabs` times (each opens the next field's editor), then `key`. Returns
// what went wrong.
QString typeAndAcceptByKey(QDialog* dialog, const QString& typed, int tabs, int key)
{
    auto* view = dialog->findChild<DialogView*>();
    QQuickItem* width = documentItem(dialog, QStringLiteral("widthEntry"));
    QQuickItem* height = documentItem(dialog, QStringLiteral("heightEntry"));
    if (!view || !width || !height || !editorOf(width) || !editorOf(height)) return QStringLiteral("no fields");
    const auto editing = [](QQuickItem* entry) {
        return entry->property("isEditing").toBool() && editorOf(entry)->hasActiveFocus();
    };
    if (!QTest::qWaitFor([&] { return opened(dialog) && editing(width); }, 10000))
        return QStringLiteral("the dialog did not open with the width field's editor");
    QTest::keyClicks(view, typed);
    QList<QQuickItem*> cycle{width, height};
    if (QQuickItem* dpi = documentItem(dialog, QStringLiteral("dpiEntry"))) cycle << dpi;
    qsizetype at = 0;
    for (int tab = 0; tab < tabs; ++tab) {
        QTest::keyClick(view, Qt::Key_Tab);
        at = (at + 1) % cycle.size();
        if (!QTest::qWaitFor([&] { return editing(cycle[at]); }, 10000))
            return QStringLiteral("Tab %1 did not open the next field").arg(tab + 1);
    }
    QTest::keyClick(view, Qt::Key(key));
    if (!QTest::qWaitFor([&] { return !dialog->isVisible(); }, 10000))
        return QStringLiteral("the dialog stayed open, the keyboard in the %1 field")
            .arg(cycle[at]->objectName());
    return QString();
}

Project* newProject(Morvanta& window, int width, int height, int dpi)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(0xff3366ccu);
    auto* project = new Project(image, nullptr);
    project->setDpi(dpi);
    project->undoStack()->setClean();
    window.addProject(project);
    return project;
}

} // namespace

class TestSizeDialogs : public QObject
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

    // The controllers clamp every size and resolution to at least 1 and report only real changes.
    void controllerClamps()
    {
        QImage image(20, 10, QImage::Format_ARGB32);
        image.fill(0);
        Project project(image);
        project.setDpi(0);
        ResizeImageController image_(&project);
        QCOMPARE(image_.projectDpi(), 1);
        QSignalSpy spy(&image_, &ResizeImageController::paramChanged);
        image_.setProjectWidth(-5);
        image_.setProjectWidth(0);
        image_.setProjectHeight(10);
        image_.setProjectDpi(0);
        QCOMPARE(image_.imageRect(), QRect(0, 0, 1, 10));
        QCOMPARE(spy.count(), 1);
        ResizeCanvasController canvas(&project);
        canvas.setProjectWidth(0);
        canvas.setProjectHeight(-1);
        canvas.setAlignH(7);
        canvas.setAlignV(-3);
        QCOMPARE(canvas.alignH(), int(ResizeCanvasController::Right));
        QCOMPARE(canvas.alignV(), int(ResizeCanvasController::Top));
        QCOMPARE(canvas.canvasRect(), QRect(19, 0, 1, 1));
    }

    void resizeImage_data()
    {
        QTest::addColumn<QSize>("document");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("fieldsShown"); // width, height as the fields show them at the end
        QTest::addColumn<QSize>("result");
        QTest::addColumn<int>("resultDpi");
        const QSize doc(1000, 500);
        QTest::newRow("opens with the size") << doc << 72 << QStringList() << QStringList{"1000", "500"} << doc << 72;
        QTest::newRow("width 300 -> height 150")
            << doc << 72 << QStringList{"w:300"} << QStringList{"300", "150"} << QSize(300, 150) << 72;
        QTest::newRow("height 333 -> width 666")
            << doc << 72 << QStringList{"h:333"} << QStringList{"666", "333"} << QSize(666, 333) << 72;
        QTest::newRow("height of an odd ratio") << QSize(1000, 300) << 72 << QStringList{"h:100"}
                                                << QStringList{"334", "100"} << QSize(334, 100) << 72;
        QTest::newRow("percent shows 100 and 100")
            << doc << 72 << QStringList{"unit:4"} << QStringList{"100.00", "100.00"} << doc << 72;
        QTest::newRow("50 % -> 500 x 250")
            << doc << 72 << QStringList{"unit:4", "w:50"} << QStringList{"50.00", "50.00"} << QSize(500, 250) << 72;
        QTest::newRow("3000 px at 300 dpi read 10 in") << QSize(3000, 1500) << 300 << QStringList{"unit:1"}
                                                       << QStringList{"10.00", "5.00"} << QSize(3000, 1500) << 300;
        QTest::newRow("2.54 cm at 300 dpi") << QSize(3000, 1500) << 300 << QStringList{"unit:2", "w:2.54"}
                                            << QStringList{"2.54", "1.27"} << QSize(300, 150) << 300;
        QTest::newRow("inches back to pixels") << doc << 72 << QStringList{"unit:1", "w:2", "unit:0"}
                                               << QStringList{"144", "72"} << QSize(144, 72) << 72;
        QTest::newRow("free proportions") << doc << 72 << QStringList{"free", "w:300"}
                                          << QStringList{"300", "500"} << QSize(300, 500) << 72;
        QTest::newRow("width 0 stores 1") << doc << 72 << QStringList{"free", "w:0"} << QStringList{"1", "500"}
                                          << QSize(1, 500) << 72;
        // A side typed below one pixel, or one that follows the other, is at least one pixel, and the
        // dialog shows it.
        QTest::newRow("width 0 constrained") << doc << 72 << QStringList{"w:0"} << QStringList{"1", "1"}
                                             << QSize(1, 1) << 72;
        const QSize small(400, 300);
        QTest::newRow("400 x 300 width 1 -> 1 x 1")
            << small << 72 << QStringList{"w:1"} << QStringList{"1", "1"} << QSize(1, 1) << 72;
        QTest::newRow("400 x 300 width 3 -> 3 x 2")
            << small << 72 << QStringList{"w:3"} << QStringList{"3", "2"} << QSize(3, 2) << 72;
        QTest::newRow("400 x 300 height 1 -> 2 x 1")
            << small << 72 << QStringList{"h:1"} << QStringList{"2", "1"} << QSize(2, 1) << 72;
        QTest::newRow("400 x 300 height 0 -> 2 x 1")
            << small << 72 << QStringList{"h:0"} << QStringList{"2", "1"} << QSize(2, 1) << 72;
        QTest::newRow("300 x 400 height 1 -> 1 x 1")
            << QSize(300, 400) << 72 << QStringList{"h:1"} << QStringList{"1", "1"} << QSize(1, 1) << 72;
        QTest::newRow("4000 x 30 width 100 -> height 1")
            << QSize(4000, 30) << 72 << QStringList{"w:100"} << QStringList{"100", "1"} << QSize(100, 1) << 72;
        QTest::newRow("400 x 300 width 0.25 % -> 1 x 1") << small << 72 << QStringList{"unit:4", "w:0.25"}
                                                         << QStringList{"0.25", "0.33"} << QSize(1, 1) << 72;
        QTest::newRow("400 x 300 width 0 % -> 1 x 1") << small << 72 << QStringList{"unit:4", "w:0"}
                                                      << QStringList{"0.25", "0.33"} << QSize(1, 1) << 72;
        QTest::newRow("400 x 300 width 0.01 in -> 1 x 1") << small << 72 << QStringList{"unit:1", "w:0.01"}
                                                          << QStringList{"0.01", "0.01"} << QSize(1, 1) << 72;
        QTest::newRow("dpi 150 keeps the pixels") << doc << 72 << QStringList{"dpi:150"}
                                                  << QStringList{"1000", "500"} << doc << 150;
        QTest::newRow("dpi 0 stores 1") << doc << 72 << QStringList{"dpi:0"} << QStringList{"1000", "500"} << doc << 1;
    }
    void resizeImage()
    {
        QFETCH(QSize, document);
        QFETCH(int, dpi);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, fieldsShown);
        QFETCH(QSize, result);
        QFETCH(int, resultDpi);
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window, document.width(), document.height(), dpi);
        QStringList seen;
        int dialogs = 0;
        setModalDialogRunner([&](QDialog* dialog) {
            ++dialogs;
            QQuickItem* width = documentItem(dialog, QStringLiteral("widthEntry"));
            QQuickItem* height = documentItem(dialog, QStringLiteral("heightEntry"));
            if (!width || !height) return int(DialogView::Reject);
            for (const QString& step : std::as_const(steps))
                if (!applyStep(dialog, step)) return int(DialogView::Reject);
            seen << shown(width) << shown(height);
            return int(DialogView::Accept);
        });
        QVERIFY(window.action(QStringLiteral("actionResize_Image"))->isEnabled());
        window.action(QStringLiteral("actionResize_Image"))->trigger();
        setModalDialogRunner({});
        project->flushCommands();
        QCOMPARE(dialogs, 1);
        QCOMPARE(seen, fieldsShown);
        QCOMPARE(QSize(project->width(), project->height()), result);
        QCOMPARE(project->dpi(), resultDpi);
        // Undo puts back the size and resolution.
        while (project->undoStack()->canUndo())
            project->undo();
        QCOMPARE(QSize(project->width(), project->height()), document);
        QCOMPARE(project->dpi(), dpi);
    }

    void resizeCanvas_data()
    {
        QTest::addColumn<QSize>("document");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QRect>("canvas");     // the new canvas in the old image's coordinates
        QTest::addColumn<int>("yellowSquare"); // the anchor square shown chosen
        QTest::addColumn<QString>("widthShown"); // what the width field shows at the end
        const QSize doc(100, 100);
        QTest::newRow("centre grows to 201") << doc << QStringList{"w:201", "h:201"} << QRect(-50, -50, 201, 201) << 4
            << QStringLiteral("201");
        QTest::newRow("bottom right grows to 201") << doc << QStringList{"anchor:8", "w:201", "h:201"}
                                                   << QRect(-101, -101, 201, 201) << 8
            << QStringLiteral("201");
        QTest::newRow("top left grows") << doc << QStringList{"anchor:0", "w:150", "h:120"} << QRect(0, 0, 150, 120)
                                        << 0
            << QStringLiteral("150");
        QTest::newRow("centre shrinks") << doc << QStringList{"w:51", "h:50"} << QRect(24, 25, 51, 50) << 4
            << QStringLiteral("51");
        QTest::newRow("right middle") << doc << QStringList{"anchor:5", "w:40"} << QRect(60, 0, 40, 100) << 5
            << QStringLiteral("40");
        QTest::newRow("width in percent, no coupling") << doc << QStringList{"anchor:0", "unit:4", "w:50"}
                                                       << QRect(0, 0, 50, 100) << 0
            << QStringLiteral("50.00");
        QTest::newRow("width 0 stores 1") << doc << QStringList{"anchor:0", "w:0"} << QRect(0, 0, 1, 100) << 0
            << QStringLiteral("1");
        QTest::newRow("width 0 % stores 1") << doc << QStringList{"anchor:0", "unit:4", "w:0"} << QRect(0, 0, 1, 100)
                                            << 0 << QStringLiteral("1.00");
    }
    void resizeCanvas()
    {
        QFETCH(QSize, document);
        QFETCH(QStringList, steps);
        QFETCH(QRect, canvas);
        QFETCH(int, yellowSquare);
        QFETCH(QString, widthShown);
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window, document.width(), document.height(), 72);
        QRect proposed;
        QString shownWidth;
        QStringList colours;
        setModalDialogRunner([&](QDialog* dialog) {
            for (const QString& step : std::as_const(steps))
                if (!applyStep(dialog, step)) return int(DialogView::Reject);
            proposed = qobject_cast<ResizeCanvasController*>(dialogController(dialog))->canvasRect();
            QQuickItem* width = documentItem(dialog, QStringLiteral("widthEntry"));
            shownWidth = width ? shown(width) : QString();
            for (int i = 0; i < 9; ++i) {
                QQuickItem* square = documentItem(dialog, QStringLiteral("anchor%1").arg(i));
                colours << (square ? square->property("color").value<QColor>().name() : QString());
            }
            return int(DialogView::Accept);
        });
        window.action(QStringLiteral("actionResize_Canvas"))->trigger();
        setModalDialogRunner({});
        project->flushCommands();
        QCOMPARE(proposed, canvas);
        QCOMPARE(shownWidth, widthShown);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(colours.value(i), QColor(i == yellowSquare ? "yellow" : "#808080").name());
        QCOMPARE(QSize(project->width(), project->height()), canvas.size());
        // The old image sits where the rectangle says: its first pixel at (-x, -y) of the new canvas.
        QImage pixels;
        {
            QMutexLocker lock(&project->mutex());
            const ImageSurface* merged = project->mergedSurface();
            QVERIFY(merged);
            pixels = merged->toImage();
        }
        QCOMPARE(pixels.size(), canvas.size());
        const QPoint origin = -canvas.topLeft();
        const QRect image = QRect(origin, document).intersected(QRect(QPoint(0, 0), canvas.size()));
        QCOMPARE(pixels.pixel(image.topLeft()), 0xff3366ccu);
        QCOMPARE(pixels.pixel(image.bottomRight()), 0xff3366ccu);
        if (origin.x() > 0) QCOMPARE(qAlpha(pixels.pixel(origin.x() - 1, image.top())), 0);
        if (origin.y() > 0) QCOMPARE(qAlpha(pixels.pixel(image.left(), origin.y() - 1)), 0);
        if (image.right() + 1 < canvas.width()) QCOMPARE(qAlpha(pixels.pixel(image.right() + 1, image.top())), 0);
        project->undo();
        QCOMPARE(QSize(project->width(), project->height()), document);
    }

    // Return and Enter accept the dialog from any field, its editor open, however the field was
    // reached: at once, or after one or more Tabs (Resize Canvas's two fields cycle back to the width).
    void returnAcceptsFromAnyField_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("tabs");
        QTest::addColumn<int>("key");
        QTest::addColumn<QSize>("result");
        const struct
        {
            const char* name;
            const char* entry;
            QSize result;
        } dialogs[] = {{"Resize Image", "actionResize_Image", QSize(300, 150)},
                       {"Resize Canvas", "actionResize_Canvas", QSize(300, 500)}};
        for (const auto& d : dialogs)
            for (int tabs : {0, 1, 2, 3})
                for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)})
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2 Tabs, %3")
                                                 .arg(QString::fromLatin1(d.name))
                                                 .arg(tabs)
                                                 .arg(key == Qt::Key_Return ? "Return" : "Enter")))
                        << QString::fromLatin1(d.entry) << tabs << key << d.result;
    }
    void returnAcceptsFromAnyField()
    {
        QFETCH(QString, entry);
        QFETCH(int, tabs);
        QFETCH(int, key);
        QFETCH(QSize, result);
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window, 1000, 500, 72);
        QString problem;
        int dialogs = 0;
        int answer = -1;
        setModalDialogRunner([&](QDialog* dialog) {
            ++dialogs;
            QTimer::singleShot(0, dialog, [&, dialog] {
                problem = typeAndAcceptByKey(dialog, QStringLiteral("300"), tabs, key);
                if (!problem.isEmpty()) dialog->done(DialogView::Reject);
            });
            answer = dialog->exec();
            return answer;
        });
        window.action(entry)->trigger();
        setModalDialogRunner({});
        project->flushCommands();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(dialogs, 1);
        QCOMPARE(answer, int(DialogView::Accept));
        QCOMPARE(QSize(project->width(), project->height()), result);
    }

    // A side typed in a unit, as the user types it, then Tab through the fields and Ok: the fields
    // show the pixel size in that unit, a side that follows the other never feeds back into the side
    // typed, and a 1-pixel side reads back as 1 pixel. Expected values worked out by hand (at 72 dpi
    // 1 px is 1/72 in = 0.0139 in, 2.54/72 cm = 0.0353 cm, 0.353 mm; of 6000 px wide, 0.0167 %).
    void typedSide_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QSize>("document");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<int>("unit"); // 0 px, 1 in, 2 cm, 3 mm, 4 %
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("fieldsShown"); // width, height after two Tabs
        QTest::addColumn<QSize>("result");
        const QString image = QStringLiteral("actionResize_Image");
        const QString canvas = QStringLiteral("actionResize_Canvas");
        const QSize strip(6000, 4);
        // Resize Image, proportions kept: height = floor(width * 4 / 6000), at least 1.
        QTest::newRow("image px 72") << image << strip << 72 << 0 << "w"
                                     << "72" << QStringList{"72", "1"} << QSize(72, 1);
        // 1 in = 72 px; 72 * 4 / 6000 = 0.048 -> 1 px, shown 0.01 in (0.72 px reads back as 1).
        QTest::newRow("image in 1") << image << strip << 72 << 1 << "w"
                                    << "1" << QStringList{"1.00", "0.01"} << QSize(72, 1);
        // 0.072 px -> 1 px.
        QTest::newRow("image in 0.001") << image << strip << 72 << 1 << "w"
                                        << "0.001" << QStringList{"0.01", "0.01"} << QSize(1, 1);
        // 0.01 cm = 0.28 px -> 1 px, shown 0.04 cm (1.13 px).
        QTest::newRow("image cm 0.01") << image << strip << 72 << 2 << "w"
                                       << "0.01" << QStringList{"0.04", "0.04"} << QSize(1, 1);
        // 0.1 mm = 0.28 px -> 1 px, shown 0.35 mm (0.99 px).
        QTest::newRow("image mm 0.1") << image << strip << 72 << 3 << "w"
                                      << "0.1" << QStringList{"0.35", "0.35"} << QSize(1, 1);
        // 0.01 % of 6000 = 0.6 px -> 1 px, shown 0.02 % (1.2 px); the 1-pixel height is 25 % of 4.
        QTest::newRow("image % 0.01") << image << strip << 72 << 4 << "w"
                                      << "0.01" << QStringList{"0.02", "25.00"} << QSize(1, 1);
        // At 300 dpi 1 in = 300 px; the 1-pixel height is 0.0033 in: "0.00" would read back as 0,
        // "0.003" reads back as 0.9 -> 1.
        QTest::newRow("image in 1 at 300 dpi") << image << strip << 300 << 1 << "w"
                                               << "1" << QStringList{"1.00", "0.003"} << QSize(300, 1);
        // The height typed: 0.01 in = 0.72 px -> 1 px; the smallest width with floor(w / 1500) = 1 is
        // 1500 px = 20.83 in.
        QTest::newRow("image height in 0.01") << image << strip << 72 << 1 << "h"
                                              << "0.01" << QStringList{"20.83", "0.01"} << QSize(1500, 1);
        // Resize Canvas: the sides are free; the 4-pixel height stays.
        QTest::newRow("canvas px 72") << canvas << strip << 72 << 0 << "w"
                                      << "72" << QStringList{"72", "4"} << QSize(72, 4);
        // 4 px = 0.0556 in -> "0.06" (4.32 px).
        QTest::newRow("canvas in 1") << canvas << strip << 72 << 1 << "w"
                                     << "1" << QStringList{"1.00", "0.06"} << QSize(72, 4);
        QTest::newRow("canvas in 0.001") << canvas << strip << 72 << 1 << "w"
                                         << "0.001" << QStringList{"0.01", "0.06"} << QSize(1, 4);
        // 4 px = 0.141 cm -> "0.14" (3.97 px).
        QTest::newRow("canvas cm 0.01") << canvas << strip << 72 << 2 << "w"
                                        << "0.01" << QStringList{"0.04", "0.14"} << QSize(1, 4);
        // 4 px = 1.411 mm -> "1.41" (3.997 px).
        QTest::newRow("canvas mm 0.1") << canvas << strip << 72 << 3 << "w"
                                       << "0.1" << QStringList{"0.35", "1.41"} << QSize(1, 4);
        QTest::newRow("canvas % 0.01") << canvas << strip << 72 << 4 << "w"
                                       << "0.01" << QStringList{"0.02", "100.00"} << QSize(1, 4);
        // At 300 dpi: 4 px = 0.0133 in, "0.01" would read back as 3 px, "0.013" as 3.9 -> 4; 1 px
        // = 0.0033 in -> "0.003".
        QTest::newRow("canvas in 1 at 300 dpi") << canvas << strip << 300 << 1 << "w"
                                                << "1" << QStringList{"1.00", "0.013"} << QSize(300, 4);
        QTest::newRow("canvas in 0.001 at 300 dpi")
            << canvas << strip << 300 << 1 << "w"
            << "0.001" << QStringList{"0.003", "0.013"} << QSize(1, 4);
        // The height typed: 30 % of 4 = 1.2 px -> 1 px = 25 %.
        QTest::newRow("canvas height % 30") << canvas << strip << 72 << 4 << "h"
                                            << "30" << QStringList{"100.00", "25.00"} << QSize(6000, 1);
    }
    void typedSide()
    {
        QFETCH(QString, entry);
        QFETCH(QSize, document);
        QFETCH(int, dpi);
        QFETCH(int, unit);
        QFETCH(QString, side);
        QFETCH(QString, typed);
        QFETCH(QStringList, fieldsShown);
        QFETCH(QSize, result);
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window, document.width(), document.height(), dpi);
        QString problem;
        QStringList seen;
        int dialogs = 0;
        setModalDialogRunner([&](QDialog* dialog) {
            ++dialogs;
            QTimer::singleShot(0, dialog, [&, dialog] {
                problem = typeSide(dialog, unit, side, typed, &seen);
                if (!problem.isEmpty()) dialog->done(DialogView::Reject);
            });
            return dialog->exec();
        });
        window.action(entry)->trigger();
        setModalDialogRunner({});
        project->flushCommands();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(dialogs, 1);
        QCOMPARE(seen, fieldsShown);
        QCOMPARE(QSize(project->width(), project->height()), result);
        QCOMPARE(project->dpi(), dpi);
    }

    // Sizes the fields allow but the document refuses, driven in the real dialog: Ok shows the
    // document's reason over the dialog, which stays open with the values typed; Cancel then changes
    // nothing. Cancel alone changes nothing either.
    void refusedOrCancelled_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("ending");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("fieldsShown"); // width, height, resolution ("-" without one) after Ok
        QTest::newRow("image 1000 in at 72 dpi") << "actionResize_Image" << QStringList{"unit:1", "w:1000"}
                                                 << int(DialogView::Accept)
                                                 << Project::canvasSizeError(72000, 72000)
                                                 << QStringList{"1000.00", "1000.00", "72"};
        QTest::newRow("image over 2^28 pixels") << "actionResize_Image" << QStringList{"free", "unit:1", "w:300", "h:300"}
                                                << int(DialogView::Accept)
                                                << Project::canvasSizeError(21600, 21600)
                                                << QStringList{"300.00", "300.00", "72"};
        QTest::newRow("canvas 10000 % wide") << "actionResize_Canvas" << QStringList{"unit:4", "w:10000"}
                                             << int(DialogView::Accept) << Project::canvasSizeError(100000, 1000)
                                             << QStringList{"10000.00", "100.00", "-"};
        // 600 pixels high read 0.06 in at 10000 dpi.
        QTest::newRow("new project 10000 in at 10000 dpi")
            << "actionNew_Project" << QStringList{"unit:1", "dpi:10000", "w:10000"} << int(DialogView::Accept)
            << Project::canvasSizeError(100000000, 600) << QStringList{"10000.00", "0.06", "10000"};
        QTest::newRow("image cancelled") << "actionResize_Image" << QStringList{"w:10"} << int(DialogView::Reject)
                                         << QString() << QStringList{"10", "10", "72"};
        QTest::newRow("canvas cancelled") << "actionResize_Canvas" << QStringList{"w:10"} << int(DialogView::Reject)
                                          << QString() << QStringList{"10", "1000", "-"};
        QTest::newRow("new project cancelled") << "actionNew_Project" << QStringList{"w:10"}
                                               << int(DialogView::Reject) << QString()
                                               << QStringList{"10", "600", "72"};
    }
    void refusedOrCancelled()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, steps);
        QFETCH(int, ending);
        QFETCH(QString, error);
        QFETCH(QStringList, fieldsShown);
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = newProject(window, 1000, 1000, 72);
        const bool sizeDialog = entry != QLatin1String("actionNew_Project");
        QStringList messages;
        QString problem;
        QStringList seen;
        bool openAfterOk = false;
        int result = -1;
        setModalDialogRunner([&](QDialog* dialog) {
            if (auto* message = qobject_cast<MessageDialog*>(dialogController(dialog))) {
                // The real box, answered with Enter once it has the keyboard.
                messages << message->text();
                QTimer::singleShot(0, dialog, [&, dialog] {
                    if (!QTest::qWaitFor([&] { return opened(dialog); }, 10000))
                        problem = QStringLiteral("the message did not open with the keyboard");
                    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
                    if (!QTest::qWaitFor([&] { return !dialog->isVisible(); }, 5000)) dialog->done(DialogView::Accept);
                });
                return dialog->exec();
            }
            QTimer::singleShot(0, dialog, [&, dialog] {
                auto* view = dialog->findChild<DialogView*>();
                QQuickItem* root = view ? view->rootObject() : nullptr;
                // Open, and in the size dialogs the Width field's editor open; then a click on empty
                // space takes the keys (as a user's would) before the values are typed.
                const bool open = root && QTest::qWaitFor(
                                              [&] {
                                                  QQuickItem* width = documentItem(dialog, QStringLiteral("widthEntry"));
                                                  return opened(dialog) && width &&
                                                         (!sizeDialog || width->property("isEditing").toBool());
                                              },
                                              10000);
                if (!open) {
                    problem = QStringLiteral("the dialog did not open");
                    dialog->done(DialogView::Reject);
                    return;
                }
                root->forceActiveFocus();
                for (const QString& step : std::as_const(steps))
                    if (!applyStep(dialog, step)) problem = QStringLiteral("could not apply ") + step;
                const char* button = ending == DialogView::Accept ? "okButton" : "cancelButton";
                QMetaObject::invokeMethod(documentItem(dialog, QLatin1String(button)), "clicked");
                if (ending != DialogView::Accept) return;
                // The reason was shown and answered while Ok ran; the dialog is open, not closing.
                openAfterOk = dialog->isVisible() && !root->property("closing").toBool();
                for (const char* name : {"widthEntry", "heightEntry", "dpiEntry"}) {
                    QQuickItem* field = documentItem(dialog, QLatin1String(name));
                    seen << (field ? shown(field) : QStringLiteral("-"));
                }
                QMetaObject::invokeMethod(documentItem(dialog, QStringLiteral("cancelButton")), "clicked");
            });
            result = dialog->exec();
            if (ending != DialogView::Accept) {
                for (const char* name : {"widthEntry", "heightEntry", "dpiEntry"}) {
                    QQuickItem* field = documentItem(dialog, QLatin1String(name));
                    seen << (field ? shown(field) : QStringLiteral("-"));
                }
            }
            return result;
        });
        window.action(entry)->trigger();
        setModalDialogRunner({});
        project->flushCommands();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(messages, error.isEmpty() ? QStringList() : QStringList{error});
        if (!error.isEmpty()) QVERIFY2(openAfterOk, "Ok closed the dialog the message is about");
        QCOMPARE(seen, fieldsShown);
        QCOMPARE(result, int(DialogView::Reject));
        QCOMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project(), project);
        QCOMPARE(QSize(project->width(), project->height()), QSize(1000, 1000));
        QCOMPARE(project->undoStack()->index(), 0);
    }
};

QTEST_MAIN(TestSizeDialogs)
#include "tst_sizedialogs.moc"
