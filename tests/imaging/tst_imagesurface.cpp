#include "imaging/ImageMemoryRelease.h"
#include "imaging/ImageSurface.h"
#include "imaging/RecycledMemoryPolicy.h"
#include "imaging/WorkerPool.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <vector>

class TestImageSurface : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void stepRange_data();
    void stepRange();
    void fillMaskedMix_data();
    void fillMaskedMix();
    void maskedMixMatchesIntegerFormula();
    void setAlphaClamps_data();
    void setAlphaClamps();
    void nullMaskFallsBack();
    void pixelEdgeRule_data();
    void pixelEdgeRule();
    void contentBounds();
    void cropToContent();
    void resizeKeepsOverlap();
    void rotateFlip_data();
    void rotateFlip();
    void rotateFlipNonSquareCanvas();
    void channels();
    void greyOnWhite_data();
    void greyOnWhite();
    void mixThroughMaskEnds();
    void copyDownsampled();
    void failedAllocation_data();
    void failedAllocation();
    void pngRoundTrip();
    void memoryAccounting();
    void largeBuffers_data();
    void largeBuffers();
    void resizeInPlace_data();
    void resizeInPlace();
    void recycledMappings_data();
    void recycledMappings();
    void recycledMappingsIdle();
    void releasedOnClose_data();
    void releasedOnClose();
};

// Columns visited in one row by a stepped fill over x1..x2.
static std::vector<int> visitedColumns(int x1, int x2, int step)
{
    // Rows 0..7 hold a whole cell for every step used here.
    ImageSurface s(QRect(-20, 0, 40, 8));
    s.fillRect(0xffffffffu, StepRect(QRect(QPoint(x1, 0), QPoint(x2, 7)), step));
    std::vector<int> cols;
    for (int px = -20; px < 20; ++px)
        if (s.pixel(px, 0)) cols.push_back(px);
    return cols;
}

void TestImageSurface::stepRange_data()
{
    QTest::addColumn<int>("x1");
    QTest::addColumn<int>("x2");
    QTest::addColumn<int>("step");
    QTest::addColumn<std::vector<int>>("expected");
    QTest::newRow("step 4 over 1..10") << 1 << 10 << 4 << std::vector<int>{4};
    QTest::newRow("step 4 over -9..-2") << -9 << -2 << 4 << std::vector<int>{-8};
    QTest::newRow("step 1 over 2..4") << 2 << 4 << 1 << std::vector<int>{2, 3, 4};
    QTest::newRow("step 2 over -4..3") << -4 << 3 << 2 << std::vector<int>{-4, -2, 0, 2};
    QTest::newRow("step 0 counts as 1") << 0 << 1 << 0 << std::vector<int>{0, 1};
    QTest::newRow("cell too small") << 1 << 3 << 4 << std::vector<int>{};
}

void TestImageSurface::stepRange()
{
    QFETCH(int, x1);
    QFETCH(int, x2);
    QFETCH(int, step);
    QFETCH(std::vector<int>, expected);
    QCOMPARE(visitedColumns(x1, x2, step), expected);
}

void TestImageSurface::fillMaskedMix_data()
{
    QTest::addColumn<uint>("coverage");
    QTest::addColumn<uint>("expected");
    QTest::newRow("half") << 128u << 0xff808080u;
    QTest::newRow("full") << 255u << 0xffffffffu;
    QTest::newRow("none") << 0u << 0xff000000u;
}

void TestImageSurface::fillMaskedMix()
{
    QFETCH(uint, coverage);
    QFETCH(uint, expected);
    ImageSurface s(2, 2), mask(2, 2);
    s.fill(0xff000000u);
    mask.fill(0xff000000u | coverage * 0x010101u);
    s.fillMasked(0xffffffffu, &mask, StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(1, 1)), expected);
}

void TestImageSurface::maskedMixMatchesIntegerFormula()
{
    // The float path must equal (p*(255-m) + t*m + 127) / 255 for every 8-bit input.
    ImageSurface s(256, 256), mask(256, 256);
    for (unsigned t : {0u, 1u, 77u, 128u, 254u, 255u}) {
        for (int p = 0; p < 256; ++p)
            for (int m = 0; m < 256; ++m) {
                *s.pixelAddress(p, m) = unsigned(p) * 0x01010101u;
                *mask.pixelAddress(p, m) = 0xff000000u | unsigned(m);
            }
        s.fillMasked(t * 0x01010101u, &mask, StepRect(s.rect()));
        for (int p = 0; p < 256; ++p)
            for (int m = 0; m < 256; ++m) {
                const unsigned want = (unsigned(p) * (255 - m) + t * m + 127) / 255;
                if ((s.pixel(p, m) & 0xff) != want)
                    QFAIL(qPrintable(QStringLiteral("p %1 t %2 m %3").arg(p).arg(t).arg(m)));
            }
    }
}

void TestImageSurface::setAlphaClamps_data()
{
    QTest::addColumn<int>("alpha");
    QTest::addColumn<uint>("expected");
    QTest::newRow("300") << 300 << 0xff123456u;
    QTest::newRow("-5") << -5 << 0x00123456u;
    QTest::newRow("77") << 77 << 0x4d123456u;
}

void TestImageSurface::setAlphaClamps()
{
    QFETCH(int, alpha);
    QFETCH(uint, expected);
    ImageSurface s(3, 3);
    s.fill(0x80123456u);
    s.setAlpha(alpha, StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(2, 2)), expected);
}

