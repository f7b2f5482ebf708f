#include "support/TestMainWindow.h"

#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/Project.h"
#include "document/layers/TextLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/UndoStack.h"
#include "filters/ImageCanvas.h"
#include "imaging/pyramid/AreaAverage.h"
#include "tools/StraightenTool.h"

#include <FreeImage.h>

#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

unsigned int patternPixel(int x, int y)
{
    unsigned int v = unsigned(x) * 2654435761u ^ unsigned(y) * 40503u;
    v ^= v >> 13;
    return 0xff000000u | (v & 0x00ffffffu);
}

// A view showing the whole image at 1:1 from the item's origin.
class StandInCanvas : public ImageCanvas
{
public:
    QRect visible;
    QPointF imageToView(float x, float y) const override { return QPointF(x, y); }
    void redrawAll() override {}
    float zoom() const override { return 1.0f; }
    QRect visibleImageRect() const override { return visible; }
    QSizeF canvasSize() const override { return QSizeF(visible.width(), visible.height()); }
};

struct Session
{
    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
    TestMainWindow window;
    StraightenTool tool;
    StandInCanvas canvas;
    Project* p = nullptr;

    Session(int w, int h)
    {
        project = std::make_unique<Project>(w, h);
        p = project.get();
        layer = new BitmapLayer(p, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) layer->pixels()->setPixel(x, y, patternPixel(x, y));
        p->insertLayer(layer, nullptr);
        p->setIsActive(true);
        window.project = p;
        window.currentTool = &tool;
        p->setTool(&tool);
        tool.activate(p);
        canvas.visible = QRect(0, 0, w, h);
    }
    ~Session() { p->setTool(nullptr); }
    bool key(int k)
    {
        QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
        return tool.keyPressed(&canvas, p, &event);
    }
};

std::vector<unsigned int> pixels(const ImageSurface* s, const QRect& r)
{
    std::vector<unsigned int> out;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) out.push_back(s->pixel(x, y));
    return out;
}

} // namespace

class TestStraightenTool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void inscribedRect_data();
    void inscribedRect();
    void applyCrops_data();
    void applyCrops();
    void quarterTurnDrag();
    void previewEqualsCommit();
    void rawPreviewEqualsCommit();
    void dragPreviewsAtTheViewsLevel_data();
    void dragPreviewsAtTheViewsLevel();
    void toolSwitchApplies();
    void keys();
    void pressOnTextLayerShowsError();
    void overlayShadesOutsideTheCrop();
};

void TestStraightenTool::inscribedRect_data()
{
    QTest::addColumn<QSize>("canvas");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("10 degrees, 1000 x 500") << QSize(1000, 500) << 10.0 << QRect(124, 62, 750, 375);
    QTest::newRow("-10 degrees is the same") << QSize(1000, 500) << -10.0 << QRect(124, 62, 750, 375);
    QTest::newRow("no turn keeps the canvas") << QSize(640, 480) << 0.0 << QRect(0, 0, 640, 480);
}

void TestStraightenTool::inscribedRect()
{
    QFETCH(QSize, canvas);
    QFETCH(double, degrees);
    QFETCH(QRect, expected);
    const QRect r = StraightenTool::inscribedRect(canvas.width(), canvas.height(), float(degrees * M_PI / 180.0));
    QCOMPARE(r, expected);
}

void TestStraightenTool::applyCrops_data()
{
    QTest::addColumn<bool>("autoCrop");
    QTest::addColumn<QSize>("size");
    QTest::newRow("auto crop") << true << QSize(750, 375);
    QTest::newRow("no crop") << false << QSize(1000, 500);
}

