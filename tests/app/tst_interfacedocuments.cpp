/*
 * Tests the interface's QML documents and the main window's colour-dialog glue in one process,
 * without showing a real modal dialog. The widget tests load ColourControls.qml or an inline
 * ZoomSlider document in a fresh QQmlEngine, with a FakeApp under the context name "app", and
 * drive the document's functions through call() before reading back its properties. The dialog
 * tests swap in a modal runner lambda that acts inside the dialog and returns Accept or Reject.
 * initTestCase must run before any test, because the documents and the window need the resources,
 * declarative types, colour tables and cursors it sets up.
 */
#include "app/ColourController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "imaging/ColourTables.h"
#include "items/ColourPicker.h"
#include "items/CursorTable.h"
#include "items/ImageCanvasItem.h"
#include "items/InfoOverlay.h"
#include "items/NavigatorItem.h"
#include "items/Resources.h"

#include <QDialog>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QPointer>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// The main window's property glue, as far as the documents under test use it.
class FakeApp : public QObject
{
    Q_OBJECT
public:
    // Counts every setNoUndo call made by a loaded document.
    int writes = 0;
    // Writes the property by name straight onto the target; an undeclared name becomes a dynamic
    // property rather than an error.
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& property, const QVariant& value)
    {
        ++writes;
        target->setProperty(property.toUtf8().constData(), value);
    }
    // Does nothing, so that documents calling it find the method and raise no script error.
    Q_INVOKABLE void enableColourDropping() {}
};

// A colour property to pick into.
class Swatch : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor colour READ colour WRITE setColour NOTIFY colourChanged)
public:
    // Starts at (10, 20, 30), the colour that colourDialog expects the dialog to open with.
    QColor c{10, 20, 30};
    // Records each write in order, so a test can see the live preview (the first write) apart from
    // the final value.
    QList<QColor> history;
    QColor colour() const { return c; }
    void setColour(const QColor& v)
    {
        c = v;
        history << v;
        Q_EMIT colourChanged();
    }
Q_SIGNALS:
    void colourChanged();
};

// Chooses the invokeMethod form by which arguments are non-null: a non-null c means three
// arguments, otherwise a non-null a means one, otherwise none. There is no two-argument form. If
// the call fails, result stays an invalid QVariant.
QVariant call(QObject* o, const char* function, const QVariant& a = QVariant(),
              const QVariant& b = QVariant(), const QVariant& c = QVariant())
{
    QVariant result;
    if (!c.isNull())
        QMetaObject::invokeMethod(o, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a),
                                  Q_ARG(QVariant, b), Q_ARG(QVariant, c));
    else if (!a.isNull())
        QMetaObject::invokeMethod(o, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, a));
    else
        QMetaObject::invokeMethod(o, function, Q_RETURN_ARG(QVariant, result));
    return result;
}

} // namespace

class TestInterfaceDocuments : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The organization and application names must be set before QSettings() is built, so that
    // clear() empties this program's store and every test starts from default settings.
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
    }
    // Resets the runner so no lambda that captured a finished test's locals stays installed, then
    // frees what initTestCase created.
    void cleanupTestCase()
    {
        setModalDialogRunner({});
        QSettings().clear();
        freeCursors();
        freeColourTables();
    }
    // Runs before each test: any warning matching these words fails it, so a script error inside a
    // document fails the test even when its checks pass.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void colourControls_data();
    void colourControls();
    void colourControlsIgnoreBadSliderValues();
    void zoomSlider_data();
    void zoomSlider();
    void colourDialog_data();
    void colourDialog();
    void colourDialogTargetDestroyed();
    void mainDocumentHostsNavigatorAndInfo();
};

