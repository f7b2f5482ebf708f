/*
 * Tests TextureCache, whose static calls acquire and release shared ImageSurface objects by path;
 * init and cleanup create and destroy the cache around each test, so each test starts empty.
 * acquire loads a file and returns the same surface while uses remain, counting uses per path
 * string, and the entry goes when its count reaches zero. Paths that fail to load, and surfaces
 * the cache did not hand out, must leave the counts alone. After destroy, the holder keeps the
 * surface and deletes it itself.
 */
#include "imaging/TextureCache.h"

#include <QTemporaryDir>
#include <QtTest>

class TestTextureCache : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString imagePath;
    QString otherPath;

    // Returns an empty string when saving fails, which initTestCase checks.
    QString writeImage(const QString& name, QRgb colour, int w, int h)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        if (!image.save(path, "PNG")) return QString();
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A 7 x 5 image of (10, 20, 30), read back as 0xff0a141e; b.png is 3 x 4, so the two
        // differ by size.
        imagePath = writeImage(QStringLiteral("a.png"), qRgb(10, 20, 30), 7, 5);
        otherPath = writeImage(QStringLiteral("b.png"), qRgb(200, 100, 50), 3, 4);
        QVERIFY(!imagePath.isEmpty() && !otherPath.isEmpty());
    }

    void init() { TextureCache::create(); }
    void cleanup() { TextureCache::destroy(); }

    void sharesOneSurfaceAndCountsUses()
    {
        ImageSurface* a = TextureCache::acquire(imagePath);
        QVERIFY(a);
        QCOMPARE(a->rect(), QRect(0, 0, 7, 5));
        QCOMPARE(a->pixel(3, 2), 0xff0a141eu);
        ImageSurface* b = TextureCache::acquire(imagePath);
        QCOMPARE(b, a);
        QCOMPARE(TextureCache::useCount(imagePath), 2);
        // A flag set by one user is seen by every user.
        a->setWrap(1);
        QCOMPARE(b->wrapMode(), 1);
        // Releasing one of two uses keeps the entry.
        TextureCache::release(a);
        QCOMPARE(TextureCache::useCount(imagePath), 1);
        QCOMPARE(TextureCache::cachedCount(), 1);
        QCOMPARE(b->pixel(0, 0), 0xff0a141eu); // still alive (ASan would catch a use after free)
        TextureCache::release(b);
        // The last release removes the entry.
        QCOMPARE(TextureCache::useCount(imagePath), 0);
        QCOMPARE(TextureCache::cachedCount(), 0);
    }

    void reloadsAfterTheLastRelease()
    {
        ImageSurface* a = TextureCache::acquire(imagePath);
        QVERIFY(a);
        a->setWrap(1);
        TextureCache::release(a);
        // Acquired after the last release, so the file is loaded again.
        ImageSurface* b = TextureCache::acquire(imagePath);
        QVERIFY(b);
        // A fresh load: the old flags are gone.
        QCOMPARE(b->wrapMode(), 0);
        QCOMPARE(TextureCache::useCount(imagePath), 1);
        TextureCache::release(b);
    }

    void ignoresWhatItDidNotHandOut_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/texture.png");
        QTest::newRow("empty path") << QString();
        // "%1" marks the case where the test writes plain text under a .png name.
        QTest::newRow("not an image") << QStringLiteral("%1");
    }
    void ignoresWhatItDidNotHandOut()
    {
        QFETCH(QString, path);
        if (path == QStringLiteral("%1")) {
            path = dir.filePath(QStringLiteral("text.png"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not a picture");
        }
        // Holding one entry shows that failed acquires add none and that stray releases leave its
        // count at 1.
        ImageSurface* held = TextureCache::acquire(imagePath);
        QVERIFY(held);
        QCOMPARE(TextureCache::acquire(path), nullptr);
        QCOMPARE(TextureCache::cachedCount(), 1);
        TextureCache::release(nullptr);
        // A surface made outside the cache, on the stack; release must not touch it.
        ImageSurface foreign(4, 4);
        TextureCache::release(&foreign);
        QCOMPARE(TextureCache::useCount(imagePath), 1);
        TextureCache::release(held);
        QCOMPARE(TextureCache::cachedCount(), 0);
    }

    void keysOnThePathString()
    {
        // Two spellings of one file are two entries with two surfaces.
        const QString spelled = dir.path() + QStringLiteral("/./a.png");
        ImageSurface* a = TextureCache::acquire(imagePath);
        ImageSurface* b = TextureCache::acquire(spelled);
        QVERIFY(a && b);
        QVERIFY(a != b);
        QCOMPARE(TextureCache::cachedCount(), 2);
        ImageSurface* c = TextureCache::acquire(otherPath);
        QVERIFY(c && c != a && c != b);
        QCOMPARE(c->size(), QSize(3, 4));
        TextureCache::release(a);
        TextureCache::release(b);
        TextureCache::release(c);
        QCOMPARE(TextureCache::cachedCount(), 0);
    }

    // The surface holds the image's pixels as 0xAARRGGBB words, whatever the file's format, with
    // straight alpha; odd widths and a format with alpha included.
    void pixelsAreTheImages_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::newRow("png, opaque, odd width") << QStringLiteral("PNG") << 13;
        QTest::newRow("png with alpha") << QStringLiteral("PNG-alpha") << 8;
        QTest::newRow("jpeg") << QStringLiteral("JPEG") << 31;
        QTest::newRow("bmp, width 1") << QStringLiteral("BMP") << 1;
    }
    void pixelsAreTheImages()
    {
        QFETCH(QString, format);
        QFETCH(int, width);
        // "PNG-alpha" is not a format name: it selects ARGB32 with varying alpha, saved as PNG.
        const bool alpha = format == QLatin1String("PNG-alpha");
        QImage image(width, 9, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qRgba(x * 19 % 256, y * 27, (x * y) % 256, alpha ? (x * 40 + y) % 256 : 255));
        // The path has no suffix, so the format is named when saving.
        const QString path = dir.filePath(QStringLiteral("pixels-%1-%2").arg(format).arg(width));
        QVERIFY(image.save(path, alpha ? "PNG" : qPrintable(format)));
        // Expected pixels come from reading the file back, so lossy JPEG is compared with what was
        // decoded rather than what was drawn.
        const QImage expected = QImage(path).convertToFormat(QImage::Format_ARGB32);
        ImageSurface* s = TextureCache::acquire(path);
        QVERIFY(s);
        QCOMPARE(s->rect(), QRect(0, 0, width, 9));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < width; ++x)
                QCOMPARE(uint(s->pixel(x, y)), uint(expected.pixel(x, y)));
        TextureCache::release(s);
    }

    void releaseAfterDestroyDoesNothing()
    {
        ImageSurface* a = TextureCache::acquire(imagePath);
        QVERIFY(a);
        // After destroy there is no instance; the surface stays valid, and the test deletes it.
        TextureCache::destroy();
        QVERIFY(!TextureCache::instance());
        // The holder owns the surface from here on; giving it back is harmless.
        TextureCache::release(a);
        QCOMPARE(TextureCache::acquire(imagePath), nullptr);
        QCOMPARE(a->pixel(1, 1), 0xff0a141eu);
        delete a;
        // A new cache starts empty, and cleanup has one to destroy.
        TextureCache::create();
        QCOMPARE(TextureCache::cachedCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTextureCache)
#include "tst_texturecache.moc"
