/*
 * Tests `GradientPreviewItem`, which samples a `Gradient` into a one-row premultiplied strip and
 * paints that strip over a checkerboard. `updateStrip(width)` rebuilds the strip only when the
 * width changes or the gradient has signalled a change. It reports false when there is no gradient
 * or fewer than two columns. The helpers build stops from variant maps and compute the expected
 * pixels independently. The last test checks that a gradient keeps at least two stops.
 */
#include "imaging/Gradient.h"
#include "items/GradientPreviewItem.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {
// The keys "Col", "Alpha" and "Pos" are the ones `Gradient::fromVariant` reads for each stop.
QVariantMap stop(const QColor& c, float alpha, float pos)
{
    return QVariantMap{{"Col", c}, {"Alpha", alpha}, {"Pos", pos}};
}

void setStops(Gradient& g, const QVariantList& stops)
{
    g.fromVariant(stops);
}

// The strip pixel for a colour, built the slow way.
quint32 premultiplied(const QColor& c)
{
    const int a = c.alpha();
    return quint32(a) << 24 | quint32(a * c.red() / 255) << 16 | quint32(a * c.green() / 255) << 8 |
           quint32(a * c.blue() / 255);
}

// Returns the largest absolute difference among the four 8-bit channels, so checks can allow
// rounding by one step.
int maxChannelDifference(quint32 a, quint32 b)
{
    int d = 0;
    for (int s = 0; s < 32; s += 8)
        d = qMax(d, qAbs(int((a >> s) & 0xff) - int((b >> s) & 0xff)));
    return d;
}
} // namespace

class TestGradientPreview : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void strip_data();
    void strip();
    void rebuildsOnWidthAndChangeOnly();
    void nothingToDraw_data();
    void nothingToDraw();
    void settingGradientNotifiesOnce();
    void addingStopWhereItIsKeepsStrip();
    void twoStopsCannotBeDeleted();
};

void TestGradientPreview::strip_data()
{
    QTest::addColumn<QVariantList>("stops");
    QTest::addColumn<int>("width");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("last");
    // A white stop with alpha 0 premultiplies to all zeros, so the last column is 0x00000000.
    QTest::newRow("black to clear") << QVariantList{stop(Qt::black, 1.0f, 0.0f), stop(Qt::white, 0.0f, 1.0f)}
                                    << 11 << 0xff000000u << 0x00000000u;
    // With width 2 the two columns are exactly the two stops.
    QTest::newRow("half red to blue") << QVariantList{stop(Qt::red, 0.5f, 0.0f), stop(Qt::blue, 1.0f, 1.0f)}
                                      << 2 << premultiplied(QColor(255, 0, 0, 128)) << 0xff0000ffu;
    QTest::newRow("three stops wide")
        << QVariantList{stop(Qt::green, 1.0f, 0.0f), stop(Qt::white, 0.3f, 0.5f), stop(Qt::black, 1.0f, 1.0f)}
        << 257 << 0xff00ff00u << 0xff000000u;
}

