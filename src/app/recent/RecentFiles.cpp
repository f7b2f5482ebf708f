#include "app/recent/RecentFiles.h"

#include "app/FilterEditor.h"
#include "app/Morvanta.h"
#include "document/Project.h"
#include "imaging/ObjectModel.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <utility>

namespace {
constexpr int kMaxRecentFiles = 8;
const QString RecentFilesKey = QStringLiteral("RecentFiles");

// Whether a document's preview shows it: no pass is asked for it, and one has drawn it. A preview no
// pass has published yet (a document just opened, while its first pass composites) is wholly
// transparent.
bool previewShowsDocument(Project* project)
{
    if (project->isThumbnailDirty() || !project->preview()) return false;
    const QImage image = project->preview()->image().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0) return true;
    }
    return false;
}
} // namespace

// ---- RecentPreviewProvider ----

RecentPreviewProvider::RecentPreviewProvider(QObject* parent) : ImageProvider(parent) {}

void RecentPreviewProvider::setImage(const QImage& image)
{
    m_image = image;
    Q_EMIT imageChanged();
}

void RecentPreviewProvider::generate(const QString& filePath, const QString& thumbnailPath)
{
    m_image = QImage();
    const QImage image = makeRecentThumbnail(filePath);
    if (!image.isNull()) writeRecentThumbnail(image, thumbnailPath);
    setImage(image);
}

// ---- RecentItem ----

RecentItem::RecentItem(const QString& path, QObject* parent)
    : QObject(parent), m_preview(new RecentPreviewProvider(this))
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) return;
    m_fullPath = info.canonicalFilePath();
    if (m_fullPath.isEmpty()) return;
    m_filename = info.fileName();
    QDir().mkpath(recentThumbnailFolder());
    m_thumbnailPath = recentThumbnailPath(m_fullPath);
}

ImageProvider* RecentItem::preview() const
{
    return m_preview;
}

void RecentItem::loadPreview(ThumbnailQueue* queue)
{
    if (!isValid()) return;
    if (queue) {
        queue->request(m_preview, m_fullPath, m_thumbnailPath);
        return;
    }
    const QImage stored =
        isRecentThumbnailCurrent(m_fullPath, m_thumbnailPath) ? readRecentThumbnail(m_thumbnailPath) : QImage();
    if (!stored.isNull())
        m_preview->setImage(stored);
    else
        m_preview->generate(m_fullPath, m_thumbnailPath);
}

void RecentItem::writeThumbnail(Project* project, ThumbnailQueue* queue, quint64 epoch)
{
    if (!isValid() || !project || !project->preview()) return;
    const QImage image = project->preview()->image().convertToFormat(QImage::Format_ARGB32);
    if (queue)
        queue->writeIfCurrent(m_fullPath, epoch, image, m_thumbnailPath);
    else
        writeRecentThumbnail(image, m_thumbnailPath);
}

// ---- ThumbnailQueue ----

ThumbnailQueue::ThumbnailQueue(QObject* parent) : QObject(parent), m_pool(new QThreadPool(this))
{
    // Each thumbnail mostly waits for its decoder process; two at a time keep the machine free.
    m_pool->setMaxThreadCount(2);
    m_pool->setExpiryTimeout(5000);
}

ThumbnailQueue::~ThumbnailQueue()
{
    m_stop = true;
    m_pool->waitForDone();
}

void ThumbnailQueue::request(RecentPreviewProvider* preview, const QString& filePath, const QString& thumbnailPath)
{
    if (!preview) return;
    const quint64 ticket = m_nextTicket++;
    m_waiting.insert(ticket, Waiting{preview, filePath});
    const Request r{ticket, filePath, thumbnailPath, epoch(filePath)};
    if (m_expected.contains(filePath)) {
        m_kept.append(r);
        return;
    }
    // The requests of one pass over the list (the welcome screen's entries) go out together.
    if (m_pending.isEmpty()) QMetaObject::invokeMethod(this, [this] { startPending(); }, Qt::QueuedConnection);
    m_pending.append(r);
}

quint64 ThumbnailQueue::epoch(const QString& filePath) const
{
    QMutexLocker lock(&m_writeLock);
    return m_epochs.value(filePath);
}

void ThumbnailQueue::forget(const QStringList& filePaths)
{
    const auto forgotten = [&filePaths](const Request& r) { return filePaths.contains(r.filePath); };
    m_pending.removeIf(forgotten);
    m_kept.removeIf(forgotten);
    // Their tickets go too, those of work under way included: its result is answered to no one.
    m_waiting.removeIf([&filePaths](QHash<quint64, Waiting>::iterator it) {
        return filePaths.contains(it->filePath);
    });
    QMutexLocker lock(&m_writeLock);
    for (const QString& path : filePaths) {
        ++m_epochs[path];
        const QString thumb = recentThumbnailPath(path);
        if (QFileInfo::exists(thumb)) QFile::remove(thumb);
    }
}

