#include "items/CanvasPainting.h"
#include "items/MarchingAnts.h"

#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

namespace {

CanvasView makeView(double w, double h, int pw, int ph, float zoom, float panX = 0, float panY = 0)
{
    CanvasView v;
    v.w = w;
    v.h = h;
    v.pw = pw;
    v.ph = ph;
    v.zoom = zoom;
    v.panX = panX;
    v.panY = panY;
    v.hasImage = pw > 0;
    return v;
}

QImage render(const CanvasView& v, const CanvasPaintInputs& in, MarchingAnts& ants,
              const CanvasGrid* grid = nullptr)
{
    QImage out(int(v.w), int(v.h), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::magenta);
    QPainter p(&out);
    CanvasPainting::paintImage(p, v, in, ants);
    if (grid) CanvasPainting::paintGrid(p, v, *grid);
    p.end();
    return out;
}

QRgb rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}

} // namespace

class TestCanvasPainting : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void noProjectIsUniformBackground()
    {
        MarchingAnts ants;
        const QImage img = render(makeView(64, 48, 0, 0, 1.0f), {}, ants);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                QCOMPARE(img.pixel(x, y), rgb(50, 50, 50));
    }

    void imageFrameAndBackground()
    {
        // 20 x 10 at zoom 2 centred in 100 x 80: the image covers (30, 30) .. (69, 49).
        ImageSurface level(20, 10);
        level.fill(0xff1080f0u);
        level.setPixel(0, 0, 0xffff0000u);
        CanvasPaintInputs in;
        in.level = &level;
        MarchingAnts ants;
        const CanvasView v = makeView(100, 80, 20, 10, 2.0f);
        QCOMPARE(v.offset(), QPoint(-30, -30));
        const QImage img = render(v, in, ants);
        QCOMPARE(img.pixel(30, 30), rgb(255, 0, 0)); // magnified pixel: a sharp 2 x 2 square
        QCOMPARE(img.pixel(31, 31), rgb(255, 0, 0));
        QCOMPARE(img.pixel(32, 30), rgb(0x10, 0x80, 0xf0));
        QCOMPARE(img.pixel(69, 49), rgb(0x10, 0x80, 0xf0));
        // The black frame runs just outside the image on all four sides.
        for (QPoint p :
             {QPoint(29, 40), QPoint(70, 40), QPoint(50, 29), QPoint(50, 50), QPoint(29, 29), QPoint(70, 50)})
            QCOMPARE(img.pixel(p), rgb(0, 0, 0));
        for (QPoint p :
             {QPoint(28, 40), QPoint(71, 40), QPoint(50, 28), QPoint(50, 51), QPoint(0, 0), QPoint(99, 79)})
            QCOMPARE(img.pixel(p), rgb(50, 50, 50));
    }

    void transparentPixelsShowTheCheckerboard()
    {
        ImageSurface level(16, 16);
        level.fill(0x00000000u);
        QPixmap tile(2, 2);
        tile.fill(QColor(200, 10, 10));
        CanvasPaintInputs in;
        in.level = &level;
        in.alphaGrid = &tile;
        MarchingAnts ants;
        const QImage img = render(makeView(40, 40, 16, 16, 1.0f), in, ants);
        QCOMPARE(img.pixel(20, 20), rgb(200, 10, 10));
        QCOMPARE(img.pixel(5, 5), rgb(50, 50, 50));
    }

    void grid_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("expectedLines");
        QTest::newRow("spacing 8") << 1.0f << 8 << 4;
        QTest::newRow("spacing 2 draws nothing") << 1.0f / 16.0f << 32 << 0;
        QTest::newRow("size 0 draws nothing") << 1.0f << 0 << 0;
        QTest::newRow("negative size draws nothing") << 1.0f << -8 << 0;
    }
    void grid()
    {
        QFETCH(float, zoom);
        QFETCH(int, size);
        QFETCH(int, expectedLines);
        // A 32 x 32 image at zoom 1 sits at (16, 16) in a 64 x 64 item.
        ImageSurface level(32, 32);
        level.fill(0xff000000u);
        CanvasPaintInputs in;
        in.level = &level;
        MarchingAnts ants;
        CanvasGrid grid;
        grid.show = true;
        grid.sizeX = size;
        grid.sizeY = size;
        grid.opacity = 1.0f;
        const CanvasView v = makeView(64, 64, 32, 32, zoom);
        const QImage img = render(v, in, ants, &grid);
        if (zoom != 1.0f) {
            // Nothing of a grid: every image pixel is the plain black of the level.
            const QPoint o = v.offset();
            QCOMPARE(img.pixel(-o.x(), -o.y()), rgb(0, 0, 0));
            return;
        }
        int lines = 0;
        for (int x = 16; x < 48; ++x) {
            // Difference with (200, 200, 128) on black gives the pen colour itself.
            if (img.pixel(x, 30) == rgb(200, 200, 128)) {
                QCOMPARE((x - 16) % 8, 0);
                ++lines;
            }
        }
        // Row 30 is not itself a horizontal line (30 - 16 = 14 is no multiple of 8).
        QCOMPARE(lines, expectedLines);
        if (expectedLines) QCOMPARE(img.pixel(20, 24), rgb(200, 200, 128)); // horizontal line at y = 16 + 8
    }

    void gridAtFourPixelSpacing()
    {
        // Grid 32 at zoom 1/8 spaces lines exactly 4 view pixels apart: drawn.
        ImageSurface level(256, 256);
        level.fill(0xff000000u);
        CanvasPaintInputs in;
        in.level = &level;
        MarchingAnts ants;
        CanvasGrid grid;
        grid.show = true;
        grid.opacity = 1.0f;
        const CanvasView v = makeView(64, 64, 256, 256, 1.0f / 8.0f);
        const QImage img = render(v, in, ants, &grid);
        const QPoint o = v.offset();
        QCOMPARE(img.pixel(-o.x() + 4, -o.y() + 2), rgb(200, 200, 128));
        QCOMPARE(img.pixel(-o.x() + 5, -o.y() + 2), rgb(0, 0, 0));
        QCOMPARE(img.pixel(-o.x() + 6, -o.y() + 2), rgb(0, 0, 0));
    }

    void gridOpacityZeroIsInvisible()
    {
        ImageSurface level(32, 32);
        level.fill(0xff336699u);
        CanvasPaintInputs in;
        in.level = &level;
        MarchingAnts ants;
        CanvasGrid grid;
        grid.show = true;
        grid.sizeX = grid.sizeY = 8;
        grid.opacity = 0.0f;
        const QImage img = render(makeView(64, 64, 32, 32, 1.0f), in, ants, &grid);
        QCOMPARE(img.pixel(24, 30), rgb(0x33, 0x66, 0x99));
    }

    void antsAroundAWholeSelection()
    {
        // A 20 x 20 image at zoom 1 in 40 x 40: ants along all four image edges.
        ImageSurface level(20, 20);
        level.fill(0xff808080u);
        ImageSurface mask(20, 20);
        mask.fill(0xffffffffu);
        CanvasPaintInputs in;
        in.level = &level;
        in.selection = &mask;
        in.selectionClear = false;
        MarchingAnts ants;
        const CanvasView v = makeView(40, 40, 20, 20, 1.0f);
        const QImage img = render(v, in, ants);
        const QImage& cache = ants.cachedImage();
        QCOMPARE(cache.size(), QSize(20, 20));
        for (int r = 0; r < 20; ++r) {
            for (int c = 0; c < 20; ++c) {
                const bool edge = r == 0 || c == 0 || r == 19 || c == 19;
                // The mask is sampled at view / (span - 1), so the last view column and row sample
                // just past the mask: they are outline because their inner neighbour is inside,
                // and the far corner, whose neighbours both sample outside, is not.
                if (r == 19 && c == 19) continue;
                const QRgb px = cache.pixel(c, r);
                if (!edge) {
                    QCOMPARE(qAlpha(px), 0);
                    QCOMPARE(img.pixel(10 + c, 10 + r), rgb(128, 128, 128));
                    continue;
                }
                const QRgb expect = MarchingAnts::isWhite(c, r, 0) ? rgb(255, 255, 255) : rgb(0, 0, 0);
                QCOMPARE(px, expect);
                QCOMPARE(img.pixel(10 + c, 10 + r), expect);
            }
        }
        // Stripes are eight pixels wide along a row.
        int whites = 0;
        for (int c = 0; c < 16; ++c)
            whites += MarchingAnts::isWhite(c, 0, 0) ? 1 : 0;
        QCOMPARE(whites, 8);
    }

    void antsFollowThePhase()
    {
        // u = c - phase, v = r + phase: one step moves the pattern one column right and one row up,
        // so along a row it shifts by two columns.
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 32; ++c)
                QCOMPARE(MarchingAnts::isWhite(c + 1, r - 1, 1), MarchingAnts::isWhite(c, r, 0));
    }

    void noAntsAlongTheItemBorderWhenScrolled()
    {
        // A 200 x 200 image at zoom 1 in a 100 x 100 item, panned so its left and top edges are
        // outside: no ants on the item's left column or top row.
        ImageSurface level(200, 200);
        level.fill(0xff808080u);
        ImageSurface mask(200, 200);
        mask.fill(0xffffffffu);
        CanvasPaintInputs in;
        in.level = &level;
        in.selection = &mask;
        in.selectionClear = false;
        MarchingAnts ants;
        CanvasView v = makeView(100, 100, 200, 200, 1.0f);
        v.constrainPan();
        QCOMPARE(v.offset(), QPoint(50, 50));
        const QImage img = render(v, in, ants);
        QCOMPARE(ants.cachedImage().size(), QSize(100, 100));
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(img.pixel(0, i), rgb(128, 128, 128));
            QCOMPARE(img.pixel(i, 0), rgb(128, 128, 128));
            QCOMPARE(img.pixel(99, i), rgb(128, 128, 128));
        }
    }

    void clearSelectionDrawsNoAnts()
    {
        ImageSurface level(20, 20);
        level.fill(0xff808080u);
        ImageSurface mask(20, 20);
        mask.fill(0xff000000u);
        mask.fillRect(0xffffffffu, StepRect(QRect(5, 5, 4, 4)));
        CanvasPaintInputs in;
        in.level = &level;
        in.selection = &mask;
        in.selectionClear = true;
        MarchingAnts ants;
        const QImage img = render(makeView(40, 40, 20, 20, 1.0f), in, ants);
        QVERIFY(ants.cachedImage().isNull());
        QCOMPARE(img.pixel(15, 15), rgb(128, 128, 128));
    }

    void showSelectionDrawsTheMask()
    {
        ImageSurface level(20, 20);
        level.fill(0xff808080u);
        ImageSurface mask(20, 20);
        mask.fill(0xff000000u);
        mask.fillRect(0xffffffffu, StepRect(QRect(0, 0, 10, 20)));
        CanvasPaintInputs in;
        in.level = &level;
        in.selection = &mask;
        in.selectionClear = false;
        in.showSelection = true;
        MarchingAnts ants;
        const QImage img = render(makeView(40, 40, 20, 20, 1.0f), in, ants);
        QVERIFY(ants.cachedImage().isNull());
        QCOMPARE(img.pixel(12, 20), rgb(255, 255, 255));
        QCOMPARE(img.pixel(25, 20), rgb(0, 0, 0));
    }

    // What the canvas draws from its private copy of the exposed part equals drawing the whole level
    // (the way the canvas drew before it copied), inside the exposed area, at magnifying, unit and
    // smoothed reducing zooms, panned, with the image partly off the item.
    void shownPartDrawsLikeTheWholeLevel_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<QRect>("exposed");
        QTest::addColumn<int>("tolerance");
        const QRect all(0, 0, 160, 120);
        QTest::newRow("1:1 whole") << 1.0f << QPointF(0, 0) << all << 0;
        QTest::newRow("1:1 corner") << 1.0f << QPointF(13, -7) << QRect(10, 20, 50, 40) << 0;
        QTest::newRow("3x panned") << 3.0f << QPointF(21, 9) << all << 0;
        QTest::newRow("3x exposed strip") << 3.0f << QPointF(-30, 4) << QRect(0, 50, 160, 17) << 0;
        QTest::newRow("2x odd exposed") << 2.0f << QPointF(5.5, 3.25) << QRect(33, 7, 61, 90) << 0;
        // Smooth reduction reads neighbours: the margin keeps it within rounding of the whole.
        QTest::newRow("1/2 whole") << 0.5f << QPointF(0, 0) << all << 2;
        QTest::newRow("2/3 part") << (2.0f / 3.0f) << QPointF(40, -25) << QRect(20, 10, 70, 50) << 2;
        QTest::newRow("1/3 image larger than item") << (1.0f / 3.0f) << QPointF(90, 60) << QRect(5, 5, 100, 80)
                                                   << 2;
    }

    void shownPartDrawsLikeTheWholeLevel()
    {
        QFETCH(float, zoom);
        QFETCH(QPointF, pan);
        QFETCH(QRect, exposed);
        QFETCH(int, tolerance);
        // A busy level: every pixel differs from its neighbours.
        ImageSurface level(300, 220);
        for (int y = 0; y < 220; ++y)
            for (int x = 0; x < 300; ++x)
                level.setPixel(x, y, 0xff000000u | unsigned((x * 37 + y * 11) & 0xff) << 16 |
                                         unsigned((x * 5 + y * 53) & 0xff) << 8 | unsigned((x ^ y) & 0xff));
        const CanvasView v = makeView(160, 120, 300, 220, zoom, float(pan.x()), float(pan.y()));

        QImage whole(160, 120, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::magenta);
        {
            QPainter p(&whole);
            p.setClipRect(exposed);
            p.setRenderHint(QPainter::SmoothPixmapTransform, zoom < 1.0f);
            const QPoint o = v.offset();
            p.drawImage(QRectF(-o.x(), -o.y(), v.viewWidth(), v.viewHeight()), level.wrapImage());
        }
        CanvasPaintInputs in;
        in.level = &level;
        MarchingAnts ants;
        const CanvasFrame frame = CanvasPainting::captureFrame(v, in, ants, exposed);
        // Only the exposed part (and its margin) was copied.
        QVERIFY(!frame.level.isNull());
        QVERIFY(qint64(frame.level.width()) * frame.level.height() < 300 * 220 || exposed.width() * 2 > 160);
        QImage part(160, 120, QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::magenta);
        {
            QPainter p(&part);
            p.setClipRect(exposed);
            CanvasPainting::paintFrame(p, v, frame, nullptr, ants);
        }
        const QRect image = QRect(-v.offset(), QSize(v.viewWidth(), v.viewHeight())) & exposed;
        int worst = 0;
        for (int y = image.top(); y <= image.bottom(); ++y)
            for (int x = image.left(); x <= image.right(); ++x) {
                const QRgb a = whole.pixel(x, y), b = part.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("largest channel difference %1").arg(worst)));
    }

    // A zoomed-out view is repainted block by block as the compositor publishes them, each block
    // repainting the view rectangle the canvas asks for it (CanvasView::repaintRect with the reach the
    // canvas gives, two level pixels). Whatever order the blocks finish in, the view ends as one
    // repaint of the finished level: no row or column between two blocks keeps the old picture.
    void blockRepaintsLeaveNoSeams_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<int>("step");
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<bool>("reversed");
        struct Row
        {
            const char* name;
            float zoom;
            int step;
            QPointF pan;
        };
        const Row rows[] = {{"16.67 %", 1.0f / 6.0f, 4, QPointF(0, 0)},
                            {"16.67 % panned", 1.0f / 6.0f, 4, QPointF(37.5, -21.25)},
                            {"30 %", 0.3f, 2, QPointF(13, 7)},
                            {"8.33 %", 1.0f / 12.0f, 8, QPointF(-5, 3)},
                            {"12.5 %", 0.125f, 8, QPointF(0, 0)}};
        for (const Row& r : rows)
            for (bool reversed : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1, blocks %2").arg(r.name, reversed ? "reversed" : "in order")))
                    << r.zoom << r.step << r.pan << reversed;
    }

    void blockRepaintsLeaveNoSeams()
    {
        QFETCH(float, zoom);
        QFETCH(int, step);
        QFETCH(QPointF, pan);
        QFETCH(bool, reversed);
        const int pw = 2048 + 512, ph = 2048; // image pixels
        ImageSurface level(pw / step, ph / step);
        level.fill(0xff000000u); // the old picture: black
        const CanvasView v = makeView(400, 300, pw, ph, zoom, float(pan.x()), float(pan.y()));
        const QRect item(0, 0, 400, 300);
        CanvasPaintInputs in;
        in.level = &level;
        MarchingAnts ants;
        QImage screen(400, 300, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&screen);
            CanvasPainting::paintImage(p, v, in, ants);
        }
        // The compositor's blocks: 256 level pixels a side.
        const int block = 256 * step;
        QList<QRect> blocks;
        for (int y = 0; y < ph; y += block)
            for (int x = 0; x < pw; x += block)
                blocks.append(QRect(x, y, std::min(block, pw - x), std::min(block, ph - y)));
        if (reversed) std::reverse(blocks.begin(), blocks.end());
        for (const QRect& b : std::as_const(blocks)) {
            // The finished block lands in the level (a busy picture, far from black)...
            for (int y = b.top() / step; y <= b.bottom() / step; ++y)
                for (int x = b.left() / step; x <= b.right() / step; ++x)
                    level.setPixel(x, y, 0xff404040u | unsigned((x * 37 + y * 11) & 0x7f) << 16 |
                                             unsigned((x * 5 + y * 53) & 0x7f) << 8 | unsigned((x ^ y) & 0x7f));
            // ... and the canvas repaints what it asks for.
            const QRect dirty = v.repaintRect(QRectF(b), 2.0 * step) & item;
            QPainter p(&screen);
            p.setClipRect(dirty);
            CanvasPainting::paintImage(p, v, in, ants);
        }
        QImage whole(400, 300, QImage::Format_ARGB32_Premultiplied);
        {
            QPainter p(&whole);
            CanvasPainting::paintImage(p, v, in, ants);
        }
        int worst = 0;
        QPoint where;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                const QRgb a = whole.pixel(x, y), b = screen.pixel(x, y);
                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                        std::abs(qBlue(a) - qBlue(b))});
                if (d > worst) {
                    worst = d;
                    where = QPoint(x, y);
                }
            }
        QVERIFY2(worst <= 2, qPrintable(QStringLiteral("view pixel (%1, %2) differs by %3 from a whole repaint")
                                            .arg(where.x())
                                            .arg(where.y())
                                            .arg(worst)));
    }

    // The ants are built while capturing (under the lock) and drawn from their cache afterwards, with
    // the same outline as drawing them in one go.
    void antsCapturedThenDrawnMatchDrawnAtOnce()
    {
        ImageSurface level(40, 30);
        level.fill(0xff808080u);
        ImageSurface mask(40, 30);
        mask.fill(0xff000000u);
        mask.fillRect(0xffffffffu, StepRect(QRect(5, 4, 20, 13)));
        CanvasPaintInputs in;
        in.level = &level;
        in.selection = &mask;
        in.selectionClear = false;
        const CanvasView v = makeView(90, 70, 40, 30, 2.0f, 3, 1);
        MarchingAnts once;
        const QImage expected = render(v, in, once);
        MarchingAnts twoStep;
        const CanvasFrame frame = CanvasPainting::captureFrame(v, in, twoStep, QRect(0, 0, 90, 70));
        QVERIFY(frame.ants);
        QVERIFY(twoStep.isCacheValid());
        QImage got(90, 70, QImage::Format_ARGB32_Premultiplied);
        got.fill(Qt::magenta);
        {
            QPainter p(&got);
            CanvasPainting::paintFrame(p, v, frame, nullptr, twoStep);
        }
        QCOMPARE(got, expected);
    }

    void cacheIsReusedUntilInvalidated()
    {
        ImageSurface mask(20, 20);
        mask.fill(0xffffffffu);
        MarchingAnts ants;
        const CanvasView v = makeView(40, 40, 20, 20, 1.0f);
        QImage target(40, 40, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&target);
        ants.draw(p, v, mask, false);
        QVERIFY(ants.isCacheValid());
        const qint64 key = ants.cachedImage().cacheKey();
        ants.draw(p, v, mask, false);
        QCOMPARE(ants.cachedImage().cacheKey(), key);
        ants.invalidate();
        QVERIFY(!ants.isCacheValid());
        ants.advance();
        ants.draw(p, v, mask, false);
        QVERIFY(ants.isCacheValid());
        QCOMPARE(ants.cachedImage().pixel(0, 0), MarchingAnts::isWhite(0, 0, 1) ? 0xffffffffu : 0xff000000u);
    }
};

QTEST_MAIN(TestCanvasPainting)
#include "tst_canvaspainting.moc"
