// The system clipboard as the editor reads it: encoded images decoded in the decoder process (pixels
// against Qt's own decode of the same bytes), an image too large refused from its header before any
// decoding, undecodable data and text told apart, what was read kept until the clipboard changes,
// our own copy read back as it is. Then the reading of another program's clipboard over an X
// connection of its own, against a helper owning the clipboard of a private X server: the bytes come
// whole (in one piece or many), an owner that stalls is given up on the moment the read is cancelled,
// and goes on when released; no owner and a type not offered are told apart.
#include "app/clipboard/SystemClipboard.h"
#include "app/clipboard/XSelection.h"
#include "document/commands/ClipboardAccess.h"
#include "support/XSession.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>

namespace {

QImage pattern(int w, int h, bool alpha)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 37) & 255, (y * 59) & 255, (x * y) & 255, alpha ? (x + y * 3) & 255 : 255));
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PNG chunk: length, type and data, CRC.
QByteArray pngChunk(const QByteArray& typeAndData)
{
    quint32 crc = 0xffffffffu;
    for (unsigned char c : typeAndData) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    char be[4];
    QByteArray out;
    qToBigEndian(quint32(typeAndData.size() - 4), be);
    out.append(be, 4);
    out.append(typeAndData);
    qToBigEndian(crc ^ 0xffffffffu, be);
    out.append(be, 4);
    return out;
}

// A PNG that declares w x h and holds no pixels.
QByteArray pngHeader(quint32 w, quint32 h)
{
    QByteArray ihdr("IHDR");
    char be[4];
    qToBigEndian(w, be);
    ihdr.append(be, 4);
    qToBigEndian(h, be);
    ihdr.append(be, 4);
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk(ihdr) + pngChunk(QByteArray("IDAT"));
}

