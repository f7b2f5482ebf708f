#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "imaging/ColourTables.h"
#include "imaging/Gradient.h"
#include "app/Startup.h"
#include "items/InterfaceItems.h"
#include "items/Resources.h"
#include "tools/CommandGlue.h"
#include "tools/GradientTool.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtTest>

// Stands in for the main window where a widget writes through the command glue: it applies every
// write at once, as the real glue does, and counts the history steps an edit would leave.
class GlueRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    int steps = 0;
    bool pending = false;
    void write(QObject* target, const QString& name, const QVariant& value)
    {
        target->setProperty(name.toUtf8().constData(), value);
    }
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& name, const QVariant& value)
    {
        calls << QStringLiteral("setNoUndo");
        write(target, name, value);
    }
    Q_INVOKABLE void setWithUndo(const QString&, QObject* target, const QString& name, const QVariant& value)
    {
        calls << QStringLiteral("setWithUndo");
        write(target, name, value);
        ++steps;
    }
    Q_INVOKABLE void startCommand(const QString&, QObject*, const QString&)
    {
        calls << QStringLiteral("startCommand");
        pending = true;
    }
    Q_INVOKABLE void setUndoCommand(QObject* target, const QString& name, const QVariant& value)
    {
        calls << QStringLiteral("setUndoCommand");
        if (pending) write(target, name, value);
    }
    Q_INVOKABLE void endCommand()
    {
        calls << QStringLiteral("endCommand");
        if (pending) ++steps;
        pending = false;
    }
    // A control's own edit: the widget under test is the only one, so its edit is the pending one.
    Q_INVOKABLE void endCommand(QObject*, const QString&) { endCommand(); }
    Q_INVOKABLE void cancelCommand()
    {
        calls << QStringLiteral("cancelCommand");
        pending = false;
    }
    Q_INVOKABLE void cancelCommand(QObject*, const QString&) { cancelCommand(); }
    Q_INVOKABLE void pickColourFromDialog(QObject*, const QString&) { calls << QStringLiteral("pickColour"); }
};

// The window's glue operations over the real command glue and a project of its own.
class GlueHost : public QObject
{
    Q_OBJECT
public:
    Project project{40, 30};
    CommandGlue glue;
    GlueHost()
    {
        project.insertLayer(new BitmapLayer(&project, 40, 30), nullptr);
        glue.setProjectSource([this] { return &project; });
    }
    int steps() { return project.undoStack()->index(); }
    Q_INVOKABLE void setNoUndo(QObject* target, const QString& name, const QVariant& value)
    {
        CommandGlue::setNoUndo(target, name, value);
    }
    Q_INVOKABLE void setWithUndo(const QString& undo, QObject* target, const QString& name, const QVariant& value)
    {
        glue.setWithUndo(undo, target, name, value);
    }
    Q_INVOKABLE void startCommand(const QString& undo, QObject* target, const QString& name)
    {
        glue.startCommand(undo, target, name);
    }
    Q_INVOKABLE void setUndoCommand(QObject* target, const QString& name, const QVariant& value)
    {
        glue.setUndoCommand(target, name, value);
    }
    Q_INVOKABLE void endCommand() { glue.endCommand(); }
    Q_INVOKABLE void endCommand(QObject* target, const QString& name) { glue.endCommand(target, name); }
    Q_INVOKABLE void cancelCommand() { glue.cancelCommand(); }
    Q_INVOKABLE void cancelCommand(QObject* target, const QString& name) { glue.cancelCommand(target, name); }
};

class Target : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double amount MEMBER m_amount NOTIFY amountChanged)
    Q_PROPERTY(bool flag MEMBER m_flag NOTIFY flagChanged)
    Q_PROPERTY(int low MEMBER m_low NOTIFY lowChanged)
    Q_PROPERTY(int high MEMBER m_high NOTIFY highChanged)
public:
    double m_amount = 20;
    bool m_flag = false;
    int m_low = 0;
    int m_high = 255;
