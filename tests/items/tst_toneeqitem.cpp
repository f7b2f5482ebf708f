/*
 * Tests ToneEQItem, which draws a tone curve for ToneEQLevels objects and lets the user drag one
 * of four level handles. Each test gives the item a fixed size and attaches levels. It then either
 * paints the item into an image through paintItem and reads pixels back, or feeds it pointer
 * events through onMousePressed, onMouseMoved and onMouseReleased and reads the levels. The
 * expected pixels and values come from the item's size, using the formulas written beside each
 * check. Undo behaviour is checked through FakeMainWindow, whose calls list records each command
 * call as text.
 */
#include "document/layers/ToneEQLevels.h"
#include "filters/support/FakeMainWindow.h"
#include "items/ToneEQItem.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

// Renders the item without a window by calling its paint() on an image of the item's size,
// truncated to whole pixels and cleared to transparent, so untouched pixels read back as 0.
QImage paintItem(ToneEQItem& item)
{
    QImage image(int(item.width()), int(item.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    return image;
}

} // namespace

class TestToneEQItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void properties();
    void response_data();
    void response();
    void paintsNothingWithoutLevels();
    void paintsGridCurveAndHandles();
    void inactiveCurves();
    void dragValues_data();
    void dragValues();
    void pressHitArea_data();
    void pressHitArea();
    void dragWithUndoIsOneStep();
};

void TestToneEQItem::properties()
{
    ToneEQItem item;
    QVERIFY(item.flags() & QQuickItem::ItemHasContents);
    QCOMPARE(item.activeLevels(), 0);
    QVERIFY(!item.undoEnabled());
    QCOMPARE(item.draggedHandle(), -1);
    ToneEQLevels l;
    QSignalSpy levels(&item, &ToneEQItem::levelsChanged);
    // The second call passes the same pointer and must not emit levelsChanged again.
    item.setGreenLevels(&l);
    item.setGreenLevels(&l);
    QCOMPARE(levels.count(), 1);
    QCOMPARE(item.property("greenLevels").value<ToneEQLevels*>(), &l);
    QSignalSpy undo(&item, &ToneEQItem::undoEnabledChanged);
    item.setUndoEnabled(true);
    QCOMPARE(undo.count(), 1);
}

// Samples both ends of the tone range, the darks centre (0.33) and a point between two centres.
void TestToneEQItem::response_data()
{
    QTest::addColumn<float>("t");
    QTest::newRow("0") << 0.0f;
    QTest::newRow("0.33") << 0.33f;
    QTest::newRow("0.5") << 0.5f;
    QTest::newRow("1") << 1.0f;
}

void TestToneEQItem::response()
{
    QFETCH(float, t);
    ToneEQLevels l;
    l.setShadows(0.5f);
    l.setDarks(-0.25f);
    l.setLights(1.0f);
    l.setHighlights(-1.0f);
    // Four Gaussian bumps with factor 20, centred at 0, 0.33, 0.67 and 1, each scaled by its
    // level; at t = 0 this is 0.5 - 0.25·e^(-2.18) + e^(-8.98) - e^(-20) ≈ 0.472.
    const double expected = 0.5 * std::exp(-20.0 * t * t) - 0.25 * std::exp(-20.0 * (t - 0.33) * (t - 0.33)) +
                            std::exp(-20.0 * (t - 0.67) * (t - 0.67)) - std::exp(-20.0 * (t - 1) * (t - 1));
    // The expectation is computed in double while response takes a float t, hence a tolerance
    // rather than exact equality.
    QVERIFY(std::fabs(ToneEQItem::response(&l, t) - expected) < 1e-5);
}

// With no levels attached, every pixel stays fully transparent and a press starts no drag.
void TestToneEQItem::paintsNothingWithoutLevels()
{
    ToneEQItem item;
    item.setSize(QSizeF(120, 80));
    const QImage image = paintItem(item);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixel(x, y), 0u);
    item.onMousePressed(10, 10, 1); // ignored
    QVERIFY(!item.isDragging());
}

