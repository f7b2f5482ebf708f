#include "app/DocumentFiles.h"

#include "app/DialogHost.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/SaveProjectController.h"
#include "app/open/DecodeAhead.h"
#include "document/commands/OpenOntoNewLayerCommand.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "imaging/decoder/DecoderProcess.h"
#include "filters/MainWindow.h"
#include "imaging/ImageMetadata.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QStorageInfo>
#include <QUrl>

#include <functional>
#include <memory>

#include <FreeImage.h>

namespace {

// Free space below which a failed image write is taken for a full disk.
constexpr qint64 kFullDiskMargin = qint64(1) << 20;

QString windowText(const char* text)
{
    return QCoreApplication::translate("Morvanta", text);
}

QString appText(const char* text)
{
    return QCoreApplication::translate("QApplication", text);
}

// Wait cursor for the lifetime of the object.
struct WaitCursor
{
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Holds back the user's input (and window closes) everywhere but in the busy dialog while a file
// decodes or is written, so that nothing can re-enter the window's operations (or change the
// document being written) from the waiting event loop. With holdMoves the pointer's moves are held
// too: a tool's hover may read the document.
class InputHold : public QObject
{
public:
    explicit InputHold(const QPointer<QWidget>* allowed, bool holdMoves = false)
        : m_allowed(allowed), m_holdMoves(holdMoves)
    {
        qApp->installEventFilter(this);
    }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::HoverMove:
        case QEvent::TabletMove:
            if (!m_holdMoves) return false;
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        if (const QWidget* dialog = m_allowed->data()) {
            for (QObject* o = target; o; o = o->parent())
                if (o == dialog) return false;
            if (auto* w = qobject_cast<QWidget*>(target); w && w->window() == dialog) return false;
        }
        event->ignore();
        return true;
    }

private:
    const QPointer<QWidget>* m_allowed;
    bool m_holdMoves;
};

// The main window as a parent for busy dialogs (none in tests without a window).
QWidget* windowWidget()
{
    return dynamic_cast<QWidget*>(mainWindow);
}

// Waits for a thread doing a file's work (started here unless it already runs) while the GUI thread
// goes on with events: the window repaints, the user's input is held back except in a busy dialog
// that appears when the work takes more than 700 ms, and cancel (when given) backs its Cancel
// button. The GUI thread never waits for the thread before it has finished.
void waitHeld(QThread* thread, bool start, const QString& label, const QString& title, const QString& objectName,
              bool holdMoves, const std::function<void()>& cancel)
{
    WaitCursor wait;
    QPointer<QWidget> busy;
    InputHold hold(&busy, holdMoves);
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    auto* dialog = new QProgressDialog(label, cancel ? windowText("Cancel") : QString(), 0, 0, windowWidget());
    busy = dialog;
    dialog->setWindowTitle(title);
    dialog->setObjectName(objectName);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(700);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    if (cancel) {
        QObject::connect(dialog, &QProgressDialog::canceled, dialog, cancel);
    } else {
        // Without a button the dialog is only the label and the bar (it was sized with one).
        dialog->setCancelButton(nullptr);
        dialog->resize(dialog->sizeHint());
    }
    if (start) thread->start();
    // A finished thread's signal may already be gone by; a running one's ends the loop.
    if (!thread->isFinished()) loop.exec();
    thread->wait();
    delete dialog;
}

// Saves under way (the document may not change, files may not open meanwhile).
int g_saving = 0;

void reportUnreadable(const QFileInfo& info)
{
    const QString reason = info.exists() ? windowText("Permission denied") : windowText("File not found");
    MessageDialog::showWarning(
        windowText("Error Loading Image"),
        windowText("Error: Could not load image\n%1\n%2").arg(info.absoluteFilePath(), reason), true);
}

// An image that opened from a file cut short: the user is told, the document stays open.
void reportIncomplete(const QString& fileName)
{
    MessageDialog::showWarning(windowText("Incomplete Image"),
                               windowText("Warning: the image is incomplete\n%1\nThe file ends before the image does; "
                                          "the missing part is filled in.")
                                   .arg(fileName),
                               true);
}

void reportLoadFailure(const QString& fileName, const QString& reason)
{
    MessageDialog::showWarning(windowText("Error Loading Image"),
                               windowText("Error: Could not load image\n%1\n%2").arg(fileName, reason), true);
}

// The user-facing cause of a refused image; never empty.
QString imageLoadErrorText(const ImageLoadStatus& status)
{
    switch (status.error) {
    case ImageLoadError::Unreadable:
        return windowText("Permission denied");
    case ImageLoadError::Unsupported:
        // Content no offered format recognises, whatever the file's name says.
        return windowText("The file is not an image Morvanta can open");
    case ImageLoadError::TooLarge:
        return windowText("The image is too large: %1 x %2 pixels (at most %3 pixels a side and %4 pixels)")
            .arg(status.width)
            .arg(status.height)
            .arg(kMaxImageSide)
            .arg(kMaxImagePixels);
    case ImageLoadError::DecoderStopped:
        return windowText("The decoder stopped");
    case ImageLoadError::Cancelled:
        return windowText("Cancelled");
    case ImageLoadError::Damaged:
    case ImageLoadError::None:
        break;
    }
    if (status.width > 0 && status.height > 0)
        return windowText("The file is damaged or incomplete: it declares %1 x %2 pixels, more than its %3 "
                          "bytes can hold")
            .arg(status.width)
            .arg(status.height)
            .arg(status.fileSize);
    return windowText("The file is damaged or incomplete");
}

bool isReadableFile(const QFileInfo& info)
{
    return info.exists() && info.isFile() && info.isReadable();
}

const char* const CameraRawPatterns = "*.bay *.cr2 *.crw *.dc2 *.dcr *.dng *.drf *.dsc *.erf *.k25 *.kdc "
                                      "*.mdc *.mrw *.nef *.nrw *.orf *.pef *.ptx "
                                      "*.pxn *.raf *.raw *.sr2 *.srf";

QString cameraRawFilter()
{
    return windowText("Camera Raw") + QStringLiteral(" (") + QLatin1String(CameraRawPatterns) +
           QLatin1Char(')');
}

QString allImagesFilter(bool withProjects)
{
    QString patterns =
        QStringLiteral("*.jpg *.jpeg *.jpe *.png *.tif *.tiff *.tga *.bmp *.dds *.gif *.ico *.jp2 "
                       "*.j2k *.ppm ");
    if (withProjects) patterns.prepend(QStringLiteral("*.mvx "));
    return windowText("All Image Files") + QStringLiteral(" (") + patterns +
           QLatin1String(CameraRawPatterns) + QLatin1Char(')');
}

QStringList commonImageFilters()
{
    return {windowText("BMP (*.bmp)"),
            windowText("DDS (*.dds)"),
            windowText("GIF (*.gif)"),
            windowText("ICO (*.ico)"),
            windowText("JPEG (*.jpg *.jpeg *.jpe)"),
            windowText("JPEG-2000 (*.jp2 *.j2k)"),
            windowText("PNG (*.png)"),
            windowText("PPM (*.ppm)"),
            windowText("Targa (*.tga)"),
            windowText("TIFF (*.tif *.tiff)")};
}

QString startFolder()
{
    const QStringList dirs = QSettings().value(QStringLiteral("RecentDirs")).toStringList();
    return dirs.isEmpty() ? QDir::homePath() : dirs.first();
}

} // namespace

