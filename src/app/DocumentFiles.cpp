#include "app/DocumentFiles.h"

#include "app/DialogHost.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/SaveProjectController.h"
#include "app/open/BusyWait.h"
#include "app/open/DecodeAhead.h"
#include "app/open/HeldInput.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/commands/OpenOntoNewLayerCommand.h"
#include "document/layers/CameraRawLayer.h"
#include "filters/MainWindow.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageMetadata.h"
#include "imaging/ObjectModel.h"
#include "imaging/OpenStages.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QSettings>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <FreeImage.h>

#include <cerrno>
#include <climits>
#include <unistd.h>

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

// Why writing a file failed, found from the file system once the writer has given up (its temporary
// file gone): the name's length (with the temporary name of a replacement), the folder's permissions and the
// space left against the most the file can need. Empty when none of these explains the failure.
QString writeFailureCause(const QString& fileName, qint64 mostBytes)
{
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    const QByteArray folderName = QFile::encodeName(folder);
    long nameMax = ::pathconf(folderName.constData(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    // A new file is written unnamed and linked under its name; one replaced is written under a
    // temporary name seven characters longer (".XXXXXX") and renamed over it.
    const qsizetype extra = info.exists() ? 7 : 0;
    if (QFile::encodeName(info.fileName()).size() + extra > nameMax ||
        QFile::encodeName(info.absoluteFilePath()).size() + extra >= PATH_MAX)
        return appText("File name too long");
    if (!QFileInfo(folder).isDir()) return QString();
    if (::access(folderName.constData(), W_OK) != 0) {
        const int error = errno;
        // The replacement is made beside the file: a file that could be written in place still cannot
        // be replaced in a folder that takes no new files.
        if (error == EROFS || (info.exists() && info.isWritable())) return appText("Folder is read-only");
        return appText("Permission denied");
    }
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.bytesAvailable() < mostBytes + kFullDiskMargin)
        return appText("Not enough space");
    return QString();
}

// Saves under way (the document may not change, files may not open meanwhile).
int g_saving = 0;

void reportUnreadable(const QFileInfo& info)
{
    const QString reason = !info.exists() ? windowText("File not found")
                           : info.isDir() ? windowText("This is a folder, not an image")
                                          : windowText("Permission denied");
    MessageDialog::showWarning(
        windowText("Error Loading Image"),
        windowText("Error: Could not load image\n%1\n%2").arg(info.absoluteFilePath(), reason), true);
}

// An image that opened from a file cut short: the user is told, the document stays open.
void reportIncomplete(const QString& fileName)
{
    MessageDialog::showWarning(
        windowText("Incomplete Image"),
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
        // A valid file of an offered format in a layout we do not read, named; else content no
        // offered format recognises, whatever the file's name says.
        if (!status.layout.isEmpty())
            return windowText("The image's layout is unsupported: %1")
                .arg(QString::fromLatin1(status.layout));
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

// A decode's thread that ran out of memory: the open fails as a stopped decoder does.
void decodeFailedForMemory(ImageLoadStatus* status)
{
    if (!status) return;
    *status = ImageLoadStatus{};
    status->error = ImageLoadError::DecoderStopped;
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
                       "*.j2k *.ppm *.pgm *.pbm ");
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
            windowText("PGM (*.pgm)"),
            windowText("PBM (*.pbm)"),
            windowText("Targa (*.tga)"),
            windowText("TIFF (*.tif *.tiff)")};
}

// What a file replaced gives up, a sentence a line: the layers of a document written flat, the bits
// of a file deeper than the 8 written, the colours of a document written in grey.
QStringList replacementLosses(bool flattens, int fileBits, bool greyOverColour)
{
    QStringList losses;
    if (flattens) losses << windowText("The document's layers will be flattened");
    if (fileBits > 8) losses << windowText("The image will be saved with 8 bits per channel");
    if (greyOverColour) losses << windowText("The image will be saved in grey, without its colours");
    return losses;
}

QString startFolder()
{
    const QStringList dirs = QSettings().value(QStringLiteral("RecentDirs")).toStringList();
    return dirs.isEmpty() ? QDir::homePath() : dirs.first();
}

} // namespace