void offer(const QString& format, const QByteArray& bytes)
{
    auto* data = new QMimeData;
    data->setData(format, bytes);
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

// The first difference between two images as ARGB32, or empty.
QString difference(const QImage& got, const QImage& expected)
{
    const QImage a = got.convertToFormat(QImage::Format_ARGB32), b = expected.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size())
        return QStringLiteral("%1 x %2 instead of %3 x %4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2 is %3 instead of %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(b.pixel(x, y), 8, 16, QLatin1Char('0'));
    return QString();
}

// The helper program owning the clipboard of the session's server.
struct Owner
{
    QProcess process;
    bool start(XSession& xs, const QStringList& arguments)
    {
        process.setProcessEnvironment(xs.environment());
        process.start(QStringLiteral(MORVANTA_CLIPBOARD_HELPER), arguments);
        if (!process.waitForStarted(10000)) return false;
        return XSession::waitUntil([&] { return process.canReadLine() || process.state() != QProcess::Running; }, 20000) &&
               process.readLine().trimmed() == "ready";
    }
    ~Owner()
    {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace

class TestSystemClipboard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SystemClipboard::install(); }

    void encodedImages_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage>("expected"); // Qt's decode of the bytes, for Decoded
        const QImage translucent = pattern(23, 17, true), opaque = pattern(31, 9, false);
        const QByteArray png = encoded(translucent, "PNG"), bmp = encoded(opaque, "BMP"), jpeg = encoded(opaque, "JPEG");
        QTest::newRow("png") << "image/png" << png << int(ClipboardImage::Decoded) << QSize(23, 17)
                             << QImage::fromData(png, "PNG");
        QTest::newRow("bmp") << "image/bmp" << bmp << int(ClipboardImage::Decoded) << QSize(31, 9)
                             << QImage::fromData(bmp, "BMP");
        QTest::newRow("jpeg") << "image/jpeg" << jpeg << int(ClipboardImage::Decoded) << QSize(31, 9)
                              << QImage::fromData(jpeg, "JPEG");
        QTest::newRow("png 70000 wide") << "image/png" << pngHeader(70000, 10) << int(ClipboardImage::TooLarge)
                                        << QSize(70000, 10) << QImage();
        QTest::newRow("png over 2^28 pixels") << "image/png" << pngHeader(16385, 16384)
                                              << int(ClipboardImage::TooLarge) << QSize(16385, 16384) << QImage();
        QTest::newRow("garbage offered as png") << "image/png" << QByteArray("not an image at all")
                                                << int(ClipboardImage::Undecodable) << QSize() << QImage();
        QTest::newRow("text") << "text/plain" << QByteArray("hello") << int(ClipboardImage::None) << QSize() << QImage();
    }
    void encodedImages()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QSize, size);
        QFETCH(QImage, expected);
        offer(format, bytes);
        // Read as the window reads it: begun here, run on a thread of its own.
        std::unique_ptr<ClipboardReading> reading = clipboardAccess()->beginRead();
        QSize declared;
        ClipboardImage got;
        QThread* thread = QThread::create([&] { got = reading->run(nullptr, [&](QSize s) { declared = s; }); });
        thread->start();
        QVERIFY(XSession::waitUntil([&] { return thread->isFinished(); }, 60000, 10));
        thread->wait();
        delete thread;
        QCOMPARE(int(got.status), status);
        QCOMPARE(got.size, size);
        QCOMPARE(got.image.isNull(), status != ClipboardImage::Decoded);
        // An image that does not decode says why (the paste's refusal tells the user).
        if (status == ClipboardImage::Undecodable) QVERIFY(!got.reason.isEmpty());
        // The header's size is told before decoding whenever the header names one.
        if (size.isValid()) QCOMPARE(declared, size);
        if (status == ClipboardImage::Decoded) {
            QCOMPARE(got.image.format(), QImage::Format_ARGB32);
            const QString diff = difference(got.image, expected);
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }

    // What the system clipboard offers is decoded once per change, however often it is asked for (the
    // new-project dialog asks every second), and read again once the clipboard changes.
    void decodedOncePerChange()
    {
        offer(QStringLiteral("image/png"), encoded(pattern(5, 3, true), "PNG"));
        const ClipboardImage first = clipboardAccess()->image();
        QCOMPARE(int(first.status), int(ClipboardImage::Decoded));
        const std::unique_ptr<ClipboardReading> again = clipboardAccess()->beginRead();
        QVERIFY(again->isImmediate());
        QCOMPARE(again->run().image.cacheKey(), first.image.cacheKey()); // not decoded a second time
        offer(QStringLiteral("image/png"), encoded(pattern(7, 3, true), "PNG"));
        const ClipboardImage changed = clipboardAccess()->image();
        QCOMPARE(changed.size, QSize(7, 3));
        QVERIFY(changed.image.cacheKey() != first.image.cacheKey());
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QCOMPARE(int(clipboardAccess()->image().status), int(ClipboardImage::None));
    }

    // Our own copy comes back at once and unchanged.
    void ownCopyReadBack()
    {
        const QImage image = pattern(9, 4, true);
        clipboardAccess()->setImage(image);
        const std::unique_ptr<ClipboardReading> reading = clipboardAccess()->beginRead();
        QVERIFY(reading->isImmediate());
        const ClipboardImage got = reading->run();
        QCOMPARE(int(got.status), int(ClipboardImage::Decoded));
        const QString diff = difference(got.image, image);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }

    // Another program's clipboard over the reader's own connection.
    void otherProgram_data()
    {
        QTest::addColumn<int>("bytes");       // offered as image/png
        QTest::addColumn<QString>("asked");   // the type read
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("qt");         // Qt's own clipboard owns it (else ours, in pieces of 64 KiB)
        QTest::newRow("one piece") << 5000 << "image/png" << int(XSelectionReader::Result::Ok) << false;
        QTest::newRow("in pieces") << 3 * 1024 * 1024 + 77 << "image/png" << int(XSelectionReader::Result::Ok) << false;
        QTest::newRow("type not offered") << 5000 << "image/bmp" << int(XSelectionReader::Result::Refused) << false;
        // Qt sends in pieces as long as the server takes in one request (16 MiB with BIG-REQUESTS).
        QTest::newRow("from Qt, one piece") << 5000 << "image/png" << int(XSelectionReader::Result::Ok) << true;
        QTest::newRow("from Qt, in pieces") << 40 * 1024 * 1024 + 77 << "image/png" << int(XSelectionReader::Result::Ok)
                                            << true;
    }
    void otherProgram()
    {
        QFETCH(int, bytes);
        QFETCH(QString, asked);
        QFETCH(int, result);
        QFETCH(bool, qt);
        QTemporaryDir dir;
        XSession xs(QStringLiteral("systemclipboard"));
        if (const QString missing = xs.missingProgram(XSession::Server); !missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(xs.startServer(dir.path(), {500, 3, 17, 400}), qPrintable(xs.error()));
        QByteArray content(bytes, Qt::Uninitialized);
        QRandomGenerator rng{quint32(bytes)};
        for (char& c : content) c = char(rng.generate());
        const QString file = dir.filePath(QStringLiteral("offered"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
        }
        XSelectionReader reader(xs.displayName().toLocal8Bit());
        QVERIFY(reader.isConnected());
        QList<QByteArray> targets;
        QCOMPARE(int(reader.targets(&targets, nullptr)), int(XSelectionReader::Result::NoOwner));

        Owner owner;
        QVERIFY(owner.start(xs, qt ? QStringList{QStringLiteral("put"), file}
                                   : QStringList{QStringLiteral("serve"), file, QStringLiteral("image/png")}));
        QCOMPARE(int(reader.targets(&targets, nullptr)), int(XSelectionReader::Result::Ok));
        QVERIFY(targets.contains("image/png"));
        QCOMPARE(SystemClipboard::bestImageType(targets), QByteArray("image/png"));
        QByteArray got;
        int pieces = 0;
        const auto r = reader.read(asked.toLatin1(), qint64(1) << 30, &got, nullptr, [&](QByteArrayView) {
            ++pieces;
            return true;
        });
        QCOMPARE(int(r), result);
        if (result == int(XSelectionReader::Result::Ok)) {
            QCOMPARE(got.size(), content.size());
            QVERIFY(got == content);
            if (!qt) QCOMPARE(pieces, (bytes + 65535) / 65536);
        }
        // Beyond the bytes allowed.
        if (result == int(XSelectionReader::Result::Ok))
            QCOMPARE(int(reader.read(asked.toLatin1(), bytes - 1, &got, nullptr)), int(XSelectionReader::Result::TooLarge));
        xs.finish();
    }

    // An owner that sends its first piece and then waits: the read waits too, ends at once when it is
    // cancelled, and comes whole once the owner goes on.
    void stalledOwner()
    {
        QTemporaryDir dir;
        XSession xs(QStringLiteral("systemclipboard"));
        if (const QString missing = xs.missingProgram(XSession::Server); !missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(xs.startServer(dir.path(), {500, 3, 19, 400}), qPrintable(xs.error()));
        const QByteArray png = encoded(pattern(600, 400, true), "PNG");
        QVERIFY(png.size() > 65536);
        const QString file = dir.filePath(QStringLiteral("offered.png"));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(png) == png.size());
        }
        XSelectionReader reader(xs.displayName().toLocal8Bit());
        QVERIFY(reader.isConnected());

        // Cancelled while stalled, from the thread that would wait for it.
        {
            Owner owner;
            QVERIFY(owner.start(xs, {QStringLiteral("serve"), file, QStringLiteral("image/png"), QStringLiteral("stall")}));
            std::atomic_bool cancel{false};
            std::atomic_bool firstPiece{false};
            QByteArray got;
            XSelectionReader::Result r = XSelectionReader::Result::Ok;
            QThread* thread = QThread::create([&] {
                r = reader.read("image/png", qint64(1) << 30, &got, &cancel, [&](QByteArrayView view) {
                    firstPiece = true;
                    return view.size() > 0;
                });
            });
            thread->start();
            QVERIFY(XSession::waitUntil([&] { return firstPiece.load(); }, 20000, 10));
            QVERIFY(!thread->isFinished());
            cancel = true;
            QVERIFY(XSession::waitUntil([&] { return thread->isFinished(); }, 5000, 5));
            thread->wait();
            delete thread;
            QCOMPARE(int(r), int(XSelectionReader::Result::Cancelled));
            QVERIFY(got.isEmpty());
        }
        // Released after its first piece: everything comes, and its header was seen at the first piece.
        {
            Owner owner;
            QVERIFY(owner.start(xs, {QStringLiteral("serve"), file, QStringLiteral("image/png"), QStringLiteral("stall")}));
            QByteArray got;
            QSize declared;
            bool partial = false;
            const ClipboardImage image = [&] {
                QByteArray bytes;
                const auto r = reader.read("image/png", qint64(1) << 30, &bytes, nullptr, [&](QByteArrayView view) {
                    if (!declared.isValid()) {
                        // The first piece holds the header (Qt's reader tells its size), not the image.
                        QByteArray head(view.data(), view.size());
                        QBuffer buffer(&head);
                        QImageReader header(&buffer, "PNG");
                        declared = header.size();
                        partial = head.size() < png.size();
                        owner.process.write("go\n");
                        owner.process.waitForBytesWritten(5000);
                    }
                    return true;
                });
                got = bytes;
                return r == XSelectionReader::Result::Ok ? SystemClipboard::decodeOffered(bytes, "image/png", nullptr, {})
                                                         : ClipboardImage();
            }();
            QVERIFY(got == png);
            QVERIFY(partial);
            QCOMPARE(declared, QSize(600, 400));
            QCOMPARE(int(image.status), int(ClipboardImage::Decoded));
            const QString diff = difference(image.image, QImage::fromData(png, "PNG"));
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
        xs.finish();
    }
};

QTEST_MAIN(TestSystemClipboard)
#include "tst_systemclipboard.moc"