bool saveDocument(Project* project, const QString& fileName, const SaveSettings& settings)
{
    if (!project) return false;
    const QFileInfo info(fileName);
    if (info.exists() && !info.isWritable()) {
        MessageDialog::showMessage(
            appText("Error Saving Image"),
            appText("Error: Could not save file\n%1\nFile is not writable").arg(fileName));
        return false;
    }
    const bool isProject = settings.format == SaveSettings::Mvx;
    if (!isProject && !canWriteFormat(fileName)) {
        MessageDialog::showMessage(
            appText("Error Saving Image"),
            appText("Error: Could not save file\n%1\nUnsupported image format").arg(fileName));
        return false;
    }
    if (mainWindow) mainWindow->showStatusTip(windowText("Saving %1…").arg(info.fileName()), false);

    // The file is encoded and written on a thread of its own, however large: the window stays
    // answering. A project file is written under the project lock (the writer's own); an image is
    // encoded from a copy of the composite taken under the lock, so the lock is not held through
    // a long encode.
    int projectResult = ProjectFile_Ok;
    bool written = false;
    bool outOfMemory = false;
    QThread* thread = QThread::create([&] {
        // Strokes still queued are part of the document: they land first, as the command thread
        // would run them (queue lock, then project lock); the held input keeps anything new from
        // being queued meanwhile.
        project->flushCommands();
        if (isProject) {
            projectResult = writeProjectFile(fileName, project);
            return;
        }
        std::unique_ptr<ImageSurface> pixels;
        int dpi = 72;
        const ImageMetadata* metadata = nullptr;
        {
            QMutexLocker lock(&project->mutex());
            const ImageSurface* merged = project->mergedSurface();
            if (!merged || merged->width() <= 0 || merged->height() <= 0) return;
            pixels = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, merged->rect());
            if (pixels->isEmpty()) {
                outOfMemory = true;
                return;
            }
            pixels->copyFrom(merged);
            dpi = project->dpi();
            metadata = project->metadata();
        }
        written = exportImage(fileName, pixels->constBits(), pixels->width(), pixels->height(), dpi, settings,
                              metadata);
    });
    ++g_saving;
    waitHeld(thread, true, windowText("Saving %1…").arg(info.fileName()), windowText("Saving Image"),
             QStringLiteral("savingProgress"), true, {});
    --g_saving;
    delete thread;

    if (isProject) {
        if (projectResult != ProjectFile_Ok) {
            MessageDialog::showMessage(
                appText("Error Saving Image"),
                appText("Error: Could not save file\n%1\n%2").arg(fileName, projectFileErrorText(projectResult)));
            return false;
        }
        project->undoStack()->setClean();
        project->setFilename(fileName);
        return true;
    }
    if (!written) {
        // A write that failed on a file system with (almost) nothing left is a full disk.
        const QStorageInfo storage(QFileInfo(fileName).absolutePath());
        const bool full = storage.isValid() && storage.bytesAvailable() < kFullDiskMargin;
        const QString cause = outOfMemory ? appText("Not enough memory")
                              : full      ? appText("Not enough space")
                                          : appText("Error writing file");
        MessageDialog::showMessage(appText("Error Saving Image"),
                                   appText("Error: Could not save file\n%1\n%2").arg(fileName, cause));
        return false;
    }
    return true;
}