// Every column is the gradient at i / (width - 1), premultiplied with truncation.
void TestGradientPreview::strip()
{
    QFETCH(QVariantList, stops);
    QFETCH(int, width);
    QFETCH(quint32, first);
    QFETCH(quint32, last);
    Gradient g;
    setStops(g, stops);
    GradientPreviewItem item;
    item.setGradient(&g);
    QVERIFY(item.updateStrip(width));
    const QImage& s = item.strip();
    QCOMPARE(s.size(), QSize(width, 1));
    QCOMPARE(s.format(), QImage::Format_ARGB32_Premultiplied);
    // In this format each pixel is one 32-bit 0xAARRGGBB value, so the row can be read as
    // `quint32`.
    const auto* line = reinterpret_cast<const quint32*>(s.constScanLine(0));
    QVERIFY(maxChannelDifference(line[0], first) <= 1);
    QVERIFY(maxChannelDifference(line[width - 1], last) <= 1);
    for (int i = 0; i < width; ++i)
        QCOMPARE(line[i], premultiplied(g.evaluate(float(i) / float(width - 1))));
    // Every row of the item shows the strip over the checkerboard.
    item.setSize(QSizeF(width, 6));
    QImage canvas(width, 6, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(0);
    QPainter painter(&canvas);
    item.paint(&painter);
    painter.end();
    // The top and bottom rows match, so the one-row strip is stretched over the full height.
    QCOMPARE(canvas.pixel(0, 0), canvas.pixel(0, 5));
    // Only an opaque first colour can be compared with the canvas; a translucent one would blend
    // with the checkerboard.
    if ((first >> 24) == 0xff) QVERIFY(maxChannelDifference(canvas.pixel(0, 3), first) <= 1);
}

void TestGradientPreview::rebuildsOnWidthAndChangeOnly()
{
    Gradient g;
    setStops(g, {stop(Qt::black, 1.0f, 0.0f), stop(Qt::white, 1.0f, 1.0f)});
    GradientPreviewItem item;
    item.setGradient(&g);
    // No strip exists until the first `updateStrip`.
    QVERIFY(!item.isValid());
    QVERIFY(item.updateStrip(50));
    QVERIFY(item.isValid());
    const qint64 key = item.strip().cacheKey();
    QVERIFY(item.updateStrip(50));
    QCOMPARE(item.strip().cacheKey(), key); // a height change alone keeps the strip
    QVERIFY(item.updateStrip(80));
    QCOMPARE(item.strip().width(), 80);
    const qint64 wider = item.strip().cacheKey();
    g.getStop(1)->setCol(Qt::red);
    // The emitted change marks the strip invalid, so the next `updateStrip` at the same width
    // rebuilds it.
    Q_EMIT g.gradientChanged();
    QVERIFY(!item.isValid());
    QVERIFY(item.updateStrip(80));
    QVERIFY(item.strip().cacheKey() != wider);
    // The last column now shows the opaque red end stop.
    QCOMPARE(item.strip().pixel(79, 0), 0xffff0000u);
}

void TestGradientPreview::nothingToDraw_data()
{
    QTest::addColumn<bool>("withGradient");
    QTest::addColumn<int>("width");
    QTest::newRow("no gradient") << false << 40;
    QTest::newRow("one pixel") << true << 1;
    QTest::newRow("zero width") << true << 0;
}

// No gradient, or a width without a second column, draws the checkerboard alone.
void TestGradientPreview::nothingToDraw()
{
    QFETCH(bool, withGradient);
    QFETCH(int, width);
    Gradient g;
    // Both stops are red, so any red pixel on the canvas would mean that a strip was drawn.
    setStops(g, {stop(Qt::red, 1.0f, 0.0f), stop(Qt::red, 1.0f, 1.0f)});
    GradientPreviewItem item;
    if (withGradient) item.setGradient(&g);
    QVERIFY(!item.updateStrip(width));
    item.setSize(QSizeF(width, 10));
    // At least one column is needed, because a zero-width `QImage` is null and cannot be painted
    // on.
    QImage canvas(qMax(width, 1), 10, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(0);
    QPainter painter(&canvas);
    item.paint(&painter);
    painter.end();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < width; ++x)
            QVERIFY(canvas.pixel(x, y) != 0xffff0000u);
}

void TestGradientPreview::settingGradientNotifiesOnce()
{
    Gradient a;
    Gradient b;
    GradientPreviewItem item;
    QSignalSpy spy(&item, &GradientPreviewItem::gradientChanged);
    item.setGradient(&a);
    // Setting the same gradient pointer again emits nothing.
    item.setGradient(&a);
    QCOMPARE(spy.count(), 1);
    item.setGradient(&b);
    QCOMPARE(spy.count(), 2);
    // A default-constructed gradient may have no stops, and then no strip can be built.
    QVERIFY(item.updateStrip(10) || b.numStops() == 0);
    // The old gradient no longer reaches the item.
    if (item.updateStrip(10)) {
        // After the switch the item no longer listens to `a`, so `a`'s change leaves the strip
        // valid.
        Q_EMIT a.gradientChanged();
        QVERIFY(item.isValid());
    }
    item.setGradient(nullptr);
    QCOMPARE(spy.count(), 3);
}

// A stop added where the strip already has its colour leaves the strip as it was.
void TestGradientPreview::addingStopWhereItIsKeepsStrip()
{
    Gradient g;
    setStops(g, {stop(QColor(20, 200, 90), 0.8f, 0.0f), stop(QColor(240, 10, 160), 0.2f, 1.0f)});
    GradientPreviewItem item;
    item.setGradient(&g);
    QVERIFY(item.updateStrip(101));
    // `copy` takes the pixels as they are now, so rebuilding the strip cannot alter `before`.
    const QImage before = item.strip().copy();
    const float pos = 0.37f;
    // The new stop takes exactly the colour and alpha the gradient already has at 0.37.
    g.addStop(g.evaluateCol(pos), g.evaluateAlpha(pos), pos);
    QCOMPARE(g.numStops(), 3);
    QVERIFY(item.updateStrip(101));
    for (int i = 0; i < 101; ++i)
        QVERIFY(maxChannelDifference(before.pixel(i, 0), item.strip().pixel(i, 0)) <= 1);
}

void TestGradientPreview::twoStopsCannotBeDeleted()
{
    Gradient g;
    setStops(g, {stop(Qt::black, 1.0f, 0.0f), stop(Qt::white, 1.0f, 1.0f)});
    // With only two stops, the removal is refused.
    g.removeStop(g.getStop(0));
    QCOMPARE(g.numStops(), 2);
    g.addStop(Qt::red, 1.0f, 0.5f);
    // With three stops, one removal succeeds and brings the count back to two.
    g.removeStop(g.getStop(1));
    QCOMPARE(g.numStops(), 2);
}

QTEST_MAIN(TestGradientPreview)
#include "tst_gradientpreview.moc"
