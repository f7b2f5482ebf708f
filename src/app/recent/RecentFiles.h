#pragma once

#include "app/recent/RecentThumbnails.h"
#include "imaging/ImageProvider.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <atomic>

class Project;
class QThreadPool;
class ThumbnailQueue;

// The preview of one recent entry: an image, null until a thumbnail is there.
class RecentPreviewProvider : public ImageProvider
{
    Q_OBJECT
public:
    explicit RecentPreviewProvider(QObject* parent = nullptr);
    QImage image() const override { return m_image; }
    // Replaces the image and emits imageChanged.
    void setImage(const QImage& image);
    // Makes the thumbnail from the file at once, writes it to the thumbnail path when there is one
    // and shows it (or nothing); imageChanged in every case.
    void generate(const QString& filePath, const QString& thumbnailPath);

private:
    QImage m_image;
};

// One entry of the recent list as the welcome screen shows it. An entry is valid when its path named
// an existing regular file when it was made. GUI thread only.
class RecentItem : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString fullPath READ fullPath CONSTANT)
    Q_PROPERTY(QString filename READ filename CONSTANT)
    Q_PROPERTY(ImageProvider* preview READ preview CONSTANT)
    Q_PROPERTY(bool isValid READ isValid CONSTANT)
public:
    explicit RecentItem(const QString& path, QObject* parent = nullptr);

    QString fullPath() const { return m_fullPath; }
    QString filename() const { return m_filename; }
    ImageProvider* preview() const;
    RecentPreviewProvider* previewProvider() const { return m_preview; }
    bool isValid() const { return !m_fullPath.isEmpty(); }
    QString thumbnailPath() const { return m_thumbnailPath; }

    // Fills the preview from the thumbnail file, or makes the thumbnail. With a queue the work runs on
    // its threads and the preview follows when ready; without one it is done at once.
    void loadPreview(ThumbnailQueue* queue = nullptr);
    // Saves the document's preview image as the thumbnail (nothing for an invalid item or an empty
    // preview), unless the queue has forgotten the file since the given epoch.
    void writeThumbnail(Project* project, ThumbnailQueue* queue, quint64 epoch);

private:
    QString m_fullPath;
    QString m_filename;
    QString m_thumbnailPath;
    RecentPreviewProvider* m_preview;
};

// Loads and makes thumbnails off the GUI thread, on a small pool of its own, and hands each result
// to its preview on the GUI thread (a preview deleted meanwhile gets nothing). Deleting the queue
// stops the decodes under way and waits for the work to end. A file forgotten (its entry cleared
// from the list) gets no thumbnail from any work started before: every write checks, under the
// same lock as the forgetting, that the file was not forgotten since its work was asked for.
class ThumbnailQueue : public QObject
{
    Q_OBJECT
public:
    explicit ThumbnailQueue(QObject* parent = nullptr);
    ~ThumbnailQueue() override;

    void request(RecentPreviewProvider* preview, const QString& filePath, const QString& thumbnailPath);
    // A file whose thumbnail an open document is about to write (from its preview, once made):
    // requests for it wait for that instead of decoding the file, until release. Counted.
    void expectFromDocument(const QString& filePath);
    // The document wrote the thumbnail, or will not: the requests kept for the file go out.
    void release(const QString& filePath);
    bool isExpected(const QString& filePath) const { return m_expected.contains(filePath); }
    // Waits until every request has been worked and its result handed over (tests); requests kept
    // for an expected thumbnail stay kept.
    void waitForIdle();
    int pending() const { return int(m_waiting.size()); }

    // How many times the file has been forgotten: work asked for at one epoch writes nothing once
    // the file has a later one. Any thread.
    quint64 epoch(const QString& filePath) const;
    // Deletes the files' thumbnails; a write of work started before finds the file forgotten and
    // writes nothing. Every waiting request for these files is dropped, kept, pending or under way:
    // their previews get nothing more and pending() no longer counts them. GUI thread.
    void forget(const QStringList& filePaths);
    // Writes the thumbnail unless the file has been forgotten since the epoch. Any thread.
    bool writeIfCurrent(const QString& filePath, quint64 epoch, const QImage& image, const QString& thumbnailPath);

private:
    struct Request
    {
        quint64 ticket;
        QString filePath, thumbnailPath;
        quint64 epoch;
    };
    // Hands the requests made since the last hand-over to the pool's jobs: thumbnails already on disk
    // are read, the missing ones of each job made by one decoder process.
    void startPending();
    void startJob(const QList<Request>& requests);
    void deliver(quint64 ticket, const QImage& image);

    QList<Request> m_pending;
    // Requests kept until release, and how many documents each of their files waits for.
    QList<Request> m_kept;
    QHash<QString, int> m_expected;
    QThreadPool* m_pool;
    std::atomic_bool m_stop{false};
    quint64 m_nextTicket = 1;
    // The previews waiting for an answer, by ticket, with the file each asked about.
    struct Waiting
    {
        QPointer<RecentPreviewProvider> preview;
        QString filePath;
    };
    QHash<quint64, Waiting> m_waiting;
    // Guards m_epochs, and a thumbnail's write or deletion with the check of its file's epoch.
    mutable QMutex m_writeLock;
    QHash<QString, quint64> m_epochs;
};
