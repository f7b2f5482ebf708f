/*
 * Tests the HSV triangle-and-ring ColourPicker and the HueSaturationPicker wheel by driving their
 * mouse, wheel and setter methods and reading back hue, saturation, value and the painted pixels.
 * paintItem renders an item into an image so that pixel colours can be checked.
 * referenceTrianglePixel recomputes every triangle pixel on its own, giving a reference for the
 * image that buildTriangle returns. The item-level tests use a 180 x 180 picker whose triangle
 * image is 360 x 360, so item coordinates are half of image coordinates. For example, the black
 * vertex (43, 152) is (86, 304) / 2. initTestCase registers resources before any test paints.
 */
#include "items/ColourPicker.h"
#include "items/Resources.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

// Renders into a fully transparent ARGB32 image of the item's truncated size, so pixels the item
// leaves unpainted read as 0. The painter is ended before the image is returned.
QImage paintItem(QQuickPaintedItem& item)
{
    QImage image(int(item.width()), int(item.height()), QImage::Format_ARGB32);
    image.fill(0);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    return image;
}

// The triangle drawn the slow, obvious way: every pixel solved on its own and converted by Qt.
QRgb referenceTrianglePixel(double hue, int x, int y)
{
    // Solves for weights w along e1 and u along e2 from the origin pixel (86, 304), using the 2x2
    // normal equations and Cramer's rule. At (86, 54): a = 31000 and b = 62500, which gives w = 0
    // and u = 1, the far end of the grey edge. Value is u + w, and saturation is w / value, so the
    // origin is black and the far end of e1 (336, 180) is the pure hue.
    const double e1x = 250, e1y = -124, e2x = 0, e2y = -250;
    const double e11 = e1x * e1x + e1y * e1y, e22 = e2x * e2x + e2y * e2y, e12 = e1x * e2x + e1y * e2y;
    const double d = e11 * e22 - e12 * e12;
    const double dx = x - 86, dy = y - 304;
    const double a = dx * e1x + dy * e1y, b = dx * e2x + dy * e2y;
    const double w = (e22 * a - e12 * b) / d, u = (e11 * b - e12 * a) / d;
    // The test u + w >= 1 treats the edge opposite the origin as outside, so those pixels are
    // transparent.
    if (u < 0 || w < 0 || u + w >= 1) return 0;
    const double v = std::clamp(u + w, 0.0, 1.0);
    // At the origin v is 0; saturation is set to 0 there instead of dividing by zero.
    const double s = v > 0 ? std::clamp(w / v, 0.0, 1.0) : 0.0;
    return QColor::fromHsvF(float(hue), float(s), float(v), 1.0f).rgba();
}

// True when a pixel lies within a hair of the triangle's boundary.
bool nearEdge(int x, int y)
{
    // Repeats the solve with the e2x terms removed, since e2x is 0. A pixel counts as near an edge
    // when any of the three edge conditions holds within 1e-4 in weight units.
    const double e1x = 250, e1y = -124, e2y = -250;
    const double e11 = e1x * e1x + e1y * e1y, e22 = e2y * e2y, e12 = e1y * e2y;
    const double d = e11 * e22 - e12 * e12;
    const double dx = x - 86, dy = y - 304;
    const double a = dx * e1x + dy * e1y, b = dy * e2y;
    const double w = (e22 * a - e12 * b) / d, u = (e11 * b - e12 * a) / d;
    return std::fabs(w) < 1e-4 || std::fabs(u) < 1e-4 || std::fabs(u + w - 1.0) < 1e-4;
}

int maxDiff(QRgb a, QRgb b)
{
    // Returns the largest absolute difference over red, green, blue and alpha, so one channel off
    // by 2 fails a tolerance of 1.
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

} // namespace

class TestColourPicker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initMorvantaResources(); }
    void initialColour();
    void press_data();
    void press();
    void triangleCoordinates_data();
    void triangleCoordinates();
    void greysKeepHueAndSaturation_data();
    void greysKeepHueAndSaturation();
    void wheel_data();
    void wheel();
    void dragsStayInRange_data();
    void dragsStayInRange();
    void triangleMatchesReference_data();
    void triangleMatchesReference();
    void paintedRingAndIndicators();
    void wheelPickerHue_data();
    void wheelPickerHue();
    void wheelPickerEditing();
    void wheelPickerPicture();
};

