#pragma once

#include "app/recent/RecentThumbnails.h"
#include "imaging/ImageProvider.h"

#include <QHash>
#include <QImage>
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
    // preview).
    void writeThumbnail(Project* project);
    // Deletes the thumbnail file if there is one.
    void removeThumbnail();

private:
    QString m_fullPath;
    QString m_filename;
    QString m_thumbnailPath;
    RecentPreviewProvider* m_preview;
};

// Loads and makes thumbnails off the GUI thread, on a small pool of its own, and hands each result
// to its preview on the GUI thread (a preview deleted meanwhile gets nothing). Deleting the queue
// stops the decodes under way and waits for the work to end.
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

private:
    struct Request
    {
        quint64 ticket;
        QString filePath, thumbnailPath;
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
    QHash<quint64, QPointer<RecentPreviewProvider>> m_waiting;
};