void TestImageSurface::nullMaskFallsBack()
{
    ImageSurface s(2, 2);
    s.fillMasked(0xff112233u, nullptr, StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(1, 0)), 0xff112233u);
    s.setAlphaMasked(0x10, nullptr, StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(1, 0)), 0x10112233u);
    ImageSurface mask(2, 2);
    mask.fill(0xff000080u);
    s.setAlphaMasked(0x90, &mask, StepRect(s.rect()));
    QCOMPARE(uint(s.pixel(0, 1)), 0x50112233u); // (16*127 + 144*128 + 127) / 255 = 80
}

void TestImageSurface::pixelEdgeRule_data()
{
    QTest::addColumn<int>("px");
    QTest::addColumn<int>("py");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<uint>("expected");
    // Pixel (x, y) of the 4 x 4 test surface holds x + 10 y.
    QTest::newRow("outside, no wrap") << -1 << 0 << false << 0xdeadu;
    QTest::newRow("outside, wrap") << -1 << 0 << true << 3u;
    QTest::newRow("far, wrap") << 5 << -6 << true << 21u;
    QTest::newRow("inside") << 2 << 3 << false << 32u;
}

void TestImageSurface::pixelEdgeRule()
{
    QFETCH(int, px);
    QFETCH(int, py);
    QFETCH(bool, wrap);
    QFETCH(uint, expected);
    ImageSurface s(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) *s.pixelAddress(x, y) = unsigned(x + 10 * y);
    s.setOutsideColour(0xdead);
    s.setWrap(wrap);
    QCOMPARE(uint(s.pixel(px, py)), expected);
    ImageSurface empty(0, 0);
    empty.setWrap(1);
    empty.setOutsideColour(7);
    QCOMPARE(uint(empty.pixel(3, 3)), 7u);
    QCOMPARE(uint(empty.clampedPixel(3, 3)), 7u);
}

void TestImageSurface::contentBounds()
{
    ImageSurface s(QRect(2, 1, 10, 8));
    QCOMPARE(s.contentBounds(), QRect());
    *s.pixelAddress(7, 3) = 0x01000000u;
    QCOMPARE(s.contentBounds(), QRect(QPoint(7, 3), QPoint(7, 3)));
    *s.pixelAddress(4, 6) = 0xff000000u;
    *s.pixelAddress(9, 2) = 0xff000000u;
    QCOMPARE(s.contentBounds(), QRect(QPoint(4, 2), QPoint(9, 6)));
    *s.pixelAddress(2, 1) = 0xff000000u;
    *s.pixelAddress(11, 8) = 0xff000000u;
    QCOMPARE(s.contentBounds(), s.rect());

    // With a non-zero outside colour, content is whatever differs from it.
    ImageSurface m(5, 5);
    m.setOutsideColour(0xff000000u);
    m.fill(0xff000000u);
    QCOMPARE(m.contentBounds(), QRect());
    *m.pixelAddress(0, 4) = 0xff000001u;
    QCOMPARE(m.contentBounds(), QRect(0, 4, 1, 1));
}

void TestImageSurface::cropToContent()
{
    ImageSurface s(QRect(5, 5, 4, 4));
    s.cropToContent();
    QCOMPARE(s.rect(), QRect(0, 0, 0, 0));
    ImageSurface fixed(QRect(5, 5, 4, 4));
    fixed.setResizable(false);
    fixed.cropToContent();
    QCOMPARE(fixed.rect(), QRect(5, 5, 4, 4));
    ImageSurface t(10, 10);
    *t.pixelAddress(3, 4) = 0xff0000ffu;
    t.cropToContent();
    QCOMPARE(t.rect(), QRect(3, 4, 1, 1));
    QCOMPARE(uint(t.pixel(3, 4)), 0xff0000ffu);

    // Content filling most of the buffer closes up in place: the same pixels and rectangle, and the
    // buffer is still freed (and counted) at the size it was allocated with, whatever follows.
    const qint64 before = currentImageMemory();
    for (int follow = 0; follow < 4; ++follow) {
        {
            ImageSurface u(QRect(-4, 7, 37, 29));
            const QRect content(-1, 9, 31, 26);
            for (int y = u.y; y < u.y + u.height(); ++y)
                for (int x = u.x; x < u.x + u.width(); ++x)
                    u.setPixel(x, y, content.contains(x, y) ? (unsigned(x * 7 + y * 131) | 0x01000000u) : 0u);
            u.cropToContent();
            QCOMPARE(u.rect(), content);
            for (int y = content.top(); y <= content.bottom(); ++y)
                for (int x = content.left(); x <= content.right(); ++x)
                    QCOMPARE(uint(u.pixel(x, y)), unsigned(x * 7 + y * 131) | 0x01000000u);
            QCOMPARE(currentImageMemory(), before + qint64(37) * 29 * 4);
            if (follow == 1) u.resizeTo(QRect(0, 0, 5, 5));
            if (follow == 2) u.rotateFlip(RotateCW90, QRect(0, 0, 40, 40));
            if (follow == 3) {
                ImageSurface taker(0, 0);
                taker.adoptPixels(u);
                QCOMPARE(taker.rect(), content);
            }
        }
        QCOMPARE(currentImageMemory(), before);
    }
}