// The default colour is (155, 55, 55), with hue 0 and value 155/255. The "red" property is read as
// a float in 0..1.
void TestColourPicker::initialColour()
{
    ColourPicker picker;
    QCOMPARE(picker.colour(), QColor(155, 55, 55));
    QCOMPARE(picker.hue(), 0.0f);
    QVERIFY(std::fabs(picker.value() - 155.0f / 255.0f) < 1e-3f);
    QVERIFY(std::fabs(picker.property("red").toFloat() - 155.0f / 255.0f) < 1e-3f);
    QSignalSpy spy(&picker, &ColourPicker::colourChanged);
    picker.setColour(QColor(155, 55, 55));
    // Setting the same colour again, or an invalid QColor, must emit no colourChanged.
    picker.setColour(QColor());
    QCOMPARE(spy.count(), 0);
}

void TestColourPicker::press_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mode");
    QTest::addColumn<float>("hue"); // expected hue after the press (-1: unchanged)
    // Mode 1 is the ring drag, 2 the triangle drag and 0 no drag. The picker's centre is (90, 90),
    // and hue runs anticlockwise from the top. The distance rows show that 67 hits the ring while
    // 65 and 88 miss it.
    const int left = Qt::LeftButton;
    QTest::newRow("ring top") << QPoint(90, 5) << left << 1 << 0.0f;
    QTest::newRow("ring left") << QPoint(5, 90) << left << 1 << 0.25f;
    QTest::newRow("ring bottom") << QPoint(90, 175) << left << 1 << 0.5f;
    QTest::newRow("ring right") << QPoint(175, 90) << left << 1 << 0.75f;
    QTest::newRow("ring inner edge") << QPoint(90, 157) << left << 1 << 0.5f;         // distance 67
    QTest::newRow("hole above the triangle") << QPoint(90, 25) << left << 0 << -1.0f; // distance 65
    QTest::newRow("ring outer edge") << QPoint(178, 90) << left << 0 << -1.0f;        // distance 88
    QTest::newRow("outside") << QPoint(0, 0) << left << 0 << -1.0f;
    QTest::newRow("triangle") << QPoint(80, 100) << left << 2 << -1.0f;
    QTest::newRow("right button on the ring") << QPoint(90, 5) << int(Qt::RightButton) << 0 << -1.0f;
}

void TestColourPicker::press()
{
    QFETCH(QPoint, point);
    QFETCH(int, button);
    QFETCH(int, mode);
    QFETCH(float, hue);
    ColourPicker picker;
    picker.setSize(QSizeF(180, 180));
    // A starting hue of 0.6 differs from every expected row hue, so an unchanged hue can be told
    // apart from a hit.
    picker.setColour(QColor::fromHsvF(0.6f, 0.8f, 0.9f));
    const float before = picker.hue();
    picker.onMousePressed(point.x(), point.y(), button);
    QCOMPARE(picker.dragMode(), mode);
    if (hue >= 0.0f)
        QVERIFY2(std::fabs(picker.hue() - hue) < 0.01f, qPrintable(QString::number(picker.hue())));
    else
        QCOMPARE(picker.hue(), before);
    // Releasing always ends the drag, whatever the press started.
    picker.onMouseReleased(point.x(), point.y(), button);
    QCOMPARE(picker.dragMode(), 0);
}

void TestColourPicker::triangleCoordinates_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<double>("saturation");
    QTest::addColumn<double>("value");
    QTest::newRow("black vertex") << QPoint(43, 152) << 0.0 << 0.0;
    QTest::newRow("pure hue vertex") << QPoint(168, 90) << 1.0 << 1.0;
    QTest::newRow("white vertex") << QPoint(43, 27) << 0.0 << 1.0;
    // The grey edge runs from y = 152 (value 0) to y = 27 (value 1), so y = 89 gives (152 - 89) /
    // 125 = 0.504.
    QTest::newRow("middle of the grey edge") << QPoint(43, 89) << 0.0 << 0.504;
    // A point far outside clamps to value 0. At black the saturation is not checked.
    QTest::newRow("far below") << QPoint(90, 900) << 1.0 << 0.0;
}