void TestToneEQItem::paintsGridCurveAndHandles()
{
    ToneEQItem item;
    // With 202 x 112, grid and curve span W - 2 = 200 pixels from x = 1, handles span W - 12 = 190
    // from x = 6, and values map to a height of H - 12 = 100 below y = 6.
    item.setSize(QSizeF(202, 112));
    ToneEQLevels l;
    l.setLights(0.5f);
    item.setRgbLevels(&l);
    const QImage image = paintItem(item);
    // Grid: the middle vertical line at x = trunc(200 x 0.5 + 1) = 101, alpha 40, near the top edge.
    QCOMPARE(qAlpha(image.pixel(101, 1)), 40);
    QCOMPARE(qAlpha(image.pixel(26, 1)), 10); // i = 1: x = trunc(25 + 1)
    QCOMPARE(qAlpha(image.pixel(51, 1)), 20); // i = 2
    // Handles of the active levels: dark dots at k x (trunc(W - 12) x 0.3333) + 6, trunc(H' x (1 - b) x 0.5)
    // + 6.
    const int hp = 100;
    for (int k = 0; k < 4; ++k) {
        // Only lights (k = 2) is set, so only its dot leaves the vertical middle: cx = trunc(2 x
        // 63.327 + 6) = 132, cy = trunc(100 x 0.5 x 0.5) + 6 = 31.
        const float b = k == 2 ? 0.5f : 0.0f;
        const int cx = int(k * (190 * 0.3333) + 6);
        const int cy = int(hp * (1.0f - b) * 0.5f) + 6;
        const QRgb dot = image.pixel(cx, cy);
        // A handle pixel must be opaque with little red.
        QVERIFY2(qRed(dot) < 40 && qAlpha(dot) == 255, qPrintable(QStringLiteral("handle %1").arg(k)));
    }
    // The curve passes over the lights bump: at t = 0.8 (between the handles), y = 50 x (1 - response) + 6.
    const float v = ToneEQItem::response(&l, 0.8f);
    const int x = int(200 * 0.8f + 1), y = int(50 * (1 - v) + 6);
    bool found = false;
    // Two pixels up and down allow for antialiasing and line width around the computed point.
    for (int dy = -2; dy <= 2; ++dy)
        if (qAlpha(image.pixel(x, y + dy)) > 150 && qRed(image.pixel(x, y + dy)) > 150) found = true;
    QVERIFY(found);
    // Filled shape below the curve at alpha 15.
    QVERIFY(qAlpha(image.pixel(60, 100)) >= 15);
}

// setActiveLevels(2) makes the green levels the edited curve, and the rgb levels become the
// combined curve drawn behind it.
void TestToneEQItem::inactiveCurves()
{
    ToneEQItem item;
    item.setSize(QSizeF(202, 112));
    ToneEQLevels rgb, green;
    item.setRgbLevels(&rgb);
    item.setGreenLevels(&green);
    item.setActiveLevels(2);
    // All-zero combined levels are not drawn: nothing red-grey above the flat green line.
    QImage image = paintItem(item);
    // A flat curve (response 0) lies at y = trunc(50 x 1 + 6) = 56, the vertical middle of the
    // plot.
    const int flatY = int(50 * 1.0 + 6);
    QVERIFY(qGreen(image.pixel(150, flatY)) > 150);
    // Point (150, 20) is far above the flat lines, so a pixel there could only come from a drawn
    // rgb curve.
    QCOMPARE(qAlpha(image.pixel(150, 20)), 0);
    rgb.setHighlights(1.0f);
    image = paintItem(item);
    // Now the combined curve rises toward the top at the right end, thin and grey.
    const int y = int(50 * (1 - std::clamp(ToneEQItem::response(&rgb, 0.9f), -1.0f, 1.0f)) + 6);
    bool grey = false;
    for (int dy = -2; dy <= 2; ++dy) {
        const QRgb p = image.pixel(181, y + dy);
        // Grey means red and blue within 10 of each other; alpha above 60 rules out the faint grid
        // lines (at most 40) and the fill (15).
        if (qAlpha(p) > 60 && std::abs(qRed(p) - qBlue(p)) < 10 && qRed(p) > 60) grey = true;
    }
    QVERIFY(grey);
}

void TestToneEQItem::dragValues_data()
{
    QTest::addColumn<int>("y");
    QTest::addColumn<float>("value");
    // H = 106: trunc(H - 6) = 100, v = 1 - 2 (y - 3) / 100.
    QTest::newRow("top") << 3 << 1.0f;
    // -40 would map to 1 - 2 x (-43) / 100 = 1.86, which is clamped to 1.
    QTest::newRow("above top") << -40 << 1.0f;
    QTest::newRow("middle") << 53 << 0.0f;
    // 1 - 2 x (28 - 3) / 100 = 0.5.
    QTest::newRow("quarter") << 28 << 0.5f;
    QTest::newRow("bottom") << 103 << -1.0f;
    // 300 would map to -4.94, which is clamped to -1.
    QTest::newRow("below") << 300 << -1.0f;
}

