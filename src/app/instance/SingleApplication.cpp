#include "app/instance/SingleApplication.h"

#include "app/instance/InstanceMessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

namespace {
const char Ack = '\x01';

bool isPlainName(const QString& s, int maxLength)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return !s.isEmpty() && s.size() <= maxLength && plain.match(s).hasMatch();
}

// The peer's user id, or -1 when the system does not say.
long peerUid(QLocalSocket* socket)
{
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return long(cred.uid);
}
} // namespace

SingleApplication::SingleApplication(const QString& key, QObject* parent)
    : QObject(parent), m_name(serverName(key))
{
}

SingleApplication::~SingleApplication()
{
    if (m_server) m_server->close();
}

QString SingleApplication::instanceKey(const QString& defaultKey)
{
    const QString fromEnvironment = qEnvironmentVariable("MORVANTA_INSTANCE_KEY");
    return isPlainName(fromEnvironment, 64) ? fromEnvironment : defaultKey;
}

QString SingleApplication::serverName(const QString& key)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    // One editor per display: a window cannot be raised on another one. Only plain characters of the
    // display's name go into the socket's name.
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]")), QStringLiteral("_"));
    QString name = key + QLatin1Char('-') + QString::number(ulong(getuid()));
    if (!display.isEmpty()) name += QLatin1Char('-') + display.left(32);
    return folder + QLatin1Char('/') + name;
}

bool SingleApplication::sendMessage(const QStringList& fileNames, const WaitFunction& waiting)
{
    m_running = false;
    m_stopped = false;
    QStringList absolute;
    for (const QString& f : fileNames)
        absolute << QFileInfo(f).absoluteFilePath();
    QElapsedTimer clock;
    clock.start();
    // One slice of waiting: false when the wait is to stop.
    const auto keepWaiting = [&] {
        if (!waiting || waiting(clock.elapsed())) return true;
        m_stopped = true;
        return false;
    };
    QLocalSocket socket;
    socket.connectToServer(m_name);
    while (!socket.waitForConnected(50)) {
        // Nobody listens (or no socket at all): there is no editor to wait for. A connection still
        // pending (a full backlog of an editor that is not accepting) is an editor that is there.
        const QLocalSocket::LocalSocketError error = socket.error();
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError ||
            error == QLocalSocket::SocketAccessError)
            return false;
        if (!keepWaiting()) return false;
        if (socket.state() == QLocalSocket::UnconnectedState) socket.connectToServer(m_name);
    }
    socket.write(instance_message::frame(instance_message::encode(absolute)));
    // The editor takes the message when its GUI thread gets to it: however long that is, as long as
    // the connection stands, the launch waits (and says so after a while, through `waiting`).
    while (socket.bytesToWrite() > 0) {
        if (socket.waitForBytesWritten(50)) continue;
        if (socket.state() != QLocalSocket::ConnectedState || !keepWaiting()) return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (socket.waitForReadyRead(50)) continue;
        if (socket.state() != QLocalSocket::ConnectedState || !keepWaiting()) return false;
    }
    char reply = 0;
    m_running = socket.read(&reply, 1) == 1 && reply == Ack;
    socket.disconnectFromServer();
    return m_running;
}

bool SingleApplication::isListenedOn(const QString& serverName)
{
    QLocalSocket probe;
    probe.connectToServer(serverName);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return true;
    }
    // Refused or absent: nobody. Anything else (a connection still pending) is someone busy.
    const QLocalSocket::LocalSocketError error = probe.error();
    return error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError;
}

bool SingleApplication::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::acceptConnection);
    }
    if (m_server->isListening()) return true;
    // A running editor keeps its socket, however slow it is to answer. (The server with these
    // options binds in a folder of its own and renames the socket into place, which would replace
    // a live one without a word.) Only a socket nobody listens on, left by an editor that ended
    // without closing it, is removed.
    if (isListenedOn(m_name)) return false;
    QLocalServer::removeServer(m_name);
    return m_server->listen(m_name);
}

bool SingleApplication::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleApplication::acceptConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (peerUid(socket) != long(getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that does not finish its message in time is dropped.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(m_readTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void SingleApplication::readFrom(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < 4) return;
    char head[4];
    socket->peek(head, 4);
    const quint32 length = instance_message::announcedLength(head);
    auto reject = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    if (length > quint32(instance_message::MaxBody)) return reject();
    if (socket->bytesAvailable() < qint64(4 + length)) return;
    if (socket->bytesAvailable() > qint64(4 + length)) return reject();
    socket->skip(4);
    const QByteArray body = socket->read(length);
    QStringList names;
    if (!instance_message::decode(body, &names)) return reject();
    for (QTimer* t : socket->findChildren<QTimer*>())
        t->stop();
    socket->write(&Ack, 1);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT messageAvailable(names);
}