bool saveDocument(Project* project, const QString& fileName, const SaveSettings& settings,
                  const SaveQuestion& ask)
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
    const QString label = windowText("Saving %1…").arg(info.fileName());

    // The file is encoded and written on a thread of its own, however large: the window stays
    // answering. A project file is written under the project lock (the writer's own); an image is
    // encoded from a copy of the composite taken under the lock, so the lock is not held through
    // a long encode. A question asked before the file is replaced comes between the copy and the
    // write: it may speak of what the copy holds.
    int projectResult = ProjectFile_Ok;
    bool written = false;
    ImageSaveError saveError = ImageSaveError::None;
    bool outOfMemory = false;
    std::unique_ptr<ImageSurface> pixels;
    int dpi = 72;
    const ImageMetadata* metadata = nullptr;
    const bool grey = !isProject && writesGreyOnly(fileName);
    bool holdsColour = false;
    // The writers report how far they have come (a filling bar) but take no request to stop half-way,
    // so the progress window offers no Cancel that could not be kept.
    WorkProgress progress;
    // One hold spans the whole save (the copy, a question, the write): input made meanwhile is not
    // applied, a click on the menu bar opens its menu once the file is written.
    HeldInput held(BusyWork::Saving, {}, true);
    ++g_saving;
    const auto notSaving = qScopeGuard([] { --g_saving; });
    // The writers report a lack of memory themselves; one anywhere else on the save's thread fails the
    // save the same way rather than ending the program.
    const auto runHeld = [&](const std::function<void()>& work) {
        const std::unique_ptr<QThread> thread(QThread::create([&] {
            try {
                work();
            } catch (const std::bad_alloc&) {
                pixels.reset();
                outOfMemory = true;
                written = false;
                if (isProject) projectResult = ProjectFile_NoMemory;
            }
        }));
        waitHeld(thread.get(), true, label, windowText("Saving Image"), QStringLiteral("savingProgress"), {},
                 held, &progress);
    };
    runHeld([&] {
        // Strokes still queued are part of the document: they land first, as the command thread
        // would run them (queue lock, then project lock); the held input keeps anything new from
        // being queued meanwhile.
        project->flushCommands();
#ifdef MORVANTA_TEST_HOOKS
        // Window tests stretch a save (by milliseconds) to watch the window while it lasts.
        if (const int pause = qEnvironmentVariableIntValue("MORVANTA_TEST_SAVE_PAUSE_MS"); pause > 0)
            QThread::msleep(std::min(pause, 60000));
#endif
        if (isProject) return;
        QMutexLocker lock(&project->mutex());
        const ImageSurface* merged = project->mergedSurface();
        if (!merged || merged->width() <= 0 || merged->height() <= 0) return;
        pixels = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, merged->rect());
        if (pixels->isEmpty()) {
            pixels.reset();
            outOfMemory = true;
            return;
        }
        pixels->copyFrom(merged);
        dpi = project->dpi();
        metadata = project->metadata();
        if (grey) {
            // Colour as a grey file would have it: over white, transparent pixels are white.
            const unsigned int* p = pixels->constBits();
            const qint64 n = qint64(pixels->width()) * pixels->height();
            for (qint64 i = 0; i < n && !holdsColour; ++i) {
                const quint32 c = imagefile_detail::overWhite(p[i]);
                holdsColour = ((c >> 16) & 0xffu) != ((c >> 8) & 0xffu) || ((c >> 8) & 0xffu) != (c & 0xffu);
            }
        }
    });
    if (ask && (isProject || pixels)) {
        // The question is answered with the ordinary pointer, not the caller's wait cursor.
        // It is a window of its own that takes input; nothing typed before it reaches it.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        held.suspend();
        const bool goOn = ask(holdsColour);
        held.resume();
        QApplication::restoreOverrideCursor();
        if (!goOn) return false;
    }
    runHeld([&] {
        if (outOfMemory) return;
#ifdef MORVANTA_TEST_HOOKS
        // Window tests stretch the write too, to watch its progress window on a fast machine.
        if (const int pause = qEnvironmentVariableIntValue("MORVANTA_TEST_SAVE_WRITE_PAUSE_MS"); pause > 0)
            QThread::msleep(std::min(pause, 60000));
#endif
        if (isProject) {
            projectResult = writeProjectFile(fileName, project, progress.reporter());
            return;
        }
        if (!pixels) return;
        written = exportImage(fileName, pixels->constBits(), pixels->width(), pixels->height(), dpi, settings,
                              metadata, progress.reporter(), &saveError);
        outOfMemory = saveError == ImageSaveError::OutOfMemory;
    });
    pixels.reset();
    // The file is written (or not): what comes next (a message) takes input.
    held.end();
    if (isProject) {
        if (projectResult != ProjectFile_Ok) {
            // The writer knows a full disk; a file it could not make has its cause found here.
            QString cause = projectFileErrorText(projectResult);
            if (projectResult == ProjectFile_CannotOpen) {
                const QString found = writeFailureCause(fileName, 0);
                if (!found.isEmpty()) cause = found;
            }
            MessageDialog::showMessage(appText("Error Saving Image"),
                                       appText("Error: Could not save file\n%1\n%2").arg(fileName, cause));
            return false;
        }
        project->undoStack()->setClean();
        project->setFilename(fileName);
        return true;
    }
    if (!written) {
        // No image file is larger than its pixels (plus headers and metadata, within the margin).
        QString cause = outOfMemory
                            ? appText("Not enough memory")
                            : writeFailureCause(fileName, qint64(project->width()) * project->height() * 4);
        if (cause.isEmpty()) cause = appText("Error writing file");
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
    HeldInput held(BusyWork::Printing, {}, true);
    ++g_saving;
    const auto notSaving = qScopeGuard([] { --g_saving; });
    const std::unique_ptr<QThread> thread(QThread::create(work));
    waitHeld(thread.get(), true, label, label, objectName, {}, held);
}

