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

namespace {
constexpr int kMaxRecentFiles = 8;
const QString RecentFilesKey = QStringLiteral("RecentFiles");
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
    if (isRecentThumbnailCurrent(m_fullPath, m_thumbnailPath))
        m_preview->setImage(readRecentThumbnail(m_thumbnailPath));
    else
        m_preview->generate(m_fullPath, m_thumbnailPath);
}

void RecentItem::writeThumbnail(Project* project)
{
    if (!isValid() || !project || !project->preview()) return;
    writeRecentThumbnail(project->preview()->image().convertToFormat(QImage::Format_ARGB32), m_thumbnailPath);
}

void RecentItem::removeThumbnail()
{
    if (!m_thumbnailPath.isEmpty() && QFileInfo::exists(m_thumbnailPath)) QFile::remove(m_thumbnailPath);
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
    m_waiting.insert(ticket, preview);
    m_pool->start([this, ticket, filePath, thumbnailPath] {
        QImage image;
        if (!m_stop) {
            if (isRecentThumbnailCurrent(filePath, thumbnailPath)) image = readRecentThumbnail(thumbnailPath);
            if (image.isNull()) {
                image = makeRecentThumbnail(filePath, &m_stop);
                if (!image.isNull() && !m_stop) writeRecentThumbnail(image, thumbnailPath);
            }
        }
        QMetaObject::invokeMethod(this, [this, ticket, image] { deliver(ticket, image); }, Qt::QueuedConnection);
    });
}

void ThumbnailQueue::deliver(quint64 ticket, const QImage& image)
{
    const QPointer<RecentPreviewProvider> preview = m_waiting.take(ticket);
    if (preview && !image.isNull()) preview->setImage(image);
}

void ThumbnailQueue::waitForIdle()
{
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
    RecentItem(canonical).writeThumbnail(project);
    // A preview its pass has not reached yet (a document just opened, or saved right after an edit
    // without compositing) is not the file: the thumbnail is written again, and its tile refreshed,
    // when the preview next shows the document.
    if (project->isThumbnailDirty()) {
        const QPointer<Project> guarded(project);
        connect(
            project, &Project::thumbChanged, this,
            [this, guarded, canonical] {
                if (!guarded || QFileInfo(guarded->filename()).canonicalFilePath() != canonical) return;
                RecentItem(canonical).writeThumbnail(guarded);
                for (QObject* o : m_recentProjects->objects())
                    if (auto* item = qobject_cast<RecentItem*>(o); item && item->fullPath() == canonical)
                        item->loadPreview(m_thumbnails);
            },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    QSettings settings;
    QStringList files = settings.value(RecentFilesKey).toStringList();
    files.removeAll(canonical);
    files.prepend(canonical);
    while (files.size() > kMaxRecentFiles) {
        RecentItem(files.last()).removeThumbnail();
        files.removeLast();
    }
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
    QSettings().setValue(RecentFilesKey, QStringList());
    for (QObject* o : m_recentProjects->objects())
        if (auto* item = qobject_cast<RecentItem*>(o)) item->removeThumbnail();
    updateRecentFilesMenu();
}
