/*
 * Drives the preview widgets directly, without a scene: an ImagePreviewItem fed by a
 * SolidProvider, the ProgressDisplayItem ring and a MouseWheelArea. Each item is sized and given
 * its inputs, then painted into a QImage by paintItem, and the test reads back pixels, properties
 * and signal counts. The preview cases cover fitting and centring, the placeholder when there is
 * no image, a provider that is deleted, the change signals, and area-averaged reduction checked
 * against areaMean. The ring cases probe the arc at radius 42 through onCircle and check the
 * percentage text. The wheel case calls wheelEvent with an event built by hand.
 */
#include "imaging/ImageProvider.h"
#include "items/ImagePreviewItem.h"
#include "items/MouseWheelArea.h"
#include "items/ProgressDisplayItem.h"
#include "items/Resources.h"

#include <QImage>
#include <QPainter>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// A provider whose image is a public field: tests assign img directly to swap the picture without
// a signal, or call replace to swap it and emit imageChanged so that listening items update.
class SolidProvider : public ImageProvider
{
public:
    QImage img;
    SolidProvider(int w, int h, QRgb colour) : img(w, h, QImage::Format_ARGB32) { img.fill(colour); }
    QImage image() const override { return img; }
    void replace(const QImage& i)
    {
        img = i;
        Q_EMIT imageChanged();
    }
};

// Paints the item straight into an image of its own size, truncating a fractional width or height.
// The background defaults to 0, fully transparent black, so any pixel the item leaves alone reads
// back as exactly 0.
QImage paintItem(QQuickPaintedItem& item, QRgb background = 0)
{
    QImage image(int(item.width()), int(item.height()), QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    item.paint(&painter);
    painter.end();
    return image;
}

// The bounding box of the pixels equal to a colour.
QRect boxOf(const QImage& image, QRgb colour)
{
    // Starts as a null rectangle and grows as each matching pixel's 1 x 1 rectangle is united in;
    // it stays empty when no pixel matches.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) box |= QRect(x, y, 1, 1);
    return box;
}

// Angle in degrees, counter-clockwise from 3 o'clock, as a point on a circle around (64, 64).
QPoint onCircle(double degrees, double radius)
{
    // Image y grows downwards, so the sine is subtracted: onCircle(90, 42) is (64, 22), straight
    // above the centre of a 128 x 128 item.
    const double a = degrees * M_PI / 180.0;
    return QPoint(int(std::lround(64.0 + radius * std::cos(a))),
                  int(std::lround(64.0 - radius * std::sin(a))));
}

// A deterministic scramble of the coordinates, so the noise in noisyPhoto is the same on every run
// and the expected means can be recomputed from the image.
unsigned int hashPixel(int x, int y)
{
    unsigned int h = unsigned(x) * 0x9e3779b1u ^ unsigned(y) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// An opaque photo-like image: gradients with fine noise, which a sampled reduction gets visibly wrong.
QImage noisyPhoto(QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<unsigned int*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const unsigned int n = hashPixel(x, y);
            // Red is a horizontal ramp plus up to 63 levels of noise, wrapping past 255 through
            // the mask; green is a vertical ramp; blue is a full byte of noise. Alpha is always
            // 0xff, so the image is opaque, as areaMean assumes.
            line[x] = 0xff000000u | ((unsigned(x) * 255 / unsigned(size.width()) + (n & 0x3f)) & 0xff) << 16 |
                      ((unsigned(y) * 255 / unsigned(size.height())) & 0xff) << 8 | ((n >> 8) & 0xff);
        }
    }
    return image;
}

// The mean of the source pixels each shown pixel covers (an opaque image), in doubles.
QRgb areaMean(const QImage& image, QSize shown, int i, int j)
{
    // The shown pixel spans source columns x0..x1 and rows y0..y1 in fractional units. For 6000
    // wide shown as 300, pixel 4 covers exactly 80..100; for 3001 shown as 157 each step is about
    // 19.11, so the first and last columns are only partly covered.
    const double x0 = double(i) * image.width() / shown.width(), x1 = double(i + 1) * image.width() / shown.width();
    const double y0 = double(j) * image.height() / shown.height(), y1 = double(j + 1) * image.height() / shown.height();
    double total = 0, sum[3] = {0, 0, 0};
    for (int y = int(y0); y < y1 && y < image.height(); ++y)
        for (int x = int(x0); x < x1 && x < image.width(); ++x) {
            // Each source pixel is weighted by the area of its overlap with the span, so a partly
            // covered edge pixel counts only in proportion.
            const double w = (std::min(x1, x + 1.0) - std::max(x0, double(x))) * (std::min(y1, y + 1.0) - std::max(y0, double(y)));
            const QRgb p = image.pixel(x, y);
            total += w;
            sum[0] += w * qRed(p);
            sum[1] += w * qGreen(p);
            sum[2] += w * qBlue(p);
        }
    // Rounded to the nearest level; the test then allows a difference of one.
    return qRgb(int(std::lround(sum[0] / total)), int(std::lround(sum[1] / total)), int(std::lround(sum[2] / total)));
}

