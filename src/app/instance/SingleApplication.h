#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One editor per user and display: the first launch listens on a local socket in the user's runtime
// folder (owner-only, peers of other users dropped); a later launch hands its files to it and exits.
// A launch that reaches nobody, or gets no acknowledgement, removes the stale socket and becomes the
// first instance itself. GUI thread only.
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

    // Second launch: hands the names (made absolute against this process's folder) to a running
    // editor. True only when it acknowledged them within timeoutMs.
    bool sendMessage(const QStringList& fileNames, int timeoutMs = 2500);
    // A running editor acknowledged the last sendMessage.
    bool isRunning() const { return m_running; }
    // First instance: removes a stale socket and listens. False when it cannot.
    bool listen();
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
    int m_readTimeoutMs = 2000;
};