std::function<void()>& openPlacingHookForTests()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& closeRemovingHookForTests()
{
    static std::function<void()> hook;
    return hook;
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
    if (info.size() == 0) {
        reportLoadFailure(path, windowText("The file is empty"));
        return nullptr;
    }

    // Input made until the new document is in place never acts on it (a key typed while it opens
    // would otherwise land on it); Escape cancels the decode.
    HeldInput held(BusyWork::Opening, [this] { cancelOpening(); });
    Project* project = nullptr;
    bool incomplete = false;
    if (info.suffix() == QLatin1String("mvx")) {
        m_window->showStatusTip(windowText("Loading Project %1").arg(info.fileName()), false);
        int result = 0;
        bool finished = false;
        {
            const auto opened = beginOpening();
            // The layers' pixels are allocated and inflated on the pool while the window goes on
            // answering (input held), then the camera-raw layers' reduced copies are made off the GUI
            // thread, all under one busy window of an open; Escape or its Cancel at any point gives the
            // open up.
            BusyWindow busy(
                windowText("Loading Project %1").arg(info.fileName()), windowText("Opening Project"),
                QStringLiteral("openingProgress"), [this] { cancelOpening(); }, held);
            busy.start();
            const ProjectReadWait whilePixels = [this, &held](const std::function<bool()>& finished) {
                held.waitUntil(finished);
                return !m_cancel;
            };
            result = loadProjectFile(path, &project, RawLayerFinish::ByCaller, whilePixels);
            if (result == 0 && project) finished = finishCameraRawLayersHeld(project, held);
        }
        if (result == ProjectFile_Cancelled) return nullptr;
        if (result != 0 || !project) {
            held.end();
            reportLoadFailure(path, projectFileErrorText(result != 0 ? result : ProjectFile_Malformed));
            return nullptr;
        }
        if (!finished) {
            delete project;
            return nullptr;
        }
    } else {
        ImageLoadStatus status;
        DecodedImage image = decodeImage(path, &status, true, held);
        if (image.isNull() && status.error == ImageLoadError::Cancelled) return nullptr;
        if (!image.isNull()) {
            // The decoder gives 32-bit pixels or camera raw's 48-bit bitmap.
            BusyCursor wait;
            project = new Project(std::move(image), nullptr);
        }
        if (project && !project->isValid()) {
            delete project;
            project = nullptr;
            status.error = ImageLoadError::DecoderStopped;
        }
        if (!project) {
            held.end();
            reportLoadFailure(path, imageLoadErrorText(status));
            return nullptr;
        }
        incomplete = status.incomplete;
    }

#ifdef MORVANTA_TEST_HOOKS
    // Window tests act while the GUI thread puts the document in place (type keys, say).
    if (const auto& hook = openPlacingHookForTests()) hook();
#endif
    SaveSettings settings;
    settings.format = formatFromSuffix(info.suffix());
    project->setSaved(path, settings);
    m_window->addProject(project);
    m_window->onUndoCleanStateChanged(true);
    project->undoStack()->setClean();
    addRecentDir(info.absolutePath());
    m_window->addRecentFile(project);
    held.end();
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
    if (info.size() == 0) {
        reportLoadFailure(info.absoluteFilePath(), windowText("The file is empty"));
        return;
    }
    // Input made until the new layer is in place never acts on it.
    HeldInput held(BusyWork::Opening, [this] { cancelOpening(); });
    ImageLoadStatus status;
    DecodedImage image = decodeImage(info.absoluteFilePath(), &status, false, held);
    if (image.isNull() && status.error == ImageLoadError::Cancelled) return;
    const bool decoded = !image.isNull();
    RawReducedCopies rawCopies(std::move(image.reducedCopies));
    FIBITMAP* bitmap = decoded ? image.takeBitmap() : nullptr;
    if (decoded && !bitmap) status.error = ImageLoadError::DecoderStopped; // no memory for the bitmap
    if (!m_window->project()) {                                            // closed meanwhile
        if (bitmap) FreeImage_Unload(bitmap);
        return;
    }
    if (!bitmap) {
        held.end();
        reportLoadFailure(info.absoluteFilePath(), imageLoadErrorText(status));
        return;
    }
    const QPointer<Project> project = m_window->project();
    m_window->runCommand(new OpenOntoNewLayerCommand(bitmap, info.baseName(), std::move(rawCopies)), nullptr);
    addRecentDir(info.absolutePath());
    // The layer is in place once its command has run (the command thread's queue is empty).
    held.waitUntil([project] { return !project || !project->commandThread()->hasUnexecutedCommands(); });
    held.end();
    if (status.incomplete) reportIncomplete(info.absoluteFilePath());
}