bool isArcWhite(QRgb p)
{
    // Near-white on every channel counts as lying on the arc; anything darker counts as the disc
    // behind it.
    return qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235;
}

} // namespace

class TestPreviewItems : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Registers the compiled-in resources that the items load, once before any case runs.
    void initTestCase() { initMorvantaResources(); }
    void previewFits_data();
    void previewFits();
    void previewWithoutImage();
    void previewForgetsDeletedProvider();
    void previewSignals();
    void previewIsAreaAveraged_data();
    void previewIsAreaAveraged();
    void ringArc_data();
    void ringArc();
    void ringText_data();
    void ringText();
    void ringProgressSignal();
    void wheelArea_data();
    void wheelArea();
};

void TestPreviewItems::previewFits_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("item");
    QTest::addColumn<QRect>("shown");
    // The scale is the smaller of 200/400 and 160/100, so 0.5, giving 200 x 50, centred at y =
    // (160 - 50) / 2 = 55.
    QTest::newRow("wide") << QSize(400, 100) << QSize(200, 160) << QRect(0, 55, 200, 50);
    QTest::newRow("tall") << QSize(100, 400) << QSize(200, 160) << QRect(80, 0, 40, 160);
    // An image smaller than the item is not enlarged, only centred: (200 - 50) / 2 = 75 and (160 -
    // 50) / 2 = 55.
    QTest::newRow("small stays") << QSize(50, 50) << QSize(200, 160) << QRect(75, 55, 50, 50);
    QTest::newRow("same aspect") << QSize(400, 320) << QSize(200, 160) << QRect(0, 0, 200, 160);
    // A scale of 101/333 takes 77 to about 23.35, truncated to 23, and (99 - 23) / 2 = 38 by
    // integer division.
    QTest::newRow("odd sizes") << QSize(333, 77) << QSize(101, 99) << QRect(0, 38, 101, 23);
    // The odd margin of 19 splits as 9 on the left and top, by integer division.
    QTest::newRow("one pixel") << QSize(1, 1) << QSize(20, 20) << QRect(9, 9, 1, 1);
}

void TestPreviewItems::previewFits()
{
    QFETCH(QSize, image);
    QFETCH(QSize, item);
    QFETCH(QRect, shown);
    // An opaque solid colour, so boxOf finds exactly the shown pixels.
    SolidProvider provider(image.width(), image.height(), 0xffd02020u);
    ImagePreviewItem preview;
    preview.setSize(QSizeF(item));
    preview.setImageProvider(&provider);
    QCOMPARE(preview.imageWidth(), shown.width());
    QCOMPARE(preview.imageHeight(), shown.height());
    // The same value is also readable as a Qt property, the way QML reads it.
    QCOMPARE(preview.property("imageWidth").toInt(), shown.width());
    // The opaque image covers exactly the shown rectangle; the rest stays untouched.
    const QImage painted = paintItem(preview);
    QCOMPARE(boxOf(painted, 0xffd02020u), shown);
    // The corner keeps the transparent background exactly when it lies outside the shown
    // rectangle; only the same-aspect row covers it.
    QCOMPARE(painted.pixel(0, 0) == 0u, !shown.contains(0, 0));
}