bool ThumbnailQueue::writeIfCurrent(const QString& filePath, quint64 epoch, const QImage& image,
                                    const QString& thumbnailPath)
{
    QMutexLocker lock(&m_writeLock);
    if (m_epochs.value(filePath) != epoch) return false;
    return writeRecentThumbnail(image, thumbnailPath);
}

void ThumbnailQueue::expectFromDocument(const QString& filePath)
{
    ++m_expected[filePath];
}

void ThumbnailQueue::release(const QString& filePath)
{
    const auto it = m_expected.find(filePath);
    if (it == m_expected.end()) return;
    if (--it.value() > 0) return;
    m_expected.erase(it);
    for (qsizetype i = 0; i < m_kept.size();) {
        if (m_kept[i].filePath != filePath) {
            ++i;
            continue;
        }
        if (m_pending.isEmpty()) QMetaObject::invokeMethod(this, [this] { startPending(); }, Qt::QueuedConnection);
        m_pending.append(m_kept.takeAt(i));
    }
}

void ThumbnailQueue::startPending()
{
    if (m_pending.isEmpty()) return;
    // One job per pool thread, each with its share of the requests in order (and one decoder process
    // for the thumbnails it has to make).
    const QList<Request> all = std::exchange(m_pending, {});
    const int jobs = int(std::min<qsizetype>(std::max(1, m_pool->maxThreadCount()), all.size()));
    for (int j = 0; j < jobs; ++j)
        startJob(all.mid(all.size() * j / jobs, all.size() * (j + 1) / jobs - all.size() * j / jobs));
}

void ThumbnailQueue::startJob(const QList<Request>& requests)
{
    m_pool->start([this, requests] {
        QList<QImage> images(requests.size());
        QStringList missing;
        QList<int> missingIndex;
        for (int i = 0; i < requests.size() && !m_stop; ++i) {
            if (isRecentThumbnailCurrent(requests[i].filePath, requests[i].thumbnailPath))
                images[i] = readRecentThumbnail(requests[i].thumbnailPath);
            if (images[i].isNull()) {
                missing.append(requests[i].filePath);
                missingIndex.append(i);
            }
        }
        if (!missing.isEmpty() && !m_stop) {
            const QList<QImage> made = makeRecentThumbnails(missing, &m_stop);
            for (int k = 0; k < made.size(); ++k) {
                const int i = missingIndex[k];
                images[i] = made[k];
                if (!images[i].isNull() && !m_stop)
                    writeIfCurrent(requests[i].filePath, requests[i].epoch, images[i], requests[i].thumbnailPath);
            }
        }
        for (int i = 0; i < requests.size(); ++i)
            QMetaObject::invokeMethod(
                this, [this, ticket = requests[i].ticket, image = images[i]] { deliver(ticket, image); },
                Qt::QueuedConnection);
    });
}

void ThumbnailQueue::deliver(quint64 ticket, const QImage& image)
{
    const QPointer<RecentPreviewProvider> preview = m_waiting.take(ticket).preview;
    if (preview && !image.isNull()) preview->setImage(image);
}

