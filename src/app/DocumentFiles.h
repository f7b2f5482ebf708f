#pragma once

#include "document/commands/ClipboardAccess.h"
#include "imaging/ImageFile.h"
#include "imaging/SaveSettings.h"
#include "imaging/decoder/DecoderProcess.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QString>

#include <atomic>
#include <functional>
#include <utility>

class HeldInput;
class Morvanta;
class Project;
class QMimeData;
struct FIBITMAP;

// Writes a document to a file: a project file for format 0, else the flattened composite through the
// image exporter. Every failure is reported in a message box; false then. Neither writer replaces an
// existing file before the new one is complete. Queued commands land first; then the file is encoded
// and written on a thread of its own while the GUI thread runs events with the user's input held
// (status "Saving %1…", a busy dialog after 700 ms), so the window keeps answering and the document
// cannot change while it is written.
//
// A question (`ask`, when given) is asked on the GUI thread once the document's pixels are taken and
// before anything is written, with whether they hold colour (looked at only for a file written in
// grey); false from it ends the save, with nothing written or shown.
using SaveQuestion = std::function<bool(bool holdsColour)>;
bool saveDocument(Project* project, const QString& fileName, const SaveSettings& settings,
                  const SaveQuestion& ask = {});
// Whether a saveDocument (or another writeDocumentHeld) is under way.
bool isSavingDocument();
// Whether a command's long work runs held (Morvanta::runHeld).
bool isChangingDocument();
// Runs work that writes a document out (printing) on a thread of its own the way saveDocument writes
// a file: the GUI thread goes on with events, the user's input held, a busy dialog with the label (and
// that title) after 700 ms; isSavingDocument holds meanwhile. Returns when the work has finished.
void writeDocumentHeld(const std::function<void()>& work, const QString& label, const QString& objectName);

// Test builds run this on the GUI thread while an opened document is put in place (its decode done),
// for window tests that act meanwhile; other builds never run it.
std::function<void()>& openPlacingHookForTests();
// Test builds run this on the GUI thread while a document saved on its close is being closed (after
// the write, before it is removed), for window tests that act meanwhile; other builds never run it.
std::function<void()>& closeRemovingHookForTests();

// The window's file operations: opening documents and images, saving and save-as, the remembered
// save settings and the recent folders. GUI thread only. Raster files are decoded in the decoder
// process, waited for on a thread of their own while the GUI thread keeps processing events (the
// window repaints; a busy dialog with Cancel appears when the decode takes a while; the user's input
// elsewhere is held back until it ends). Saves run the same way (saveDocument); project files are
// read synchronously under a wait cursor.
class DocumentFiles : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool opening READ isOpening NOTIFY openingChanged)
public:
    // At most this many folders are remembered under "RecentDirs".
    static constexpr int MaxRecentDirs = 5;

    explicit DocumentFiles(Morvanta* window);

    // Opens a file as a new current document, or makes the document already open under that
    // absolute name current. Null on failure (reported in a warning box).
    Project* openProject(const QString& fileName);
    // The Open dialog; every chosen file goes through openProject.
    void onOpenProject();
    // Adds an image file as a new layer of the current document.
    void openImageOntoLayer(const QString& fileName);
    void onOpenImageOntoLayer();
    // Opens dropped image data as an untitled document, or else dropped local files. A drop while a
    // filter edit, a modal dialog or another file operation is under way waits until it has ended:
    // the edit's result belongs to the project that was current when it began.
    void openDropped(const QMimeData* data);
    bool hasPendingDrops() const { return !m_pendingDrops.isEmpty(); }

    bool saveProject(Project* project);
    bool saveProjectAs(Project* project);

    SaveSettings saveSettings() const { return m_saveSettings; }
    void setSaveSettings(const SaveSettings& settings) { m_saveSettings = settings; }
    // Read and write the settings group "SaveSettings".
    void loadSaveSettings();
    void storeSaveSettings() const;

    // Puts a folder (canonicalised) at the head of "RecentDirs".
    static void addRecentDir(const QString& folder);
    static QString openProjectFilters();
    static QString openImageFilters();

    // The clipboard's image for a paste: another program's is fetched and decoded on a thread of its
    // own while the GUI thread goes on with events, the user's input held by `held` (status "Reading
    // the clipboard…", a busy dialog with Cancel after 700 ms). Cancelled when the user cancelled.
    // Counts as opening meanwhile.
    ClipboardImage readClipboard(HeldInput& held);

    // Whether a raster file is being decoded (the busy state the window shows).
    bool isOpening() const { return m_opening > 0; }
    // Opening or saving: files handed over or dropped wait until neither is under way.
    bool isBusy() const { return isOpening() || isSavingDocument() || isChangingDocument(); }
    // Cancels the decode under way (the decoder process is killed); no message follows.
    void cancelOpening();

Q_SIGNALS:
    void openingChanged(bool opening);

private:
    struct PendingDrop
    {
        QImage image;      // dropped image data (taken before any URL)
        QStringList files; // else the dropped local files, in order
    };
    void openPendingDrops();
    void openDrop(const PendingDrop& drop);

    // Opening is under way while one of these lives (the busy state the window shows, a shared cancel
    // flag cleared when the first begins).
    class Opening
    {
    public:
        explicit Opening(DocumentFiles* files) : m_files(files) {}
        Opening(Opening&& other) noexcept : m_files(std::exchange(other.m_files, nullptr)) {}
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;
        Opening& operator=(Opening&&) = delete;
        ~Opening();

    private:
        DocumentFiles* m_files;
    };
    Opening beginOpening();

    // Decodes a raster file in the decoder process while the GUI thread goes on processing events.
    // A 32-bit image's pixels come as a surface when toSurface is set (a new project's layer), else in
    // the bitmap.
    // `held` holds the input meanwhile (it lasts beyond the decode, until the result is in place).
    DecodedImage decodeImage(const QString& path, ImageLoadStatus* status, bool toSurface, HeldInput& held);
    // Makes the reduced copies and thumbnails of a read project's camera-raw layers on a thread of
    // their own while the GUI thread waits held, under the busy window of the project's open (which
    // the caller keeps up); false when the user cancelled, then or before.
    bool finishCameraRawLayersHeld(Project* project, HeldInput& held);

    Morvanta* m_window;
    SaveSettings m_saveSettings;
    int m_opening = 0;
    std::atomic_bool m_cancel{false};
    // The cancel flag of the decode ahead being waited for, if any.
    std::atomic_bool* m_cancelAhead = nullptr;
    QList<PendingDrop> m_pendingDrops;
    bool m_dropRetryQueued = false;
    bool m_openingDrops = false;
};
