#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/recent/RecentFiles.h"
#include "app/recent/RecentThumbnails.h"
#include "document/Project.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageSurface.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include "imaging/support/DngWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>

// Every file the editor opens gets a recent-files thumbnail that shows it, whatever its size or kind:
// a photo of each offered format (camera raw and CMYK included, a JPEG with an EXIF thumbnail of
// another picture too) is opened in the window; its thumbnail file must come, must not be blank and
// must match ImageMagick's own decode of the file scaled down by area. The thumbnail made from the
// file when none is kept (the welcome screen's path) must match it too. The files whose thumbnails
// depend on their size (a JPEG without an EXIF thumbnail, one with it, a CMYK JPEG, a camera raw file)
// hold 24 megapixels; every other format holds the same picture at a modest size, which keeps the
// test to a few minutes under the sanitizers.
namespace {

// The picture's own size, and the modest size of the formats whose thumbnails do not depend on it.
constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kModestWidth = 1200, kModestHeight = 800;

// The picture every file holds, in 8-bit sRGB: smooth ramps, two discs and a bar with hard edges, so
// that a thumbnail sampled at points and one averaged by area differ only along the edges.
void photo(int x, int y, quint8* rgb)
{
    const double u = double(x) / kWidth, v = double(y) / kHeight;
    double c[3] = {40 + 180 * u, 30 + 190 * v, 210 - 150 * u * v};
    if (std::hypot((u - 0.3) * 1.5, v - 0.45) < 0.22) c[0] = 235, c[1] = 200, c[2] = 40;
    if (std::hypot((u - 0.72) * 1.5, v - 0.6) < 0.18) c[0] = 20, c[1] = 120, c[2] = 60;
    if (v > 0.85 && u > 0.1 && u < 0.9) c[0] = 250, c[1] = 250, c[2] = 250;
    for (int i = 0; i < 3; ++i)
        rgb[i] = quint8(std::clamp(std::lround(c[i]), 0L, 255L));
}

// The same picture in linear light, 16 bits, for the camera raw file.
void linearPhoto(int x, int y, uint16_t* rgb)
{
    static const std::array<uint16_t, 256> linear = [] {
        std::array<uint16_t, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double e = v / 255.0;
            t[size_t(v)] = uint16_t(
                std::lround((e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4)) * 65535.0));
        }
        return t;
    }();
    quint8 s[3];
    photo(x, y, s);
    for (int i = 0; i < 3; ++i)
        rgb[i] = linear[s[i]];
}

bool writePpm(const QString& path, int w, int h)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QStringLiteral("P6\n%1 %2\n255\n").arg(w).arg(h).toLatin1());
    QByteArray row(qsizetype(w) * 3, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            photo(x * kWidth / w, y * kHeight / h, reinterpret_cast<quint8*>(row.data()) + x * 3);
        if (f.write(row) != row.size()) return false;
    }
    return true;
}

// ImageMagick's convert with these arguments: its standard output, or a null array (with the cause).
QByteArray magick(const QStringList& arguments, QString* error)
{
    QProcess p;
    p.start(QStringLiteral("convert"), arguments);
    if (!p.waitForStarted(30000)) {
        *error = QStringLiteral("convert did not start");
        return {};
    }
    QByteArray out;
    // Read while it runs: a large output would fill the pipe.
    while (!p.waitForFinished(100))
        out += p.readAllStandardOutput();
    out += p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("convert %1 failed: %2")
                     .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(p.readAllStandardError()));
        return {};
    }
    return out.isEmpty() ? QByteArray("") : out;
}