// Drags the darks handle and checks that only darks follows the pointer, and that moves after the
// release change nothing.
void TestToneEQItem::dragValues()
{
    QFETCH(int, y);
    QFETCH(float, value);
    ToneEQItem item;
    item.setSize(QSizeF(206, 106));
    ToneEQLevels l;
    item.setRgbLevels(&l);
    // Hit centre of the darks handle: (0.33 x 200, 0.5 x 100); pressed point is (x - 3, y - 3).
    item.onMousePressed(int(0.33 * 200) + 3, 50 + 3, 1);
    QVERIFY(item.isDragging());
    QCOMPARE(item.draggedHandle(), 1);
    item.onMouseMoved(999, y, 1); // the horizontal position is not used
    QCOMPARE(l.darks(), value);
    // The drag must not touch the neighbouring shadows level.
    QCOMPARE(l.shadows(), 0.0f);
    item.onMouseReleased(0, 0, 1);
    QVERIFY(!item.isDragging());
    // Releasing ends the drag but keeps the index of the last dragged handle.
    QCOMPARE(item.draggedHandle(), 1);
    item.onMouseMoved(0, 3, 1); // not dragging any more
    QCOMPARE(l.darks(), value);
}

void TestToneEQItem::pressHitArea_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<int>("handle");
    // Offsets from the lights handle's hit centre (0.66 x 200 = 132, 50); squares of +-12 pixels.
    QTest::newRow("centre") << 0 << 0 << 2;
    QTest::newRow("edge") << 12 << -12 << 2;
    // Thirteen pixels off in either axis falls outside the square, so no drag starts.
    QTest::newRow("outside") << 13 << 0 << -1;
    QTest::newRow("below") << 0 << 13 << -1;
}

void TestToneEQItem::pressHitArea()
{
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(int, handle);
    ToneEQItem item;
    item.setSize(QSizeF(206, 106));
    ToneEQLevels l;
    item.setRgbLevels(&l);
    // The +3 turns the hit centre into pointer coordinates, as in dragValues.
    item.onMousePressed(132 + dx + 3, 50 + dy + 3, 1);
    QCOMPARE(item.isDragging(), handle >= 0);
    if (handle >= 0) QCOMPARE(item.draggedHandle(), handle);
    // y = 3 is the top of the plot, value 1, so lights becomes 1 only when the press picked its
    // handle.
    item.onMouseMoved(0, 3, 1);
    QCOMPARE(l.lights(), handle >= 0 ? 1.0f : 0.0f);
    // Overlapping squares: the lowest handle wins.
    ToneEQItem narrow;
    // At width 30 the handles lie only a few pixels apart, so the press falls inside more than one
    // square.
    narrow.setSize(QSizeF(30, 106));
    narrow.setRgbLevels(&l);
    narrow.onMousePressed(4 + 3, int((1 - l.shadows()) * 0.5 * 100) + 3, 1);
    QCOMPARE(narrow.draggedHandle(), 0);
}

// With undo on, a whole drag must become one command: startCommand on press, one setUndoCommand
// per move and endCommand on release. With undo off, the item writes the level directly and calls
// no command method.
void TestToneEQItem::dragWithUndoIsOneStep()
{
    FakeMainWindow window;
    ToneEQItem item;
    item.setSize(QSizeF(206, 106));
    ToneEQLevels l;
    item.setRgbLevels(&l);
    item.setUndoEnabled(true);
    item.onMousePressed(200 + 3, 50 + 3, 1); // highlights at (200, 50)
    // Moves at y = 40, 30 and 20 give three setUndoCommand calls; the release adds only
    // endCommand.
    for (int y = 40; y > 10; y -= 10)
        item.onMouseMoved(0, y, 1);
    item.onMouseReleased(0, 10, 1);
    QCOMPARE(window.calls,
             (QStringList{"startCommand Edit Highlights highlights", "setUndoCommand highlights",
                          "setUndoCommand highlights", "setUndoCommand highlights", "endCommand"}));
    QCOMPARE(l.highlights(), 0.0f); // the main window applies the values through its command
    window.calls.clear();
    item.setUndoEnabled(false);
    item.onMousePressed(200 + 3, 50 + 3, 1);
    item.onMouseMoved(0, 3, 1);
    item.onMouseReleased(0, 3, 1);
    QVERIFY(window.calls.isEmpty());
    QCOMPARE(l.highlights(), 1.0f);
}

QTEST_MAIN(TestToneEQItem)
#include "tst_toneeqitem.moc"