bool isSavingDocument()
{
    return g_saving > 0;
}

void writeDocumentHeld(const std::function<void()>& work, const QString& label, const QString& objectName)
{
    QThread* thread = QThread::create(work);
    ++g_saving;
    waitHeld(thread, true, label, label, objectName, true, {});
    --g_saving;
    delete thread;
}

DocumentFiles::DocumentFiles(Morvanta* window) : QObject(window), m_window(window) {}

Project* DocumentFiles::openProject(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QString path = info.absoluteFilePath();
    const QList<QObject*>& open = m_window->openProjects()->objects();
    for (int i = 0; i < open.size(); ++i) {
        auto* p = static_cast<Project*>(open.at(i));
        if (p->filename() == path) {
            m_window->selectProject(i);
            return p;
        }
    }
    if (!isReadableFile(info)) {
        reportUnreadable(info);
        return nullptr;
    }

    Project* project = nullptr;
    bool incomplete = false;
    if (info.suffix() == QLatin1String("mvx")) {
        m_window->showStatusTip(windowText("Loading Project %1").arg(info.fileName()), false);
        int result = 0;
        {
            WaitCursor wait;
            result = loadProjectFile(path, &project);
        }
        if (result != 0 || !project) {
            reportLoadFailure(path, projectFileErrorText(result != 0 ? result : ProjectFile_Malformed));
            return nullptr;
        }
    } else {
        ImageLoadStatus status;
        DecodedImage image = decodeImage(path, &status);
        if (image.isNull() && status.error == ImageLoadError::Cancelled) return nullptr;
        if (!image.isNull()) {
            // The decoder gives 32-bit pixels or camera raw's 48-bit bitmap.
            WaitCursor wait;
            project = new Project(std::move(image), nullptr);
        }
        if (project && !project->isValid()) {
            delete project;
            project = nullptr;
            status.error = ImageLoadError::DecoderStopped;
        }
        if (!project) {
            reportLoadFailure(path, imageLoadErrorText(status));
            return nullptr;
        }
        incomplete = status.incomplete;
    }

    SaveSettings settings;
    settings.format = formatFromSuffix(info.suffix());
    project->setSaved(path, settings);
    m_window->addProject(project);
    m_window->onUndoCleanStateChanged(true);
    project->undoStack()->setClean();
    addRecentDir(info.absolutePath());
    m_window->addRecentFile(project);
    if (incomplete) reportIncomplete(path);
    return project;
}

void DocumentFiles::onOpenProject()
{
    const QStringList files = getOpenFileNames(m_window, windowText("Open Project"), startFolder(),
                                               openProjectFilters(), allImagesFilter(true));
    for (const QString& f : files)
        openProject(f);
}