void TestColourPicker::triangleCoordinates()
{
    QFETCH(QPoint, point);
    QFETCH(double, saturation);
    QFETCH(double, value);
    double s, v;
    ColourPicker::saturationValueAt(float(point.x()), float(point.y()), s, v);
    QVERIFY2(std::fabs(v - value) < 0.01, qPrintable(QString::number(v)));
    if (value > 0.0) QVERIFY2(std::fabs(s - saturation) < 0.01, qPrintable(QString::number(s)));
    // The indicator returns to the point for colours inside.
    if (value > 0.0 && value <= 1.0) {
        // Mapping back must return to within 2 pixels Manhattan distance of the pressed point.
        const QPoint back = ColourPicker::triangleIndicator(s, v);
        QVERIFY((back - point).manhattanLength() <= 2 || point.y() > 200);
    }
}

void TestColourPicker::greysKeepHueAndSaturation_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<float>("saturation");
    // Black keeps the previous saturation of 0.8, while grey and white store saturation 0. All
    // three must keep hue 0.6.
    QTest::newRow("black") << QColor(0, 0, 0) << 0.8f;
    QTest::newRow("grey") << QColor(128, 128, 128) << 0.0f;
    QTest::newRow("white") << QColor(255, 255, 255) << 0.0f;
}

void TestColourPicker::greysKeepHueAndSaturation()
{
    QFETCH(QColor, colour);
    QFETCH(float, saturation);
    ColourPicker picker;
    picker.setSize(QSizeF(180, 180));
    picker.setColour(QColor::fromHsvF(0.6f, 0.8f, 1.0f));
    picker.setColour(colour);
    QCOMPARE(picker.colour(), colour);
    QVERIFY(std::fabs(picker.hue() - 0.6f) < 1e-3f);
    QVERIFY(std::fabs(picker.saturation() - saturation) < 1e-3f);
    // The triangle keeps the hue: its pure vertex is still the blue of hue 0.6.
    const QImage painted = paintItem(picker);
    // Image pixel (300, 180) lies just inside the pure vertex at (336, 180). Hue 0.6 is 216
    // degrees.
    const QColor nearPure = QColor::fromRgba(picker.triangleImage().pixel(300, 180));
    QVERIFY(std::abs(nearPure.hsvHue() - 216) <= 2);
    // For black the indicator sits on the black vertex: its white-ish fill is drawn there.
    if (colour == QColor(0, 0, 0)) {
        const QPoint at = ColourPicker::triangleIndicator(picker.saturation(), picker.value());
        QCOMPARE(at, QPoint(43, 152));
        // Pixel (42, 151) sits just up and left of the black vertex. A red channel above 60 shows
        // the light indicator fill, not the black of the triangle.
        QVERIFY(qRed(painted.pixel(42, 151)) > 60);
    }
}

void TestColourPicker::wheel_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("delta");
    QTest::addColumn<float>("expected");
    // One 120-unit notch changes value by 0.12. Results are clamped to 0..1, even for a delta of
    // one million.
    QTest::newRow("one notch up") << 0.5f << 120 << 0.62f;
    QTest::newRow("one notch down") << 0.5f << -120 << 0.38f;
    QTest::newRow("clamped high") << 0.95f << 120 << 1.0f;
    QTest::newRow("clamped low") << 0.05f << -240 << 0.0f;
    QTest::newRow("huge") << 0.5f << 1000000 << 1.0f;
}

void TestColourPicker::wheel()
{
    QFETCH(float, value);
    QFETCH(int, delta);
    QFETCH(float, expected);
    ColourPicker picker;
    picker.setColour(QColor::fromHsvF(0.3f, 0.7f, value));
    const float hue = picker.hue(), sat = picker.saturation();
    picker.wheelBy(delta);
    QVERIFY2(std::fabs(picker.value() - expected) < 2e-3f, qPrintable(QString::number(picker.value())));
    QVERIFY(std::fabs(picker.hue() - hue) < 1e-3f);
    // Saturation only has to survive when the result is not black, since the clamp to 0 may reset
    // it.
    QVERIFY(std::fabs(picker.saturation() - sat) < 1e-3f || expected == 0.0f);
    // colour() round-trips through 8-bit channels, hence the looser tolerance.
    QVERIFY(std::fabs(picker.colour().valueF() - expected) < 3e-3f);
}