void TestPreviewItems::previewWithoutImage()
{
    ImagePreviewItem preview;
    preview.setSize(QSizeF(120, 80));
    // With no provider, the reported image size falls back to the whole item.
    QCOMPARE(preview.imageWidth(), 120);
    QCOMPARE(preview.imageHeight(), 80);
    SolidProvider empty(0, 0, 0);
    // A provider that returns a null image must behave as no provider at all.
    empty.img = QImage();
    preview.setImageProvider(&empty);
    QCOMPARE(preview.imageWidth(), 120);
    const QImage painted = paintItem(preview);
    // The placeholder background is opaque white.
    QCOMPARE(painted.pixel(2, 2), 0xffffffffu);
    // "No Image" in black, centred: dark pixels around the middle, none near the edges.
    QRect dark;
    // A red value below half marks the dark text, whatever its antialiasing.
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            if (qRed(painted.pixel(x, y)) < 128) dark |= QRect(x, y, 1, 1);
    QVERIFY(!dark.isEmpty());
    QVERIFY(std::abs(dark.center().x() - 60) <= 3);
    QVERIFY(std::abs(dark.center().y() - 40) <= 3);
    // In a layer row's 50 x 50 the words stay whole, clear of the sides.
    ImagePreviewItem small;
    small.setSize(QSizeF(50, 50));
    const QImage smallPainted = paintItem(small);
    QRect words;
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 50; ++x)
            if (qRed(smallPainted.pixel(x, y)) < 128) words |= QRect(x, y, 1, 1);
    QVERIFY(!words.isEmpty());
    QVERIFY2(words.left() >= 2 && words.right() <= 47,
             qPrintable(QStringLiteral("%1..%2").arg(words.left()).arg(words.right())));
    // A zero-sized item shows nothing and divides by nothing.
    ImagePreviewItem none;
    SolidProvider p(10, 10, 0xff00ff00u);
    none.setImageProvider(&p);
    QCOMPARE(none.imageWidth(), 0);
    QCOMPARE(none.imageHeight(), 0);
}

void TestPreviewItems::previewForgetsDeletedProvider()
{
    // Allocated on the heap so it can be deleted while the preview still refers to it.
    auto* provider = new SolidProvider(40, 40, 0xff2040d0u);
    ImagePreviewItem preview;
    preview.setSize(QSizeF(100, 100));
    preview.setImageProvider(provider);
    QVERIFY(!boxOf(paintItem(preview), 0xff2040d0u).isEmpty());
    delete provider;
    // Deleting the provider clears the item's pointer, so the next paint falls back to the
    // placeholder.
    QVERIFY(preview.imageProvider() == nullptr);
    const QImage painted = paintItem(preview);
    QVERIFY(boxOf(painted, 0xff2040d0u).isEmpty());
    QCOMPARE(painted.pixel(1, 1), 0xffffffffu);
    int darkPixels = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            darkPixels += qRed(painted.pixel(x, y)) < 128 ? 1 : 0;
    // More than ten dark pixels shows that the placeholder text was drawn, not just a blank white
    // fill.
    QVERIFY(darkPixels > 10);
}

void TestPreviewItems::previewSignals()
{
    SolidProvider a(10, 10, 0xff000000u), b(20, 10, 0xff000000u);
    ImagePreviewItem preview;
    preview.setSize(QSizeF(100, 100));
    // The spies count emissions from here on, so the counts below are exact.
    QSignalSpy image(&preview, &ImagePreviewItem::imageChanged);
    QSignalSpy size(&preview, &ImagePreviewItem::imageSizeChanged);
    preview.setImageProvider(&a);
    QCOMPARE(image.count(), 1);
    QCOMPARE(size.count(), 1);
    // Setting the same provider again emits nothing.
    preview.setImageProvider(&a);
    QCOMPARE(image.count(), 1);
    QCOMPARE(size.count(), 1);
    // The old provider no longer reaches the item.
    preview.setImageProvider(&b);
    a.replace(QImage(5, 5, QImage::Format_ARGB32));
    QCOMPARE(image.count(), 2);
    // The new 30 x 10 image fits inside 100 x 100 without scaling, hence the width of 30 below.
    b.replace(QImage(30, 10, QImage::Format_ARGB32));
    QCOMPARE(image.count(), 3);
    QCOMPARE(size.count(), 3);
    QCOMPARE(preview.imageWidth(), 30);
    QSignalSpy smooth(&preview, &ImagePreviewItem::smoothChanged);
    // Only one of these two calls changes the value, so a count of 1 shows that setting an equal
    // value emits nothing.
    preview.setSmooth(true);
    preview.setSmooth(false);
    QCOMPARE(smooth.count(), 1);
    QSignalSpy tip(&preview, &ImagePreviewItem::tooltipChanged);
    // A repeated tooltip is likewise ignored.
    preview.setTooltip(QStringLiteral("x"));
    preview.setTooltip(QStringLiteral("x"));
    QCOMPARE(tip.count(), 1);
}

void TestPreviewItems::previewIsAreaAveraged_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("item");
    QTest::addColumn<bool>("large"); // reduced on the worker pool, not while painting
    // The fit is the smaller of 300/6000 and 220/4000, so 0.05, showing 300 x 200, and each shown
    // pixel averages a 20 x 20 block.
    QTest::newRow("24 MP clipboard photo") << QSize(6000, 4000) << QSize(300, 220) << true;
    QTest::newRow("odd large image") << QSize(3001, 1999) << QSize(157, 131) << true;
    // Smaller than the item, so shown one to one; areaMean then returns each source pixel itself.
    QTest::newRow("project preview") << QSize(181, 121) << QSize(300, 220) << false;
    QTest::newRow("layer thumbnail in the panel") << QSize(160, 106) << QSize(50, 50) << false;
}