DecodedImage DocumentFiles::decodeImage(const QString& path, ImageLoadStatus* status, bool toSurface,
                                        HeldInput& held)
{
    DecodedImage image;
    // A file named on the command line may already be decoding since the program started.
    std::unique_ptr<DecodeAhead> ahead = takeDecodeAhead(path);
    const auto opened = beginOpening();
    m_window->showStatusTip(windowText("Opening %1").arg(QFileInfo(path).fileName()), false);
    // The decode waits for the decoder process on a thread of its own.
    std::unique_ptr<QThread> own;
    QThread* thread = ahead ? ahead->thread
                            : (own.reset(QThread::create([&] {
                                  // Memory refused anywhere on this thread fails the open; nothing is
                                  // thrown out of the thread.
                                  try {
                                      pauseBeforeDecoding(m_cancel);
                                      if (toSurface)
                                          image = decodeImageIsolatedToSurface(path, status, &m_cancel);
                                      else
                                          image.bitmap = decodeImageIsolated(path, status, &m_cancel);
                                      // A camera raw image's reduced copies are part of the open's work,
                                      // made here.
                                      if (!m_cancel) image.makeReducedCopies(&m_cancel);
                                  } catch (const std::bad_alloc&) {
                                      image = DecodedImage();
                                      decodeFailedForMemory(status);
                                  }
                              })),
                               own.get());
    if (ahead) {
        m_cancelAhead = &ahead->cancel;
        if (m_cancel) ahead->cancel = true;
    }
    {
        const auto noAhead = qScopeGuard([this] { m_cancelAhead = nullptr; });
        waitHeld(
            thread, !ahead, windowText("Opening %1").arg(QFileInfo(path).fileName()),
            windowText("Opening Image"), QStringLiteral("openingProgress"), [this] { cancelOpening(); },
            held);
    }
    if (ahead) {
        image = std::move(ahead->image);
        if (status) *status = ahead->status;
        ahead.reset();
    }
    // A cancel made while the busy window was up holds, whatever the work had finished by then: the
    // image is given back, no document or layer comes of it.
    if (m_cancel) {
        image = DecodedImage();
        if (status) {
            *status = ImageLoadStatus{};
            status->error = ImageLoadError::Cancelled;
        }
    }
    return image;
}

bool DocumentFiles::finishCameraRawLayersHeld(Project* project, HeldInput& held)
{
    bool any = false;
    for (Layer* layer : project->layers())
        if (auto* raw = qobject_cast<CameraRawLayer*>(layer); raw && raw->rawImage()) any = true;
    if (!any) return !m_cancel;
    // Nothing is thrown out of the thread, whatever the finishing comes to call.
    const std::unique_ptr<QThread> thread(QThread::create([this, project] {
        try {
            finishCameraRawLayers(project, &m_cancel);
        } catch (const std::bad_alloc&) {
        }
    }));
    {
        // However the wait is left, the thread has ended before the project it works on can go.
        const auto joined = qScopeGuard([&thread] { thread->wait(); });
        thread->start();
        held.waitUntil([&thread] { return thread->isFinished(); });
    }
    return !m_cancel;
}

