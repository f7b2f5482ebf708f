/*
 * Tests for BrushPreviewItem, which paints a brush's settings as a stroke into a Paint16Surface.
 * The tests check that rendering is repeatable from the preview's own seed, that an oversized
 * brush is capped and drawn in black without changing the settings or sending signals, and that
 * the sample path depends on the item's size. They also check that the rendering goes invalid when
 * the brush changes, the item is resized or the brush is cleared. Each test calls setSize and
 * setBrush, then render, and only then reads surface().
 */
#include "imaging/Paint16Surface.h"
#include "items/BrushPreviewItem.h"
#include "items/Resources.h"
#include "tools/BrushSettings.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// Flattens the surface row by row and XORs each pixel with its low-plane pixel shifted left one
// bit, so a comparison also sees the low plane. Returns an empty vector while no surface has been
// made yet.
std::vector<unsigned int> rendered(const BrushPreviewItem& item)
{
    std::vector<unsigned int> out;
    const Paint16Surface* s = item.surface();
    if (!s) return out;
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x)
            out.push_back(s->pixel(x, y) ^ (s->lowPlane()->pixel(x, y) << 1));
    return out;
}

// Unlike rendered, this reads surface() without a null check, so call it only after render.
int paintedPixels(const BrushPreviewItem& item)
{
    int n = 0;
    const Paint16Surface* s = item.surface();
    for (int y = 0; y < s->height(); ++y)
        for (int x = 0; x < s->width(); ++x)
            if (s->pixel(x, y) != 0xffc8c8c8u) ++n;
    return n;
}

// Turns on position, size and colour scatter, so the picture depends on the random generators.
void jittery(BrushSettings& s)
{
    s.setPosScatter(0.8f);
    s.setSizeScatter(0.5f);
    s.setColScatter(0.3f);
    s.setSize(14.0f);
    s.setHardness(0.4f);
}

} // namespace

class TestBrushPreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { initMorvantaResources(); }
    void sameSettingsSamePicture();
    void sizeCappedWithoutNotification();
    void paths();
    void rerendersOnChangeAndResize();
    void nothingWithoutBrush();
};

void TestBrushPreview::sameSettingsSamePicture()
{
    BrushSettings a, b;
    jittery(a);
    jittery(b);
    // Whatever the generators did before, the preview starts from its own seed.
    for (int i = 0; i < 100; ++i)
        b.draw(BrushSettings::PositionRandom);
    BrushPreviewItem first, second;
    first.setSize(QSizeF(250, 60));
    second.setSize(QSizeF(250, 60));
    first.setBrush(&a);
    second.setBrush(&b);
    first.render();
    second.render();
    QVERIFY(first.isValid());
    // Without this, two blank renderings would also pass the equality below.
    QVERIFY(paintedPixels(first) > 500);
    QVERIFY(rendered(first) == rendered(second));
    // Rendering again from scratch gives the same picture.
    const auto before = rendered(first);
    // Clears the current rendering, so the next render draws the picture again instead of keeping
    // the old one.
    first.redraw();
    first.render();
    QVERIFY(rendered(first) == before);
}

void TestBrushPreview::sizeCappedWithoutNotification()
{
    BrushSettings brush;
    brush.setSize(300.0f);
    brush.setBaseCol(QColor(10, 200, 30));
    BrushPreviewItem capped, eighteen;
    capped.setSize(QSizeF(250, 60));
    capped.setBrush(&brush);
    QSignalSpy changed(&brush, &BrushSettings::paramChanged);
    QSignalSpy sized(&brush, &BrushSettings::sizeChanged);
    // The brush asks for 300 pixels in a 250 x 60 item; the spies and the checks below show that
    // the preview caps the size on its own side.
    capped.render();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(sized.count(), 0);
    QCOMPARE(brush.size(), 300.0f);
    QCOMPARE(brush.baseCol(), QColor(10, 200, 30));
    QVERIFY(brush.notificationsEnabled());
    // The same as an 18-pixel brush.
    BrushSettings small;
    small.setSize(18.0f);
    eighteen.setSize(QSizeF(250, 60));
    eighteen.setBrush(&small);
    eighteen.render();
    // In a 250 x 60 item, the capped 300-pixel brush gives exactly the picture of an 18-pixel
    // brush.
    QVERIFY(rendered(capped) == rendered(eighteen));
    // Painted in black whatever the brush's colour.
    const Paint16Surface* s = capped.surface();
    bool black = false;
    for (int y = 0; y < s->height() && !black; ++y)
        for (int x = 0; x < s->width(); ++x)
            if ((s->pixel(x, y) & 0xffffffu) == 0) black = true;
    QVERIFY(black);
}

void TestBrushPreview::paths()
{
    const QList<QPointF> square = BrushPreviewItem::samplePath(70, 70);
    QCOMPARE(square.size(), 8);
    // The first point lies at 14/70 of the width here but at 25/250 in the wide item, so the path
    // is not one shape scaled to the item.
    QCOMPARE(square.at(0), QPointF(14, 17.5));
    QCOMPARE(square.at(3), QPointF(42, 10.5));
    const QList<QPointF> wide = BrushPreviewItem::samplePath(250, 60);
    QCOMPARE(wide.at(0), QPointF(25, 48));
    QCOMPARE(wide.at(2), QPointF(125, 9));
    QCOMPARE(wide.at(7), QPointF(225, 39));
}

void TestBrushPreview::rerendersOnChangeAndResize()
{
    BrushSettings brush;
    BrushPreviewItem item;
    item.setSize(QSizeF(70, 70));
    QSignalSpy brushChanged(&item, &BrushPreviewItem::brushChanged);
    item.setBrush(&brush);
    // Setting the same pointer again emits no second brushChanged.
    item.setBrush(&brush);
    QCOMPARE(brushChanged.count(), 1);
    item.render();
    QVERIFY(item.isValid());
    const auto before = rendered(item);
    QImage sink(70, 70, QImage::Format_ARGB32);
    {
        QPainter p(&sink);
        item.paint(&p); // painting alone keeps the rendering
    }
    QVERIFY(item.isValid());
    // The item follows the brush's changes: a new size makes the current rendering invalid.
    brush.setSize(4.0f);
    QVERIFY(!item.isValid());
    item.render();
    QVERIFY(rendered(item) != before);
    item.setSize(QSizeF(90, 40));
    item.render();
    QCOMPARE(item.surface()->size(), QSize(90, 40));
    // Clearing the brush also makes the rendering invalid.
    item.setBrush(nullptr);
    QVERIFY(!item.isValid());
}

void TestBrushPreview::nothingWithoutBrush()
{
    BrushPreviewItem item;
    item.setSize(QSizeF(60, 60));
    QImage sink(60, 60, QImage::Format_ARGB32);
    sink.fill(0xff123456u);
    {
        QPainter p(&sink);
        item.paint(&p);
    }
    // Without a brush, paint makes no surface and leaves the target untouched, as the centre pixel
    // keeps its fill.
    QVERIFY(item.surface() == nullptr);
    QCOMPARE(sink.pixel(30, 30), 0xff123456u);
}

QTEST_MAIN(TestBrushPreview)
#include "tst_brushpreview.moc"