// Rows as given here: a one-digit hex "f" gives red 0xf0, "zz12" keeps only "12" as red, and
// out-of-range RGB clamps 2.0 to 255, -1.0 to 0 and 0.5 to 128.
void TestInterfaceDocuments::colourControls_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("hex f") << "setHex" << QVariantList{"f"} << QColor(0xf0, 0, 0);
    QTest::newRow("hex full") << "setHex" << QVariantList{"5c89f4"} << QColor(0x5c, 0x89, 0xf4);
    QTest::newRow("hex garbage") << "setHex" << QVariantList{"zz12"} << QColor(0x12, 0, 0);
    QTest::newRow("hsv black") << "setHsv" << QVariantList{0.5, 1.0, 0.0} << QColor(0, 0, 0);
    QTest::newRow("hsv white") << "setHsv" << QVariantList{0.3, 0.0, 1.0} << QColor(255, 255, 255);
    QTest::newRow("hsv red") << "setHsv" << QVariantList{0.0, 1.0, 1.0} << QColor(255, 0, 0);
    QTest::newRow("hsv half") << "setHsv" << QVariantList{0.5, 0.5, 0.5}
                              << QColor::fromHsvF(0.5f, 0.5f, 0.5f);
    QTest::newRow("rgb out of range") << "setRgb" << QVariantList{2.0, -1.0, 0.5} << QColor(255, 0, 128);
}

void TestInterfaceDocuments::colourControls()
{
    QFETCH(QString, function);
    QFETCH(QVariantList, args);
    QFETCH(QColor, colour);
    FakeApp app;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("app"), &app);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Qml/Widgets/ColourControls.qml")));
    std::unique_ptr<QObject> controls(component.create());
    QVERIFY2(controls, qPrintable(component.errorString()));
    auto* picker = controls->findChild<ColourPicker*>(QStringLiteral("colourPicker"));
    QVERIFY(picker);
    // Spies on the root document's colourChanged(QColor), not on the picker's signal.
    QSignalSpy changed(controls.get(), SIGNAL(colourChanged(QColor)));
    const QByteArray f = function.toLatin1();
    // Each row has either one or three arguments, matching the two forms that call() offers.
    if (args.size() == 1)
        call(controls.get(), f.constData(), args[0]);
    else
        call(controls.get(), f.constData(), args[0], args[1], args[2]);
    const QColor got = picker->colour();
    // Allows one step per channel for float rounding, as in the "hsv half" row built with
    // fromHsvF; alpha must stay opaque.
    QVERIFY2(std::abs(got.red() - colour.red()) <= 1 && std::abs(got.green() - colour.green()) <= 1 &&
                 std::abs(got.blue() - colour.blue()) <= 1 && got.alpha() == 255,
             qPrintable(got.name()));
    QVERIFY(changed.count() >= 1);
    // The hexadecimal field follows the picker while it has no focus.
    auto* hex = controls->findChild<QObject*>(QStringLiteral("hexInput"));
    QVERIFY(hex);
    const QString text = hex->property("text").toString();
    QCOMPARE(text.size(), 6);
    // The text has six digits and no '#', and its first pair equals the picker's red fraction
    // times 255, rounded down.
    QCOMPARE(text.mid(0, 2).toInt(nullptr, 16), int(std::floor(picker->red() * 255)));
}

// Bad slider input must leave the colour alone: NaN and a non-number change nothing, 999 clamps
// red to 255, and -50 on V clamps value to 0. Black must still leave hue and saturation finite.
void TestInterfaceDocuments::colourControlsIgnoreBadSliderValues()
{
    FakeApp app;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("app"), &app);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Qml/Widgets/ColourControls.qml")));
    std::unique_ptr<QObject> controls(component.create());
    QVERIFY2(controls, qPrintable(component.errorString()));
    auto* picker = controls->findChild<ColourPicker*>(QStringLiteral("colourPicker"));
    picker->setColour(QColor(10, 200, 30));
    QObject* r = controls->findChild<QObject*>(QStringLiteral("sliderR"));
    QVERIFY(r);
    call(r, "setValue", std::nan(""));
    QCOMPARE(picker->colour(), QColor(10, 200, 30));
    call(r, "setValue", QStringLiteral("abc"));
    QCOMPARE(picker->colour(), QColor(10, 200, 30));
    call(r, "setValue", 999.0);
    QCOMPARE(picker->colour(), QColor(255, 200, 30));
    QObject* v = controls->findChild<QObject*>(QStringLiteral("sliderV"));
    call(v, "setValue", -50.0);
    QCOMPARE(picker->colour().value(), 0);
    QVERIFY(std::isfinite(picker->hue()) && std::isfinite(picker->saturation()));
}

