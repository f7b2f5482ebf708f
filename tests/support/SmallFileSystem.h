// A small file system of its own for a test that needs a full disk: a tmpfs of a given size mounted on
// a new temporary folder, unmounted and removed when the object goes. Mounting needs root (CI runs as
// root); elsewhere isReady() is false and reason() says why, for the test's QSKIP:
//
//     SmallFileSystem fs(64 * 1024);
//     if (!fs.isReady()) QSKIP(qPrintable(fs.reason()));
//     ... write below fs.path() until it is full ...
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

class SmallFileSystem
{
public:
    explicit SmallFileSystem(qint64 bytes)
    {
        if (geteuid() != 0) {
            m_reason = QStringLiteral("mounting a small file system for a full disk needs root");
            return;
        }
        if (!m_folder.isValid()) {
            m_reason = QStringLiteral("no temporary folder to mount a small file system on");
            return;
        }
        const QByteArray target = QFile::encodeName(m_folder.path());
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("morvanta-test", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                    options.constData()) != 0) {
            m_reason = QStringLiteral("mounting a small file system failed: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mounted = true;
    }

    ~SmallFileSystem()
    {
        // Detached at once even while a file in it is still open; the folder is then empty and goes.
        if (m_mounted) ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool isReady() const { return m_mounted; }
    QString reason() const { return m_reason; }
    // The mounted folder (empty when not ready).
    QString path() const { return m_mounted ? m_folder.path() : QString(); }
    QString filePath(const QString& name) const { return QDir(path()).filePath(name); }

private:
    QTemporaryDir m_folder;
    QString m_reason;
    bool m_mounted = false;
};