// Ten degrees on 1000 x 500: with auto-crop the canvas becomes 750 x 375 around the old centre, without it
// the size stays; one undo restores the canvas and the pixels.
void TestStraightenTool::applyCrops()
{
    QFETCH(bool, autoCrop);
    QFETCH(QSize, size);
    Session s(1000, 500);
    const auto before = pixels(s.layer->pixels(), QRect(0, 0, 1000, 500));
    s.tool.setAutoCrop(autoCrop);
    s.tool.setAngle(float(10.0 * M_PI / 180.0));
    QSignalSpy angle(&s.tool, &StraightenTool::angleChanged);
    s.tool.accept();
    s.p->flushCommands();
    QCOMPARE(s.tool.angle(), 0.0f);
    QCOMPARE(angle.count(), 1);
    QCOMPARE(s.p->undoStack()->count(), 1);
    QCOMPARE(s.p->undoStack()->command(0)->name(), QStringLiteral("Rotate Layer"));
    QCOMPARE(QSize(s.p->width(), s.p->height()), size);
    // The pixel at the old centre stays at the centre (the turn is about it).
    const int cx = autoCrop ? 500 - 124 : 500, cy = autoCrop ? 250 - 62 : 250;
    const unsigned int centre = s.layer->pixels()->pixel(cx, cy);
    QCOMPARE(qAlpha(centre), 255);
    // With auto-crop every pixel of the canvas is covered; without it the corners are cut off.
    QCOMPARE(qAlpha(s.layer->pixels()->pixel(0, 0)), autoCrop ? 255 : 0);
    QCOMPARE(qAlpha(s.layer->pixels()->pixel(size.width() - 1, size.height() - 1)), autoCrop ? 255 : 0);
    s.p->undo();
    s.p->flushCommands();
    QCOMPARE(QSize(s.p->width(), s.p->height()), QSize(1000, 500));
    QVERIFY(pixels(s.layer->pixels(), QRect(0, 0, 1000, 500)) == before);
}

void TestStraightenTool::quarterTurnDrag()
{
    Session s(400, 300);
    s.canvas.visible = QRect(50, 40, 201, 101); // centre (150, 90)
    QSignalSpy angle(&s.tool, &StraightenTool::angleChanged);
    s.tool.mousePressed(&s.canvas, s.p, Vec2f(250.0f, 90.0f), 1.0f);
    s.tool.mouseMoved(&s.canvas, s.p, Vec2f(220.0f, 160.0f), 1.0f);
    s.tool.mouseMoved(&s.canvas, s.p, Vec2f(150.0f, 190.0f), 1.0f);
    QVERIFY(std::fabs(s.tool.angle() - float(M_PI / 2)) < 1e-5f);
    QCOMPARE(angle.count(), 2);
    // Moves without the button do nothing; a second drag continues from the angle reached.
    s.tool.mouseMoved(&s.canvas, s.p, Vec2f(150.0f, 190.0f), 0.0f);
    s.tool.mouseMoved(&s.canvas, s.p, Vec2f(50.0f, 90.0f), 0.0f);
    QVERIFY(std::fabs(s.tool.angle() - float(M_PI / 2)) < 1e-5f);
    s.tool.mousePressed(&s.canvas, s.p, Vec2f(150.0f, 20.0f), 1.0f);
    s.tool.mouseMoved(&s.canvas, s.p, Vec2f(250.0f, 90.0f), 1.0f);
    QVERIFY(std::fabs(s.tool.angle() - float(M_PI)) < 1e-5f);
    s.tool.cancel();
    QCOMPARE(s.tool.angle(), 0.0f);
    QCOMPARE(s.p->undoStack()->count(), 0);
}

// With auto-crop off, the preview at step 1 is exactly what the command writes.
void TestStraightenTool::previewEqualsCommit()
{
    Session s(300, 200);
    s.layer->pixels()->resizeTo(QRect(0, 0, 300, 200));
    s.tool.setAutoCrop(false);
    s.tool.setAngle(0.3f);
    const QRect canvas(0, 0, 300, 200);
    ImageSurface preview(canvas);
    for (int y = 0; y < 200; y += 64)
        s.tool.applyToLayer(&preview, s.layer->pixels(), s.p->strokeBuffer(), nullptr,
                            StepRect(QRect(0, y, 300, qMin(64, 200 - y)), 1));
    s.tool.accept();
    s.p->flushCommands();
    QCOMPARE(s.p->undoStack()->count(), 1);
    QVERIFY(pixels(s.layer->pixels(), canvas) == pixels(&preview, canvas));
}