ClipboardImage DocumentFiles::readClipboard(HeldInput& held)
{
    std::unique_ptr<ClipboardReading> reading = clipboardAccess()->beginRead();
    if (reading->isImmediate()) return reading->run();
    const auto opened = beginOpening();
    const QString label = windowText("Reading the clipboard…");
    m_window->showStatusTip(label, false);
    ClipboardImage image;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        image = reading->run(&m_cancel);
        openStage(OpenStage::ClipboardRead);
    }));
    waitHeld(
        thread.get(), true, label, windowText("Pasting Image"), QStringLiteral("pastingProgress"),
        [this] { cancelOpening(); }, held);
    m_window->showStatusTip(QString(), false);
    // A cancel made while the busy window was up holds even when the read had finished by then, as
    // for an open: nothing is pasted.
    if (m_cancel) image = ClipboardImage{ClipboardImage::Cancelled, QImage(), QSize(), QString()};
    return image;
}

DocumentFiles::Opening DocumentFiles::beginOpening()
{
    if (++m_opening == 1) {
        m_cancel = false;
        Q_EMIT openingChanged(true);
    }
    return Opening(this);
}

DocumentFiles::Opening::~Opening()
{
    if (m_files && --m_files->m_opening == 0) Q_EMIT m_files->openingChanged(false);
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
    if (m_window->isEditingAFilter() || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget() || isBusy()) {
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
        BusyCursor wait;
        auto* project = new Project(drop.image, nullptr);
        if (project->isValid()) {
            m_window->addProject(project);
            m_window->onUndoCleanStateChanged(true);
        } else {
            delete project;
        }
        return;
    }
    BusyCursor wait;
    for (const QString& file : drop.files)
        openProject(file);
}

bool DocumentFiles::saveProject(Project* project)
{
    if (!project) return false;
    const QString fileName = project->filename();
    const SaveSettings settings = project->saveSettings();
    if (fileName.isEmpty() ||
        (SaveProjectController::flatteningLoses(project) && settings.format != SaveSettings::Mvx))
        return saveProjectAs(project);
    if (!canWriteFormat(fileName)) return saveProjectAs(project);
    const QFileInfo info(fileName);
    if (info.exists() && !info.isWritable()) {
        MessageDialog::showWarning(
            appText("Error Saving Image"),
            appText("Error: Could not save file\n%1\nFile is not writable").arg(fileName), true);
        return saveProjectAs(project);
    }
    // A file replaced by what it cannot hold again is replaced only once the user has agreed.
    const int fileBits = info.exists() ? project->fileBitsPerChannel(fileName) : 8;
    const SaveQuestion ask = [&](bool holdsColour) {
        const QStringList losses = replacementLosses(false, fileBits, holdsColour);
        if (losses.isEmpty() || !info.exists()) return true;
        return MessageDialog::askConfirm(windowText("Confirm Overwrite"),
                                         windowText("Do you want to replace %1?").arg(info.fileName()) +
                                             QLatin1Char('\n') + losses.join(QLatin1Char('\n')),
                                         windowText("Replace"), windowText("Cancel"), true) == 1;
    };
    // The save's hold lasts until its result is in place: the document marked saved, its thumbnail
    // among the recent files.
    HeldInput held(BusyWork::Saving, {}, true);
    bool saved = false;
    {
        BusyCursor wait;
        saved = saveDocument(project, fileName, settings, ask);
    }
    if (!saved) return false;
    project->fileWritten(fileName);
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
    // A blank name is never saved under the name proposed before it.
    if (result != 1 || !controller.canSave()) return false;

    const QString path = controller.fullPath();
    const SaveSettings settings = controller.settings();
    m_saveSettings = settings;
    const QFileInfo info(path);
    // Replacing a file says what the new one gives up: the layers of a layered document written flat,
    // the depth of the file replaced, the colours of a document written in grey.
    const bool flattens =
        settings.format != SaveSettings::Mvx && SaveProjectController::flatteningLoses(project);
    const int fileBits =
        info.exists() && settings.format != SaveSettings::Mvx ? project->fileBitsPerChannel(path) : 8;
    const bool confirm = info.exists() && controller.confirmOverwrite();
    const SaveQuestion ask = [&](bool holdsColour) {
        const QStringList losses = replacementLosses(flattens, fileBits, holdsColour);
        if (!info.exists() || (!confirm && losses.isEmpty())) return true;
        QString text = windowText("%1 already exists\n Do you want to replace it?").arg(info.fileName());
        for (const QString& loss : losses)
            text += QLatin1Char('\n') + loss;
        return MessageDialog::askConfirm(windowText("Confirm Overwrite"), text, windowText("Replace"),
                                         windowText("Cancel"), true) == 1;
    };
    HeldInput held(BusyWork::Saving, {}, true);
    bool saved = false;
    {
        BusyCursor wait;
        saved = saveDocument(project, path, settings, ask);
    }
    if (!saved) return false;
    project->fileWritten(path);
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