void TestImageSurface::resizeKeepsOverlap()
{
    ImageSurface s(4, 4);
    s.fill(0xff00ff00u);
    s.toPng();
    QVERIFY(s.isPngValid());
    s.resizeTo(s.rect());
    QVERIFY(s.isPngValid());
    s.setOutsideColour(0x11223344u);
    s.resizeTo(QRect(-2, 2, 8, 4));
    QVERIFY(!s.isPngValid());
    QCOMPARE(s.rect(), QRect(-2, 2, 8, 4));
    QCOMPARE(uint(s.pixel(0, 2)), 0xff00ff00u);
    QCOMPARE(uint(s.pixel(3, 3)), 0xff00ff00u);
    QCOMPARE(uint(s.pixel(-1, 2)), 0x11223344u);
    QCOMPARE(uint(s.pixel(0, 5)), 0x11223344u);
}

void TestImageSurface::rotateFlip_data()
{
    QTest::addColumn<int>("op");
    QTest::addColumn<QRect>("expectedRect");
    QTest::addColumn<uint>("topLeftPixel");
    // A 2 x 1 surface at (1, 0), pixels 1 (left) and 2 (right), in a 4 x 4 canvas.
    QTest::newRow("op 0") << 0 << QRect(3, 1, 1, 2) << 1u;
    QTest::newRow("op 1") << 1 << QRect(1, 3, 2, 1) << 2u;
    QTest::newRow("op 2") << 2 << QRect(0, 1, 1, 2) << 2u;
    QTest::newRow("op 3") << 3 << QRect(1, 0, 2, 1) << 2u;
    QTest::newRow("op 4") << 4 << QRect(1, 3, 2, 1) << 1u;
    QTest::newRow("op 7") << 7 << QRect(1, 0, 2, 1) << 1u;
}

void TestImageSurface::rotateFlip()
{
    QFETCH(int, op);
    QFETCH(QRect, expectedRect);
    QFETCH(uint, topLeftPixel);
    ImageSurface s(QRect(1, 0, 2, 1));
    *s.pixelAddress(1, 0) = 1;
    *s.pixelAddress(2, 0) = 2;
    s.toPng();
    s.rotateFlip(op, QRect(0, 0, 4, 4));
    QCOMPARE(s.rect(), expectedRect);
    QCOMPARE(uint(s.pixel(expectedRect.left(), expectedRect.top())), topLeftPixel);
    QVERIFY(!s.isPngValid());
}

void TestImageSurface::rotateFlipNonSquareCanvas()
{
    ImageSurface s(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) *s.pixelAddress(x, y) = unsigned(x + 10 * y);
    s.rotateFlip(0, QRect(0, 0, 3, 2));
    QCOMPARE(s.rect(), QRect(0, 0, 2, 3));
    QCOMPARE(uint(s.pixel(0, 0)), 10u); // old (0, 1)
    QCOMPARE(uint(s.pixel(1, 0)), 0u);  // old (0, 0)
    QCOMPARE(uint(s.pixel(1, 2)), 2u);  // old (2, 0)
    s.rotateFlip(2, QRect(0, 0, 2, 3));
    QCOMPARE(s.rect(), QRect(0, 0, 3, 2));
    QCOMPARE(uint(s.pixel(2, 1)), 12u);
}

void TestImageSurface::channels()
{
    ImageSurface mono(2, 2);
    mono.setMono(true);
    QSignalSpy spy(&mono, &ImageSurfaceQObject::dataChanged);
    mono.insertChannel(0, 0, 2, 2, 0, QByteArray(4, char(0x40)));
    QCOMPARE(uint(mono.pixel(1, 1)), 0xff404040u);
    QCOMPARE(spy.count(), 1);

    ImageSurface s(QRect(10, 10, 3, 2));
    s.fill(0x11223344u);
    s.insertChannel(1, 0, 2, 2, 2, QByteArray("\x01\x02\x03\x04", 4));
    QCOMPARE(uint(s.pixel(10, 10)), 0x11223344u);
    QCOMPARE(uint(s.pixel(11, 10)), 0x11013344u);
    QCOMPARE(uint(s.pixel(12, 11)), 0x11043344u);
    QCOMPARE(s.extractChannel(1, 0, 2, 2, 2), QByteArray("\x01\x02\x03\x04", 4));
    QCOMPARE(s.extractChannel(0, 0, 1, 1, 3), QByteArray("\x11", 1));
    QVERIFY(s.extractChannel(2, 1, 2, 2, 0).isEmpty()); // block beyond the buffer
}

void TestImageSurface::greyOnWhite_data()
{
    QTest::addColumn<uint>("source");
    QTest::addColumn<uint>("expected");
    QTest::newRow("transparent") << 0x00000000u << 0xffffffffu;
    QTest::newRow("opaque blue 0x40") << 0xff000040u << 0xff404040u;
    QTest::newRow("half black") << 0x80000000u << 0xff808080u; // 255 - 255*128/255 = 127? see formula
}

void TestImageSurface::greyOnWhite()
{
    QFETCH(uint, source);
    QFETCH(uint, expected);
    ImageSurface src(1, 1), dst(1, 1);
    src.fill(source);
    dst.copyGreyOnWhite(&src);
    const unsigned B = source & 0xff, A = source >> 24;
    const unsigned v = 255 - ((255 - B) * A) / 255;
    QCOMPARE(uint(dst.pixel(0, 0)), 0xff000000u | v * 0x010101u);
    if (A == 0 || A == 255) QCOMPARE(uint(dst.pixel(0, 0)), expected);
}

