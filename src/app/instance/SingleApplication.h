#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;
class QLocalSocket;

// One editor per user and display: the first launch listens on a local socket in the user's runtime
// folder (owner-only, peers of other users dropped); a later launch hands its files to it and exits.
// A running editor busy on its GUI thread answers late: the launch waits for it as long as it is
// there. Only a socket nobody listens on (left by an editor that was killed) is removed, by a launch
// that then becomes the first instance itself. GUI thread only.
class SingleApplication : public QObject
{
    Q_OBJECT
public:
    // The key names the server ("Morvanta_1.6.0" for the editor; tests use their own).
    explicit SingleApplication(const QString& key, QObject* parent = nullptr);
    ~SingleApplication() override;

    // The key of this process: "MORVANTA_INSTANCE_KEY" from the environment when it is a plain name
    // (letters, digits, "_", ".", "-"; at most 64), else the given default.
    static QString instanceKey(const QString& defaultKey);
    // The socket's full path for a key: the runtime folder, the key, the user id and the display.
    static QString serverName(const QString& key);

    // Called about every 50 ms while a launch waits for the running editor, with the milliseconds
    // waited so far; returning false stops the wait.
    using WaitFunction = std::function<bool(qint64 waitedMs)>;
    // Second launch: hands the names (made absolute against this process's folder) to a running
    // editor and waits for its acknowledgement for as long as the editor is there. False when nobody
    // listens, when the editor closed the connection without acknowledging (a refused message, or it
    // ended), or when `waiting` stopped the wait (wasStopped).
    bool sendMessage(const QStringList& fileNames, const WaitFunction& waiting = {});
    // A running editor acknowledged the last sendMessage.
    bool isRunning() const { return m_running; }
    // The last sendMessage reached a listening editor but the wait for it was stopped.
    bool wasStopped() const { return m_stopped; }
    // First instance: listens, after removing the socket when nobody listens on it. False when it
    // cannot, or when a running editor listens there (its socket is never taken).
    bool listen();
    // Whether a server accepts connections under the name.
    static bool isListenedOn(const QString& serverName);
    bool isListening() const;

    // How long a connected peer may take to send its whole message.
    void setReadTimeout(int ms) { m_readTimeoutMs = ms; }

Q_SIGNALS:
    // A valid message arrived: the absolute names to open (possibly none: only raise the window).
    void messageAvailable(const QStringList& fileNames);

private:
    void acceptConnection();
    void readFrom(QLocalSocket* socket);

    QString m_name;
    QLocalServer* m_server = nullptr;
    bool m_running = false;
    bool m_stopped = false;
    int m_readTimeoutMs = 2000;
};
