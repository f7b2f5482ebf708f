#include "app/Morvanta.h"
#include "app/DialogHost.h"
#include "app/Startup.h"
#include "app/instance/InstanceMessage.h"
#include "app/instance/SingleApplication.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "document/Project.h"

#include <QDialog>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWidget>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A second launch hands its files to the running editor: the message, the local server that takes it
// (and refuses what is not a whole, valid message from this user), and what the window does with it.

namespace {
QString uniqueKey()
{
    static int n = 0;
    return QStringLiteral("tst_instance_%1_%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

QStringList received(const QSignalSpy& spy)
{
    return spy.isEmpty() ? QStringList{QStringLiteral("<none>")} : spy.last().at(0).toStringList();
}

// Sends raw bytes as a peer that does not follow the rules; true when the server acknowledged.
bool sendRaw(const QString& server, const QByteArray& bytes, int waitMs = 1500)
{
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(1000)) return false;
    socket.write(bytes);
    socket.flush();
    (void)QTest::qWaitFor([&] { return socket.state() != QLocalSocket::ConnectedState || socket.bytesAvailable() > 0; },
                    waitMs);
    return socket.bytesAvailable() > 0 && socket.read(1) == QByteArray(1, '\x01');
}
} // namespace

class TestInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        QVERIFY(m_dir.isValid());
        for (const char* name : {"one.png", "two.png", "semi;colon%.png"}) {
            QImage image(32, 24, QImage::Format_ARGB32);
            image.fill(QColor(40, 120, 200));
            QVERIFY(image.save(m_dir.filePath(QString::fromLatin1(name))));
        }
    }
    void cleanupTestCase() { QSettings().clear(); }

    void messageRoundTrip_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::newRow("none") << QStringList();
        QTest::newRow("two") << QStringList{QStringLiteral("/a/b.png"), QStringLiteral("/c d/e.jpg")};
        QTest::newRow("separators inside") << QStringList{QStringLiteral("/x;y%z.png"), QStringLiteral("/%3B;;%25")};
        QTest::newRow("unicode") << QStringList{QStringLiteral("/fotos/Åsa ☀ 写真.tif")};
    }
    void messageRoundTrip()
    {
        QFETCH(QStringList, names);
        const QByteArray body = instance_message::encode(names);
        QStringList back{QStringLiteral("<untouched>")};
        QVERIFY(instance_message::decode(body, &back));
        QCOMPARE(back, names);
        const QByteArray framed = instance_message::frame(body);
        QCOMPARE(instance_message::announcedLength(framed.constData()), quint32(body.size()));
        QCOMPARE(framed.mid(4), body);
    }

    // A list too long for one message arrives as whole names only.
    void messageCutAtWholeNames()
    {
        QStringList names;
        for (int i = 0; i < 100; ++i)
            names << QStringLiteral("/photos/%1/").arg(i) + QString(40, QLatin1Char('x'));
        const QByteArray body = instance_message::encode(names);
        QVERIFY(body.size() <= instance_message::MaxBody);
        QStringList back;
        QVERIFY(instance_message::decode(body, &back));
        QVERIFY(back.size() > 10);
        QVERIFY(back.size() < names.size());
        QCOMPARE(back, names.mid(0, back.size()));
        // The next name would not have fitted.
        QVERIFY(body.size() + names.at(back.size()).toUtf8().size() + 1 > instance_message::MaxBody);
    }

    void messageRefused_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("relative") << QByteArray("photo.png;");
        QTest::newRow("unterminated") << QByteArray("/a.png;/b.png");
        QTest::newRow("empty entry") << QByteArray("/a.png;;");
        QTest::newRow("bad escape") << QByteArray("/a%41.png;");
        QTest::newRow("cut escape") << QByteArray("/a%3;");
        QTest::newRow("not utf-8") << QByteArray("/a\xff\xfe.png;");
        QTest::newRow("cut utf-8") << QByteArray("/a\xe2\x98;");
        QTest::newRow("nul") << QByteArray("/a\0b.png;", 9);
        QTest::newRow("too long") << (QByteArray("/") + QByteArray(instance_message::MaxBody, 'a') + ';');
    }
    void messageRefused()
    {
        QFETCH(QByteArray, body);
        QStringList names{QStringLiteral("<untouched>")};
        QVERIFY(!instance_message::decode(body, &names));
        QCOMPARE(names, QStringList{QStringLiteral("<untouched>")});
    }

    // Names reach the first instance absolute, relative ones resolved in the sender's folder.
    void handOff()
    {
        const QString key = uniqueKey();
        SingleApplication first(key);
        QVERIFY(first.listen());
        QSignalSpy spy(&first, &SingleApplication::messageAvailable);
        // The second launch is another process; here another thread, while this one serves.
        SingleApplication second(key);
        const QString old = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        bool sent = false;
        QThread* sender = QThread::create([&] {
            sent = second.sendMessage({QStringLiteral("one.png"), m_dir.filePath(QStringLiteral("semi;colon%.png"))});
        });
        sender->start();
        QTRY_VERIFY(sender->isFinished());
        delete sender;
        QDir::setCurrent(old);
        QVERIFY(sent);
        QVERIFY(second.isRunning());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(received(spy), QStringList({m_dir.filePath(QStringLiteral("one.png")),
                                             m_dir.filePath(QStringLiteral("semi;colon%.png"))}));
    }

    // A first instance busy on its GUI thread (loading a large project) for longer than any fixed
    // limit: the launch waits for its answer instead of taking it for a dead editor, the files reach
    // it, and its socket stays its own.
    void busyFirstInstanceKeepsItsFiles()
    {
        const QString key = uniqueKey();
        SingleApplication first(key);
        QVERIFY(first.listen());
        QSignalSpy spy(&first, &SingleApplication::messageAvailable);
        SingleApplication second(key);
        bool sent = false;
        bool secondListens = false;
        QThread* sender = QThread::create([&] {
            sent = second.sendMessage({m_dir.filePath(QStringLiteral("one.png"))});
            // What a launch that got no answer would do next.
            if (!sent) secondListens = second.listen();
        });
        sender->start();
        // Busy: no events for 3.5 s.
        QThread::msleep(3500);
        QTRY_VERIFY_WITH_TIMEOUT(sender->isFinished(), 20000);
        delete sender;
        QVERIFY(sent);
        QVERIFY(!secondListens);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(received(spy), QStringList{m_dir.filePath(QStringLiteral("one.png"))});
        // The socket is still the first instance's: a later launch reaches it, and cannot take it.
        SingleApplication third(key);
        QVERIFY(!third.listen());
        QVERIFY(first.isListening());
        QVERIFY(sendRaw(SingleApplication::serverName(key),
                        instance_message::frame(instance_message::encode({QStringLiteral("/tmp/z.png")}))));
        QTRY_COMPARE(spy.size(), 2);
        // The launch reports its wait and can stop it (its window's Cancel); nothing is taken then.
        SingleApplication fourth(key);
        qint64 longest = -1;
        bool stoppedSend = true;
        QThread* impatient = QThread::create([&] {
            stoppedSend = fourth.sendMessage({}, [&](qint64 waited) {
                longest = waited;
                return waited < 300;
            });
        });
        impatient->start();
        impatient->wait();
        delete impatient;
        QVERIFY(!stoppedSend);
        QVERIFY(fourth.wasStopped());
        QVERIFY(longest >= 300);
        QVERIFY(first.isListening());
    }

    // Frames that break the rules open nothing; the server keeps serving.
    void refusedFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("waitMs");
        const QByteArray good = instance_message::encode({QStringLiteral("/tmp/x.png")});
        QTest::newRow("oversized length") << instance_message::frame(good).replace(0, 4, QByteArray("\0\0\x10\0", 4)) << 1500;
        QTest::newRow("huge length") << QByteArray("\xff\xff\xff\xff") << 1500;
        QTest::newRow("slow body") << instance_message::frame(good).left(7) << 1500;
        QTest::newRow("trailing bytes") << instance_message::frame(good) + "junk" << 1500;
        QTest::newRow("not utf-8") << instance_message::frame(QByteArray("/\xc3\x28;")) << 1500;
        QTest::newRow("relative") << instance_message::frame(QByteArray("x.png;")) << 1500;
        QTest::newRow("short header") << QByteArray("\0\0", 2) << 1500;
    }
    void refusedFrames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, waitMs);
        const QString key = uniqueKey();
        SingleApplication first(key);
        first.setReadTimeout(300);
        QVERIFY(first.listen());
        QSignalSpy spy(&first, &SingleApplication::messageAvailable);
        QVERIFY(!sendRaw(SingleApplication::serverName(key), bytes, waitMs));
        // Nothing is delivered, also once the server's 300 ms read timeout has passed: an absence,
        // checked after that time with the events handled.
        QTest::qWait(400);
        QCOMPARE(spy.size(), 0);
        // Still serving: a valid frame is acknowledged and delivered.
        QVERIFY(sendRaw(SingleApplication::serverName(key),
                        instance_message::frame(instance_message::encode({QStringLiteral("/tmp/y.png")}))));
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(received(spy), QStringList{QStringLiteral("/tmp/y.png")});
    }

    // A socket left by an editor that was killed: the next launch reaches nobody, removes it and
    // becomes the first instance.
    void staleSocket()
    {
        const QString key = uniqueKey();
        const QString path = SingleApplication::serverName(key);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        QVERIFY(size_t(native.size()) < sizeof(address.sun_path));
        memcpy(address.sun_path, native.constData(), size_t(native.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(path));

        SingleApplication launch(key);
        QVERIFY(!launch.sendMessage({}));
        QVERIFY(!launch.isRunning());
        QVERIFY(launch.listen());
        QSignalSpy spy(&launch, &SingleApplication::messageAvailable);
        QVERIFY(sendRaw(path, instance_message::frame(QByteArray())));
        QTRY_COMPARE(spy.size(), 1);
        QCOMPARE(received(spy), QStringList());
    }

    void keyFromEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("key");
        QTest::newRow("unset") << QByteArray() << QStringLiteral("Morvanta_1.6.0");
        QTest::newRow("plain") << QByteArray("test_key-1.2") << QStringLiteral("test_key-1.2");
        QTest::newRow("path") << QByteArray("../../etc/x") << QStringLiteral("Morvanta_1.6.0");
        QTest::newRow("too long") << QByteArray(65, 'k') << QStringLiteral("Morvanta_1.6.0");
    }
    void keyFromEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, key);
        const QByteArray saved = qgetenv("MORVANTA_INSTANCE_KEY");
        if (value.isNull())
            qunsetenv("MORVANTA_INSTANCE_KEY");
        else
            qputenv("MORVANTA_INSTANCE_KEY", value);
        QCOMPARE(SingleApplication::instanceKey(QStringLiteral("Morvanta_1.6.0")), key);
        qputenv("MORVANTA_INSTANCE_KEY", saved);
    }

    // The real editor as the second launch: it exits 0 after the hand-off; the running editor opens
    // both files (relative names from the launch's own folder), shows the chooser and comes forward.
    // An open file only becomes current; a launch without names only raises the window.
    void secondLaunch()
    {
        const QString key = uniqueKey();
        StartupOptions options;
        options.instanceKey = key;
        int exitCodes[3] = {-2, -2, -2};
        options.runEventLoop = [&](Morvanta* window) -> int {
            if (!QTest::qWaitForWindowExposed(window)) return 1;
            auto launch = [&](const QStringList& args) {
                QProcess p;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("MORVANTA_INSTANCE_KEY"), key);
                p.setProcessEnvironment(env);
                p.setWorkingDirectory(m_dir.path());
                p.start(QStringLiteral(MORVANTA_EXECUTABLE), args);
                // The running editor answers from its event loop: keep it turning while waiting.
                (void)QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000);
                return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
            };
            exitCodes[0] = launch({QStringLiteral("one.png"), m_dir.filePath(QStringLiteral("two.png"))});
            if (!QTest::qWaitFor([&] { return window->openProjects()->objects().size() >= 2; }, 10000)) return 1;
            if (window->openProjects()->objects().size() != 2) return 1;
            QQuickItem* chooser = window->findChild<QQuickWidget*>()->rootObject()->findChild<QQuickItem*>(
                QStringLiteral("projectChooser"));
            m_chooserShown = chooser && chooser->property("state").toString() == QLatin1String("visible");
            m_openedFirst = static_cast<Project*>(window->openProjects()->objects().at(0))->filename();
            // Already open: only made current.
            window->selectProject(1);
            exitCodes[1] = launch({QStringLiteral("one.png")});
            // The open one becomes current (no second copy is opened: the count is read then).
            const QString one = m_dir.filePath(QStringLiteral("one.png"));
            (void)QTest::qWaitFor([&] { return window->project() && window->project()->filename() == one; }, 10000);
            m_countAfterReopen = int(window->openProjects()->objects().size());
            m_currentAfterReopen = window->project() ? window->project()->filename() : QString();
            exitCodes[2] = launch({});
            // An empty hand-over opens nothing: an absence, checked after a moment with the events handled.
            QTest::qWait(300);
            m_countAfterEmpty = int(window->openProjects()->objects().size());
            return 0;
        };
        char name[] = "morvanta";
        char* argv[] = {name, nullptr};
        QCOMPARE(morvantaMain(1, argv, options), 0);
        QCOMPARE(exitCodes[0], 0);
        QCOMPARE(exitCodes[1], 0);
        QCOMPARE(exitCodes[2], 0);
        QVERIFY(m_chooserShown);
        QCOMPARE(m_openedFirst, m_dir.filePath(QStringLiteral("one.png")));
        QCOMPARE(m_countAfterReopen, 2);
        QCOMPARE(m_currentAfterReopen, m_dir.filePath(QStringLiteral("one.png")));
        QCOMPARE(m_countAfterEmpty, 2);
    }

    // Files handed over while a dialog is open wait for it to close.
    void handOffWaitsForDialog()
    {
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        {
            Morvanta window(QStringList{QStringLiteral("morvanta")});
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QDialog blocker(&window);
            blocker.setModal(true);
            blocker.show();
            window.onAppMsgReceived({m_dir.filePath(QStringLiteral("two.png"))});
            // Nothing opens while the dialog is up: an absence, checked after a moment.
            QTest::qWait(300);
            QCOMPARE(window.openProjects()->objects().size(), qsizetype(0));
            blocker.hide();
            QTRY_COMPARE(window.openProjects()->objects().size(), qsizetype(1));
            window.closeAllProjects();
        }
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }

private:
    QTemporaryDir m_dir;
    bool m_chooserShown = false;
    QString m_openedFirst;
    int m_countAfterReopen = 0;
    QString m_currentAfterReopen;
    int m_countAfterEmpty = 0;
};

QTEST_MAIN(TestInstance)
#include "tst_instance.moc"