void DocumentFiles::openImageOntoLayer(const QString& fileName)
{
    if (!m_window->project()) return;
    const QFileInfo info(fileName);
    if (!isReadableFile(info)) {
        reportUnreadable(info);
        return;
    }
    ImageLoadStatus status;
    DecodedImage image = decodeImage(info.absoluteFilePath(), &status, false);
    if (image.isNull() && status.error == ImageLoadError::Cancelled) return;
    const bool decoded = !image.isNull();
    FIBITMAP* bitmap = decoded ? image.takeBitmap() : nullptr;
    if (decoded && !bitmap) status.error = ImageLoadError::DecoderStopped; // no memory for the bitmap
    if (!m_window->project()) { // closed meanwhile
        if (bitmap) FreeImage_Unload(bitmap);
        return;
    }
    if (!bitmap) {
        reportLoadFailure(info.absoluteFilePath(), imageLoadErrorText(status));
        return;
    }
    m_window->runCommand(new OpenOntoNewLayerCommand(bitmap, info.baseName()), nullptr);
    addRecentDir(info.absolutePath());
    if (status.incomplete) reportIncomplete(info.absoluteFilePath());
}

DecodedImage DocumentFiles::decodeImage(const QString& path, ImageLoadStatus* status, bool toSurface)
{
    DecodedImage image;
    // A file named on the command line may already be decoding since the program started.
    std::unique_ptr<DecodeAhead> ahead = takeDecodeAhead(path);
    if (++m_opening == 1) {
        m_cancel = false;
        Q_EMIT openingChanged(true);
    }
    m_window->showStatusTip(windowText("Opening %1").arg(QFileInfo(path).fileName()), false);
    // The decode waits for the decoder process on a thread of its own.
    QThread* thread = ahead ? ahead->thread : QThread::create([&] {
        if (toSurface)
            image = decodeImageIsolatedToSurface(path, status, &m_cancel);
        else
            image.bitmap = decodeImageIsolated(path, status, &m_cancel);
    });
    if (ahead) {
        m_cancelAhead = &ahead->cancel;
        if (m_cancel) ahead->cancel = true;
    }
    waitHeld(thread, !ahead, windowText("Opening %1").arg(QFileInfo(path).fileName()), windowText("Opening Image"),
             QStringLiteral("openingProgress"), false, [this] { cancelOpening(); });
    m_cancelAhead = nullptr;
    if (ahead) {
        image = std::move(ahead->image);
        if (status) *status = ahead->status;
        ahead.reset();
    } else {
        delete thread;
    }
    if (--m_opening == 0) Q_EMIT openingChanged(false);
    return image;
}

void DocumentFiles::cancelOpening()
{
    if (m_opening <= 0) return;
    m_cancel = true;
    if (m_cancelAhead) *m_cancelAhead = true;
}

void DocumentFiles::onOpenImageOntoLayer()
{
    if (!m_window->project()) return;
    const QStringList files = getOpenFileNames(m_window, windowText("Open Image"), startFolder(),
                                               openImageFilters(), allImagesFilter(false));
    for (const QString& f : files)
        openImageOntoLayer(f);
}

void DocumentFiles::openDropped(const QMimeData* data)
{
    if (!data) return;
    // The drop's data lives only as long as the event: what is needed is copied now.
    PendingDrop drop;
    if (data->hasImage()) {
        drop.image = qvariant_cast<QImage>(data->imageData());
        if (drop.image.isNull()) return;
    } else if (data->hasUrls()) {
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) drop.files << url.toLocalFile();
        if (drop.files.isEmpty()) return;
    } else {
        return;
    }
    m_pendingDrops.append(drop);
    openPendingDrops();
}

void DocumentFiles::openPendingDrops()
{
    m_dropRetryQueued = false;
    if (m_pendingDrops.isEmpty() || m_openingDrops) return;
    // A filter edit applies its result to the project current when it ends, and a dialog or a file
    // operation works on it meanwhile: a project opened now would become current under them.
    if (m_window->isEditingAFilter() || QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
        isBusy()) {
        if (!m_dropRetryQueued) {
            m_dropRetryQueued = true;
            QTimer::singleShot(100, this, &DocumentFiles::openPendingDrops);
        }
        return;
    }
    m_openingDrops = true;
    while (!m_pendingDrops.isEmpty())
        openDrop(m_pendingDrops.takeFirst());
    m_openingDrops = false;
}

void DocumentFiles::openDrop(const PendingDrop& drop)
{
    if (!drop.image.isNull()) {
        WaitCursor wait;
        auto* project = new Project(drop.image, nullptr);
        if (project->isValid()) {
            m_window->addProject(project);
            m_window->onUndoCleanStateChanged(true);
        } else {
            delete project;
        }
        return;
    }
    WaitCursor wait;
    for (const QString& file : drop.files)
        openProject(file);
}

