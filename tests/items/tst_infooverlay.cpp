/*
 * Checks the pixels drawn by InfoWidget's static table painter and its zoom text, then how an
 * InfoItem in a Qt Quick scene pairs with an InfoWidget placed over a widget view. Table tests
 * paint onto opaque black and read the colours back. brightest() finds the core of antialiased
 * text in a label's rectangle, and blank() tells whether anything was drawn there at all. The item
 * sets the widget's visibility, opacity and geometry through updateWidget() and as it moves, while
 * the widget reports hover back to the item. With a canvas showing a project, the widget paints
 * exactly what paintTable() gives for that canvas's values.
 */
#include "document/Project.h"
#include "items/ImageCanvasItem.h"
#include "items/InfoOverlay.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

QImage paintTable(const InfoWidget::Values& v, float scale, float opacity)
{
    // The 160 x 120 table area grows with scale; opaque black lets blank() detect any drawing.
    QImage image(int(160 * scale), int(120 * scale), QImage::Format_ARGB32);
    image.fill(0xff000000u);
    QPainter p(&image);
    InfoWidget::paintTable(p, v, scale, opacity);
    p.end();
    return image;
}

// The brightest pixel's colour in a rectangle (texts are drawn antialiased; their cores carry the
// pen colour).
QColor brightest(const QImage& image, const QRect& r)
{
    QColor best(0, 0, 0);
    // Starts at -1 so even a black pixel is taken; ties keep the first pixel met, and an empty
    // rectangle returns black.
    int bestSum = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int sum = qRed(p) + qGreen(p) + qBlue(p);
            if (sum > bestSum) {
                bestSum = sum;
                best = QColor::fromRgb(p);
            }
        }
    return best;
}

bool blank(const QImage& image, const QRect& r)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) != 0xff000000u) return false;
    return true;
}

// A 640 x 480 image, so pointers with x in 0..639 and y in 0..479 count as inside; the reddish
// colour is what the swatch shows.
InfoWidget::Values values(QPoint pointer)
{
    InfoWidget::Values v;
    v.imageSize = QSize(640, 480);
    v.zoom = 0.5f;
    v.pointer = pointer;
    v.colour = QColor(250, 40, 20, 255);
    return v;
}

} // namespace

class TestInfoOverlay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void zoomText_data();
    void zoomText();
    void colours_data();
    void colours();
    void swatch_data();
    void swatch();
    void textSizeFollowsScale();
    void itemPlacesAndFadesWidget();
    void widgetReadsCanvas();
};

void TestInfoOverlay::zoomText_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QString>("text");
    QTest::newRow("a third") << 0.333f << QStringLiteral("33%");
    QTest::newRow("one") << 1.0f << QStringLiteral("100%");
    // 0.125 gives 12.5, which rounds up to 13, while 0.333 gives 33.3, which rounds down to 33.
    QTest::newRow("half up") << 0.125f << QStringLiteral("13%");
    QTest::newRow("large") << 32.0f << QStringLiteral("3200%");
    QTest::newRow("not a number") << std::nanf("") << QStringLiteral("0%");
}

void TestInfoOverlay::zoomText()
{
    QFETCH(float, zoom);
    QFETCH(QString, text);
    QCOMPARE(InfoWidget::zoomText(zoom), text);
}

void TestInfoOverlay::colours_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<bool>("inside");
    QTest::newRow("inside") << QPoint(10, 20) << true;
    // The last pixel of the image still counts as inside; one step past either edge does not.
    QTest::newRow("corner") << QPoint(639, 479) << true;
    QTest::newRow("right of the image") << QPoint(640, 20) << false;
    QTest::newRow("above") << QPoint(10, -1) << false;
}