void TestImageSurface::mixThroughMaskEnds()
{
    ImageSurface a(4, 1), b(QRect(2, 0, 2, 1)), mask(4, 1), out(4, 1);
    a.fill(0x80102030u);
    b.fill(0x01020304u);
    b.setOutsideColour(0xffffffffu);
    *mask.pixelAddress(0, 0) = 0;
    *mask.pixelAddress(1, 0) = 255; // b reads its outside colour here
    *mask.pixelAddress(2, 0) = 255;
    *mask.pixelAddress(3, 0) = 51;
    out.mixThroughMask(&a, &b, &mask, StepRect(out.rect()));
    QCOMPARE(uint(out.pixel(0, 0)), 0x80102030u);
    QCOMPARE(uint(out.pixel(1, 0)), 0xffffffffu);
    QCOMPARE(uint(out.pixel(2, 0)), 0x01020304u);
    auto mix = [](unsigned p, unsigned t, unsigned m) { return (p * (255 - m) + t * m + 127) / 255; };
    QCOMPARE(uint(out.pixel(3, 0) >> 24), mix(0x80, 0x01, 51));
    QCOMPARE(uint(out.pixel(3, 0) & 0xff), mix(0x30, 0x04, 51));
}

void TestImageSurface::copyDownsampled()
{
    ImageSurface src(8, 8), dst(4, 4);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) *src.pixelAddress(x, y) = unsigned(x + 100 * y);
    dst.copyDownsampledFrom(&src, StepRect(QRect(0, 0, 8, 8), 2));
    QCOMPARE(uint(dst.pixel(1, 3)), uint(2 + 600));
    QCOMPARE(uint(dst.pixel(3, 3)), uint(6 + 600));
    // A target smaller than the reduced range is clipped, never overrun.
    ImageSurface small(2, 2);
    small.copyDownsampledFrom(&src, StepRect(QRect(0, 0, 8, 8), 2));
    QCOMPARE(uint(small.pixel(1, 1)), uint(2 + 200));
}

void TestImageSurface::failedAllocation_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("negative") << -5 << 10;
    QTest::newRow("overflowing") << 2000000000 << 2000000000;
}

void TestImageSurface::failedAllocation()
{
    QFETCH(int, w);
    QFETCH(int, h);
    const qint64 before = currentImageMemory();
    {
        ImageSurface s(w, h);
        QCOMPARE(s.width(), 0);
        QCOMPARE(s.height(), 0);
        QVERIFY(s.constBits() != nullptr);
        QCOMPARE(currentImageMemory(), before);
        s.fill(0xffffffffu);
        s.fillMasked(0xffffffffu, &s, StepRect(QRect(0, 0, 10, 10)));
        QCOMPARE(s.contentBounds(), QRect());
        ImageSurface other(3, 3);
        s.copyFrom(&other);
        s.rotateFlip(0, QRect(0, 0, 4, 4));
        QCOMPARE(s.width(), 0);
    }
    QCOMPARE(currentImageMemory(), before);
}

void TestImageSurface::pngRoundTrip()
{
    ImageSurface s(3, 2);
    s.fill(0x80ff0000u);
    *s.pixelAddress(2, 1) = 0xff00ff00u;
    const QByteArray png = s.toPng();
    QVERIFY(png.startsWith("\x89PNG"));
    ImageSurface t(1, 1);
    t.setPos(5, 6);
    QSignalSpy spy(&t, &ImageSurfaceQObject::dataChanged);
    t.loadPng(png);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(t.rect(), QRect(5, 6, 3, 2));
    QCOMPARE(uint(t.pixel(5, 6)), 0x80ff0000u);
    QCOMPARE(uint(t.pixel(7, 7)), 0xff00ff00u);
    t.loadPng("not a png");
    QCOMPARE(t.rect(), QRect(5, 6, 3, 2));
}

void TestImageSurface::memoryAccounting()
{
    const qint64 before = currentImageMemory();
    const qint64 total = totalImageMemory();
    {
        ImageSurface a(10, 10);
        QCOMPARE(currentImageMemory(), before + 400);
        a.resizeTo(QRect(0, 0, 20, 10));
        QCOMPARE(currentImageMemory(), before + 800);
        QVERIFY(peakImageMemory() >= before + 800);
    }
    QCOMPARE(currentImageMemory(), before);
    QCOMPARE(totalImageMemory(), total + 1200);
}

// Buffers from 8 MiB up come mapped from the kernel rather than from the C library: around that size
// they must still be cleared, fully writable, freed by the same byte count whatever operation last
// replaced them (resize, rotate, adopt) and counted alike.
void TestImageSurface::largeBuffers_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("just below 8 MiB") << 1024 << 2047;
    QTest::newRow("exactly 8 MiB") << 1024 << 2048;
    QTest::newRow("just above, odd") << 1023 << 2051;
    QTest::newRow("not a whole huge page") << 3001 << 1999;
}

