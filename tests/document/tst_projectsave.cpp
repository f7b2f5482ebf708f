// The project writer's surfaces, compressed on the pool and written in order, against a serial writer
// written here from the format (a Til per strip of the documented height, the channel planes blue,
// green, red, alpha, or the one grey plane, each qCompress'd at level 5): the same bytes over
// several strips, a short last strip, a mono surface and an empty one; and the progress of a whole
// project save: one rising report per plane, ending at 1.
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/layers/BitmapLayer.h"
#include "imaging/ChunkStream.h"
#include "imaging/ImageSurface.h"

#include <QBuffer>
#include <QDataStream>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QByteArray buildFile(const std::function<void(ChunkStream&)>& body)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream ds(&buffer);
    ChunkStream cs(&ds);
    body(cs);
    return bytes;
}

void fill(ImageSurface& s, quint32 seed)
{
    quint32 v = seed;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            v = v * 1664525u + 1013904223u;
            // Smooth channels with a little noise, and an alpha that varies by region.
            const quint32 n = v >> 29;
            const quint32 a = (x / 97 + y / 13) % 3 == 0 ? 0x80u + n : 0xffu;
            s.bits()[qsizetype(y) * s.width() + x] =
                a << 24 | ((quint32(x) / 7 + n) & 0xff) << 16 | ((quint32(y) * 3 + n) & 0xff) << 8 | ((quint32(x + y) / 5) & 0xff);
        }
}

// The element as the format describes it, written one plane after another.
QByteArray serialSurface(const char* id, const ImageSurface& s, int stripHeight)
{
    return buildFile([&](ChunkStream& cs) {
        cs.beginElement(id);
        cs.writeInt("XPos", s.x);
        cs.writeInt("YPos", s.y);
        cs.writeInt("XRes", s.width());
        cs.writeInt("YRes", s.height());
        cs.writeColour("BCol", QColor::fromRgba(s.outsideColour()));
        cs.writeBool("Mono", s.isMono());
        for (int y = 0; y < s.height() && s.width() > 0; y += stripHeight) {
            const int rows = std::min(stripHeight, s.height() - y);
            cs.beginElement("Til");
            cs.writeInt("XPos", 0);
            cs.writeInt("YPos", y);
            cs.writeInt("XRes", s.width());
            cs.writeInt("YRes", rows);
            for (int c = 0; c < (s.isMono() ? 1 : 4); ++c) {
                QByteArray plane(qsizetype(s.width()) * rows, Qt::Uninitialized);
                for (int r = 0; r < rows; ++r)
                    for (int x = 0; x < s.width(); ++x)
                        plane[qsizetype(r) * s.width() + x] = char(s.constBits()[qsizetype(y + r) * s.width() + x] >> (8 * c));
                cs.writeBytes("Data", qCompress(plane, 5));
            }
            cs.endElement("Til");
        }
        cs.endElement(id);
    });
}

} // namespace

class TestProjectSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void surfaceAsASerialWriter_data();
    void surfaceAsASerialWriter();
    void progressFollowsThePlanes();
};

void TestProjectSave::surfaceAsASerialWriter_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("mono");
    QTest::addColumn<int>("stripHeight"); // as the format sets it for the width
    // A strip holds at most 10 MiB: 1024 rows, halved until it fits.
    QTest::newRow("one strip") << 300 << 200 << false << 1024;
    QTest::newRow("three strips, the last short") << 30000 << 150 << false << 64;
    QTest::newRow("a mono mask over three strips") << 30000 << 140 << true << 64;
    QTest::newRow("the widest surface: strips of 32 rows, one short") << 65535 << 5 << false << 32;
    QTest::newRow("empty") << 0 << 0 << false << 1024;
}

void TestProjectSave::surfaceAsASerialWriter()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, mono);
    QFETCH(int, stripHeight);
    ImageSurface s(width, height);
    s.setPos(3, -2);
    if (mono) s.setMono(true);
    fill(s, 5);
    QCOMPARE(surfaceStripHeight(width), stripHeight);
    const QByteArray expected = serialSurface("Bmp", s, stripHeight);
    const QByteArray got = buildFile([&](ChunkStream& cs) { writeSurfaceElement(cs, "Bmp", &s); });
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
}

void TestProjectSave::progressFollowsThePlanes()
{
    // Two bitmap layers, one with a mask: 4 planes a strip for each layer, 1 for the mask.
    const int w = 30000, h = 100; // strips of 64 rows: 2 strips a surface
    auto project = std::make_unique<Project>(w, h);
    for (int l = 0; l < 2; ++l) {
        auto* layer = new BitmapLayer(project.get(), w, h);
        fill(*layer->pixels(), quint32(l + 1));
        if (l == 1) {
            auto* mask = new ImageSurface(w, h);
            mask->setMono(true);
            fill(*mask, 9);
            layer->setMask(mask);
        }
        project->insertLayer(layer, nullptr);
    }
    QTemporaryDir dir;
    QList<double> calls;
    QCOMPARE(writeProjectFile(dir.filePath(QStringLiteral("p.mvx")), project.get(),
                              [&calls](double f) { calls.append(f); }),
             0);
    QCOMPARE(calls.size(), 2 * 2 * 4 + 2 * 1);
    for (qsizetype i = 0; i < calls.size(); ++i) {
        QVERIFY(calls[i] > 0 && calls[i] <= 1.0);
        if (i > 0) QVERIFY(calls[i] > calls[i - 1]);
    }
    QCOMPARE(calls.last(), 1.0);
    Project* loaded = nullptr;
    QCOMPARE(loadProjectFile(dir.filePath(QStringLiteral("p.mvx")), &loaded), 0);
    delete loaded;
}

QTEST_MAIN(TestProjectSave)
#include "tst_projectsave.moc"