void TestInfoOverlay::colours()
{
    QFETCH(QPoint, pointer);
    QFETCH(bool, inside);
    const QImage image = paintTable(values(pointer), 1.0f, 1.0f);
    // "Image:" always white.
    const auto white = [](const QColor& c) {
        return c.red() >= 235 && c.red() == c.green() && c.red() == c.blue();
    };
    // The rectangles are the label positions at scale 1, one row each for the Image, XY and RGB
    // labels.
    QVERIFY(white(brightest(image, QRect(35, 19, 30, 10))));
    // "XY:" white inside, dull red outside; "RGB:" white inside, grey (alpha 100) outside.
    const QColor xy = brightest(image, QRect(35, 49, 20, 10));
    const QColor rgb = brightest(image, QRect(35, 69, 25, 10));
    if (inside) {
        QVERIFY(white(xy));
        QVERIFY(white(rgb));
    } else {
        // (176, 47, 47) at alpha 200 and (160, 160, 160) at alpha 100 over black.
        QVERIFY2(xy.red() >= 120 && xy.red() <= 139 && xy.green() * 3 < xy.red() && xy.green() == xy.blue(),
                 qPrintable(xy.name()));
        QVERIFY2(rgb.red() >= 50 && rgb.red() <= 63 && rgb.red() == rgb.green() && rgb.red() == rgb.blue(),
                 qPrintable(rgb.name()));
    }
    // Values and swatch only inside.
    QCOMPARE(blank(image, QRect(70, 69, 70, 10)), !inside);
    QCOMPARE(blank(image, QRect(70, 7, 22, 10)), !inside);
}

void TestInfoOverlay::swatch_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<QRect>("square");
    // The square scales with the interface: at 1.5, 69 × 1.5 = 103.5 becomes 103 and 24 × 1.5 =
    // 36.
    QTest::newRow("scale 1") << 1.0f << QRect(69, 6, 24, 24);
    QTest::newRow("scale 2") << 2.0f << QRect(138, 12, 48, 48);
    QTest::newRow("scale 1.5") << 1.5f << QRect(103, 9, 36, 36);
}

void TestInfoOverlay::swatch()
{
    QFETCH(float, scale);
    QFETCH(QRect, square);
    const QImage image = paintTable(values(QPoint(5, 5)), scale, 1.0f);
    // Filled with the colour under the pointer, outlined in the text pen.
    QCOMPARE(image.pixel(square.center()), qRgb(250, 40, 20));
    QCOMPARE(image.pixel(square.left() + 2, square.top() + 2), qRgb(250, 40, 20));
    // The left edge pixel carries the white outline, and the pixel just left of it stays untouched
    // black.
    QCOMPARE(image.pixel(square.left(), square.center().y()), qRgb(255, 255, 255));
    QCOMPARE(image.pixel(square.left() - 1, square.center().y()), qRgb(0, 0, 0));
    // At half opacity the swatch is half covered.
    const QImage faded = paintTable(values(QPoint(5, 5)), scale, 0.5f);
    const QRgb f = faded.pixel(square.center());
    // Red 250 at half opacity over black gives about 125; a slack of 2 covers rounding.
    QVERIFY(std::abs(qRed(f) - 125) <= 2);
}

void TestInfoOverlay::textSizeFollowsScale()
{
    // The text rows scale with the interface: the dark gap between row "Zoom:" and "XY:" doubles.
    const QImage one = paintTable(values(QPoint(5, 5)), 1.0f, 1.0f);
    const QImage two = paintTable(values(QPoint(5, 5)), 2.0f, 1.0f);
    // Collects the first and last rows with red and blue both above 128, which catches the white
    // text and skips the red swatch, whose blue is 20.
    const auto rows = [](const QImage& image, int x0, int x1) {
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = x0; x < x1; ++x)
                if (qRed(image.pixel(x, y)) > 128 && qBlue(image.pixel(x, y)) > 128) {
                    if (top < 0) top = y;
                    bottom = y;
                }
        return qMakePair(top, bottom);
    };
    // The "Alpha:" label: its glyphs are about 10 pixels high at scale 1 and 20 at scale 2.
    const auto a1 = rows(one.copy(0, 95, 68, 16), 35, 68);
    const auto a2 = rows(two.copy(0, 190, 136, 32), 70, 136);
    const int h1 = a1.second - a1.first + 1, h2 = a2.second - a2.first + 1;
    QVERIFY2(h1 >= 6 && h1 <= 11, qPrintable(QString::number(h1)));
    QVERIFY2(std::abs(h2 - 2 * h1) <= 2, qPrintable(QStringLiteral("%1 %2").arg(h1).arg(h2)));
}