// ImageMagick's decode of a file (its first image) scaled to `size` by area (-scale averages the
// pixels each target pixel covers), as opaque 8-bit RGB.
QImage magickThumbnail(const QString& file, const QSize& size, QString* error)
{
    // ImageMagick records an orientation the file gives (a Targa's origin) without applying it to the
    // rows it hands out: applied here, as every viewer shows the file.
    const QByteArray rgb =
        magick({file + QStringLiteral("[0]"), QStringLiteral("-auto-orient"), QStringLiteral("-alpha"),
                QStringLiteral("off"), QStringLiteral("-colorspace"), QStringLiteral("sRGB"),
                QStringLiteral("-scale"), QStringLiteral("%1x%2!").arg(size.width()).arg(size.height()),
                QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("rgb:-")},
               error);
    if (rgb.size() != qsizetype(size.width()) * size.height() * 3) {
        if (error->isEmpty()) *error = QStringLiteral("convert gave %1 bytes").arg(rgb.size());
        return {};
    }
    QImage out(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const auto* p =
                reinterpret_cast<const quint8*>(rgb.constData()) + (qsizetype(y) * size.width() + x) * 3;
            out.setPixel(x, y, qRgb(p[0], p[1], p[2]));
        }
    return out;
}

// A JPEG with an EXIF block whose thumbnail is another picture (a magenta page): the thumbnail shown
// must be the photo's.
QByteArray withExifThumbnail(const QByteArray& jpeg, const QByteArray& thumbnail)
{
    const auto be16 = [](int v) -> QByteArray {
        QByteArray bytes(2, '\0');
        bytes[0] = char((v >> 8) & 0xff);
        bytes[1] = char(v & 0xff);
        return bytes;
    };
    const auto be32 = [&](quint32 v) -> QByteArray { return be16(int(v >> 16)) + be16(int(v & 0xffff)); };
    const auto entry = [&](int tag, int type, quint32 count, quint32 value) -> QByteArray {
        // A SHORT value sits in the first two bytes of the field.
        return be16(tag) + be16(type) + be32(count) + (type == 3 ? be16(int(value)) + be16(0) : be32(value));
    };
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    const quint32 ifd1 = 8 + 2 + 12 + 4;
    tiff += be16(1) + entry(0x0112, 3, 1, 1) + be32(ifd1);
    const quint32 data = ifd1 + 2 + 3 * 12 + 4;
    tiff += be16(3) + entry(0x0103, 3, 1, 6) + entry(0x0201, 4, 1, data) +
            entry(0x0202, 4, 1, quint32(thumbnail.size())) + be32(0);
    tiff += thumbnail;
    const QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    return jpeg.left(2) + QByteArray("\xff\xe1", 2) + be16(int(app1.size()) + 2) + app1 + jpeg.mid(2);
}

// How far a thumbnail is from the oracle: the mean difference of the colour channels, the share of
// pixels more than 32 levels off in a channel (edges sampled differently), and whether every pixel
// is opaque.
struct Distance
{
    double mean = 0;
    double farShare = 0;
    bool opaque = true;
    QString text() const
    {
        return QStringLiteral("mean difference %1, %2 % of the pixels far off%3")
            .arg(mean, 0, 'f', 2)
            .arg(farShare * 100, 0, 'f', 2)
            .arg(opaque ? QString() : QStringLiteral(", not opaque"));
    }
};

Distance distance(const QImage& made, const QImage& oracle)
{
    Distance d;
    double sum = 0;
    qint64 far = 0;
    for (int y = 0; y < made.height(); ++y)
        for (int x = 0; x < made.width(); ++x) {
            const QRgb a = made.pixel(x, y), b = oracle.pixel(x, y);
            d.opaque = d.opaque && qAlpha(a) == 255;
            const int dr = std::abs(qRed(a) - qRed(b)), dg = std::abs(qGreen(a) - qGreen(b)),
                      db = std::abs(qBlue(a) - qBlue(b));
            sum += dr + dg + db;
            far += std::max({dr, dg, db}) > 32;
        }
    const double n = double(made.width()) * made.height();
    d.mean = sum / (3 * n);
    d.farShare = double(far) / n;
    return d;
}

bool blank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

} // namespace