Q_SIGNALS:
    void amountChanged();
    void flagChanged();
    void lowChanged();
    void highChanged();
};

// One widget document in a window of its own, driven with the mouse as the window system would.
class WidgetScene
{
public:
    WidgetScene(const QByteArray& body, QObject* glue, QObject* target, QObject* extra = nullptr)
    {
        m_engine.rootContext()->setContextProperty(QStringLiteral("app"), glue);
        m_engine.rootContext()->setContextProperty(QStringLiteral("testTarget"), target);
        m_engine.rootContext()->setContextProperty(QStringLiteral("testObject"), extra);
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport Morvanta 1.0\nimport \"qrc:/Qml/Widgets\"\nimport \"qrc:/Qml\"\n" + body,
                          QUrl(QStringLiteral("qrc:/Qml/widgettest.qml")));
        m_error = component.errorString();
        m_root.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!m_root) return;
        m_root->setParentItem(m_window.contentItem());
        m_window.resize(480, 360);
        m_window.show();
        m_exposed = QTest::qWaitForWindowExposed(&m_window);
    }
    bool isReady() const { return m_root && m_exposed; }
    QString error() const { return m_error; }
    QQuickWindow* window() { return &m_window; }
    QQuickItem* root() const { return m_root.get(); }
    QQuickItem* find(const char* name) const { return m_root->findChild<QQuickItem*>(QLatin1String(name)); }
    // A point of an item, in window coordinates.
    QPoint at(QQuickItem* item, qreal x, qreal y) const { return item->mapToScene(QPointF(x, y)).toPoint(); }

    void press(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::mousePress(&m_window, Qt::LeftButton, mods, p); }
    void release(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::mouseRelease(&m_window, Qt::LeftButton, mods, p); }
    void move(QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::mouseEvent(QTest::MouseMove, &m_window, Qt::NoButton, mods, p); }
    // A drag in small steps, so drag thresholds are passed the way a hand passes them.
    void drag(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        press(from, mods);
        for (int i = 1; i <= 10; ++i)
            move(from + (to - from) * i / 10, mods);
        release(to, mods);
    }

private:
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::unique_ptr<QQuickItem> m_root;
    QString m_error;
    bool m_exposed = false;
};