void TestColourPicker::dragsStayInRange_data()
{
    QTest::addColumn<QPoint>("to");
    QTest::newRow("far right") << QPoint(5000, 90);
    QTest::newRow("far left") << QPoint(-5000, 90);
    QTest::newRow("far up") << QPoint(90, -5000);
    QTest::newRow("far down") << QPoint(90, 5000);
    QTest::newRow("far corner") << QPoint(-100000, 100000);
    // Includes INT_MAX and INT_MIN coordinates, so the distance and angle maths must not overflow
    // into values outside 0..1.
    QTest::newRow("int extremes") << QPoint(INT_MAX, INT_MIN);
}

void TestColourPicker::dragsStayInRange()
{
    QFETCH(QPoint, to);
    ColourPicker picker;
    picker.setSize(QSizeF(180, 180));
    picker.onMousePressed(80, 100, Qt::LeftButton);
    QCOMPARE(picker.dragMode(), 2);
    picker.onMouseMoved(to.x(), to.y(), Qt::LeftButton);
    QVERIFY(picker.saturation() >= 0.0f && picker.saturation() <= 1.0f);
    QVERIFY(picker.value() >= 0.0f && picker.value() <= 1.0f);
    QVERIFY(picker.colour().isValid());
    // The ring drag keeps the hue in 0..1 wherever the pointer goes.
    picker.onMousePressed(90, 5, Qt::LeftButton);
    picker.onMouseMoved(to.x(), to.y(), Qt::LeftButton);
    QVERIFY(picker.hue() >= 0.0f && picker.hue() <= 1.0f);
    // Moves without the left button do nothing.
    const QColor before = picker.colour();
    // A move with only the right button must not change the colour.
    picker.onMouseMoved(80, 100, Qt::RightButton);
    QCOMPARE(picker.colour(), before);
}

void TestColourPicker::triangleMatchesReference_data()
{
    QTest::addColumn<double>("hue");
    QTest::newRow("red") << 0.0;
    QTest::newRow("orange") << 0.08;
    QTest::newRow("cyan") << 0.5;
    QTest::newRow("violet") << 0.77;
    QTest::newRow("almost red") << 0.999;
}