void TestImageSurface::largeBuffers()
{
    QFETCH(int, width);
    QFETCH(int, height);
    const qint64 before = currentImageMemory();
    const qint64 bytes = qint64(width) * height * 4;
    {
        ImageSurface s(width, height);
        QCOMPARE(currentImageMemory(), before + bytes);
        const unsigned* p = s.pixelAddress(0, 0);
        bool clear = true;
        for (qint64 i = 0; i < qint64(width) * height; i += 4093) clear = clear && p[i] == 0;
        QVERIFY(clear && p[qint64(width) * height - 1] == 0);
        *s.pixelAddress(0, 0) = 0xff010203u;
        *s.pixelAddress(width - 1, height - 1) = 0xff040506u;

        // Rotating keeps the byte count (and so frees right); resizing replaces the buffer.
        s.rotateFlip(0, QRect(0, 0, width, height));
        QCOMPARE(s.rect().size(), QSize(height, width));
        s.rotateFlip(2, QRect(0, 0, height, width));
        QCOMPARE(s.rect().size(), QSize(width, height));
        s.setPos(0, 0);
        s.rotateFlip(1, QRect(0, 0, width, height));
        s.rotateFlip(1, QRect(0, 0, width, height));
        QCOMPARE(uint(s.pixel(0, 0)), 0xff010203u);
        QCOMPARE(uint(s.pixel(width - 1, height - 1)), 0xff040506u);
        s.resizeTo(QRect(0, 0, width + 1, height));
        QCOMPARE(uint(s.pixel(width - 1, height - 1)), 0xff040506u);
        QCOMPARE(currentImageMemory(), before + qint64(width + 1) * height * 4);

        // The sparse kind is freed through the same path.
        ImageSurface sparse(ImageSurface::SparseUninitialised{}, QRect(2, 3, width, height));
        QCOMPARE(sparse.rect(), QRect(2, 3, width, height));
        *sparse.pixelAddress(width + 1, height + 2) = 5;
        QCOMPARE(currentImageMemory(), before + qint64(width + 1) * height * 4 + bytes);
        ImageSurface u(ImageSurface::Uninitialised{}, QRect(0, 0, width, height));
        std::memset(u.pixelAddress(0, 0), 0x7f, size_t(bytes));
        unsigned* adopted = ImageSurface::allocBuffer(width, height);
        QVERIFY(adopted);
        adopted[qint64(width) * height - 1] = 9;
        u.adoptBuffer(adopted, QRect(0, 0, width, height));
        QCOMPARE(uint(u.pixel(width - 1, height - 1)), 9u);
    }
    QCOMPARE(currentImageMemory(), before);
}

// Resizing inside the surface's own buffer gives what a resize into a new buffer gives: the pixels
// where the old and new rectangles overlap, the outside colour elsewhere, counted memory as large as
// the buffer. Each row is a sequence of steps, each a target relative to the surface's rectangle
// before it (dx, dy, dw, dh; a dw or dh of -1 takes three fifths off), with whether the rows move in
// place for a small buffer (from the C library: it cannot grow) and for a large one (mapped from the
// kernel: it grows by moving its pages). Where they cannot, nothing changes and resizeTo follows.
// The rows move in waves (rows that may move at the same time) on the worker pool: every case runs
// with one pool thread and with four, and the shapes give waves of one row, of two and of hundreds
// (those past 256 KiB go to the pool); a wave taken too large or moved in the wrong order shows as
// pixels from a row already overwritten.
void TestImageSurface::resizeInPlace_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("keptGarbage");
    QTest::addColumn<QList<QRect>>("steps");
    QTest::addColumn<QList<bool>>("inPlace");
    struct Case
    {
        const char* name;
        QList<QRect> steps;
        QList<bool> small, large;
    };
    const Case cases[] = {
        {"grow every side", {QRect(-5, -4, 11, 7)}, {false}, {true}},
        {"grow right and down", {QRect(0, 0, 7, 5)}, {false}, {true}},
        {"grow far past the mapped pages", {QRect(-300, -200, 600, 400)}, {false}, {true}},
        {"shrink every side", {QRect(4, 3, -9, -5)}, {true}, {true}},
        {"shrink, then grow back within the buffer", {QRect(4, 3, -9, -5), QRect(-4, -3, 9, 5)}, {true, true}, {true, true}},
        {"shrink, then grow past the buffer", {QRect(4, 3, -9, -5), QRect(-6, -3, 14, 9)}, {true, false}, {true, true}},
        {"move forward", {QRect(2, 1, 0, 0)}, {true}, {true}},
        {"move back", {QRect(-2, -1, 0, 0)}, {true}, {true}},
        {"move back along the row", {QRect(-3, 0, 0, 0)}, {true}, {true}},
        {"wider while moving forward", {QRect(5, 0, 5, 0)}, {false}, {false}},
        {"narrower while moving back", {QRect(-2, -2, -6, 0)}, {false}, {false}},
        {"less than half the buffer", {QRect(0, 0, -1, 0), QRect(0, 0, 0, -1)}, {false, false}, {false, false}},
        {"nothing kept", {QRect(100000, 0, 0, 0)}, {false}, {false}},
        {"the same rectangle", {QRect(0, 0, 0, 0)}, {true}, {true}},
        // Waves of one row (each row's destination meets the next one's source), of two, of hundreds.
        {"wider by a pixel: waves of one row", {QRect(0, 0, 1, 0)}, {false}, {true}},
        {"back two rows: waves of two rows", {QRect(0, -2, 0, 0)}, {true}, {true}},
        {"forward two rows: waves of two rows", {QRect(0, 2, 0, 0)}, {true}, {true}},
        {"narrower by two pixels, forward a row: waves of one row, then more", {QRect(0, 1, -2, 0)}, {true}, {true}},
    };
    // Large only: a tenth off every side and back on, over a hundred rows a wave.
    const Case largeCases[] = {
        {"a tenth off every side: waves of hundreds of rows", {QRect(160, 140, -320, -280)}, {}, {true}},
        {"a tenth off, then back on: waves of hundreds of rows", {QRect(160, 140, -320, -280), QRect(-160, -140, 320, 280)},
         {},
         {true, true}},
    };
    // A large buffer grows into fresh pages, or (garbage) into kept ones holding other pixels.
    for (int threads : {1, 4})
        for (int kind = 0; kind < 3; ++kind) {
            const char* kindName = kind == 0 ? "small" : kind == 1 ? "large" : "large over kept garbage";
            for (const Case& c : cases)
                QTest::addRow("%s, %s, %d threads", kindName, c.name, threads)
                    << threads << (kind > 0) << (kind == 2) << c.steps << (kind > 0 ? c.large : c.small);
            if (kind > 0)
                for (const Case& c : largeCases)
                    QTest::addRow("%s, %s, %d threads", kindName, c.name, threads)
                        << threads << true << (kind == 2) << c.steps << c.large;
        }
}