void ThumbnailQueue::waitForIdle()
{
    startPending();
    m_pool->waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

// ---- The window's recent list ----

void Morvanta::createRecentFilesMenu()
{
    QMenu* menu = menuBar()->findChild<QMenu*>(QStringLiteral("menuRecent"));
    if (!menu) return;
    m_thumbnails = new ThumbnailQueue(this);
    for (int i = 0; i < kMaxRecentFiles; ++i) {
        auto* a = new QAction(menu);
        a->setObjectName(QStringLiteral("actionRecentFile%1").arg(i + 1));
        a->setVisible(false);
        connect(a, &QAction::triggered, this, &Morvanta::onOpenRecentFile);
        menu->addAction(a);
        m_recentFileActions << a;
    }
    // While a filter is edited the submenu is off (its hidden entries cannot follow the lock: Qt
    // keeps a hidden action disabled).
    connect(m_filterEditor, &FilterEditor::lockActions, this, [this, menu](bool locked) {
        menu->menuAction()->setEnabled(!locked && m_recentShown > 0);
    });
    menu->addSeparator();
    m_clearRecentAction = new QAction(QCoreApplication::translate("MainWindow", "Clear Recent Files"), menu);
    m_clearRecentAction->setObjectName(QStringLiteral("actionClear_Recent_Files"));
    connect(m_clearRecentAction, &QAction::triggered, this, &Morvanta::onClearRecentFiles);
    menu->addAction(m_clearRecentAction);
    updateRecentFilesMenu();
}

void Morvanta::addRecentFile(Project* project)
{
    if (!project || project->filename().isEmpty()) return;
    const QFileInfo info(project->filename());
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty()) return;
    // A preview its pass has not made yet (a document just opened: blank; saved right after an edit:
    // the picture before it) is not the file. The thumbnail is then written when the preview has
    // caught up, and the welcome screen's requests for it wait for that rather than decode the file;
    // they go out to the decoder when the document goes away first.
    const quint64 epoch = m_thumbnails->epoch(canonical);
    if (previewShowsDocument(project)) {
        RecentItem(canonical).writeThumbnail(project, m_thumbnails, epoch);
    } else {
        m_thumbnails->expectFromDocument(canonical);
        const QPointer<Project> guarded(project);
        auto written = std::make_shared<QMetaObject::Connection>();
        auto gone = std::make_shared<QMetaObject::Connection>();
        auto done = std::make_shared<bool>(false);
        // Once: a call queued before the disconnection may still arrive.
        const auto finish = [this, canonical, written, gone, done] {
            if (std::exchange(*done, true)) return;
            disconnect(*written);
            disconnect(*gone);
            m_thumbnails->release(canonical);
        };
        const auto tryWrite = [this, guarded, canonical, finish, done, epoch] {
            if (!guarded || *done) return;
            // Renamed by a Save As meanwhile: the new name has a thumbnail of its own. Cleared from the
            // list meanwhile: no thumbnail.
            if (QFileInfo(guarded->filename()).canonicalFilePath() != canonical) return finish();
            if (m_thumbnails->epoch(canonical) != epoch) return finish();
            if (!previewShowsDocument(guarded)) return;
            RecentItem(canonical).writeThumbnail(guarded, m_thumbnails, epoch);
            finish();
        };
        *written = connect(project, &Project::thumbChanged, this, tryWrite, Qt::QueuedConnection);
        *gone = connect(project, &QObject::destroyed, this, finish);
        // The pass may have published between the first look and the connection.
        tryWrite();
    }
    QSettings settings;
    QStringList files = settings.value(RecentFilesKey).toStringList();
    files.removeAll(canonical);
    files.prepend(canonical);
    QStringList dropped;
    while (files.size() > kMaxRecentFiles) dropped << files.takeLast();
    if (!dropped.isEmpty()) m_thumbnails->forget(dropped);
    settings.setValue(RecentFilesKey, files);
    updateRecentFilesMenu();
}

void Morvanta::updateRecentFilesMenu()
{
    if (m_recentFileActions.isEmpty()) return;
    const QStringList files = QSettings().value(RecentFilesKey).toStringList();
    m_recentProjects->deleteAll();
    int shown = 0;
    for (int i = 0; i < files.size() && i < kMaxRecentFiles && shown < kMaxRecentFiles; ++i) {
        const QString path = files.at(i).isEmpty() ? QString() : QFileInfo(files.at(i)).absoluteFilePath();
        auto* item = new RecentItem(path, m_recentProjects);
        if (!item->isValid()) {
            delete item;
            continue;
        }
        QAction* a = m_recentFileActions.at(shown);
        // The file name is shown as it is: an ampersand in it is no mnemonic.
        QString name = QFileInfo(path).fileName();
        name.replace(QLatin1Char('&'), QStringLiteral("&&"));
        a->setText(QCoreApplication::translate("MainWindow", "&%1 %2").arg(shown + 1).arg(name));
        a->setData(path);
        a->setVisible(true);
        item->loadPreview(m_thumbnails);
        m_recentProjects->append(item);
        ++shown;
    }
    for (int i = shown; i < m_recentFileActions.size(); ++i)
        m_recentFileActions.at(i)->setVisible(false);
    m_recentShown = shown;
    if (QMenu* menu = menuBar()->findChild<QMenu*>(QStringLiteral("menuRecent")))
        menu->menuAction()->setEnabled(shown > 0 && !m_filterLocked);
}

void Morvanta::onOpenRecentFile()
{
    if (auto* a = qobject_cast<QAction*>(sender())) openProjectFile(a->data().toString());
}

void Morvanta::onClearRecentFiles()
{
    // Every entry of the list, shown or not: their thumbnails go, and work still under way for them
    // writes none afterwards.
    QSettings settings;
    QStringList files = settings.value(RecentFilesKey).toStringList();
    for (QObject* o : m_recentProjects->objects())
        if (auto* item = qobject_cast<RecentItem*>(o); item && !files.contains(item->fullPath()))
            files << item->fullPath();
    settings.setValue(RecentFilesKey, QStringList());
    m_thumbnails->forget(files);
    updateRecentFilesMenu();
}