void TestPreviewItems::previewIsAreaAveraged()
{
    QFETCH(QSize, image);
    QFETCH(QSize, item);
    QFETCH(bool, large);
    // The 1 x 1 start is replaced at once by the noisy photo, without a signal, before the
    // provider is attached.
    SolidProvider provider(1, 1, 0);
    provider.img = noisyPhoto(image);
    ImagePreviewItem preview;
    preview.setSize(QSizeF(item));
    preview.setImageProvider(&provider);
    const QSize shown(preview.imageWidth(), preview.imageHeight());
    // The top-left corner of the centred picture, by the same integer halving the item uses; for
    // the 24 MP row it is (0, 10).
    const QPoint at((item.width() - shown.width()) / 2, (item.height() - shown.height()) / 2);
    // A large image is not reduced while painting: the first paint shows the checkerboard alone.
    QImage painted = paintItem(preview);
    const QRgb first = painted.pixel(at.x() + shown.width() / 2, at.y() + shown.height() / 2);
    // The test treats equal channels at the centre as the checkerboard, since the photo's ramps
    // and noise give it colour there.
    if (large) QVERIFY2(qRed(first) == qGreen(first) && qGreen(first) == qBlue(first), "the photo was reduced while painting");
    // Repaints until the centre turns coloured, for up to 30 seconds, while the reduction finishes
    // elsewhere; small images pass on the first try.
    QVERIFY(QTest::qWaitFor(
        [&] {
            painted = paintItem(preview);
            const QRgb p = painted.pixel(at.x() + shown.width() / 2, at.y() + shown.height() / 2);
            return !(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
        },
        30000));
    // Every shown pixel is compared with the exact area mean; the largest channel difference and
    // its place go into the failure message.
    int worst = 0;
    QPoint where;
    for (int j = 0; j < shown.height(); ++j)
        for (int i = 0; i < shown.width(); ++i) {
            const QRgb got = painted.pixel(at.x() + i, at.y() + j), want = areaMean(provider.img, shown, i, j);
            const int d = std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                                    std::abs(qBlue(got) - qBlue(want))});
            if (d > worst) worst = d, where = QPoint(i, j);
        }
    QVERIFY2(worst <= 1, qPrintable(QStringLiteral("shown pixel (%1, %2) is %3 levels from the area mean")
                                        .arg(where.x()).arg(where.y()).arg(worst)));
}

void TestPreviewItems::ringArc_data()
{
    QTest::addColumn<float>("progress");
    QTest::addColumn<QList<double>>("covered");   // angles on the arc
    QTest::addColumn<QList<double>>("uncovered"); // angles off it
    // Clockwise from 80 degrees: 0.5 spans 170 degrees, to -90.
    QTest::newRow("half") << 0.5f << QList<double>{75, 0, -45, -85} << QList<double>{95, 180, -100, 135};
    // 0.25 spans 85 degrees, from 80 to -5, so -10 stays off the arc.
    QTest::newRow("quarter") << 0.25f << QList<double>{75, 0} << QList<double>{-10, -90, 180};
    // At the same rate, 1.0 spans 340 degrees, ending at -260, the same as 100, so 90 lies in the
    // gap and 105 lies on the arc.
    QTest::newRow("complete") << 1.0f << QList<double>{75, 0, -90, 180, 105} << QList<double>{90};
    QTest::newRow("none") << 0.0f << QList<double>{} << QList<double>{60, 0, -90, 180};
    // The sign reverses the direction: -0.5 runs from 80 up to 250, so 95, 180 and 240 are covered
    // while 0 and -45 are not.
    QTest::newRow("negative runs counter-clockwise")
        << -0.5f << QList<double>{95, 180, 240} << QList<double>{0, -45};
}

void TestPreviewItems::ringArc()
{
    QFETCH(float, progress);
    QFETCH(QList<double>, covered);
    QFETCH(QList<double>, uncovered);
    ProgressDisplayItem ring;
    ring.setSize(QSizeF(128, 128));
    ring.setProgress(progress);
    const QImage painted = paintItem(ring);
    // Probed at radius 42 around the centre of the 128 x 128 ring; a failure names the angle.
    for (double a : covered)
        QVERIFY2(isArcWhite(painted.pixel(onCircle(a, 42))), qPrintable(QString::number(a)));
    for (double a : uncovered) {
        const QRgb p = painted.pixel(onCircle(a, 42));
        QVERIFY2(!isArcWhite(p), qPrintable(QString::number(a)));
        QVERIFY(qAlpha(p) > 100); // the grey disc
    }
}