void TestImageSurface::resizeInPlace()
{
    QFETCH(int, threads);
    QFETCH(bool, large);
    QFETCH(bool, keptGarbage);
    QFETCH(QList<QRect>, steps);
    QFETCH(QList<bool>, inPlace);
    const qint64 garbageBytes = qint64(24) << 20;
    const int savedThreads = workerPool()->maxThreadCount();
    workerPool()->setMaxThreadCount(threads);
    const auto restore = qScopeGuard([savedThreads] { workerPool()->setMaxThreadCount(savedThreads); });
    releaseRecycledImageMemory();
    if (keptGarbage) {
        ImageSurface garbage(ImageSurface::Uninitialised{}, QRect(0, 0, 1024, 256 * 24));
        std::memset(garbage.bits(), 0xa5, size_t(garbageBytes));
    }
    QCOMPARE(recycledImageMemory(), keptGarbage ? garbageBytes : 0);
    // Large: 8.96 MB, past the 8 MiB from which buffers are mapped from the kernel.
    const int width = large ? 1600 : 40, height = large ? 1400 : 30;
    const quint32 outside = 0x12345678u;
    const qint64 before = currentImageMemory();
    {
        ImageSurface s(QRect(3, -2, width, height));
        s.setOutsideColour(outside);
        quint32 v = 7;
        for (qsizetype i = 0; i < s.pixelCount(); ++i) {
            v = v * 1664525u + 1013904223u;
            s.bits()[i] = v;
        }
        for (int k = 0; k < steps.size(); ++k) {
            const QRect d = steps[k];
            const QRect old = s.rect();
            const int dw = d.width() == -1 ? -(old.width() * 3) / 5 : d.width();
            const int dh = d.height() == -1 ? -(old.height() * 3) / 5 : d.height();
            const QRect target(old.x() + d.x(), old.y() + d.y(), old.width() + dw, old.height() + dh);
            const std::vector<quint32> pixels(s.constBits(), s.constBits() + s.pixelCount());
            const qsizetype capacity = s.capacity();
            const bool done = s.resizeInPlace(target);
            // Grown past its mapped pages, it took kept ones for the added pages where there were any.
            const auto mapped = [](qsizetype pixels) { return (qint64(pixels) * 4 + (qint64(2) << 20) - 1) & ~((qint64(2) << 20) - 1); };
            if (done && keptGarbage && large)
                QCOMPARE(recycledImageMemory(), garbageBytes - (mapped(s.capacity()) - mapped(capacity)));
            QVERIFY2(done == inPlace[k], qPrintable(QStringLiteral("step %1 moved in place: %2").arg(k).arg(done)));
            if (!done) {
                QCOMPARE(s.rect(), old);
                QVERIFY(std::equal(pixels.begin(), pixels.end(), s.constBits()));
                s.resizeTo(target);
            }
            QCOMPARE(s.rect(), target);
            for (int y = target.top(); y <= target.bottom(); ++y)
                for (int x = target.left(); x <= target.right(); ++x) {
                    const quint32 expected =
                        old.contains(x, y) ? pixels[size_t(y - old.top()) * size_t(old.width()) + size_t(x - old.left())]
                                           : outside;
                    if (s.pixel(x, y) != expected)
                        QFAIL(qPrintable(QStringLiteral("step %1, pixel %2,%3: %4, expected %5")
                                             .arg(k).arg(x).arg(y).arg(s.pixel(x, y), 8, 16).arg(expected, 8, 16)));
                }
            QVERIFY(s.capacity() >= s.pixelCount());
            QCOMPARE(currentImageMemory(), before + s.capacity() * 4);
        }
    }
    QCOMPARE(currentImageMemory(), before);
    releaseRecycledImageMemory();
}