class TestRecentFormats : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    // The picture as a file at 24 megapixels and at the modest size, and the 24-megapixel JPEG (made
    // once: the plain JPEG row opens it, the EXIF row wraps it).
    QString m_ppm;
    QString m_modestPpm;
    QString m_jpeg;
    std::unique_ptr<Morvanta> m_window;

    QString file(const QString& name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        QDir(recentThumbnailFolder()).removeRecursively();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        if (QStandardPaths::findExecutable(QStringLiteral("convert")).isEmpty())
            QSKIP("ImageMagick's convert is not installed");
        QVERIFY(m_dir.isValid());
        m_ppm = file(QStringLiteral("large.ppm"));
        QVERIFY(writePpm(m_ppm, kWidth, kHeight));
        m_modestPpm = file(QStringLiteral("modest.ppm"));
        QVERIFY(writePpm(m_modestPpm, kModestWidth, kModestHeight));
        m_jpeg = file(QStringLiteral("large.jpg"));
        QString error;
        QVERIFY2(!magick({m_ppm, QStringLiteral("-quality"), QStringLiteral("92"), m_jpeg}, &error).isNull(),
                 qPrintable(error));
        m_window = std::make_unique<Morvanta>(QStringList{QStringLiteral("morvanta")});
        m_window->resize(1000, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanupTestCase()
    {
        m_window.reset();
        QSettings().clear();
        QDir(recentThumbnailFolder()).removeRecursively();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }

    void thumbnailShowsTheFile_data()
    {
        QTest::addColumn<QString>("name");
        // The arguments that make the file from the picture (ImageMagick's convert), or a word for the
        // files made here.
        QTest::addColumn<QStringList>("make");
        QTest::addColumn<QSize>("size");
        const QSize large(kWidth, kHeight), modest(kModestWidth, kModestHeight);
        QTest::newRow("JPEG, 24 MP") << "large.jpg" << QStringList{"shared"} << large;
        QTest::newRow("JPEG with an EXIF thumbnail, 24 MP") << "exif.jpg" << QStringList{"exif"} << large;
        QTest::newRow("CMYK JPEG, 24 MP")
            << "cmyk.jpg" << QStringList{"-colorspace", "CMYK", "-quality", "92"} << large;
        QTest::newRow("camera raw (DNG), 24 MP") << "photo.dng" << QStringList{"dng"} << large;
        QTest::newRow("PNG") << "photo.png" << QStringList{"-quality", "10"} << modest;
        QTest::newRow("TIFF") << "photo.tif" << QStringList{"-compress", "none"} << modest;
        QTest::newRow("BMP") << "photo.bmp" << QStringList{"-type", "TrueColor"} << modest;
        // ImageMagick stores a Targa's rows top first: under the default bottom-left origin the file
        // holds the picture upside down (and shows so in every other viewer); under a top-left one,
        // upright.
        QTest::newRow("Targa, bottom-left origin")
            << "photo.tga" << QStringList{"-compress", "none"} << modest;
        QTest::newRow("Targa, top-left origin")
            << "upright.tga" << QStringList{"-orient", "TopLeft", "-compress", "none"} << modest;
        QTest::newRow("GIF") << "photo.gif" << QStringList{"+dither", "-posterize", "6"} << modest;
        QTest::newRow("DDS") << "photo.dds" << QStringList{"-define", "dds:compression=none"} << modest;
        QTest::newRow("JPEG 2000") << "photo.jp2" << QStringList{"-quality", "40"} << modest;
        QTest::newRow("PPM") << "modest.ppm" << QStringList{"shared"} << modest;
        // An icon holds at most 256 x 256 pixels.
        QTest::newRow("icon") << "photo.ico" << QStringList{"-scale", "256x256!"} << QSize(256, 256);
    }
    void thumbnailShowsTheFile()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, make);
        QFETCH(QSize, size);
        QElapsedTimer clock;
        clock.start();
        const QString path = file(name);
        QString error;
        const bool shared = make == QStringList{"shared"};
        // The picture the file is made from, at the file's size.
        const QString source = size == QSize(kWidth, kHeight) ? m_ppm : m_modestPpm;
        if (make == QStringList{"dng"}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(dng::linearDng(kWidth, kHeight, linearPhoto));
        } else if (make == QStringList{"exif"}) {
            const QString magenta = file(QStringLiteral("magenta.jpg"));
            QVERIFY2(!magick({"-size", "160x107", "xc:magenta", magenta}, &error).isNull(),
                     qPrintable(error));
            QFile a(m_jpeg), b(magenta), out(path);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) &&
                    out.open(QIODevice::WriteOnly));
            out.write(withExifThumbnail(a.readAll(), b.readAll()));
        } else if (!shared) {
            QVERIFY2(!magick(QStringList{source} + make + QStringList{path}, &error).isNull(),
                     qPrintable(error));
        }
        const qint64 made = clock.restart();

        // Opened in the window: the thumbnail file comes from the document.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString thumbPath = recentThumbnailPath(canonical);
        QFile::remove(thumbPath);
        Project* project = m_window->openProjectFile(path);
        QVERIFY(project);
        QCOMPARE(QSize(project->width(), project->height()), size);
        QImage thumb;
        QTRY_VERIFY2_WITH_TIMEOUT(!(thumb = readRecentThumbnail(thumbPath)).isNull(),
                                  qPrintable(QFileInfo::exists(thumbPath)
                                                 ? QStringLiteral("the thumbnail file is blank")
                                                 : QStringLiteral("no thumbnail file")),
                                  180000);
        const qint64 opened = clock.restart();
        // The oracle: ImageMagick's decode of the file, scaled down by area. A camera raw file, which
        // ImageMagick does not develop here, is compared with the picture the document shows.
        QString oracleFile = path;
        if (make == QStringList{"dng"}) {
            oracleFile = file(QStringLiteral("developed.ppm"));
            const QImage shown = project->mergedSurface()->toImage().convertToFormat(QImage::Format_RGB888);
            QCOMPARE(shown.size(), size);
            QVERIFY(shown.save(oracleFile, "PPM"));
        }
        QVERIFY(m_window->closeProject(project));
        QVERIFY(!blank(thumb));
        QVERIFY2(thumb.width() >= 100 && thumb.width() <= 200 && thumb.height() <= 200,
                 qPrintable(QStringLiteral("%1 x %2").arg(thumb.width()).arg(thumb.height())));
        // The document's preview samples its pixels at points: it agrees with the average away from
        // the edges.
        QImage oracle = magickThumbnail(oracleFile, thumb.size(), &error);
        QVERIFY2(!oracle.isNull(), qPrintable(error));
        Distance d = distance(thumb, oracle);
        QVERIFY2(d.opaque && d.mean < 4 && d.farShare < 0.04,
                 qPrintable(QStringLiteral("the document's thumbnail: ") + d.text()));

        // Made from the file, as the welcome screen does when no thumbnail is kept: scaled by area,
        // close to the oracle everywhere.
        const QImage fromFile = makeRecentThumbnail(path);
        QVERIFY(!fromFile.isNull());
        QCOMPARE(fromFile.size(), recentThumbnailSize(size));
        if (oracle.size() != fromFile.size()) oracle = magickThumbnail(oracleFile, fromFile.size(), &error);
        QVERIFY2(!oracle.isNull(), qPrintable(error));
        d = distance(fromFile, oracle);
        QVERIFY2(d.opaque && d.mean < 2.5 && d.farShare < 0.005,
                 qPrintable(QStringLiteral("the thumbnail made from the file: ") + d.text()));
        qInfo("%s: made in %lld ms, opened with its thumbnail in %lld ms, checked in %lld ms",
              qPrintable(name), made, opened, clock.elapsed());
        if (!shared) QFile::remove(path);
    }
};

QTEST_MAIN(TestRecentFormats)
#include "tst_recentformats.moc"
