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

bool SingleApplication::sendMessage(const QStringList& fileNames, int timeoutMs)
{
    m_running = false;
    QStringList absolute;
    for (const QString& f : fileNames)
        absolute << QFileInfo(f).absoluteFilePath();
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(instance_message::frame(instance_message::encode(absolute)));
    while (socket.bytesToWrite() > 0) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || !socket.waitForBytesWritten(left)) return false;
    }
    while (socket.bytesAvailable() < 1) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || !socket.waitForReadyRead(left)) return false;
    }
    char reply = 0;
    m_running = socket.read(&reply, 1) == 1 && reply == Ack;
    socket.disconnectFromServer();
    return m_running;
}

bool SingleApplication::listen()
{
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &SingleApplication::acceptConnection);
    }
    if (m_server->isListening()) return true;
    if (m_server->listen(m_name)) return true;
    // Nobody answered on it: a socket left by an editor that ended without closing it.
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