// The large buffers given back are kept and handed out again: a request takes the smallest kept
// mapping that holds it (its front; the rest stays kept), pieces of one mapping join again when given
// back, a request no kept mapping holds gathers the kept pages into a new mapping, and the kept bytes
// stay within the budget (the least recently kept go first) and the image-memory limit. Sizes in MiB
// (each a whole number of 2 MiB pages, so a buffer's mapping is exactly its size); kept: the kept
// buffers given back in order; from: the one whose start the request gets (-1: none of them).
void TestImageSurface::recycledMappings_data()
{
    QTest::addColumn<int>("budget"); // -1: the default
    QTest::addColumn<int>("limitAbove"); // the image-memory limit above the live bytes; -1: none
    QTest::addColumn<QList<int>>("kept");
    QTest::addColumn<int>("keptAfter");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("keptAfterRequest");
    QTest::newRow("the same size") << -1 << -1 << QList<int>{12} << 12 << 12 << 0 << 0;
    QTest::newRow("the front of a larger one") << -1 << -1 << QList<int>{24} << 24 << 10 << 0 << 14;
    QTest::newRow("the smallest that holds it") << -1 << -1 << QList<int>{24, 12} << 36 << 10 << 1 << 26;
    QTest::newRow("gathered from two") << -1 << -1 << QList<int>{12, 12} << 24 << 20 << -1 << 4;
    QTest::newRow("gathered from all, the rest fresh") << -1 << -1 << QList<int>{10, 12} << 22 << 30 << -1 << 0;
    QTest::newRow("over the budget: the oldest goes") << 16 << -1 << QList<int>{12, 12} << 12 << 12 << 1 << 0;
    QTest::newRow("larger than the budget: not kept") << 8 << -1 << QList<int>{12} << 0 << 12 << -1 << 0;
    // The first is given back while the second is live: the limit leaves no room for it.
    QTest::newRow("within the image-memory limit") << -1 << 20 << QList<int>{12, 12} << 12 << 12 << 1 << 0;
}

void TestImageSurface::recycledMappings()
{
    QFETCH(int, budget);
    QFETCH(int, limitAbove);
    QFETCH(QList<int>, kept);
    QFETCH(int, keptAfter);
    QFETCH(int, request);
    QFETCH(int, from);
    QFETCH(int, keptAfterRequest);
    const qint64 MiB = qint64(1) << 20;
    releaseRecycledImageMemory();
    setRecycledImageMemoryPolicy(budget < 0 ? -1 : budget * MiB, 0);
    struct Restore
    {
        ~Restore()
        {
            setImageMemoryLimit(-1);
            setRecycledImageMemoryPolicy(-1, 0);
            releaseRecycledImageMemory();
        }
    } restore;
    const qint64 before = currentImageMemory();
    // 1024 x 256 pixels make one MiB. Every buffer is written through, as its user would.
    auto rect = [](int mib) { return QRect(0, 0, 1024, 256 * mib); };
    std::vector<std::unique_ptr<ImageSurface>> given;
    std::vector<const unsigned int*> starts;
    for (int mib : kept) {
        given.push_back(std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, rect(mib)));
        QCOMPARE(given.back()->size(), rect(mib).size());
        std::memset(given.back()->bits(), 0x5a, size_t(mib) * size_t(MiB));
        starts.push_back(given.back()->constBits());
    }
    if (limitAbove >= 0) setImageMemoryLimit(before + limitAbove * MiB);
    given.clear();
    QCOMPARE(recycledImageMemory(), keptAfter * MiB);
    QCOMPARE(currentImageMemory(), before);

    auto taken = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, rect(request));
    QCOMPARE(taken->size(), rect(request).size());
    if (from >= 0) QCOMPARE(taken->constBits(), starts[size_t(from)]);
    QCOMPARE(recycledImageMemory(), keptAfterRequest * MiB);
    // Every page of it is there to be written and read back.
    std::memset(taken->bits(), 0x33, size_t(request) * size_t(MiB));
    const qsizetype last = taken->pixelCount() - 1;
    QCOMPARE(uint(taken->bits()[0]), 0x33333333u);
    QCOMPARE(uint(taken->bits()[last / 2]), 0x33333333u);
    QCOMPARE(uint(taken->bits()[last]), 0x33333333u);
    // A cleared buffer never comes from the kept ones.
    {
        ImageSurface cleared(rect(8));
        QCOMPARE(uint(*cleared.pixelAddress(1023, 256 * 8 - 1)), 0u);
        QCOMPARE(recycledImageMemory(), keptAfterRequest * MiB);
    }
    if (from >= 0 && keptAfterRequest > 0 && limitAbove < 0) {
        // Given back, the piece joins the rest of its mapping: the whole is one mapping again.
        const unsigned int* start = taken->constBits();
        taken.reset();
        QCOMPARE(recycledImageMemory(), keptAfter * MiB);
        ImageSurface whole(ImageSurface::Uninitialised{}, rect(kept[from]));
        QCOMPARE(whole.constBits(), start);
    }
}

// Once nothing has been taken or kept for the idle time, every kept buffer goes back to the kernel.
void TestImageSurface::recycledMappingsIdle()
{
    releaseRecycledImageMemory();
    struct Restore
    {
        ~Restore() { setRecycledImageMemoryPolicy(-1, 0); }
    } restore;
    setRecycledImageMemoryPolicy(-1, 0.05);
    {
        ImageSurface s(ImageSurface::Uninitialised{}, QRect(0, 0, 1024, 256 * 12));
        std::memset(s.bits(), 1, size_t(12) << 20);
    }
    QVERIFY(recycledImageMemory() == qint64(12) << 20 || recycledImageMemory() == 0);
    QTRY_COMPARE_WITH_TIMEOUT(recycledImageMemory(), qint64(0), 10000);
}