void TestInfoOverlay::itemPlacesAndFadesWidget()
{
    QWidget window;
    window.resize(600, 400);
    QWidget view(&window);
    // The view starts 24 pixels down the window, so the widget's geometry, in window coordinates,
    // gains 24 in y.
    view.setGeometry(0, 24, 600, 376); // below a menu bar
    InfoWidget widget(&window);
    widget.setView(&view);
    QQuickItem root;
    InfoItem item(&root);
    // Root (100.4, 50.5) plus item (10, 20) puts the item at scene (110.4, 70.5); rounding gives
    // 110 and 71, and the size 160.6 x 120.2 gives 161 x 120.
    root.setPosition(QPointF(100.4, 50.5));
    item.setPosition(QPointF(10, 20));
    item.setSize(QSizeF(160.6, 120.2));
    QSignalSpy hover(&item, &InfoItem::containsMouseChanged);
    item.setInfoWidget(&widget);
    QCOMPARE(widget.item(), &item);
    // The widget stays hidden until updateWidget() runs with a non-zero opacity.
    QVERIFY(!widget.isVisibleTo(&window));
    item.setOpacity(0.6);
    item.updateWidget();
    QVERIFY(widget.isVisibleTo(&window));
    QCOMPARE(widget.opacity(), 0.6f);
    // Scene rectangle (110.4, 70.5, 160.6, 120.2) rounded, then moved through the view.
    QCOMPARE(widget.geometry(), QRect(110, 71 + 24, 161, 120));
    // The widget follows the item's moves while shown.
    item.setX(30);
    // 30 + 100.4 = 130.4 rounds to 130, with no call to updateWidget() in between.
    QCOMPARE(widget.geometry().x(), 130);
    item.setOpacity(0.0);
    item.updateWidget();
    QVERIFY(!widget.isVisibleTo(&window));
    QCOMPARE(widget.opacity(), 0.0f);
    // Hover of the widget reaches the item.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    // Enter and leave on the widget toggle the item's containsMouse, with one change signal each.
    QCoreApplication::sendEvent(&widget, &enter);
    QVERIFY(item.containsMouse());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &leave);
    QVERIFY(!item.containsMouse());
    QCOMPARE(hover.count(), 2);
    QCOMPARE(item.property("infoWidget").value<QObject*>(), &widget);
}

void TestInfoOverlay::widgetReadsCanvas()
{
    // The widget draws nothing without an item and a canvas showing a project, and the size and zoom
    // of the canvas's project with them.
    QWidget window;
    window.resize(300, 300);
    InfoWidget widget(&window);
    QQuickItem root;
    InfoItem item(&root);
    item.setSize(QSizeF(160, 120));
    Project project(320, 200);
    ImageCanvasItem canvas;
    canvas.setSize(QSizeF(400, 300));
    widget.setCanvas(&canvas);
    item.setInfoWidget(&widget);
    item.setOpacity(1.0);
    item.updateWidget();
    QImage empty(160, 120, QImage::Format_ARGB32);
    empty.fill(0xff000000u);
    QImage a = empty;
    widget.render(&a);
    // Before the canvas has a project, rendering the widget leaves the black image as it was.
    QCOMPARE(a, empty);
    canvas.setProject(&project);
    QImage b = empty;
    widget.render(&b);
    InfoWidget::Values v;
    v.imageSize = QSize(320, 200);
    v.zoom = canvas.zoom();
    // The expected table is built from what the canvas itself reports, painted at scale 1 and full
    // opacity in the widget's font.
    v.pointer = canvas.mousePos();
    v.colour = canvas.mouseCol();
    QImage expected = empty;
    {
        QPainter p(&expected);
        p.setFont(widget.font());
        InfoWidget::paintTable(p, v, 1.0f, 1.0f);
    }
    QCOMPARE(b, expected);
    widget.setScale(2.0f);
    QCOMPARE(widget.scale(), 2.0f);
    // A NaN scale is refused, and the previous value of 2 stays.
    widget.setScale(std::nanf(""));
    QCOMPARE(widget.scale(), 2.0f);
}

QTEST_MAIN(TestInfoOverlay)
#include "tst_infooverlay.moc"