bool DocumentFiles::saveProject(Project* project)
{
    if (!project) return false;
    const QString fileName = project->filename();
    const SaveSettings settings = project->saveSettings();
    if (fileName.isEmpty() || (project->layers().size() > 1 && settings.format != SaveSettings::Mvx))
        return saveProjectAs(project);
    if (!canWriteFormat(fileName)) return saveProjectAs(project);
    const QFileInfo info(fileName);
    if (info.exists() && !info.isWritable()) {
        MessageDialog::showWarning(
            appText("Error Saving Image"),
            appText("Error: Could not save file\n%1\nFile is not writable").arg(fileName), true);
        return saveProjectAs(project);
    }
    bool saved = false;
    {
        WaitCursor wait;
        saved = saveDocument(project, fileName, settings);
    }
    if (!saved) return false;
    m_window->showStatusTip(windowText("Saved %1").arg(info.fileName()), false);
    addRecentDir(info.absolutePath());
    project->undoStack()->setClean();
    m_window->addRecentFile(project);
    if (Project* current = m_window->project())
        m_window->onUndoCleanStateChanged(current->undoStack()->isClean());
    return true;
}

bool DocumentFiles::saveProjectAs(Project* project)
{
    if (!project) return false;
    SaveProjectController controller(project, m_saveSettings);
    QDialog* dialog =
        createDialog(m_window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
    const int result = runModalDialog(dialog);
    delete dialog;
    if (result != 1) return false;

    const QString path = controller.fullPath();
    const SaveSettings settings = controller.settings();
    m_saveSettings = settings;
    const QFileInfo info(path);
    if (info.exists() && controller.confirmOverwrite()) {
        const int answer = MessageDialog::askConfirm(
            windowText("Confirm Overwrite"),
            windowText("%1 already exists\n Do you want to replace it?").arg(info.fileName()),
            windowText("Replace"), windowText("Cancel"), true);
        if (answer != 1) return false;
    }
    bool saved = false;
    {
        WaitCursor wait;
        saved = saveDocument(project, path, settings);
    }
    if (!saved) return false;
    m_window->showStatusTip(windowText("Saved %1").arg(info.fileName()), false);
    project->setSaved(info.absoluteFilePath(), settings);
    addRecentDir(info.absolutePath());
    m_window->addRecentFile(project);
    if (Project* current = m_window->project())
        m_window->onUndoCleanStateChanged(current->undoStack()->isClean());
    return true;
}

void DocumentFiles::loadSaveSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("SaveSettings"));
    m_saveSettings.format = settings.value(QStringLiteral("Format"), m_saveSettings.format).toInt();
    m_saveSettings.quality = settings.value(QStringLiteral("Quality"), m_saveSettings.quality).toInt();
    m_saveSettings.compress = settings.value(QStringLiteral("Compress"), m_saveSettings.compress).toBool();
    m_saveSettings.storeAlpha =
        settings.value(QStringLiteral("StoreAlpha"), m_saveSettings.storeAlpha).toBool();
    settings.endGroup();
}

void DocumentFiles::storeSaveSettings() const
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("SaveSettings"));
    settings.setValue(QStringLiteral("Format"), m_saveSettings.format);
    settings.setValue(QStringLiteral("Quality"), m_saveSettings.quality);
    settings.setValue(QStringLiteral("Compress"), m_saveSettings.compress);
    settings.setValue(QStringLiteral("StoreAlpha"), m_saveSettings.storeAlpha);
    settings.endGroup();
}

void DocumentFiles::addRecentDir(const QString& folder)
{
    QString path = QDir(folder).canonicalPath();
    if (path.isEmpty()) path = folder;
    QSettings settings;
    QStringList dirs = settings.value(QStringLiteral("RecentDirs")).toStringList();
    dirs.removeAll(path);
    dirs.prepend(path);
    while (dirs.size() > MaxRecentDirs)
        dirs.removeLast();
    settings.setValue(QStringLiteral("RecentDirs"), dirs);
}

QString DocumentFiles::openProjectFilters()
{
    QStringList filters{windowText("Morvanta (*.mvx)")};
    filters << commonImageFilters() << cameraRawFilter() << allImagesFilter(true)
            << windowText("All Files (*.*)");
    return filters.join(QStringLiteral(";;"));
}

QString DocumentFiles::openImageFilters()
{
    QStringList filters = commonImageFilters();
    filters << cameraRawFilter() << allImagesFilter(false) << windowText("All Files (*.*)");
    return filters.join(QStringLiteral(";;"));
}