// The stored zoom is the slider value times 0.01. For example, 5000 clamps to the maximum 3200,
// giving 32; 0 rises to the minimum 1, giving 0.01; 33.6 rounds to 34, giving 0.34; unreadable or
// empty text keeps 100, giving 1.0.
void TestInterfaceDocuments::zoomSlider_data()
{
    QTest::addColumn<QVariant>("typed");
    QTest::addColumn<double>("zoom");
    QTest::newRow("50") << QVariant(QStringLiteral("50")) << 0.5;
    QTest::newRow("5000 is clamped") << QVariant(QStringLiteral("5000")) << 32.0;
    QTest::newRow("below the minimum") << QVariant(QStringLiteral("0")) << 0.01;
    QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 1.0;
    QTest::newRow("empty") << QVariant(QString()) << 1.0;
    QTest::newRow("rounded") << QVariant(QStringLiteral("33.6")) << 0.34;
}

void TestInterfaceDocuments::zoomSlider()
{
    QFETCH(QVariant, typed);
    QFETCH(double, zoom);
    FakeApp app;
    QQmlEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("app"), &app);
    QQmlComponent component(&engine);
    // Binds the slider to t.zoom through propname, with a range of 1 to 3200, 100 at the bar's
    // middle and a 0.01 factor from slider units to zoom.
    component.setData(
        "import QtQuick\nimport \"qrc:/Qml/Widgets\"\n"
        "Item { property alias slider: s\n QtObject { id: t; property real zoom: 1 }\n"
        "ZoomSlider { id: s; target: t; propname: \"zoom\"; minimum: 1; maximum: 3200; sliderMid: 100;"
        " scaleFactor: 0.01; suffix: \"%\" } }",
        QUrl(QStringLiteral("qrc:/Qml/zoomtest.qml")));
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto* slider = root->property("slider").value<QObject*>();
    QVERIFY(slider);
    // A zoom of 1 divided by the 0.01 factor gives an initial value of 100.
    QCOMPARE(slider->property("value").toDouble(), 100.0);
    call(slider, "commitText", typed);
    QVERIFY2(std::fabs(slider->property("value").toDouble() * 0.01 - zoom) < 1e-6,
             qPrintable(slider->property("value").toString()));
    // The bar's middle is 100 %.
    QVERIFY(std::fabs(call(slider, "valueAtFraction", 0.5).toDouble() - 100.0) <= 1.0);
    // A fraction past the bar's end gives the maximum, 3200.
    QCOMPARE(call(slider, "valueAtFraction", 2.0).toDouble(), 3200.0);
}

void TestInterfaceDocuments::colourDialog_data()
{
    QTest::addColumn<int>("result");
    QTest::newRow("accepted") << int(DialogView::Accept);
    QTest::newRow("cancelled") << int(DialogView::Reject);
}

// The runner stands in for the dialog's modal run. It checks that the picker opened with the
// swatch's colour, sets ff8000 inside the dialog, and ends with the row's result. Rejecting must
// write the original colour back, so the swatch gets at least two writes.
void TestInterfaceDocuments::colourDialog()
{
    QFETCH(int, result);
    Morvanta window({QStringLiteral("morvanta")});
    Swatch swatch;
    bool shown = false;
    setModalDialogRunner([&](QDialog* dialog) {
        auto* controller = qobject_cast<ColourController*>(dialogController(dialog));
        if (!controller) return int(DialogView::Reject);
        auto* view = dialog->findChild<DialogView*>();
        QObject* controls = view && view->rootObject()
                                ? view->rootObject()->findChild<QObject*>(QStringLiteral("colourControls"))
                                : nullptr;
        auto* picker =
            controls ? controls->findChild<ColourPicker*>(QStringLiteral("colourPicker")) : nullptr;
        shown = picker && picker->colour() == QColor(10, 20, 30);
        // A change in the dialog shows at once on the target.
        if (controls) call(controls, "setHex", QStringLiteral("ff8000"));
        return result;
    });
    // Returns only after the runner has finished, so shown and history are final here.
    window.pickColourFromDialog(&swatch, QStringLiteral("colour"));
    // Cleared before the checks, so a failed QVERIFY leaves no lambda referring to this test's
    // locals.
    setModalDialogRunner({});
    QVERIFY(shown);
    QVERIFY(swatch.history.size() >= 2);
    QCOMPARE(swatch.history.first(), QColor(0xff, 0x80, 0x00));
    QCOMPARE(swatch.colour(),
             result == int(DialogView::Accept) ? QColor(0xff, 0x80, 0x00) : QColor(10, 20, 30));
    // A property without a valid colour opens no dialog.
    int runs = 0;
    setModalDialogRunner([&](QDialog*) {
        ++runs;
        return int(DialogView::Accept);
    });
    // A string that is not a colour, and a null target, must both be turned away before any dialog
    // runs.
    QObject plain;
    plain.setProperty("colour", QStringLiteral("not a colour"));
    window.pickColourFromDialog(&plain, QStringLiteral("colour"));
    window.pickColourFromDialog(nullptr, QStringLiteral("colour"));
    setModalDialogRunner({});
    QCOMPARE(runs, 0);
}