class TestWidgets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        initMorvantaResources();
        // The interface items and the document types (the blend-mode list reads Layer's enums).
        registerDeclarativeTypes();
    }
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("."))); }

    void everyWidgetLoads_data()
    {
        QTest::addColumn<QString>("file");
        const QStringList files = QDir(QStringLiteral(":/Qml/Widgets")).entryList({QStringLiteral("*.qml")});
        QVERIFY(files.size() >= 23);
        for (const QString& f : files)
            QTest::newRow(qPrintable(f)) << f;
    }
    void everyWidgetLoads()
    {
        QFETCH(QString, file);
        QQmlEngine engine;
        GlueRecorder glue;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), &glue);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Qml/Widgets/") + file));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY(object);
    }

    void sliderBarMapping()
    {
        QQmlEngine engine;
        GlueRecorder glue;
        Target target;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), &glue);
        engine.rootContext()->setContextProperty(QStringLiteral("testTarget"), &target);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \"qrc:/Qml/Widgets\"\n"
                          "SliderUpDown { target: testTarget; propname: \"amount\"; sliderMid: 20 }",
                          QUrl(QStringLiteral("qrc:/Qml/test.qml")));
        std::unique_ptr<QObject> slider(component.create());
        QVERIFY2(slider, qPrintable(component.errorString()));
        QVariant pos, value;
        QMetaObject::invokeMethod(slider.get(), "barPosition", Q_RETURN_ARG(QVariant, pos),
                                  Q_ARG(QVariant, 20.0));
        QCOMPARE(pos.toDouble(), 0.5);
        QMetaObject::invokeMethod(slider.get(), "valueAt", Q_RETURN_ARG(QVariant, value),
                                  Q_ARG(QVariant, 0.5));
        QCOMPARE(value.toDouble(), 20.0);
        // Typed values are clamped to the range and written without history.
        QMetaObject::invokeMethod(slider.get(), "setValue", Q_ARG(QVariant, 250.0));
        QCOMPARE(target.m_amount, 100.0);
        QCOMPARE(glue.calls, QStringList({QStringLiteral("setNoUndo")}));
    }

    // A drag sets the value under the pointer; with Ctrl held the pointer moves the value a tenth as
    // fast. With history on, the drag is one step, committed 500 ms after the release.
    void sliderDragsAndGroupsHistory_data()
    {
        QTest::addColumn<bool>("undoEnable");
        QTest::addColumn<bool>("fine");
        QTest::addColumn<double>("expected");
        // Pressed at 50 of 200 (value 25), dragged to 150: 75, or 25 + 100 x 0.1 pixels = 30.
        QTest::newRow("plain") << false << false << 75.0;
        QTest::newRow("fine") << false << true << 30.0;
        QTest::newRow("undoable") << true << false << 75.0;
        QTest::newRow("undoable fine") << true << true << 30.0;
    }
    void sliderDragsAndGroupsHistory()
    {
        QFETCH(bool, undoEnable);
        QFETCH(bool, fine);
        QFETCH(double, expected);
        GlueRecorder glue;
        Target target;
        WidgetScene scene(QByteArray("SliderUpDown { width: 200; target: testTarget; propname: \"amount\"; undoEnable: ") +
                              (undoEnable ? "true" : "false") + " }",
                          &glue, &target);
        QVERIFY2(scene.isReady(), qPrintable(scene.error()));
        const Qt::KeyboardModifiers mods = fine ? Qt::ControlModifier : Qt::NoModifier;
        scene.press(QPoint(50, 11));
        QCOMPARE(target.m_amount, 25.0);
        for (int x = 60; x <= 150; x += 10)
            scene.move(QPoint(x, 11), mods);
        QCOMPARE(target.m_amount, expected);
        scene.release(QPoint(150, 11), mods);
        if (undoEnable) {
            QCOMPARE(glue.calls.first(), QStringLiteral("startCommand"));
            QVERIFY(!glue.calls.contains(QStringLiteral("setNoUndo")));
            QVERIFY(!glue.calls.contains(QStringLiteral("endCommand")));
            QTRY_COMPARE(glue.calls.count(QStringLiteral("endCommand")), 1);
            QCOMPARE(glue.steps, 1);
        } else {
            QVERIFY(!glue.calls.contains(QStringLiteral("startCommand")));
            QCOMPARE(glue.steps, 0);
        }
        QCOMPARE(target.m_amount, expected);
    }

    // A double-click leaves the value it found, adds no history step and opens the number entry; a
    // typed value beyond the range is stored clamped.
    void sliderDoubleClickKeepsTheValue_data()
    {
        QTest::addColumn<bool>("undoEnable");
        QTest::newRow("no history") << false;
        QTest::newRow("history") << true;
    }
    void sliderDoubleClickKeepsTheValue()
    {
        QFETCH(bool, undoEnable);
        GlueRecorder glue;
        Target target;
        WidgetScene scene(QByteArray("SliderUpDown { width: 200; target: testTarget; propname: \"amount\"; undoEnable: ") +
                              (undoEnable ? "true" : "false") + " }",
                          &glue, &target);
        QVERIFY2(scene.isReady(), qPrintable(scene.error()));
        // The first press of the double-click lands at 50 of the bar, away from the value 20.
        QTest::mouseDClick(scene.window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 11));
        QCOMPARE(target.m_amount, 20.0);
        QQuickItem* entry = nullptr;
        for (QQuickItem* item : scene.root()->findChildren<QQuickItem*>())
            if (item->inherits("QQuickTextInput")) entry = item;
        QVERIFY(entry);
        QTRY_VERIFY(entry->hasActiveFocus());
        QCOMPARE(entry->property("text").toString(), QStringLiteral("20"));
        QTest::qWait(600); // past the commit delay: nothing is committed
        QCOMPARE(glue.steps, 0);
        QVERIFY(!glue.calls.contains(QStringLiteral("endCommand")));
        QCOMPARE(target.m_amount, 20.0);
        // Typing 250 and Return stores the maximum.
        QTest::keyClick(scene.window(), Qt::Key_A, Qt::ControlModifier);
        for (char c : {'2', '5', '0'})
            QTest::keyClick(scene.window(), c);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QCOMPARE(target.m_amount, 100.0);
        QCOMPARE(glue.steps, undoEnable ? 1 : 0);
    }

    // Two undoable sliders over the real command glue, each press that changes a value one step of its
    // own in the order made, whatever comes within a slider's commit delay: the same slider pressed
    // again, the other slider (whose drag outlasts the first one's delay), or a double-click (no step).
    void sliderStepsThroughTheGlue_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("a");      // the two values after the gesture (both start at 20)
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("aUndone"); // after one undo
        QTest::addColumn<double>("bUndone");
        QTest::newRow("one drag") << "drag" << 1 << 75.0 << 20.0 << 20.0 << 20.0;
        QTest::newRow("the same slider again at once") << "again" << 2 << 50.0 << 20.0 << 75.0 << 20.0;
        QTest::newRow("the other slider at once") << "other" << 2 << 75.0 << 75.0 << 75.0 << 20.0;
        QTest::newRow("double-click") << "double" << 0 << 20.0 << 20.0 << 20.0 << 20.0;
        // A hand's double-click: its second press lands a few pixels beside the first.
        QTest::newRow("double-click with a shake") << "shaky double" << 0 << 20.0 << 20.0 << 20.0 << 20.0;
    }
    void sliderStepsThroughTheGlue()
    {
        QFETCH(QString, gesture);
        QFETCH(int, steps);
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, aUndone);
        QFETCH(double, bUndone);
        GlueHost glue;
        Target first, second;
        WidgetScene scene("Column { SliderUpDown { width: 200; target: testTarget; propname: \"amount\"; undoEnable: true }\n"
                          "SliderUpDown { width: 200; target: testObject; propname: \"amount\"; undoEnable: true } }",
                          &glue, &first, &second);
        QVERIFY2(scene.isReady(), qPrintable(scene.error()));
        const int ya = 11, yb = 33;
        if (gesture == QLatin1String("double")) {
            QTest::mouseDClick(scene.window(), Qt::LeftButton, Qt::NoModifier, QPoint(100, ya));
        } else if (gesture == QLatin1String("shaky double")) {
            // Through the window system's own double-click detection: the second press within the
            // interval, three pixels beside the first.
            QQuickWindow* w = scene.window();
            int t = QTest::lastMouseTimestamp + 1;
            const auto send = [&](QPoint p, QEvent::Type type, Qt::MouseButtons state) {
                qt_handleMouseEvent(w, QPointF(p), w->mapToGlobal(QPointF(p)), state, Qt::LeftButton, type,
                                    Qt::NoModifier, t++);
            };
            send(QPoint(100, ya), QEvent::MouseButtonPress, Qt::LeftButton);
            send(QPoint(100, ya), QEvent::MouseButtonRelease, Qt::NoButton);
            send(QPoint(103, ya), QEvent::MouseButtonPress, Qt::LeftButton);
            send(QPoint(103, ya), QEvent::MouseButtonRelease, Qt::NoButton);
            QTest::lastMouseTimestamp = t + QTest::mouseDoubleClickInterval;
            QTest::qWait(600); // past the commit delay: nothing may land late either
        } else {
            scene.drag(QPoint(50, ya), QPoint(150, ya));
            if (gesture == QLatin1String("again")) {
                scene.drag(QPoint(150, ya), QPoint(100, ya));
            } else if (gesture == QLatin1String("other")) {
                scene.press(QPoint(50, yb));
                scene.move(QPoint(100, yb));
                QTest::qWait(600); // the first slider's commit falls due during this drag
                scene.move(QPoint(150, yb));
                scene.release(QPoint(150, yb));
            }
        }
        QTRY_VERIFY(!glue.glue.pendingCommand());
        QCOMPARE(glue.steps(), steps);
        QCOMPARE(first.m_amount, a);
        QCOMPARE(second.m_amount, b);
        if (steps == 0) return;
        glue.project.undo();
        QCOMPARE(first.m_amount, aUndone);
        QCOMPARE(second.m_amount, bUndone);
    }

    // The number entry's arrows: a click above the middle adds the step, below subtracts it, ten
    // steps with Shift; a vertical drag changes the value by min(1, range / 200) per pixel.
    void numberEntrySteps_data()
    {
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("perPixel");
        QTest::newRow("0 to 10000") << 10000.0 << 100.0 << 1.0;
        QTest::newRow("0 to 1") << 1.0 << 0.5 << 0.005;
    }
    void numberEntrySteps()
    {
        QFETCH(double, maximum);
        QFETCH(double, start);
        QFETCH(double, perPixel);
        GlueRecorder glue;
        Target target;
        target.m_amount = start;
        WidgetScene scene(QByteArray("NumericUpDownEntry { width: 100; target: testTarget; propname: \"amount\"; "
                                     "minimum: 0; maximum: ") +
                              QByteArray::number(maximum) + "; valueStep: " + QByteArray::number(perPixel * 10) + " }",
                          &glue, &target);
        QVERIFY2(scene.isReady(), qPrintable(scene.error()));
        const double step = perPixel * 10;
        QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, QPoint(89, 5));
        QCOMPARE(target.m_amount, start + step);
        QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, QPoint(89, 17));
        QCOMPARE(target.m_amount, start);
        QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::ShiftModifier, QPoint(89, 5));
        QVERIFY(qAbs(target.m_amount - std::min(maximum, start + 10 * step)) < 1e-9);
        target.setProperty("amount", start);
        // Twenty pixels up.
        scene.press(QPoint(89, 21));
        for (int y = 20; y >= 1; --y)
            scene.move(QPoint(89, y));
        scene.release(QPoint(89, 1));
        QVERIFY2(qAbs(target.m_amount - (start + 20 * perPixel)) < 1e-9, qPrintable(QString::number(target.m_amount)));
        QVERIFY(!glue.calls.contains(QStringLiteral("setWithUndo")));
    }

    // Dragging the black handle writes the value under it straight into the property, never past
    // the white one; the white handle likewise never passes the black.
    void minMaxSliderHandles()
    {
        GlueRecorder glue;
        Target target;
        target.m_low = 0;
        target.m_high = 200;
        WidgetScene scene("MinMaxSlider { minimum: 0; maximum: 255; target: testTarget; minPropname: \"low\"; "
                          "maxPropname: \"high\" }",
                          &glue, &target);
        QVERIFY2(scene.isReady(), qPrintable(scene.error()));
        // The black handle's arrow sits around x = 0, 6 to 22 down. The drag starts past the
        // drag threshold, so the handle follows the pointer from there.
        scene.drag(QPoint(1, 14), QPoint(101, 14));
        QVERIFY2(target.m_low >= 75 && target.m_low <= 100, qPrintable(QString::number(target.m_low)));
        // Pushed past the white handle it stops one short of it.
        scene.drag(QPoint(target.m_low + 1, 14), QPoint(250, 14));
        QCOMPARE(target.m_low, 199);
        // The white handle cannot go below the black one.
        scene.drag(QPoint(201, 14), QPoint(20, 14));
        QVERIFY2(target.m_high > target.m_low, qPrintable(QStringLiteral("%1 %2").arg(target.m_low).arg(target.m_high)));
        QVERIFY(glue.calls.isEmpty());
    }

    // A list taller than its view shows the scroll bar; a press on the track below the handle
    // scrolls one view height, a list that fits shows none.
    void scrollListPages()
    {
        GlueRecorder glue;
        Target target;
        WidgetScene scene("Item { width: 200; height: 200\n"
                          "  ScrollList { objectName: \"long\"; width: 100; height: 162; model: 30\n"
                          "    delegate: Rectangle { width: 80; height: 20; color: \"#808080\" } }\n"
                          "  ScrollList { objectName: \"short\"; x: 110; width: 80; height: 162; model: 3\n"
                          "    delegate: Rectangle { width: 60; height: 20 } } }",
                          &glue, &target);
        QVERIFY2(scene.isReady(), qPrintable(scene.error()));
        QQuickItem* longList = scene.find("long");
        QQuickItem* shortList = scene.find("short");
        QVERIFY(longList && shortList);
        auto listView = [](QQuickItem* list) {
            for (QQuickItem* child : list->childItems())
                if (child->inherits("QQuickListView")) return child;
            return static_cast<QQuickItem*>(nullptr);
        };
        auto barOf = [](QQuickItem* list) {
            for (QQuickItem* child : list->childItems())
                if (child->width() == 16) return child;
            return static_cast<QQuickItem*>(nullptr);
        };
        QVERIFY(barOf(longList) && barOf(longList)->isVisible());
        QVERIFY(barOf(shortList) && !barOf(shortList)->isVisible());
        QQuickItem* view = listView(longList);
        QVERIFY(view);
        QCOMPARE(view->property("contentY").toReal(), 0.0);
        scene.press(scene.at(longList, 95, 150));
        scene.release(scene.at(longList, 95, 150));
        QTRY_COMPARE(view->property("contentY").toReal(), 162.0);
    }

    // The gradient editor: a press on the strip adds a stop there (selected, with the ramp's
    // colour); dragging a stop's arrow moves it; the release puts the stops in order.
    void gradientEditorStops()
    {
        GlueRecorder glue;
        Target target;
        Gradient gradient;
        gradient.addStop(QColor(0, 0, 0), 1.0f, 0.0f);
        gradient.addStop(QColor(255, 255, 255), 1.0f, 1.0f);
        WidgetScene scene("GradientEditor { gradient: testObject }", &glue, &target, &gradient);
        QVERIFY2(scene.isReady(), qPrintable(scene.error()));
        QQuickItem* strip = scene.find("stopStrip");
        QVERIFY(strip);
        QCOMPARE(gradient.numStops(), 2);
        const qreal w = strip->width();
        scene.press(scene.at(strip, w / 4, 10));
        scene.release(scene.at(strip, w / 4, 10));
        QCOMPARE(gradient.numStops(), 3);
        auto* added = qobject_cast<GradientStop*>(gradient.selectedStop());
        QVERIFY(added);
        QVERIFY(qAbs(added->pos() - 0.25f) < 0.02f);
        QVERIFY(qAbs(added->col().red() - 64) <= 3);
        // Drag the new stop's arrow to three quarters.
        QQuickItem* row = scene.find("stopRow");
        QVERIFY(row);
        const QPoint from = scene.at(row, added->pos() * row->width(), 10);
        scene.drag(from, from + QPoint(int(w / 2), 0));
        // (The arrow follows the pointer once past the drag threshold.)
        QVERIFY2(added->pos() > 0.65f && added->pos() < 0.77f, qPrintable(QString::number(added->pos())));
        for (int i = 1; i < gradient.numStops(); ++i)
            QVERIFY(gradient.getStop(i - 1)->pos() <= gradient.getStop(i)->pos());
        // The opacity slider edits the selected stop.
        QQuickItem* opacity = scene.find("stopOpacity");
        QVERIFY(opacity);
        scene.press(scene.at(opacity, opacity->width() / 2, opacity->height() / 2));
        scene.release(scene.at(opacity, opacity->width() / 2, opacity->height() / 2));
        QVERIFY2(qAbs(added->alpha() - 0.5f) < 0.02f, qPrintable(QString::number(added->alpha())));
    }

    // The gradient tool's editor pops up from the ramp and stays open while its own controls take
    // the focus; a press elsewhere closes it.
    void gradientPopupStaysOpen()
    {
        initColourTables();
        {
            GlueRecorder glue;
            Target target;
            GradientTool tool;
            WidgetScene scene("Item { width: 480; height: 360\n"
                              "  Loader { y: 300; width: 480; height: 30; source: \"qrc:/Qml/ToolControls/GradientFill.qml\"\n"
                              "    onLoaded: item.tool = testObject } }",
                              &glue, &target, &tool);
            QVERIFY2(scene.isReady(), qPrintable(scene.error()));
            QQuickItem* panel = scene.find("gradientEditorPanel");
            QQuickItem* ramp = scene.find("rampPreview");
            QVERIFY(panel && ramp);
            QVERIFY(!panel->property("isVisible").toBool());
            scene.press(scene.at(ramp, 50, 10));
            scene.release(scene.at(ramp, 50, 10));
            QTRY_VERIFY(panel->property("isVisible").toBool());
            QQuickItem* opacity = scene.find("stopOpacity");
            QVERIFY(opacity);
            auto* stop = qobject_cast<GradientStop*>(tool.gradient()->selectedStop());
            if (!stop) {
                tool.gradient()->setSelectedStopIdx(0);
                stop = qobject_cast<GradientStop*>(tool.gradient()->selectedStop());
            }
            QVERIFY(stop);
            QTRY_COMPARE(panel->opacity(), 1.0);
            const QPoint middle = scene.at(opacity, opacity->width() / 2, opacity->height() / 2);
            scene.press(middle);
            scene.release(middle);
            QTRY_VERIFY2(qAbs(stop->alpha() - 0.5f) < 0.02f, qPrintable(QString::number(stop->alpha())));
            QVERIFY(panel->property("isVisible").toBool());
            // The focus going elsewhere closes it.
            scene.root()->forceActiveFocus();
            QTRY_VERIFY(!panel->property("isVisible").toBool());
        }
        freeColourTables();
    }

    // The text box clips its text to its inner area: that area holds a whole line, so no glyph is cut.
    void textEditBoxShowsWholeLines()
    {
        QQmlEngine engine;
        GlueRecorder glue;
        engine.rootContext()->setContextProperty(QStringLiteral("app"), &glue);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \"qrc:/Qml/Widgets\"\n"
                          "TextEditBox { width: 260; text: \"photo18.mvx Tgjpq\" }",
                          QUrl(QStringLiteral("qrc:/Qml/test3.qml")));
        std::unique_ptr<QObject> box(component.create());
        QVERIFY2(box, qPrintable(component.errorString()));
        auto* input = box->findChild<QQuickItem*>(QStringLiteral("input"));
        QVERIFY(input);
        QVERIFY(input->property("clip").toBool());
        const qreal line = input->property("contentHeight").toReal();
        QVERIFY(line > 0);
        QVERIFY2(input->height() >= line, qPrintable(QStringLiteral("%1 pixels for a line of %2").arg(input->height()).arg(line)));
    }

    void comboBoxWithoutTheSelectedEntryShowsNothing()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport \"qrc:/Qml/Widgets\"\n"
                          "ComboBox { model: [ { name: \"One\" } ]; selected: 3 }",
                          QUrl(QStringLiteral("qrc:/Qml/test2.qml")));
        std::unique_ptr<QObject> box(component.create());
        QVERIFY2(box, qPrintable(component.errorString()));
        QVariant shown, first;
        QMetaObject::invokeMethod(box.get(), "entryName", Q_RETURN_ARG(QVariant, shown), Q_ARG(QVariant, 3));
        QMetaObject::invokeMethod(box.get(), "entryName", Q_RETURN_ARG(QVariant, first), Q_ARG(QVariant, 0));
        QCOMPARE(shown.toString(), QString());
        QCOMPARE(first.toString(), QStringLiteral("One"));
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