// A camera-raw layer: the preview (the developed layer drawn turned) shows what the command leaves (the
// raw samples turned, then developed) inside the turned image, to within the difference of resampling
// before or after the development.
void TestStraightenTool::rawPreviewEqualsCommit()
{
    const int w = 300, h = 200;
    Session s(w, h);
    FIBITMAP* raw = FreeImage_AllocateT(FIT_RGB16, w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(raw, y));
        for (int x = 0; x < w; ++x)
            row[x] = FIRGB16{WORD(32768 + 25000 * std::sin(x / 9.0 + y / 23.0)), WORD(32768 + 25000 * std::sin(y / 11.0)),
                             WORD(32768 + 20000 * std::cos((x + y) / 13.0))};
    }
    auto* layer = new CameraRawLayer(s.p, raw);
    s.p->insertLayer(layer, nullptr);
    QCOMPARE(s.p->currentLayer(), layer);
    s.tool.setAutoCrop(false);
    const float angle = 0.2f;
    s.tool.setAngle(angle);
    const QRect canvas(0, 0, w, h);
    ImageSurface preview(canvas);
    {
        QMutexLocker lock(&s.p->mutex());
        layer->prepareRender();
        for (int y = 0; y < h; y += 64) {
            const StepRect band(QRect(0, y, w, qMin(64, h - y)), 1);
            const ImageSurface* out = s.tool.applyToRawLayer(&preview, layer, s.p->strokeBuffer(), band);
            QCOMPARE(out, &preview);
        }
    }
    s.tool.accept();
    s.p->flushCommands();
    QCOMPARE(s.p->undoStack()->count(), 1);
    std::unique_ptr<ImageSurface> committed(layer->rasterise());
    // Inside the turned image, away from its edges.
    const QRect inside = StraightenTool::inscribedRect(w, h, angle).adjusted(3, 3, -3, -3);
    int worst = 0;
    double sum = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const unsigned a = preview.pixel(x, y), b = committed->pixel(x, y);
            QCOMPARE(qAlpha(a), 255);
            for (int shift : {16, 8, 0}) {
                const int d = std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
                worst = std::max(worst, d);
                sum += d;
            }
        }
    const double mean = sum / (3.0 * inside.width() * inside.height());
    // The command turns the samples with the codec library and places the result by whole pixels (up
    // to half a pixel off the preview): a mean of about one level. A turn 0.005 radians off (under a
    // pixel at the edges) gives more than 1.5.
    QVERIFY2(worst <= 4 && mean < 1.3, qPrintable(QStringLiteral("worst %1, mean %2").arg(worst).arg(mean)));
}

void TestStraightenTool::dragPreviewsAtTheViewsLevel_data()
{
    QTest::addColumn<bool>("dragging");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("fromLevel");
    QTest::newRow("dragging, step 2") << true << 2 << true;
    QTest::newRow("dragging, step 1") << true << 1 << false;
    QTest::newRow("released, step 2") << false << 2 << false;
}

// While a drag is on, the view's samples at steps of two and more come from the layer averaged to
// their scale (unturned: the 2 x 2 area average); at step 1, and once the drag ends, from the full
// pixels (unturned: the pixel itself).
void TestStraightenTool::dragPreviewsAtTheViewsLevel()
{
    QFETCH(bool, dragging);
    QFETCH(int, step);
    QFETCH(bool, fromLevel);
    Session s(64, 48);
    s.tool.mousePressed(&s.canvas, s.p, Vec2f(60.0f, 24.0f), 1.0f);
    if (!dragging) s.tool.mouseMoved(&s.canvas, s.p, Vec2f(60.0f, 24.0f), 0.0f);
    QCOMPARE(s.tool.angle(), 0.0f);
    ImageSurface out(QRect(0, 0, 64, 48));
    const ImageSurface* preview = nullptr;
    {
        QMutexLocker lock(&s.p->mutex());
        preview = s.tool.applyToLayer(&out, s.layer->pixels(), s.p->strokeBuffer(), nullptr, StepRect(out.rect(), step));
    }
    QVERIFY(preview);
    const ImageSurface* l = s.layer->pixels();
    for (int y = 0; y < 48; y += step)
        for (int x = 0; x < 64; x += step) {
            const unsigned int want = fromLevel ? averageFourPixels(l->pixel(x, y), l->pixel(x + 1, y), l->pixel(x, y + 1),
                                                                    l->pixel(x + 1, y + 1))
                                                : l->pixel(x, y);
            if (preview->pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("%1,%2: %3 vs %4").arg(x).arg(y).arg(preview->pixel(x, y), 8, 16).arg(want, 8, 16)));
        }
    s.tool.cancel();
}