void TestPreviewItems::ringText_data()
{
    QTest::addColumn<float>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("half") << 0.5f << QStringLiteral("50%");
    // Percentages are truncated, not rounded: 0.999 gives 99%.
    QTest::newRow("almost") << 0.999f << QStringLiteral("99%");
    QTest::newRow("zero") << 0.0f << QStringLiteral("0%");
    QTest::newRow("complete") << 1.0f << QStringLiteral("100%");
    // Negative and NaN progress give no text at all, which the paint check below must also show.
    QTest::newRow("negative") << -0.25f << QString();
    QTest::newRow("not a number") << std::nanf("") << QString();
}

void TestPreviewItems::ringText()
{
    QFETCH(float, progress);
    QFETCH(QString, text);
    QCOMPARE(ProgressDisplayItem::progressText(progress), text);
    // The text is drawn in the middle of the disc, where the arc never is.
    ProgressDisplayItem ring;
    ring.setSize(QSizeF(128, 128));
    ring.setProgress(progress);
    const QImage painted = paintItem(ring);
    int bright = 0;
    // This 48 x 28 box lies within 28 pixels of the centre, inside the arc's radius of 42, so any
    // bright pixel there comes only from the text.
    for (int y = 50; y < 78; ++y)
        for (int x = 40; x < 88; ++x)
            bright += qRed(painted.pixel(x, y)) > 200 ? 1 : 0;
    QCOMPARE(bright > 0, !text.isEmpty());
}

void TestPreviewItems::ringProgressSignal()
{
    ProgressDisplayItem ring;
    QSignalSpy spy(&ring, &ProgressDisplayItem::progressChanged);
    // Progress starts at 0, so setting 0 emits nothing, and a repeated 0.3 emits only once.
    ring.setProgress(0.0f);
    QCOMPARE(spy.count(), 0);
    ring.setProgress(0.3f);
    ring.setProgress(0.3f);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(ring.property("progress").toFloat(), 0.3f);
}

void TestPreviewItems::wheelArea_data()
{
    QTest::addColumn<QPointF>("pos");
    QTest::addColumn<QPoint>("angle");
    QTest::addColumn<QList<int>>("expected"); // x, y, delta
    // Fractional positions are truncated: (10.7, 20.2) is reported as (10, 20).
    QTest::newRow("notch up") << QPointF(10.7, 20.2) << QPoint(0, 120) << QList<int>{10, 20, 120};
    QTest::newRow("notch down") << QPointF(0, 0) << QPoint(0, -120) << QList<int>{0, 0, -120};
    QTest::newRow("fine") << QPointF(3, 4) << QPoint(0, 15) << QList<int>{3, 4, 15};
    // With no vertical turn, the horizontal delta is reported.
    QTest::newRow("horizontal only") << QPointF(5, 5) << QPoint(-240, 0) << QList<int>{5, 5, -240};
    // When both deltas are non-zero the vertical one is used, even though the horizontal one is
    // larger.
    QTest::newRow("vertical wins") << QPointF(5, 5) << QPoint(60, -30) << QList<int>{5, 5, -30};
}

void TestPreviewItems::wheelArea()
{
    QFETCH(QPointF, pos);
    QFETCH(QPoint, angle);
    QFETCH(QList<int>, expected);
    MouseWheelArea area;
    area.setSize(QSizeF(100, 100));
    QSignalSpy spy(&area, &MouseWheelArea::wheelMoved);
    // Local and global positions are both pos, with no pixel delta, the given angle delta, and no
    // buttons, modifiers, scroll phase or inversion.
    QWheelEvent event(pos, pos, QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Cleared first, so the check below shows that the area accepted the event itself.
    event.setAccepted(false);
    area.wheelEvent(&event);
    QVERIFY(event.isAccepted());
    QCOMPARE(spy.count(), 1);
    const QList<QVariant> args = spy.takeFirst();
    QCOMPARE(args.at(0).toInt(), expected[0]);
    QCOMPARE(args.at(1).toInt(), expected[1]);
    QCOMPARE(args.at(2).toInt(), expected[2]);
}

QTEST_MAIN(TestPreviewItems)
#include "tst_previewitems.moc"