namespace {

// Whether the kernel still maps any page of [p, p + bytes) into the process: mincore refuses
// (ENOMEM) a range with unmapped pages, and a range given back whole is unmapped throughout. The
// kernel's own view, not the recycler's count.
bool stillMapped(const void* p, size_t bytes)
{
    const size_t page = 4096;
    std::vector<unsigned char> pages(bytes / page);
    for (size_t at = 0; at < bytes; at += page)
        if (::mincore(const_cast<char*>(static_cast<const char*>(p)) + at, page, pages.data()) == 0) return true;
        else if (errno != ENOMEM) return true;
    return false;
}

} // namespace

// A document closing gives back what it held: buffers given back while an ImageMemoryRelease lives
// are unmapped at once (on this thread or the pool's), those kept before it are unmapped when it ends
// (the last of several), and afterwards buffers are kept and handed out again as before (the open
// documents' whole-image commands keep their speed). Sizes in MiB (1024 x 256 pixels each).
void TestImageSurface::releasedOnClose_data()
{
    QTest::addColumn<QList<int>>("keptBefore"); // given back before the close begins
    QTest::addColumn<QList<int>>("closing");    // live when it begins, given back while it lasts
    QTest::addColumn<bool>("onPool");            // those given back on a pool thread
    QTest::addColumn<int>("releases");           // releases alive at once, ended one by one
    QTest::newRow("kept before the close") << QList<int>{12, 24} << QList<int>{} << false << 1;
    QTest::newRow("given back while closing") << QList<int>{} << QList<int>{96, 24, 10} << false << 1;
    QTest::newRow("both") << QList<int>{12} << QList<int>{96, 24} << false << 1;
    QTest::newRow("given back on the pool while closing") << QList<int>{24} << QList<int>{12, 12, 10} << true << 1;
    QTest::newRow("two closing at once") << QList<int>{12} << QList<int>{24, 10} << false << 2;
}

void TestImageSurface::releasedOnClose()
{
    QFETCH(QList<int>, keptBefore);
    QFETCH(QList<int>, closing);
    QFETCH(bool, onPool);
    QFETCH(int, releases);
    const qint64 MiB = qint64(1) << 20;
    releaseRecycledImageMemory();
    const auto restore = qScopeGuard([] { releaseRecycledImageMemory(); });
    const qint64 before = currentImageMemory();
    auto rect = [](int mib) { return QRect(0, 0, 1024, 256 * mib); };
    // Every buffer written through, as its user would (a mapping mostly never written is not kept).
    auto make = [&](int mib) {
        auto s = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, rect(mib));
        std::memset(s->bits(), 0x5a, size_t(mib) * size_t(MiB));
        return s;
    };
    struct Range
    {
        const void* p;
        size_t bytes;
    };
    std::vector<Range> keptRanges, closingRanges;
    std::vector<std::unique_ptr<ImageSurface>> live;
    qint64 keptBytes = 0;
    for (int mib : keptBefore) {
        auto s = make(mib);
        keptRanges.push_back({s->constBits(), size_t(mib) * size_t(MiB)});
        keptBytes += mib * MiB;
        live.push_back(std::move(s));
    }
    std::vector<std::unique_ptr<ImageSurface>> closingSurfaces;
    for (int mib : closing) {
        closingSurfaces.push_back(make(mib));
        closingRanges.push_back({closingSurfaces.back()->constBits(), size_t(mib) * size_t(MiB)});
    }
    live.clear();
    QCOMPARE(recycledImageMemory(), keptBytes);
    for (const Range& r : keptRanges) QVERIFY(stillMapped(r.p, r.bytes));

    std::vector<std::unique_ptr<ImageMemoryRelease>> open;
    for (int i = 0; i < releases; ++i) open.push_back(std::make_unique<ImageMemoryRelease>());
    if (onPool)
        QtConcurrent::run(workerPool(), [&] { closingSurfaces.clear(); }).waitForFinished();
    else
        closingSurfaces.clear();
    // Nothing given back while closing is kept: its pages left the process at once.
    QCOMPARE(recycledImageMemory(), keptBytes);
    for (const Range& r : closingRanges) QVERIFY2(!stillMapped(r.p, r.bytes), "a buffer given back while closing is still mapped");
    QCOMPARE(currentImageMemory(), before);

    while (!open.empty()) {
        open.pop_back();
        // Each end gives back everything kept; while another close lasts, nothing is kept either.
        QCOMPARE(recycledImageMemory(), qint64(0));
        for (const Range& r : keptRanges) QVERIFY2(!stillMapped(r.p, r.bytes), "a buffer kept before the close is still mapped");
        if (!open.empty()) {
            auto s = make(12);
            const void* p = s->constBits();
            s.reset();
            QCOMPARE(recycledImageMemory(), qint64(0));
            QVERIFY(!stillMapped(p, size_t(12) * size_t(MiB)));
        }
    }

    // Closed: buffers given back are kept and reused again.
    auto s = make(12);
    const void* p = s->constBits();
    s.reset();
    QCOMPARE(recycledImageMemory(), 12 * MiB);
    ImageSurface again(ImageSurface::Uninitialised{}, rect(12));
    QCOMPARE(static_cast<const void*>(again.constBits()), p);
    QCOMPARE(recycledImageMemory(), qint64(0));
}

QTEST_GUILESS_MAIN(TestImageSurface)
#include "tst_imagesurface.moc"