void TestColourPicker::triangleMatchesReference()
{
    QFETCH(double, hue);
    // buildTriangle is static and can be checked without an item. Outside the box x 86..336, y
    // 54..304, which bounds the triangle's vertices, every pixel is expected to be transparent.
    const QImage t = ColourPicker::buildTriangle(hue);
    QCOMPARE(t.size(), QSize(360, 360));
    int worst = 0, inside = 0;
    for (int y = 0; y < 360; ++y) {
        for (int x = 0; x < 360; ++x) {
            const QRgb expected =
                (y >= 54 && y <= 304 && x >= 86 && x <= 336) ? referenceTrianglePixel(hue, x, y) : 0;
            const QRgb got = t.pixel(x, y);
            // Pixels right on an edge may fall either way in float.
            if ((qAlpha(expected) == 0) != (qAlpha(got) == 0)) {
                QVERIFY2(nearEdge(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                continue;
            }
            if (qAlpha(expected) == 0) continue;
            ++inside;
            worst = std::max(worst, maxDiff(expected, got));
        }
    }
    // The triangle's area is |e1 x e2| / 2 = 62500 / 2 = 31250 pixels, so more than 30000 compared
    // pixels shows the image is not mostly empty.
    QVERIFY(inside > 30000);
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

void TestColourPicker::paintedRingAndIndicators()
{
    ColourPicker picker;
    picker.setSize(QSizeF(180, 180));
    picker.setColour(QColor::fromHsvF(0.0f, 1.0f, 1.0f));
    const QImage painted = paintItem(picker);
    // The ring runs with the hue convention: hue 0.25 (chartreuse) at the left, 0.5 (cyan) at the
    // bottom, 0.75 (violet) at the right.
    const auto hueAt = [&](int x, int y) { return QColor::fromRgba(painted.pixel(x, y)).hsvHue(); };
    // Checks use hsvHue in degrees: left 90, bottom 180. For the right side either of two sample
    // points may match within 10 degrees.
    QVERIFY(std::abs(hueAt(12, 90) - 90) <= 6);
    QVERIFY(std::abs(hueAt(90, 168) - 180) <= 6);
    QVERIFY(std::abs(hueAt(168, 60) - 270) <= 10 || std::abs(hueAt(150, 40) - 300) <= 10);
    // The hue indicator (a light disc) sits at the top for hue 0.
    const QPoint r = ColourPicker::ringIndicator(0.0);
    QCOMPARE(r, QPoint(92, 12));
    const QColor centre = QColor::fromRgba(painted.pixel(r));
    // The indicator lightens the red at its centre, so the saturation drops below 200.
    QVERIFY(centre.saturation() < 200); // red lightened by the indicator
    // The triangle shows the pure red at its right vertex.
    const QColor pure = QColor::fromRgba(painted.pixel(160, 90));
    QVERIFY(pure.red() > 200 && pure.green() < 60 && pure.blue() < 60);
}

void TestColourPicker::wheelPickerHue_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<float>("hue");
    QTest::newRow("top") << QPoint(80, 5) << 0.0f;
    QTest::newRow("left") << QPoint(5, 80) << 0.25f;
    QTest::newRow("bottom") << QPoint(80, 155) << 0.5f;
    QTest::newRow("right") << QPoint(155, 80) << 0.75f;
    // The wheel uses the same anticlockwise-from-top convention as the ring. (30, 30) lies at 45
    // degrees between top and left, giving 0.125.
    QTest::newRow("upper left") << QPoint(30, 30) << 0.125f;
}

void TestColourPicker::wheelPickerHue()
{
    QFETCH(QPoint, point);
    QFETCH(float, hue);
    HueSaturationPicker picker;
    picker.setSize(QSizeF(160, 160));
    picker.onMousePressed(point.x(), point.y(), Qt::LeftButton);
    QVERIFY2(std::fabs(picker.hue() - hue) < 0.01f, qPrintable(QString::number(picker.hue())));
}

void TestColourPicker::wheelPickerEditing()
{
    HueSaturationPicker picker;
    QSignalSpy editing(&picker, &HueSaturationPicker::isEditingChanged);
    QSignalSpy hue(&picker, &HueSaturationPicker::hueChanged);
    // An empty item gives hue 0 and divides by nothing.
    picker.onMousePressed(3, 3, Qt::LeftButton);
    QVERIFY(picker.isEditing());
    picker.onMouseReleased(3, 3, Qt::LeftButton);
    QVERIFY(!picker.isEditing());
    QCOMPARE(editing.count(), 2);
    picker.setHue(2.0f);
    // setHue clamps to 0..1 and turns NaN into 0. Only the two real changes, to 1 and then to 0,
    // emit hueChanged; the NaN call leaves hue at 0 and emits nothing.
    QCOMPARE(picker.hue(), 1.0f);
    picker.setHue(-1.0f);
    QCOMPARE(picker.hue(), 0.0f);
    picker.setHue(std::nanf(""));
    QCOMPARE(picker.hue(), 0.0f);
    QCOMPARE(hue.count(), 2);
}

void TestColourPicker::wheelPickerPicture()
{
    HueSaturationPicker picker;
    picker.setSize(QSizeF(160, 160));
    picker.setHue(0.5f);
    const QImage painted = paintItem(picker);
    // The wheel image is 320 x 320, twice the 160-pixel item.
    QCOMPARE(picker.wheelImage().size(), QSize(320, 320));
    // White in the middle; towards the edge the hue of the direction at 65 % saturation.
    const QColor centre = QColor::fromRgba(painted.pixel(80, 80));
    QVERIFY(centre.saturation() < 20 && centre.value() > 240);
    const QColor left = QColor::fromRgba(painted.pixel(20, 80));
    QVERIFY2(std::abs(left.hsvHue() - 90) <= 4, qPrintable(QString::number(left.hsvHue())));
    // A saturation of 65 % is about 166 out of 255, which falls inside the 120..175 window.
    QVERIFY(left.saturation() > 120 && left.saturation() < 175);
    // The indicator for hue 0.5 near the bottom, filled with a light cyan.
    const QColor ind = QColor::fromRgba(painted.pixel(80, 80 + 71));
    QVERIFY2(std::abs(ind.hsvHue() - 179) <= 6, qPrintable(QString::number(ind.hsvHue())));
}

QTEST_MAIN(TestColourPicker)
#include "tst_colourpicker.moc"
