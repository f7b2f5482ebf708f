/*
 * Tests that tablet events sent to the main view fill its pen state with pressure, eraser end,
 * tilt and rotation, and that an image canvas sharing that pen state passes the tablet pressure to
 * its tool during a pen stroke and fixed pressures for a plain mouse click. A recording tool
 * collects the pressures the canvas passes on, and a helper builds and sends one tablet event at a
 * fixed point. In the stroke test each tablet event is sent before the matching canvas mouse call,
 * so the pen state already holds that event's values when the canvas reads it.
 */
#include "app/MainView.h"
#include "document/Project.h"
#include "document/Tool.h"
#include "imaging/ColourTables.h"
#include "items/ImageCanvasItem.h"
#include "items/PenState.h"

#include <QPointingDevice>
#include <QTabletEvent>
#include <QtTest>

#include <memory>

namespace {
// Records the pressures the canvas hands on.
class PressureTool : public Tool
{
public:
    // Filled in call order; only presses and moves are overridden, so every entry comes from one
    // of those two calls.
    QList<float> pressures;
    void mousePressed(ImageCanvas*, Project*, const Vec2f&, float pressure) override
    {
        pressures << pressure;
    }
    void mouseMoved(ImageCanvas*, Project*, const Vec2f&, float pressure) override { pressures << pressure; }
};

void sendTablet(QWidget* target, const QPointingDevice* device, QEvent::Type type, qreal pressure)
{
    // Arguments after the pressure are x tilt 12, y tilt -7, tangential pressure 0, rotation 30
    // and z 0, the values the first test reads back; a move reports no changed button while left
    // stays held, and a release reports left changed with none held.
    QTabletEvent event(type, device, QPointF(20, 20), QPointF(20, 20), pressure, 12.0f, -7.0f, 0.0f, 30.0,
                       0.0f, Qt::NoModifier, type == QEvent::TabletMove ? Qt::NoButton : Qt::LeftButton,
                       type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton);
    // Delivered synchronously, so the pen state is updated before this returns.
    QCoreApplication::sendEvent(target, &event);
}
} // namespace

class TestPenState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initColourTables(); }
    void cleanupTestCase() { freeColourTables(); }

    void tabletEventsFillThePenState_data()
    {
        QTest::addColumn<int>("pointerType");
        QTest::addColumn<bool>("eraser");
        QTest::newRow("pen tip") << int(QPointingDevice::PointerType::Pen) << false;
        QTest::newRow("eraser end") << int(QPointingDevice::PointerType::Eraser) << true;
    }

    void tabletEventsFillThePenState()
    {
        QFETCH(int, pointerType);
        QFETCH(bool, eraser);
        // The pointer type from the data row, pen or eraser, is what the eraser flag must follow.
        QPointingDevice stylus(QStringLiteral("test stylus"), 4711, QInputDevice::DeviceType::Stylus,
                               QPointingDevice::PointerType(pointerType),
                               QInputDevice::Capability::Position | QInputDevice::Capability::Pressure |
                                   QInputDevice::Capability::XTilt | QInputDevice::Capability::YTilt |
                                   QInputDevice::Capability::Rotation,
                               1, 2);
        MainView view;
        sendTablet(&view, &stylus, QEvent::TabletPress, 0.35);
        const PenState* pen = view.penState();
        // The qreal 0.35 stored as float equals the literal 0.35f exactly, so an exact comparison
        // holds.
        QCOMPARE(pen->pressure, 0.35f);
        QCOMPARE(pen->isEraser, eraser);
        QCOMPARE(pen->xTilt, 12.0f);
        QCOMPARE(pen->yTilt, -7.0f);
        QCOMPARE(pen->rotation, 30.0f);
    }

    void canvasHandsOnThePenPressure()
    {
        QPointingDevice stylus(QStringLiteral("test stylus"), 4712, QInputDevice::DeviceType::Stylus,
                               QPointingDevice::PointerType::Pen,
                               QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
        MainView view;
        ImageCanvasItem canvas;
        canvas.setSize(QSizeF(200, 200));
        // The canvas reads the view's pen state, the link through which the tablet pressures below
        // reach the tool.
        canvas.setPenState(view.penState());
        QImage image(100, 100, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        std::unique_ptr<Project> project(new Project(image, nullptr));
        canvas.setProject(project.get());
        PressureTool tool;
        canvas.setTool(&tool);
        // The pen goes down lightly, presses harder while moving, and lifts.
        sendTablet(&view, &stylus, QEvent::TabletPress, 0.25);
        canvas.onMousePressed(50, 50, Qt::LeftButton);
        sendTablet(&view, &stylus, QEvent::TabletMove, 0.75);
        canvas.onMouseMoved(60, 50, Qt::LeftButton);
        sendTablet(&view, &stylus, QEvent::TabletRelease, 0.0);
        canvas.onMouseReleased(60, 50, Qt::LeftButton);
        // Then a plain mouse click: full pressure while held, 0 at the release.
        canvas.onMousePressed(70, 50, Qt::LeftButton);
        canvas.onMouseReleased(70, 50, Qt::LeftButton);
        // Two pen entries, 0 from the pen's release at pressure 0, then the mouse click's 1 and 0.
        QCOMPARE(tool.pressures, (QList<float>{0.25f, 0.75f, 0.0f, 1.0f, 0.0f}));
        // A mouse press leaves the eraser flag as the last tablet event set it.
        QVERIFY(!view.penState()->isEraser);
        // Tool and project are destroyed before the canvas, which was declared earlier, so it is
        // detached from both first.
        canvas.setTool(nullptr);
        canvas.setProject(nullptr);
    }
};

QTEST_MAIN(TestPenState)
#include "tst_penstate.moc"