// Deletes the target while its dialog is open. The controller must keep working on its own colour,
// and no write may reach the deleted object.
void TestInterfaceDocuments::colourDialogTargetDestroyed()
{
    Morvanta window({QStringLiteral("morvanta")});
    auto* swatch = new Swatch;
    QPointer<Swatch> watched(swatch);
    QColor held;
    setModalDialogRunner([&](QDialog* dialog) {
        auto* controller = qobject_cast<ColourController*>(dialogController(dialog));
        delete swatch;
        // The dialog goes on with its own colour; nothing reaches the destroyed target.
        if (controller) {
            controller->setColour(QColor(1, 2, 3));
            held = controller->colour();
        }
        return int(DialogView::Accept);
    });
    window.pickColourFromDialog(swatch, QStringLiteral("colour"));
    setModalDialogRunner({});
    // The QPointer turning null shows that the runner really destroyed the swatch.
    QVERIFY(!watched);
    QCOMPARE(held, QColor(1, 2, 3));
    // The next pick, on a target that lives, is written as usual.
    Swatch living;
    setModalDialogRunner([&](QDialog* dialog) {
        if (auto* controller = qobject_cast<ColourController*>(dialogController(dialog)))
            controller->setColour(QColor(4, 5, 6));
        return int(DialogView::Accept);
    });
    window.pickColourFromDialog(&living, QStringLiteral("colour"));
    setModalDialogRunner({});
    QCOMPARE(living.colour(), QColor(4, 5, 6));
    // A first history entry of (4, 5, 6) shows that nothing from the earlier pick reached the new
    // target before the dialog's colour.
    QCOMPARE(living.history.first(), QColor(4, 5, 6));
}

// The information widget must be a child of the window sharing its canvas, the navigator must be
// 160 by 120, the interface scale must reach the widget, and switching the navigator's state must
// show and hide it.
void TestInterfaceDocuments::mainDocumentHostsNavigatorAndInfo()
{
    Morvanta window({QStringLiteral("morvanta")});
    window.resize(1000, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* info = qobject_cast<InfoWidget*>(window.infoWidget());
    QVERIFY(info);
    QCOMPARE(info->parentWidget(), &window);
    QCOMPARE(info->canvas(), window.canvas());
    QImage image(400, 300, QImage::Format_ARGB32);
    // An opaque, flat fill.
    image.fill(0xff4080c0u);
    window.addProject(new Project(image));
    QQuickItem* root = window.mainView()->rootObject();
    auto* nav = root->findChild<NavigatorItem*>(QStringLiteral("navigator"));
    QVERIFY(nav);
    QCOMPARE(nav->canvas(), window.canvas());
    // Waits, because the new project reaches the navigator only after addProject has returned.
    QTRY_COMPARE(nav->project(), window.project());
    QCOMPARE(QSize(int(nav->width()), int(nav->height())), QSize(160, 120));
    // The information item places the widget (20 pixels below the menu bar's worth is the view's
    // offset in the window) and the interface scale reaches it.
    window.setUiScale(2.0f);
    QCOMPARE(info->scale(), 2.0f);
    window.setUiScale(1.0f);
    QObject* widget = root->findChild<QObject*>(QStringLiteral("navigatorWidget"));
    QVERIFY(widget);
    widget->setProperty("state", QStringLiteral("infoVisible"));
    // The state change shows the widget later, so this waits instead of checking at once.
    QTRY_VERIFY(info->isVisible());
    QVERIFY(info->geometry().width() > 100);
    widget->setProperty("state", QStringLiteral("navVisible"));
    QTRY_VERIFY(!info->isVisible());
}

QTEST_MAIN(TestInterfaceDocuments)
#include "tst_interfacedocuments.moc"