void TestStraightenTool::toolSwitchApplies()
{
    Session s(200, 100);
    s.tool.setAngle(0.2f);
    s.p->setTool(nullptr);
    s.tool.deactivate(s.p);
    s.p->flushCommands();
    QCOMPARE(s.p->undoStack()->count(), 1);
    QCOMPARE(s.tool.angle(), 0.0f);
    // Activating again starts from no turn.
    s.tool.setAngle(0.1f);
    s.tool.activate(s.p);
    QCOMPARE(s.tool.angle(), 0.0f);
}

void TestStraightenTool::keys()
{
    Session s(200, 100);
    s.tool.setAngle(0.2f);
    QVERIFY(s.key(Qt::Key_Escape));
    QCOMPARE(s.tool.angle(), 0.0f);
    QCOMPARE(s.p->undoStack()->count(), 0);
    s.tool.setAngle(0.2f);
    s.tool.blockKeyboardInput(true);
    QVERIFY(!s.key(Qt::Key_Escape));
    QVERIFY(!s.key(Qt::Key_Return));
    QCOMPARE(s.tool.angle(), 0.2f);
    s.tool.blockKeyboardInput(false);
    QVERIFY(!s.key(Qt::Key_A));
    QVERIFY(s.key(Qt::Key_Enter));
    s.p->flushCommands();
    QCOMPARE(s.p->undoStack()->count(), 1);
    QCOMPARE(s.tool.angle(), 0.0f);
    // Return with no pending angle makes no step.
    QVERIFY(s.key(Qt::Key_Return));
    QCOMPARE(s.p->undoStack()->count(), 1);
}

void TestStraightenTool::pressOnTextLayerShowsError()
{
    Session s(200, 100);
    auto* text = new TextLayer(s.p);
    s.p->insertLayer(text, nullptr);
    s.p->setCurrentLayer(text);
    s.tool.mousePressed(&s.canvas, s.p, Vec2f(150.0f, 50.0f), 1.0f);
    s.tool.mouseMoved(&s.canvas, s.p, Vec2f(100.0f, 90.0f), 1.0f);
    QCOMPARE(s.tool.angle(), 0.0f);
    QCOMPARE(s.window.errorTips, QStringList{QStringLiteral("Please select a Bitmap Layer to straighten")});
    // An angle typed meanwhile is dropped on apply, with no step.
    s.tool.setAngle(0.3f);
    s.tool.accept();
    s.p->flushCommands();
    QCOMPARE(s.tool.angle(), 0.0f);
    QCOMPARE(s.p->undoStack()->count(), 0);
}

void TestStraightenTool::overlayShadesOutsideTheCrop()
{
    Session s(400, 200);
    s.tool.setAngle(float(10.0 * M_PI / 180.0));
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        s.tool.paintOverlay(&painter, &s.canvas);
    }
    const QRect r = StraightenTool::inscribedRect(400, 200, s.tool.angle());
    // Outside the crop rectangle the shade darkens; well inside it nothing but the grid is drawn.
    QVERIFY(qRed(image.pixel(3, 3)) < 128);
    QVERIFY(qRed(image.pixel(r.left() + 5, r.top() + 7)) > 128);
    s.tool.setAutoCrop(false);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        s.tool.paintOverlay(&painter, &s.canvas);
    }
    QVERIFY(qRed(image.pixel(3, 3)) > 128);
    s.tool.cancel();
}

QTEST_MAIN(TestStraightenTool)
#include "tst_straightentool.moc"
