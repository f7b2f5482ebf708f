/*
 * Tests the startup check for a newer release: parseVersionInfo turns an XML reply into a
 * VersionInfo, shouldAnnounce decides from it, NewVersionController builds the HTML for the
 * dialog, and VersionCheck sends the query and emits newVersionAvailable and finished. The pure
 * functions are driven by data rows. VersionCheck runs against Endpoint, a loopback TLS server
 * whose certificate initTestCase makes with the openssl tool, so the later tests need that tool
 * and SSL support. The last test builds the whole main window and replaces the modal dialog
 * runner, so the announcement is captured instead of waiting for a user.
 */
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "app/version/NewVersionController.h"
#include "app/version/VersionCheck.h"
#include "app/version/VersionInfo.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QDialog>
#include <QProcess>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The once-per-start question for a newer release: what a reply means, what is asked, and that only a
// trusted https endpoint is asked and every failure stays silent.

namespace {
// An https server on the loopback with a certificate made for the test.
class Endpoint : public QObject
{
public:
    // Answer replies 200 with body, NotFound replies 404 with the same body, Silent reads the
    // request but never writes, so the client can only end by its transfer timeout.
    enum Mode { Answer, NotFound, Silent };

    Endpoint(const QString& certFile, const QString& keyFile)
    {
        QFile c(certFile), k(keyFile);
        // On a missing file the constructor returns before listen(), so the server never listens;
        // the endpoint test catches this with its isListening check.
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return;
        certificate = QSslCertificate(c.readAll(), QSsl::Pem);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // The server does not ask the client for a certificate; whether the client accepts the
        // server is left to the CA certificates given to VersionCheck.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        conf.setLocalCertificate(certificate);
        conf.setPrivateKey(QSslKey(k.readAll(), QSsl::Rsa, QSsl::Pem));
        server.setSslConfiguration(conf);
        connect(&server, &QSslServer::pendingConnectionAvailable, this, [this] {
            // QSslServer hands out its accepted sockets as QTcpSocket pointers, hence the cast.
            // Each accepted socket counts once in connections, which the tests use to prove that
            // no request, or only one, was made.
            while (auto* socket = static_cast<QSslSocket*>(server.nextPendingConnection())) {
                ++connections;
                connect(socket, &QSslSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
        server.listen(QHostAddress::LocalHost);
    }
    // The path ends in a slash; the endpoint test shows that VersionCheck still puts exactly one
    // slash before versioninfo.php.
    QString base() const { return QStringLiteral("https://127.0.0.1:%1/mv/").arg(server.serverPort()); }

    QSslServer server;
    QSslCertificate certificate;
    Mode mode = Answer;
    QByteArray body;
    QByteArray requestLine;
    int connections = 0;
    // Runs when a full request header has arrived and before any reply is written, so a test can
    // record state at the moment of the request.
    std::function<void()> onRequest;

private:
    void serve(QSslSocket* socket)
    {
        m_buffer += socket->readAll();
        // Data may arrive in several reads; the request is handled only once the blank line ending
        // the header is buffered.
        if (!m_buffer.contains("\r\n\r\n")) return;
        requestLine = m_buffer.left(m_buffer.indexOf("\r\n"));
        m_buffer.clear();
        if (onRequest) onRequest();
        if (mode == Silent) return;
        const QByteArray status = mode == NotFound ? "404 Not Found" : "200 OK";
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Connection: close and the disconnect mark the end of the reply, along with
        // Content-Length.
        socket->disconnectFromHost();
    }
    QByteArray m_buffer;
};

// The clientIdentity test shows that an entry whose flag is true is passed over, so the address of
// the second entry is the one identifying this machine.
QList<MachineInterface> fixedInterfaces()
{
    return {{true, QStringLiteral("00:00:00:00:00:00")}, {false, QStringLiteral("52:54:00:12:34:56")}};
}
} // namespace

class TestVersionCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The certificate and key live in this directory for the whole run and are removed with
        // it.
        QVERIFY(m_dir.isValid());
        m_cert = m_dir.filePath(QStringLiteral("cert.pem"));
        m_key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), m_key, QStringLiteral("-out"), m_cert,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QVERIFY(QSslSocket::supportsSsl());
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("announce");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QStringList>("features");
        // The three feature texts used when a reply names none; feature1 to feature3 replace them
        // by position, as the 2.0 and only feature2 rows show.
        const QStringList defaults{QStringLiteral("Enhanced Filters"), QStringLiteral("Improved UI"),
                                   QStringLiteral("Many Optimisations & bugfixes")};
        // The running version is 1.6.0, so a newer bugfix release is announced only when marked
        // important, compared without regard to case; a newer minor or major release always is.
        QTest::newRow("1.6.2") << QByteArray("<v><version major='1' minor='6' bugfix='2'/></v>") << false
                               << "1.6.2" << defaults;
        QTest::newRow("1.6.2 important") << QByteArray("<version major='1' minor='6' bugfix='2' important='TRUE'/>")
                                         << true << "1.6.2" << defaults;
        // Important does not matter when the release is not newer: 1.6.0 and 1.5.9 are not
        // announced.
        QTest::newRow("1.6.0 important") << QByteArray("<version major='1' minor='6' bugfix='0' important='true'/>")
                                         << false << "1.6.0" << defaults;
        // A missing bugfix attribute reads as 0, giving 1.7.0.
        QTest::newRow("1.7") << QByteArray("<version major='1' minor='7'/>") << true << "1.7.0" << defaults;
        QTest::newRow("2.0") << QByteArray("<version major='2' minor='0' bugfix='0' feature1='Layers'/>") << true
                             << "2.0.0"
                             << QStringList{QStringLiteral("Layers"), defaults.at(1), defaults.at(2)};
        QTest::newRow("1.5.9") << QByteArray("<version major='1' minor='5' bugfix='9' important='true'/>") << false
                               << "1.5.9" << defaults;
        QTest::newRow("0.x") << QByteArray("<version major='0' minor='99'/>") << false << "0.99.0" << defaults;
        QTest::newRow("only feature2") << QByteArray("<version major='1' minor='8' feature2='Faster'/>") << true
                                       << "1.8.0"
                                       << QStringList{defaults.at(0), QStringLiteral("Faster"), defaults.at(2)};
        // With several version elements the last one read is kept.
        QTest::newRow("last wins") << QByteArray("<r><version major='3'/><version major='1' minor='6' bugfix='1'/></r>")
                                   << false << "1.6.1" << defaults;
        // Values that are not whole numbers read as 0, so nothing is announced.
        QTest::newRow("numbers not numbers") << QByteArray("<version major='x' minor='7.5' bugfix=''/>") << false
                                             << "0.0.0" << defaults;
        // A version element read before the XML breaks is kept; a broken element itself yields
        // 0.0.0.
        QTest::newRow("malformed after") << QByteArray("<r><version major='1' minor='9'/><<<") << true << "1.9.0"
                                         << defaults;
        QTest::newRow("malformed") << QByteArray("<version major='1' minor='9'") << false << "0.0.0" << defaults;
        QTest::newRow("empty") << QByteArray() << false << "0.0.0" << defaults;
        QTest::newRow("other element") << QByteArray("<release major='9'/>") << false << "0.0.0" << defaults;
        // A reply over 70000 bytes yields 0.0.0 even though a valid element comes first.
        QTest::newRow("oversized") << (QByteArray("<version major='2'/><!--") + QByteArray(70000, 'x') + "-->")
                                   << false << "0.0.0" << defaults;
    }
    void parse()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, announce);
        QFETCH(QString, latest);
        QFETCH(QStringList, features);
        const VersionInfo info = parseVersionInfo(reply);
        QCOMPARE(shouldAnnounce(info), announce);
        QCOMPARE(QStringLiteral("%1.%2.%3").arg(info.major).arg(info.minor).arg(info.bugfix), latest);
        QCOMPARE(info.features, features);
    }

    // Feature texts come from outside: shown as text, not markup, and cut to 200 characters; links are
    // built from the configured site alone.
    void announcement_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QStringList>("contains");
        QTest::addColumn<QStringList>("lacks");
        QTest::newRow("markup escaped")
            << QByteArray("<version major='1' minor='7' feature1='&lt;img src=&quot;/dev/zero&quot;&gt;&lt;a href=&quot;http://evil/&quot;&gt;x&lt;/a&gt;'/>")
            << QStringLiteral("https://example.org/")
            << QStringList{QStringLiteral("&lt;img src=&quot;/dev/zero&quot;&gt;"), QStringLiteral("1.7.0"),
                           QStringLiteral("<a href=\"https://example.org/download/\">example.org</a>")}
            << QStringList{QStringLiteral("<img"), QStringLiteral("href=\"http://evil")};
        QTest::newRow("long feature cut")
            << (QByteArray("<version major='1' minor='7' feature3='") + QByteArray(500, 'w') + "'/>") << QString()
            << QStringList{QString(200, QLatin1Char('w'))} << QStringList{QString(201, QLatin1Char('w')), QStringLiteral("<a ")};
        // For a major release the text is a single line with a link to the site root, a slash
        // being added when missing, and no feature list.
        QTest::newRow("major") << QByteArray("<version major='2'/>") << QStringLiteral("https://example.org")
                               << QStringList{QStringLiteral("There is a major new version of Morvanta<br/>"),
                                              QStringLiteral("<a href=\"https://example.org/\">example.org</a>")}
                               << QStringList{QStringLiteral("<li>")};
        // A site that is not https gives no link at all, like an empty site in the row before.
        QTest::newRow("plain http site") << QByteArray("<version major='2'/>") << QStringLiteral("http://example.org/")
                                         << QStringList() << QStringList{QStringLiteral("<a ")};
    }
    void announcement()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, site);
        QFETCH(QStringList, contains);
        QFETCH(QStringList, lacks);
        const NewVersionController controller(parseVersionInfo(reply), site);
        const QString text = controller.infoStr();
        // The text is whole HTML so the dialog shows it as rich text; the feature texts inside it
        // are escaped.
        QVERIFY(text.startsWith(QStringLiteral("<html>")));
        QVERIFY(text.endsWith(QStringLiteral("</html>")));
        for (const QString& c : contains)
            QVERIFY2(text.contains(c), qPrintable(c));
        for (const QString& l : lacks)
            QVERIFY2(!text.contains(l), qPrintable(l));
        QCOMPARE(controller.yourVersion(), QStringLiteral("1.6.0"));
    }

    void clientIdentity()
    {
        QCOMPARE(machineText({}), QStringLiteral("Unknown"));
        // An interface whose flag is true is never taken, so with no other entry the text falls
        // back to Unknown.
        QCOMPARE(machineText({{true, QStringLiteral("aa")}}), QStringLiteral("Unknown"));
        QCOMPARE(machineText(fixedInterfaces()), QStringLiteral("52:54:00:12:34:56"));
        // The first entry with a false flag is used even when its address is empty.
        QCOMPARE(machineText({{false, QString()}, {false, QStringLiteral("bb")}}), QString());
        const quint32 id = clientId(QStringLiteral("Unknown"));
        // The id keeps the low 30 bits of the text's qHash with seed 0, and its top two bits are
        // always 01; for example a hash of 0xffffffff gives 0x7fffffff.
        QCOMPARE(id & 0x3fffffffu, quint32(qHash(QStringLiteral("Unknown"), 0)) & 0x3fffffffu);
        QCOMPARE(id >> 30, 1u);
        // The id is written in lowercase hex without leading zeros being added, and the running
        // version follows.
        QCOMPARE(versionQuery(QStringLiteral("https://h/p"), 0x4abcdef0u),
                 QStringLiteral("https://h/p/versioninfo.php?req=4abcdef0&vers=1.6.0"));
    }

    // Only an https address is asked.
    void addresses_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("asked");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1/") << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/") << false;
        // An https address without a host is refused as well.
        QTest::newRow("no host") << QStringLiteral("https:///x/") << false;
        QTest::newRow("https") << QStringLiteral("https://127.0.0.1/") << true;
    }
    void addresses()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, asked);
        VersionCheck check;
        QVERIFY(check.endpoint().isEmpty()); // nothing is asked unless the build names an endpoint
        check.setEndpoint(endpoint);
        QCOMPARE(!check.requestAddress().isEmpty(), asked);
    }

    // Against a local https endpoint: the exact query, and which failures stay silent.
    void endpoint_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("plainHttp");
        QTest::addColumn<bool>("announced");
        QTest::newRow("1.7 reply") << int(Endpoint::Answer) << true << false << true;
        QTest::newRow("untrusted certificate") << int(Endpoint::Answer) << false << false << false;
        QTest::newRow("http address") << int(Endpoint::Answer) << true << true << false;
        QTest::newRow("http error") << int(Endpoint::NotFound) << true << false << false;
        QTest::newRow("never answers") << int(Endpoint::Silent) << true << false << false;
    }
    void endpoint()
    {
        QFETCH(int, mode);
        QFETCH(bool, trusted);
        QFETCH(bool, plainHttp);
        QFETCH(bool, announced);
        Endpoint server(m_cert, m_key);
        QVERIFY(server.server.isListening());
        server.mode = Endpoint::Mode(mode);
        server.body = "<?xml version='1.0'?><versioninfo><version major='1' minor='7' bugfix='0'/></versioninfo>";
        VersionCheck check;
        QString base = server.base();
        // The same server is given an http address; it must not be contacted at all.
        if (plainHttp) base.replace(QStringLiteral("https:"), QStringLiteral("http:"));
        check.setEndpoint(base);
        // Without this the self-signed certificate fails verification, the handshake fails, and
        // only finished is emitted.
        if (trusted) check.setCaCertificates({server.certificate});
        // Short, so that the Silent row ends in well under a second instead of waiting on a
        // default timeout.
        check.setTransferTimeout(800);
        check.setInterfaceSource(&fixedInterfaces);
        QSignalSpy announcedSpy(&check, &VersionCheck::newVersionAvailable);
        QSignalSpy finishedSpy(&check, &VersionCheck::finished);
        check.requestVersionInfo();
        // finished comes exactly once in every row, success or failure, which is what lets the row
        // wait on it.
        QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.size(), 1, 20000);
        QCOMPARE(announcedSpy.size(), announced ? 1 : 0);
        if (plainHttp) QCOMPARE(server.connections, 0);
        if (announced) {
            // The id is built from the address chosen from fixedInterfaces, so the exact request
            // line can be compared.
            const QByteArray id = QByteArray::number(clientId(QStringLiteral("52:54:00:12:34:56")), 16);
            QCOMPARE(server.requestLine, "GET /mv/versioninfo.php?req=" + id + "&vers=1.6.0 HTTP/1.1");
            QCOMPARE(announcedSpy.at(0).at(0).value<VersionInfo>().minor, 7);
        }
    }

    // The window asks once, after it is shown, and shows the announcement in its dialog.
    void windowAnnounces()
    {
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        {
            Endpoint server(m_cert, m_key);
            server.body = "<version major='1' minor='7' bugfix='3' feature1='Curves'/>";
            Morvanta window(QStringList{QStringLiteral("morvanta")});
            bool shownAtRequest = false;
            // The request records whether the window was visible, proving the check starts only
            // after showing.
            server.onRequest = [&] { shownAtRequest = window.isVisible(); };
            window.versionCheck()->setEndpoint(server.base());
            window.versionCheck()->setCaCertificates({server.certificate});
            QString latest;
            QString info;
            int dialogs = 0;
            // Replaces the blocking dialog with a function that reads the shown version text and
            // the controller's HTML and returns Accept at once.
            setModalDialogRunner([&](QDialog* dialog) {
                ++dialogs;
                auto* controller = qobject_cast<NewVersionController*>(dialogController(dialog));
                auto* view = dialog->findChild<DialogView*>();
                QQuickItem* text = view && view->rootObject()
                                       ? view->rootObject()->findChild<QQuickItem*>(QStringLiteral("latestVersionText"))
                                       : nullptr;
                latest = text ? text->property("text").toString() : QString();
                info = controller ? controller->infoStr() : QString();
                return int(DialogView::Accept);
            });
            // Nothing asks before the window shows: an absence, checked after a moment with the events
            // handled (there is no state to wait for).
            QTest::qWait(200);
            QCOMPARE(server.connections, 0);
            window.show();
            QTRY_COMPARE_WITH_TIMEOUT(dialogs, 1, 20000);
            // Restores the normal dialog runner so later code does not call a lambda holding
            // references to this block's locals.
            setModalDialogRunner({});
            QVERIFY(shownAtRequest);
            QCOMPARE(latest, QStringLiteral("Latest Version: 1.7.3"));
            QVERIFY(info.contains(QStringLiteral("<li>Curves</li>")));
            // Once per start.
            window.hide();
            // Showing the window again must not start a second check in the same run.
            window.show();
            // No second request: an absence again, checked after a moment.
            QTest::qWait(300);
            QCOMPARE(server.connections, 1);
        }
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
        QSettings().clear();
    }

private:
    QTemporaryDir m_dir;
    QString m_cert;
    QString m_key;
};

QTEST_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
