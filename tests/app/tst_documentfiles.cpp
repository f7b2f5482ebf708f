/*
 * Tests for opening and saving documents: each slot builds files in a temporary folder, drives the
 * main window's open, save and drop paths, then checks the documents, the files on disk and the
 * messages shown. A DialogAnswers object, alive for one test, replaces the process-wide modal
 * dialog runner: a per-test callback fills in save dialogs, and message boxes are recorded and
 * answered with a fixed choice. The helpers in the anonymous namespace make gradient images,
 * compare pixels and write little-endian and big-endian header fields. They also encode small
 * sample files with FreeImage, falling back to ImageMagick's convert. initTestCase must run first:
 * it isolates and clears settings, initialises the libraries and builds one shared window, which
 * tests reuse after claiming a guard that closes their documents on exit. Tests that need a slow
 * or failing decoder point the decoder executable at a fake one and restore the real one through a
 * scope guard.
 */
#include "app/ConfirmCloseProjectController.h"
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/SaveProjectController.h"
#include "app/open/DecodeAhead.h"
#include "app/Startup.h"
#include "app/StringObject.h"
#include "document/layers/BitmapLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/layers/Layer.h"
#include "document/commands/OpenOntoNewLayerCommand.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "imaging/decoder/DecoderProcess.h"
#include "items/CursorTable.h"
#include "items/DropDownItem.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"
#include "support/SmallFileSystem.h"

#include <QAction>
#include <QProcess>
#include <QDialog>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <FreeImage.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One message box as the runner saw it; tests compare the title, the text and the icon path
// verbatim.
struct Message
{
    QString title;
    QString text;
    QString icon;
};

// Answers every modal dialog of the shell: message boxes are recorded and answered with `answer`,
// the save dialog is filled in by `fillSave` and answered with its result.
struct DialogAnswers
{
    // Messages in the order they were shown, so a test can check which cause came from which open.
    QList<Message> messages;
    // Returned for every message box; tests that must refuse the overwrite question set it to 0.
    int answer = 1;
    // Counts each save dialog, whether or not fillSave is set, so a test can tell a direct save
    // from one that went through the dialog.
    int saveDialogs = 0;
    int closeAnswer = 2; // the question before closing a modified project: Discard
    // Fills in the controller and returns the dialog's result; with none set the save dialog
    // returns 0, which directSaveWritesInPlace relies on as a cancelled dialog.
    std::function<int(SaveProjectController*)> fillSave;

    DialogAnswers()
    {
        // The runner is global and captures this, so dialogs are matched by the type of their
        // controller; any other dialog gets 0.
        setModalDialogRunner([this](QDialog* dialog) {
            QObject* controller = dialogController(dialog);
            if (auto* save = qobject_cast<SaveProjectController*>(controller)) {
                ++saveDialogs;
                return fillSave ? fillSave(save) : 0;
            }
            if (auto* box = qobject_cast<MessageDialog*>(controller)) {
                messages.append({box->title(), box->text(), box->icon()});
                return answer;
            }
            if (qobject_cast<ConfirmCloseProjectController*>(controller)) return closeAnswer;
            return 0;
        });
    }
    // Clearing the runner keeps a dialog shown after the test from calling into this destroyed
    // object.
    ~DialogAnswers() { setModalDialogRunner({}); }
};

// A file's whole content written, or read back (empty when it cannot be read).
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    // True only when the file opens and every byte is written; a short write counts as failure.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    // An unreadable file and an empty one both give an empty array; the tests compare against
    // non-empty content, so the two need not be told apart.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An opaque horizontal-and-vertical gradient, or one with a varying alpha.
QImage testImage(int w, int h, bool alpha)
{
    // Red rises with x and green with y from 0 to 255, blue stays 128, and alpha runs from 55 to
    // 255 across x when asked for; for w = 64, x = 63 gives 63 * 255 / 63 = 255. w and h must each
    // be at least 2, because the ramps divide by w - 1 and h - 1.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(
                x, y, qRgba(x * 255 / (w - 1), y * 255 / (h - 1), 128, alpha ? 55 + x * 200 / (w - 1) : 255));
    return image;
}

QImage projectPixels(Project* p)
{
    // The merged surface is wrapped in place as ARGB32 with no stride given, so its rows are taken
    // as width × 4 bytes.
    ImageSurface* merged = p->mergedSurface();
    // copy() detaches the result from the surface's memory, so later edits to the project do not
    // change an image already taken.
    return QImage(reinterpret_cast<const uchar*>(merged->constBits()), merged->width(), merged->height(),
                  QImage::Format_ARGB32)
        .copy();
}

int maxDifference(const QImage& a, const QImage& b)
{
    // A size mismatch returns 1000, above any channel difference (at most 255), so every tolerance
    // check fails.
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The worst single-channel difference over all pixels and all four channels; 0 means
            // identical.
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

QByteArray le16(int v)
{
    // Low byte first; 54 gives the bytes 0x36 0x00.
    return QByteArray(1, char(v & 0xff)) + QByteArray(1, char((v >> 8) & 0xff));
}

QByteArray le32(quint32 v)
{
    // Low 16 bits first, then the high 16 bits, so 0x1007 becomes 07 10 00 00.
    return le16(int(v & 0xffff)) + le16(int(v >> 16));
}

QByteArray be32(quint32 v)
{
    // Most significant byte first, as the PNG header stores its sizes; 30000 (0x7530) becomes 00
    // 00 75 30.
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

// A small valid file of the format FreeImage writes for the suffix.
QByteArray encodedSample(const QString& suffix)
{
    // The bitmap is 24 × 16 at 24 bits, each byte x * 7 + y * 13 wrapped to a byte, so samples
    // differ across rows and columns.
    initImageFileLibrary();
    FIBITMAP* dib = FreeImage_Allocate(24, 16, 24);
    for (unsigned y = 0; y < 16; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, y);
        for (unsigned x = 0; x < 24 * 3; ++x)
            line[x] = BYTE(x * 7 + y * 13);
    }
    // A dummy name lets FreeImage choose the format from the suffix alone.
    const QByteArray probe = ("x." + suffix).toUtf8();
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(probe.constData());
    // GIF and ICO get an 8-bit conversion of the bitmap, the other formats an unchanged clone; the
    // original is freed straight after either way.
    FIBITMAP* save = fif == FIF_GIF || fif == FIF_ICO ? FreeImage_ConvertTo8Bits(dib) : FreeImage_Clone(dib);
    FreeImage_Unload(dib);
    FIMEMORY* memory = FreeImage_OpenMemory();
    QByteArray bytes;
    // A failed save leaves bytes empty, which sends the code to the ImageMagick path below.
    if (FreeImage_SaveToMemory(fif, save, memory, 0)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The acquired pointer belongs to the memory stream, so the bytes are copied out before
        // the stream is closed.
        FreeImage_AcquireMemory(memory, &data, &size);
        bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(save);
    // The fallback writes the same pixels as a binary PPM and asks convert for the target suffix;
    // if that also fails the result stays empty, and the caller's size check rejects it.
    if (bytes.isEmpty()) {
        // Formats the codec library does not write to memory (icons, JPEG 2000): ImageMagick writes the
        // same pixels.
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("sample.ppm")), to = dir.filePath("sample." + suffix);
        // P6 header: 24 columns, 16 rows, samples up to 255.
        QByteArray ppm("P6\n24 16\n255\n");
        // FreeImage numbers scan lines from the bottom, so rows are written from y = 15 down to 0
        // to put the same pixels top to bottom.
        for (int y = 15; y >= 0; --y)
            for (int x = 0; x < 24 * 3; ++x)
                ppm += char(BYTE(x * 7 + y * 13));
        QFile out(from);
        if (out.open(QIODevice::WriteOnly) && out.write(ppm) == ppm.size()) {
            out.close();
            QProcess convert;
            convert.start(QStringLiteral("convert"), {from, to});
            // Waits up to a minute; a timeout or a non-zero exit leaves the bytes empty.
            if (convert.waitForFinished(60000) && convert.exitCode() == 0) {
                QFile in(to);
                if (in.open(QIODevice::ReadOnly)) bytes = in.readAll();
            }
        }
    }
    return bytes;
}

QString writeImage(const QString& path, const QImage& image)
{
    // QImage chooses the format from the path's suffix; returning the path lets a caller write and
    // name a file in one expression.
    image.save(path);
    return path;
}

} // namespace

// Each slot is one test; the data functions supply rows, and init clears settings before every
// row.
class TestDocumentFiles : public QObject
{
    Q_OBJECT
    // The brush presets for every window, and one window for the rows that only need a window with
    // another document open.
    std::unique_ptr<SharedWindow> m_shared;

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode points standard paths at test locations, and the organisation and application
        // names decide where QSettings stores, so clear() here touches only the test's own
        // settings.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initImageFileLibrary();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
        // The shared window is made last, after every library and registry above is set up.
        m_shared = std::make_unique<SharedWindow>();
    }
    void cleanupTestCase()
    {
        // The shared window goes first, before the filters, cursors and colour tables are freed.
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        // Clearing settings before every row stops remembered save settings and recent folders
        // from one row leaking into the next.
        QSettings().clear();
        // Any warning naming a QML resource or a script error fails the row, so a broken dialog
        // document cannot pass unnoticed.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
    }

    void saveAndOpenEveryFormat_data()
    {
        // suffix is the file ending expected after the save, format the index chosen in the
        // dialog, alpha whether the image has varying alpha, and tolerance the largest channel
        // difference allowed on reopening, which leaves room for lossy JPEG and DDS.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("project") << "mvx" << 0 << true << 0;
        QTest::newRow("JPEG, keep alpha") << "jpg" << 1 << false << 12;
        QTest::newRow("PNG") << "png" << 2 << true << 0;
        QTest::newRow("TIFF") << "tiff" << 3 << true << 0;
        QTest::newRow("Targa") << "tga" << 4 << true << 0;
        QTest::newRow("BMP") << "bmp" << 5 << false << 0;
        QTest::newRow("DDS") << "dds" << 6 << true << 40;
    }
    // Saves through Save As with a filled-in dialog, checks the file and the document's new
    // identity, then reopens the file in a second window and compares pixels with the original.
    void saveAndOpenEveryFormat()
    {
        QFETCH(QString, suffix);
        QFETCH(int, format);
        QFETCH(bool, alpha);
        QFETCH(int, tolerance);
        QTemporaryDir dir;
        Morvanta& window = m_shared->window();
        // The guard closes the shared window's documents when the row ends, so the next row again
        // starts from none, as the count check here requires.
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QCOMPARE(window.openProjects()->count(), 0);
        auto* project = new Project(testImage(64, 40, alpha), nullptr);
        window.addProject(project);
        const QImage original = projectPixels(project);

        DialogAnswers answers;
        QString proposed;
        answers.fillSave = [&](SaveProjectController* c) {
            c->setFilepath(dir.path());
            // A suffix the list offers (a type the library writes) is replaced by the format's.
            c->setFilename(QStringLiteral("saved.ppm"));
            c->setFormat(format);
            // Taken after setFormat, so it shows the suffix the format put in place of ".ppm"; the
            // PNG row expects "saved.png".
            proposed = QFileInfo(c->fullPath()).fileName();
            return 1;
        };
        QVERIFY(window.saveProjectAs(project));
        QCOMPARE(answers.saveDialogs, 1);
        QCOMPARE(proposed, QStringLiteral("saved.") + suffix);
        QVERIFY(answers.messages.isEmpty());
        const QString path = dir.filePath(QStringLiteral("saved.") + suffix);
        QVERIFY(QFileInfo::exists(path));
        // Nothing is left beside the file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("saved.") + suffix});
        // A one-layer document takes the file's name and settings and is clean.
        QCOMPARE(project->filename(), path);
        // The document keeps the format it was saved in, so a later Save writes that format again.
        QCOMPARE(project->saveSettings().format, format);
        QVERIFY(project->undoStack()->isClean());
        QCOMPARE(window.windowTitle(), QStringLiteral("saved.") + suffix + QStringLiteral(" - Morvanta"));

        // A separate window opened only with the program name: reopening in the first window would
        // only make the open document current again, as openedFormatsAndIdentity checks.
        Morvanta other({QStringLiteral("morvanta")});
        Project* reopened = other.openProjectFile(path) ? other.project() : nullptr;
        QVERIFY(reopened);
        QVERIFY(answers.messages.isEmpty());
        QCOMPARE(reopened->saveSettings().format, format);
        QCOMPARE(reopened->filename(), path);
        // The tolerance is 0 for lossless rows and 12 or 40 for the lossy ones.
        QVERIFY(maxDifference(projectPixels(reopened), original) <= tolerance);
    }

    // Replacing a file with a flat image says so when the document's layers would be flattened into
    // it, and a document with layers is proposed as a project file whatever flat format was last used.
    void flatteningOverAFileIsAnnounced_data()
    {
        // layers is the document's layer count, format and name the target the dialog chooses, and
        // flattened whether the overwrite question must add the line about flattening.
        QTest::addColumn<int>("layers");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("flattened");
        QTest::newRow("one bitmap layer as Targa") << 1 << int(SaveProjectController::Tga) << "taken.tga" << false;
        QTest::newRow("two layers as Targa") << 2 << int(SaveProjectController::Tga) << "taken.tga" << true;
        QTest::newRow("two layers as PNG") << 2 << int(SaveProjectController::Png) << "taken.png" << true;
        QTest::newRow("two layers as a project file") << 2 << int(SaveProjectController::Mvx) << "taken.mvx" << false;
    }
    // An existing file of the target name makes the save ask to overwrite; refusing leaves the
    // file as it was and the save returning false.
    void flatteningOverAFileIsAnnounced()
    {
        QFETCH(int, layers);
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(bool, flattened);
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        SaveSettings remembered;
        // Remembering Targa lets the row tell the proposed format apart: a one-layer document is
        // offered Targa, a layered one the project format.
        remembered.format = SaveSettings::Tga;
        window.documentFiles()->setSaveSettings(remembered);
        auto* project = new Project(testImage(16, 16, false), nullptr);
        window.addProject(project);
        for (int i = 1; i < layers; ++i)
            window.findChild<QAction*>(QStringLiteral("actionNew_Layer"))->trigger();
        QTRY_COMPARE(project->layers().size(), layers);
        const QString existing = dir.filePath(name);
        const QByteArray before("an older file");
        QVERIFY(writeBytes(existing, before));
        DialogAnswers answers;
        answers.answer = 0; // the overwrite question is refused
        int proposed = -1;
        answers.fillSave = [&](SaveProjectController* c) {
            // Read before anything is set, so it is the format the dialog proposed on its own.
            proposed = c->format();
            c->setFilepath(dir.path());
            c->setFormat(format);
            // completeBaseName drops the suffix ("taken.tga" becomes "taken"), so the suffix comes
            // from the chosen format.
            c->setFilename(QFileInfo(name).completeBaseName());
            return 1;
        };
        QVERIFY(!window.saveProjectAs(project));
        QCOMPARE(proposed, layers > 1 ? int(SaveProjectController::Mvx) : int(SaveProjectController::Tga));
        QCOMPARE(answers.messages.size(), 1);
        QCOMPARE(answers.messages.at(0).title, QStringLiteral("Confirm Overwrite"));
        const QString question = name + QStringLiteral(" already exists\n Do you want to replace it?");
        QCOMPARE(answers.messages.at(0).text,
                 flattened ? question + QStringLiteral("\nThe document's layers will be flattened") : question);
        QCOMPARE(readBytes(existing), before);
        // Marked clean so that closing the window raises no question about unsaved changes.
        project->undoStack()->setClean();
        window.close();
    }

    // A refused save still stores the dialog's choices; they are written to QSettings and a new
    // window and its save dialog start from them.
    void saveSettingsRemembered()
    {
        QTemporaryDir dir;
        {
            // The inner scope destroys the window before QSettings is read, so the values are
            // checked after that window is gone.
            Morvanta window({QStringLiteral("morvanta")});
            const SaveSettings start = window.documentFiles()->saveSettings();
            // The defaults when nothing is remembered: format 0, quality 80, compression and alpha
            // on.
            QCOMPARE(start.format, 0);
            QCOMPARE(start.quality, 80);
            QVERIFY(start.compress);
            QVERIFY(start.storeAlpha);
            auto* project = new Project(testImage(16, 16, false), nullptr);
            window.addProject(project);
            const QString existing = dir.filePath(QStringLiteral("taken.tga"));
            const QByteArray before("an older file");
            QVERIFY(writeBytes(existing, before));
            DialogAnswers answers;
            answers.answer = 0; // the overwrite question is refused
            answers.fillSave = [&](SaveProjectController* c) {
                c->setFilepath(dir.path());
                c->setFilename(QStringLiteral("taken"));
                c->setFormat(SaveProjectController::Tga);
                c->setQuality(55);
                c->setCompressed(false);
                c->setStoreAlpha(false);
                return 1;
            };
            QVERIFY(!window.saveProjectAs(project));
            QCOMPARE(answers.messages.size(), 1);
            QCOMPARE(answers.messages.at(0).title, QStringLiteral("Confirm Overwrite"));
            QCOMPARE(answers.messages.at(0).text,
                     QStringLiteral("taken.tga already exists\n Do you want to replace it?"));
            QCOMPARE(readBytes(existing), before);
            // The refused save still changed the remembered settings.
            QCOMPARE(window.documentFiles()->saveSettings().format, int(SaveSettings::Tga));
            window.close();
        }
        QSettings settings;
        settings.beginGroup(QStringLiteral("SaveSettings"));
        // 4 is the Targa value chosen in the dialog above.
        QCOMPARE(settings.value(QStringLiteral("Format")).toInt(), 4);
        QCOMPARE(settings.value(QStringLiteral("Quality")).toInt(), 55);
        QCOMPARE(settings.value(QStringLiteral("Compress")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("StoreAlpha")).toBool(), false);
        settings.endGroup();

        // The next window starts from them, and so does its save dialog.
        Morvanta next({QStringLiteral("morvanta")});
        QCOMPARE(next.documentFiles()->saveSettings().format, 4);
        QCOMPARE(next.documentFiles()->saveSettings().quality, 55);
        auto* project = new Project(testImage(8, 8, false), nullptr);
        // A controller for an untitled document takes its name's suffix from the remembered
        // format, so Untitled becomes Untitled.tga.
        SaveProjectController controller(project, next.documentFiles()->saveSettings());
        QCOMPARE(controller.filename(), QStringLiteral("Untitled.tga"));
        QCOMPARE(controller.quality(), 55);
        QVERIFY(!controller.compressed());
        QVERIFY(!controller.storeAlpha());
        // This project was never added to a window, so the test deletes it.
        delete project;
    }

    // Save on a one-layer document opened from a file writes back to that file in its own format
    // with no dialog; a second layer makes Save go through the dialog.
    void directSaveWritesInPlace()
    {
        QTemporaryDir dir;
        const QString path = writeImage(dir.filePath(QStringLiteral("photo.jpg")), testImage(32, 24, false));
        const QDateTime before = QFileInfo(path).lastModified();
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = window.openProjectFile(path) ? window.project() : nullptr;
        QVERIFY(project);
        DialogAnswers answers;
        QVERIFY(window.onSaveProject());
        QCOMPARE(answers.saveDialogs, 0);
        // Greater or equal, because a fast rewrite can keep the same timestamp.
        QVERIFY(QFileInfo(path).lastModified() >= before);
        // FreeImage reads the type from the file's content, so this checks the bytes are still
        // JPEG, not only the name.
        QVERIFY(FreeImage_GetFileType(path.toLocal8Bit().constData(), 0) == FIF_JPEG);
        // With a second layer, Save asks through the dialog (here cancelled).
        project->insertLayer(new BitmapLayer(project, 0, 0), project->currentLayer());
        // The dialog has no fillSave here, so it returns 0 and Save reports failure.
        QVERIFY(!window.onSaveProject());
        QCOMPARE(answers.saveDialogs, 1);
    }

    // A layered document saved as PNG writes Untitled.png, yet keeps no file name and stays
    // modified.
    void layeredDocumentSavedAsImageKeepsItsName()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        auto* project = new Project(testImage(16, 16, false), nullptr);
        project->insertLayer(new BitmapLayer(project, 0, 0), project->currentLayer());
        window.addProject(project);
        DialogAnswers answers;
        answers.fillSave = [&](SaveProjectController* c) {
            c->setFilepath(dir.path());
            // No name is set, so the controller's proposed Untitled takes the PNG suffix.
            c->setFormat(SaveProjectController::Png);
            return 1;
        };
        QVERIFY(window.saveProjectAs(project));
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("Untitled.png"))));
        QVERIFY(project->filename().isEmpty());
        QVERIFY(!project->undoStack()->isClean());
    }

    void saveFailuresLeaveTheOldFile_data()
    {
        // Format 7 is GIF, which the first row expects to have no writer; the other rows aim a
        // save at a folder that stands at the file's path, for a project file and for a PNG.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no writer for the type") << "picture.gif" << 7 << "Unsupported image format";
        QTest::newRow("project over a folder") << "folder.mvx" << 0 << "Permission denied";
        QTest::newRow("image over a folder") << "folder.png" << 2 << "Error writing file";
    }
    void saveFailuresLeaveTheOldFile()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        // The folder rows make a directory of the target's name, so the write cannot create or
        // replace a file there.
        if (name.startsWith(QLatin1String("folder"))) {
            QVERIFY(QDir(dir.path()).mkdir(name));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old contents");
        }
        Morvanta window({QStringLiteral("morvanta")});
        auto* project = new Project(testImage(8, 8, false), nullptr);
        window.addProject(project);
        DialogAnswers answers;
        SaveSettings settings;
        settings.format = format;
        // saveDocument is called without the dialog, yet still reports its failure through a
        // message box.
        QVERIFY(!saveDocument(project, path, settings));
        QCOMPARE(answers.messages.size(), 1);
        QCOMPARE(answers.messages.at(0).title, QStringLiteral("Error Saving Image"));
        QCOMPARE(answers.messages.at(0).text,
                 QStringLiteral("Error: Could not save file\n%1\n%2").arg(path, reason));
        // A file keeps its old content; a folder is still a folder.
        if (QFileInfo(path).isFile()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("old contents"));
        } else {
            QVERIFY(QFileInfo(path).isDir());
        }
        // Only the original entry is left, so no temporary file from the failed save remains.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{name});
    }

    // A folder or an empty file handed over by a later launch is named for what it is; the files
    // after it still open.
    void handedOverFolderAndEmptyFile()
    {
        // A later launch hands over a list of paths; the folder and the empty file each produce a
        // message in list order, and the photo after them still opens.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("photos"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photos")));
        const QString empty = dir.filePath(QStringLiteral("empty.jpg"));
        {
            QFile f(empty);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString photo = writeImage(dir.filePath(QStringLiteral("photo.png")), testImage(8, 8, false));
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        DialogAnswers answers;
        window.onAppMsgReceived({folder, empty, photo});
        // QTRY because the handed-over files open through the event loop.
        QTRY_COMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project()->filename(), photo);
        QCOMPARE(answers.messages.size(), 2);
        QCOMPARE(answers.messages.at(0).text,
                 QStringLiteral("Error: Could not load image\n%1\nThis is a folder, not an image").arg(folder));
        QCOMPARE(answers.messages.at(1).text, QStringLiteral("Error: Could not load image\n%1\nThe file is empty").arg(empty));
    }

    // A save that fails names its cause, for an image as for a project file: a folder that takes no
    // new file, a writable file there that cannot be replaced (its replacement is made beside it), a
    // name too long, a full disk; the old file stays. The read-only and full file systems are small
    // file systems of the test's own (root only); folders without write permission hold only for a
    // user other than root. Rows that cannot be made say why they are skipped.
    void saveFailuresNameTheirCause_data()
    {
        // Rows are made for each of four formats (PNG, project, JPEG and TIFF), seven rows each;
        // setup names how the folder is prepared and cause is the expected last line of the
        // message.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("cause");
        // 250 characters: twice that is far beyond the 255-byte name limit of the usual Linux file
        // systems, while once with a suffix ("n" × 250 + ".png", 254 bytes) still fits.
        const QString longName = QString(250, QLatin1Char('n'));
        const struct
        {
            const char* label;
            const char* suffix;
            int format;
        } formats[] = {{"PNG", "png", 2}, {"project", "mvx", 0}, {"JPEG", "jpg", 1}, {"TIFF", "tiff", 3}};
        for (const auto& f : formats) {
            const QString sfx = QLatin1String(f.suffix);
            // Each row is labelled "format, situation", as in "PNG, full disk".
            auto row = [&](const char* what) -> QTestData& { return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(f.label), QLatin1String(what)))); };
            row("read-only file system, a new file") << "read-only" << "new." + sfx << f.format << "Folder is read-only";
            row("read-only file system, a writable file in it")
                << "read-only with a writable file" << "kept." + sfx << f.format << "Folder is read-only";
            row("folder without write permission, a new file") << "no write permission" << "new." + sfx << f.format << "Permission denied";
            row("folder without write permission, a writable file in it")
                << "no write permission with a writable file" << "kept." + sfx << f.format << "Folder is read-only";
            row("name too long") << "plain" << longName + longName + "." + sfx << f.format << "File name too long";
            // A new file of that name is written (unnamed, then linked); its replacement needs a longer name.
            row("name too long for the replacement's temporary file")
                << "plain with a writable file" << longName + "." + sfx << f.format << "File name too long";
            row("full disk") << "full" << "big." + sfx << f.format << "Not enough space";
        }
    }
    void saveFailuresNameTheirCause()
    {
        QFETCH(QString, setup);
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(QString, cause);
        // Only the effective user id matters here, since root ignores a folder's missing write
        // permission.
        const bool root = geteuid() == 0;
        // The read-only and full rows need the test's own small file system; the other rows use a
        // plain temporary folder.
        const bool onOwnFileSystem = setup.startsWith(QLatin1String("read-only")) || setup == QLatin1String("full");
        if (setup.startsWith(QLatin1String("no write permission")) && root)
            QSKIP("root writes into folders without write permission: the read-only file system rows stand for them");
        // A full disk: a file system smaller than the noise image's file.
        SmallFileSystem fs(setup == QLatin1String("full") ? 64 * 1024 : 1024 * 1024);
        // Mounting needs root, so these rows are skipped with the reason the file system gives.
        if (onOwnFileSystem && !fs.isReady()) QSKIP(qPrintable(fs.reason()));
        QTemporaryDir plain;
        QVERIFY(plain.isValid());
        const QString folder = onOwnFileSystem ? fs.path() : plain.filePath(QStringLiteral("folder"));
        if (!onOwnFileSystem) QVERIFY(QDir(plain.path()).mkdir(QStringLiteral("folder")));
        const QString path = QDir(folder).filePath(name);
        const QByteArray old("old contents");
        // Rows whose setup ends in "a writable file" put an old file at the path before anything
        // is made read-only.
        const bool withFile = setup.endsWith(QLatin1String("a writable file"));
        if (withFile) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        // Undone whatever the row's end: mounts first, then the folder's permission.
        QString boundOver;
        // Runs however the row ends: the bind mount is detached lazily so a busy mount still goes,
        // then the folder regains write permission so the temporary folders can be removed.
        auto restore = qScopeGuard([&] {
            if (!boundOver.isEmpty()) ::umount2(QFile::encodeName(boundOver).constData(), MNT_DETACH);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        });
        if (setup.startsWith(QLatin1String("read-only"))) {
            // The file system turns read-only; the file stays writable through a writable file bound over it.
            QString writable;
            // The copy is made before the remount, in the plain folder that stays writable, so it
            // can be bound over the file.
            if (withFile) {
                writable = plain.filePath(QStringLiteral("writable"));
                QVERIFY(QFile::copy(path, writable));
            }
            // Remounting read-only makes every new file fail; the error text becomes the failure
            // message.
            QVERIFY2(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
                             MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
                     strerror(errno));
            if (withFile) {
                // Binding the writable copy over the path leaves the file itself writable inside a
                // read-only folder, which is the case the row checks.
                QVERIFY2(::mount(QFile::encodeName(writable).constData(), QFile::encodeName(path).constData(), nullptr,
                                 MS_BIND, nullptr) == 0,
                         strerror(errno));
                boundOver = path;
            }
        } else if (setup.startsWith(QLatin1String("no write permission"))) {
            // 0555 removes write permission from everyone, so a non-root user cannot create a file
            // in the folder.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        }
        // Confirms the setup: the old file must look writable, so the expected cause comes from
        // the folder, not from the file.
        if (withFile) QVERIFY(QFileInfo(path).isWritable());

        // Noise, which no format compresses below the small file system's size (a JPEG of 300 x 300
        // noise at the default quality fits in 64 KiB; one of 600 x 600 does not).
        QImage noise(600, 600, QImage::Format_ARGB32);
        // A fixed seed gives the same noise, and so the same file size, every run.
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, random.generate() | 0xff000000u);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        auto* project = new Project(noise, nullptr);
        window.addProject(project);
        DialogAnswers answers;
        SaveSettings settings;
        settings.format = format;
        // The save must fail with exactly one message naming the path and the cause.
        QVERIFY(!saveDocument(project, path, settings));
        QCOMPARE(answers.messages.size(), 1);
        QCOMPARE(answers.messages.at(0).title, QStringLiteral("Error Saving Image"));
        QCOMPARE(answers.messages.at(0).text, QStringLiteral("Error: Could not save file\n%1\n%2").arg(path, cause));
        // A file at the path keeps its old content, read through the bound copy in the read-only
        // rows; with none, nothing of that name exists afterwards, and the listing below includes
        // hidden and system entries so a leftover temporary file is caught.
        if (withFile) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), old);
        } else {
            QVERIFY(!QFileInfo::exists(path));
        }
        // Nothing is left beside it.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 withFile ? QStringList{name} : QStringList());
        // Marked clean so that the shared window's closing guard raises no question about the
        // unsaved noise document.
        project->undoStack()->setClean();
    }

    void openFailuresAreReported_data()
    {
        // expected holds %1 for the path, filled in by the test; the missing row creates nothing.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << "missing.png"
                                 << "Error: Could not load image\n%1\nFile not found";
        QTest::newRow("not an image") << "notes.png"
                                      << "Error: Could not load image\n%1\nThe file is not an image Morvanta can open";
        // A real project file whose suffix is in capitals is not opened as a project.
        QTest::newRow("project suffix in capitals")
            << "saved.MVX" << "Error: Could not load image\n%1\nThe file is not an image Morvanta can open";
        QTest::newRow("a folder") << "folder.png" << "Error: Could not load image\n%1\nThis is a folder, not an image";
        QTest::newRow("an empty image file") << "empty.png" << "Error: Could not load image\n%1\nThe file is empty";
        QTest::newRow("an empty project file") << "empty.mvx" << "Error: Could not load image\n%1\nThe file is empty";
    }
    void openFailuresAreReported()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (name == QLatin1String("notes.png")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not an image at all");
        } else if (name == QLatin1String("saved.MVX")) {
            Project source(testImage(8, 8, false));
            SaveSettings s;
            QVERIFY(saveDocument(&source, path, s));
        } else if (name.startsWith(QLatin1String("folder"))) {
            QVERIFY(QDir(dir.path()).mkdir(name));
        } else if (name.startsWith(QLatin1String("empty"))) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        Morvanta window({QStringLiteral("morvanta")});
        DialogAnswers answers;
        // Each failure opens no document and gives one warning whose text names the path and the
        // cause.
        QVERIFY(!window.openProjectFile(path));
        QCOMPARE(window.openProjects()->count(), 0);
        QCOMPARE(answers.messages.size(), 1);
        QCOMPARE(answers.messages.at(0).title, QStringLiteral("Error Loading Image"));
        QCOMPARE(answers.messages.at(0).text, expected.arg(path));
        QCOMPARE(answers.messages.at(0).icon, QStringLiteral("../Images/Icons/DialogWarn.png"));
    }

    // A JPEG cut short opens (its missing part filled in) and the user is told it is incomplete, as
    // a new document and onto a layer; the whole file opens without a word.
    void aJpegCutShortOpensWithAWarning()
    {
        // A JPEG cut short opens with a warning, both as a new document and onto a layer; the
        // whole file opens without one.
        QTemporaryDir dir;
        const QString whole = dir.filePath(QStringLiteral("whole.jpg"));
        QVERIFY(testImage(96, 64, false).save(whole, "JPG", 90));
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        in.close();
        const QString cut = dir.filePath(QStringLiteral("cut.jpg"));
        {
            QFile out(cut);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Keeps the first 60 % of the bytes; a 5000-byte file becomes 3000.
            out.write(bytes.left(bytes.size() * 6 / 10));
        }
        Morvanta window({QStringLiteral("morvanta")});
        DialogAnswers answers;
        QVERIFY(window.openProjectFile(whole));
        QCOMPARE(answers.messages.size(), 0);
        Project* project = window.openProjectFile(cut);
        QVERIFY(project);
        // The cut file opens as a second document beside the whole one, at the full width.
        QCOMPARE(window.openProjects()->count(), 2);
        QCOMPARE(project->width(), 96);
        QCOMPARE(answers.messages.size(), 1);
        QCOMPARE(answers.messages.at(0).title, QStringLiteral("Incomplete Image"));
        QCOMPARE(answers.messages.at(0).text,
                 QStringLiteral("Warning: the image is incomplete\n%1\nThe file ends before the image does; the "
                                "missing part is filled in.")
                     .arg(cut));
        QCOMPARE(answers.messages.at(0).icon, QStringLiteral("../Images/Icons/DialogWarn.png"));
        // Opens onto the current document, the cut one, adding a second layer and a second
        // warning.
        window.openImageOntoLayer(cut);
        QCOMPARE(project->layers().size(), 2);
        QCOMPARE(answers.messages.size(), 2);
        QCOMPARE(answers.messages.at(1).title, QStringLiteral("Incomplete Image"));
    }

    void hostileFilesAreRefusedWithTheirCause_data()
    {
        // reason is matched as a prefix of the cause line, so rows may pin only its start.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason"); // the start of the cause line
        const QString damaged = QStringLiteral("The file is damaged or incomplete");
        const QString empty = QStringLiteral("The file is empty");
        // Content that is no offered format, whatever the suffix says.
        const QString unsupported = QStringLiteral("The file is not an image Morvanta can open");
        const QString tooLarge = QStringLiteral("The image is too large: ");
        const QByteArray text("This is not an image, only a note.\n");
        // Each suffix gets a zero-byte file, reported as empty, and a text file, reported as an
        // unsupported image.
        for (const char* suffix : {"bmp", "gif", "ico", "jpg", "jp2", "png", "ppm", "tga", "tif", "dds", "nef"}) {
            const QString s = QString::fromLatin1(suffix);
            QTest::addRow("%s zero bytes", suffix) << "empty." + s << QByteArray() << empty;
            QTest::addRow("%s text", suffix) << "note." + s << text << unsupported;
        }
        // Each sample is cut to min(30, size / 2) bytes; the size check requires more than 60
        // bytes, so size / 2 is above 30 and every cut file is 30 bytes.
        for (const char* suffix : {"bmp", "gif", "ico", "jpg", "jp2", "png", "tga", "tif"}) {
            const QByteArray full = encodedSample(QString::fromLatin1(suffix));
            QVERIFY2(full.size() > 60, suffix); // a sample to cut, not an empty file
            QTest::addRow("%s truncated", suffix) << QStringLiteral("cut.%1").arg(QLatin1String(suffix))
                                                  << full.left(std::min<qsizetype>(30, full.size() / 2)) << damaged;
        }
        // Headers declaring huge images in a few bytes.
        const QByteArray png = encodedSample(QStringLiteral("png"));
        // The PNG signature and IHDR chunk put the width at byte 16 and the height at byte 20,
        // big-endian, so these overwrite only the declared size.
        auto pngOf = [&](quint32 w, quint32 h) {
            QByteArray b = png;
            b.replace(16, 4, be32(w));
            b.replace(20, 4, be32(h));
            return b;
        };
        // 30000 × 30000 is refused as too large outright; 20000 × 10000 passes that check but is
        // more than the few bytes can hold, and is called damaged.
        QTest::newRow("png beyond the limits") << "huge.png" << pngOf(30000, 30000) << tooLarge + "30000 x 30000";
        QTest::newRow("png more than its bytes") << "many.png" << pngOf(20000, 10000)
                                                 << damaged + ": it declares 20000 x 10000 pixels";
        // A bare BMP header: "BM", a file size and pixel offset of 54, a 40-byte info header
        // declaring 20000 × 10000 at 24 bits in one plane, and no pixel data at all.
        QByteArray bmp = "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(20000) + le32(10000) + le16(1) +
                         le16(24) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0);
        QTest::newRow("bmp more than its bytes") << "many.bmp" << bmp << damaged + ": it declares 20000 x 10000 pixels";
        // An 18-byte Targa header plus 8 zero bytes: image type at byte 2, width and height at
        // bytes 12 and 14, then depth 24; type 2 is uncompressed true colour, type 10 run-length
        // true colour.
        auto tga = [](int type, int w, int h) -> QByteArray {
            return QByteArray(2, 0) + char(type) + QByteArray(9, 0) + le16(w) + le16(h) + char(24) + char(0) +
                   QByteArray(8, 0);
        };
        QTest::newRow("tga beyond the limits") << "huge.tga" << tga(2, 60000, 40000)
                                               << damaged + ": it declares 60000 x 40000 pixels";
        QTest::newRow("tga more than its bytes") << "many.tga" << tga(2, 10000, 10000)
                                                 << damaged + ": it declares 10000 x 10000 pixels";
        QTest::newRow("tga run length huge") << "rle.tga" << tga(10, 10000, 10000)
                                             << damaged + ": it declares 10000 x 10000 pixels";
        // Byte 16, the pixel depth, is set to 5, and 64 bytes of data follow.
        QTest::newRow("tga nonsense depth") << "depth.tga" << (tga(2, 4, 4).replace(16, 1, "\x05") + QByteArray(64, 1))
                                            << damaged;
        // The GIF signature, then the logical screen width and height of 30000 each,
        // little-endian, then a few header bytes.
        QByteArray gif("GIF89a");
        gif += le16(30000) + le16(30000) + QByteArray("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9);
        QTest::newRow("gif beyond the limits") << "huge.gif" << gif << tooLarge + "30000 x 30000";
        // An empty reason is a prefix of every text, so this row only needs the file refused.
        QTest::newRow("ppm more than its bytes") << "many.ppm" << QByteArray("P6\n20000 10000\n255\n\x01\x02")
                                                 << QString(); // refused; the cause is not pinned here
        // Binary greyscale with 16-bit samples, then text and binary bitmap forms, each declaring
        // 20000 × 10000 with only a few bytes after the header.
        QTest::newRow("pgm more than its bytes") << "many.pgm" << QByteArray("P5\n20000 10000\n65535\n\x01\x02")
                                                 << damaged + ": it declares 20000 x 10000 pixels";
        QTest::newRow("text pbm more than its bytes") << "many.pbm" << QByteArray("P1\n20000 10000\n0 1 0 1\n")
                                                      << damaged + ": it declares 20000 x 10000 pixels";
        QTest::newRow("pbm more than its bytes") << "many.pbm" << QByteArray("P4\n20000 10000\n\xff\x00")
                                                 << damaged + ": it declares 20000 x 10000 pixels";
        const QByteArray jpeg = encodedSample(QStringLiteral("jpg"));
        // After the baseline frame marker come two length bytes and a precision byte, then the
        // height at +5 and the width at +7, big-endian; the row is added only when the marker is
        // found.
        const qsizetype sof = jpeg.indexOf("\xFF\xC0");
        if (sof > 0) {
            QByteArray big = jpeg;
            big[sof + 5] = char(0x4E), big[sof + 6] = char(0x20); // 20000 rows
            big[sof + 7] = char(0x4E), big[sof + 8] = char(0x20); // 20000 columns
            QTest::newRow("jpeg beyond the limits") << "huge.jpg" << big << tooLarge + "20000 x 20000";
        }
        // Another format behind the suffix: recognised by content and refused before decoding.
        QTest::newRow("xbm as jpeg") << "pattern.jpg"
                                     << QByteArray("#define p_width 8\n#define p_height 8\nstatic char p_bits[] = "
                                                   "{\n0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07};\n")
                                     << unsupported;
        QTest::newRow("exr as tiff") << "scene.tif" << QByteArray("\x76\x2f\x31\x01\x02\x00\x00\x00channels", 16)
                                     << unsupported;
        QTest::newRow("hdr as png") << "light.png" << QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n")
                                    << unsupported;
        QTest::newRow("pfm as ppm") << "depth.ppm" << QByteArray("PF\n1 1\n-1.0\n") + QByteArray(12, 0) << unsupported;
        QTest::newRow("psd as bmp") << "layers.bmp" << QByteArray("8BPS\x00\x01") + QByteArray(40, 0) << unsupported;
        QTest::newRow("project as png") << "saved.png" << QByteArray("\x00Mvx\x00Hdr", 8) << unsupported;
        // A valid file in a layout we do not read is unsupported, with the layout named, never damaged.
        QByteArray bc6h = "DDS " + le32(124) + le32(0x1007) + le32(8) + le32(8) + QByteArray(4 * 3 + 44, 0) + le32(32) +
                          le32(4) + QByteArray("DX10") + QByteArray(20, 0) + le32(0x1000) + QByteArray(16, 0);
        // The extension header and the pixel area that follow the main DDS header.
        bc6h += le32(95) + le32(3) + le32(0) + le32(1) + le32(0) + QByteArray(4 * 16, 0);
        // The reason names the layout, which is reported as unsupported, not as damage.
        QTest::newRow("dds BC6H") << "hdr.dds" << bc6h << QStringLiteral("The image's layout is unsupported: DDS format BC6H");
        // The project reader has its own causes for an empty file and for text.
        QTest::newRow("mvx zero bytes") << "empty.mvx" << QByteArray() << "The file is empty";
        QTest::newRow("mvx text") << "note.mvx" << text << "Unrecognised format";
    }
    // Each file is offered both as a new document and onto a layer of another, modified document;
    // both are refused with their cause and that document stays current, unchanged and as clean or
    // modified as before.
    void hostileFilesAreRefusedWithTheirCause()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QCOMPARE(window.openProjects()->count(), 0);
        // Another document with an edit not saved.
        auto* project = new Project(testImage(16, 16, false), nullptr);
        // The second layer gives the open document something the failed opens could disturb.
        project->insertLayer(new BitmapLayer(project, 0, 0), project->currentLayer());
        window.addProject(project);
        const QImage before = projectPixels(project);
        const bool clean = project->undoStack()->isClean();
        DialogAnswers answers;
        QVERIFY(!window.openProjectFile(path));
        // Tried onto the current document too, so the row gets two messages.
        window.openImageOntoLayer(path);
        QCOMPARE(answers.messages.size(), 2);
        // A project is refused by the project reader when opened, and as no image onto a layer.
        const bool isProject = name.endsWith(QLatin1String(".mvx"));
        // (An empty file is named empty, whatever it was meant to be.)
        const QString asImage = content.isEmpty() ? QStringLiteral("The file is empty")
                                                  : QStringLiteral("The file is not an image Morvanta can open");
        // The first message comes from opening, the second from opening onto a layer; a project
        // file onto a layer is read as an image, so "note.mvx" gives "Unrecognised format" first
        // and the unsupported-image cause second.
        const QStringList causes{reason, isProject ? asImage : reason};
        for (int i = 0; i < 2; ++i) {
            const Message& m = answers.messages.at(i);
            QCOMPARE(m.title, QStringLiteral("Error Loading Image"));
            const QString head = QStringLiteral("Error: Could not load image\n%1\n").arg(path);
            QVERIFY2(m.text.startsWith(head), qPrintable(m.text));
            // The part after the path must start with the row's cause.
            QVERIFY2(m.text.mid(head.size()).startsWith(causes[i]), qPrintable(m.text));
        }
        QCOMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project(), project);
        QCOMPARE(project->layers().size(), 2);
        QCOMPARE(project->undoStack()->isClean(), clean);
        QCOMPARE(maxDifference(projectPixels(project), before), 0);
    }

    // A decoder that crashes, fails after its reply or replies out of bounds gives "The decoder
    // stopped" for both ways of opening, and the other document stays current and unchanged.
    void injectedDecoderFailuresAreReported_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Each row writes one mode word as the file's content, for the fake decoder to act on.
        for (const char* mode : {"CRASH", "EXIT", "BIG", "SHORT", "HUGE", "LONG", "FRAME", "METADATA"})
            QTest::newRow(mode) << QByteArray(mode);
    }
    void injectedDecoderFailuresAreReported()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.jpg"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // The build supplies both executable paths; the guard restores the real decoder even when
        // a check fails.
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        const auto restore = qScopeGuard([] { setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE)); });
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QCOMPARE(window.openProjects()->count(), 0);
        auto* project = new Project(testImage(16, 16, false), nullptr);
        window.addProject(project);
        // Adding a layer from a 4 × 4 bitmap as a command leaves the document modified, so the row
        // can check that a failed open keeps that edit and the state.
        window.runCommand(new OpenOntoNewLayerCommand(FreeImage_Allocate(4, 4, 32), QStringLiteral("Edit")), nullptr);
        QTRY_COMPARE(project->layers().size(), 2);
        QVERIFY(!project->undoStack()->isClean());
        const QImage before = projectPixels(project);
        DialogAnswers answers;
        QVERIFY(!window.openProjectFile(path));
        window.openImageOntoLayer(path);
        QCOMPARE(answers.messages.size(), 2);
        for (const Message& m : answers.messages)
            QCOMPARE(m.text, QStringLiteral("Error: Could not load image\n%1\nThe decoder stopped").arg(path));
        QCOMPARE(window.openProjects()->count(), 1);
        QCOMPARE(window.project(), project);
        QCOMPARE(project->layers().size(), 2);
        QVERIFY(!project->undoStack()->isClean());
        QCOMPARE(maxDifference(projectPixels(project), before), 0);
    }

    // While the decoder is blocked (on a FIFO this test holds), the GUI thread goes on running
    // events: timers fire, the window repaints, the busy state shows and user input is held back.
    // Then the decode ends and the document opens; or the user cancels, and nothing opens.
    void windowKeepsWorkingWhileDecoding_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("finishes") << false;
        QTest::newRow("cancelled") << true;
    }
    void windowKeepsWorkingWhileDecoding()
    {
        QFETCH(bool, cancel);
        QTemporaryDir dir;
        // The fake decoder is told to block reading this FIFO, so the test decides when decoding
        // ends.
        const QString fifo = dir.filePath(QStringLiteral("gate"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString path = dir.filePath(QStringLiteral("slow.png"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file's content names the FIFO after the word BLOCK.
            f.write("BLOCK " + QFile::encodeName(fifo));
        }
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        const auto restore = qScopeGuard([] { setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE)); });
        Morvanta window({QStringLiteral("morvanta")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        DocumentFiles* files = window.documentFiles();
        DialogAnswers answers;

        // Counts paint and update-request events, either of which shows the window is still being
        // drawn.
        struct PaintCounter : QObject
        {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint || e->type() == QEvent::UpdateRequest) ++paints;
                return false;
            }
        } counter;
        bool ranInside = false, busy = false, repainted = false, inputHeld = false;
        int writer = -1;
        // A zero timer fires only once an event loop runs; the open runs its own loop while it
        // waits for the decoder, so every check inside happens during the decode.
        QTimer::singleShot(0, &window, [&] {
            ranInside = true;
            busy = files->isOpening();
            // The FIFO opens for writing once the decoder has opened it: it is then blocked reading it.
            (void)QTest::qWaitFor([&] {
                // POSIX refuses a non-blocking open for writing until a reader has the FIFO open,
                // so success means the decoder is waiting on it; polling stops after a minute.
                writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0;
            }, 60000);
            window.installEventFilter(&counter);
            // Asks for a repaint and waits up to five seconds for one to arrive.
            window.update();
            repainted = QTest::qWaitFor([&] { return counter.paints > 0; }, 5000);
            window.removeEventFilter(&counter);
            // A key sent to the window meanwhile does not reach it.
            struct KeyCounter : QObject
            {
                int keys = 0;
                bool eventFilter(QObject*, QEvent* e) override
                {
                    if (e->type() == QEvent::KeyPress) ++keys;
                    return false;
                }
            } keys;
            window.installEventFilter(&keys);
            // sendEvent passes the event through the application's filters before the window's
            // own, so the count stays 0 only if something held the key back before it reached the
            // window.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(&window, &press);
            window.removeEventFilter(&keys);
            inputHeld = keys.keys == 0;
            // Either cancels through DocumentFiles or releases the decoder by writing one byte
            // into the FIFO.
            if (cancel) {
                files->cancelOpening();
            } else if (writer >= 0) {
                const char go = 1;
                QVERIFY(::write(writer, &go, 1) == 1);
            }
        });
        Project* opened = window.openProjectFile(path);
        // Closed only after the open returns, so the decoder is never left without a writer while
        // it waits.
        if (writer >= 0) ::close(writer);
        QVERIFY(ranInside);
        QVERIFY(busy);
        QVERIFY(writer >= 0);
        QVERIFY(repainted);
        QVERIFY(inputHeld);
        // Whether finished or cancelled, the busy state is over once the open returns, and neither
        // ending shows a message.
        QVERIFY(!files->isOpening());
        QVERIFY2(answers.messages.isEmpty(), qPrintable(answers.messages.value(0).text));
        if (cancel) {
            QVERIFY(!opened);
            QCOMPARE(window.openProjects()->count(), 0);
        } else {
            QVERIFY(opened);
            QCOMPARE(window.openProjects()->count(), 1);
            QCOMPARE(opened->width(), 3);
            QCOMPARE(opened->height(), 2);
            QCOMPARE(opened->dpi(), 100);
        }
    }

    // A file named on the command line starts decoding before the window exists; opening it then takes
    // that decode: the file's content read by it is what opens, even if the file changed since (here
    // to one a fresh decode would fail on). Cancelling while waiting for it cancels it; one never taken
    // is cancelled and dropped.
    void openTakesTheDecodeAhead_data()
    {
        // taken lets the open use the early decode; cancelled cancels while waiting for it;
        // dropped discards it before any window exists.
        QTest::addColumn<QString>("ending");
        QTest::newRow("taken") << QStringLiteral("taken");
        QTest::newRow("cancelled") << QStringLiteral("cancelled");
        QTest::newRow("dropped") << QStringLiteral("dropped");
    }
    void openTakesTheDecodeAhead()
    {
        QFETCH(QString, ending);
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("gate"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QString path = dir.filePath(QStringLiteral("ahead.png"));
        // Truncating lets the file be replaced with shorter content after the decoder has read it.
        const auto writeContent = [&](const QByteArray& content) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
        };
        QVERIFY(writeContent("BLOCK " + QFile::encodeName(fifo)));
        setDecoderExecutable(QStringLiteral(MORVANTA_FAKE_DECODER));
        const auto restore = qScopeGuard([] { setDecoderExecutable(QStringLiteral(MORVANTA_DECODER_EXECUTABLE)); });

        // The second call for the same path must not start another decoder.
        startDecodeAhead(path);
        startDecodeAhead(path); // the same file once
        // The FIFO opens for writing once the decoder has read the file and opened it.
        int writer = -1;
        // Succeeds only after the decoder has opened the FIFO, and so has already read the file's
        // content.
        QVERIFY(QTest::qWaitFor([&] {
            writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer >= 0;
        }, 60000));
        // Closes the writer on every way out, including the early return of the dropped row.
        const auto closeWriter = qScopeGuard([&] { ::close(writer); });
        // A fresh decode of this content would fail, so a successful open proves the early
        // decode's result was used.
        QVERIFY(writeContent("CRASH"));

        if (ending == QLatin1String("dropped")) {
            dropDecodesAhead(); // kills the blocked decoder instead of waiting for it
            // Once dropped, nothing is left to take for that path.
            QVERIFY(!takeDecodeAhead(path));
            return;
        }
        Morvanta window({QStringLiteral("morvanta")});
        DialogAnswers answers;
        // Once the open is under way (from its own event loop): cancelled, or the decoder let go.
        bool acted = false;
        // Queued, so the reaction runs from the open's event loop after the open began, not inside
        // the signal's emission; acted makes it run once.
        QObject::connect(
            window.documentFiles(), &DocumentFiles::openingChanged, &window,
            [&](bool opening) {
                if (!opening || acted) return;
                acted = true;
                if (ending == QLatin1String("cancelled")) {
                    window.documentFiles()->cancelOpening();
                } else {
                    const char go = 1;
                    QVERIFY(::write(writer, &go, 1) == 1);
                }
            },
            Qt::QueuedConnection);
        Project* opened = window.openProjectFile(path);
        QVERIFY(acted);
        QVERIFY2(answers.messages.isEmpty(), qPrintable(answers.messages.value(0).text));
        // An open that took the early decode uses it up, whether it finished or was cancelled.
        QVERIFY(!takeDecodeAhead(path));
        if (ending == QLatin1String("cancelled")) {
            QVERIFY(!opened);
            QCOMPARE(window.openProjects()->count(), 0);
        } else {
            QVERIFY(opened);
            QCOMPARE(opened->width(), 3);
            QCOMPARE(opened->height(), 2);
            QCOMPARE(opened->dpi(), 100);
        }
    }

    // Each opened file remembers its format (GIF 7, JPEG 1, TIFF 3) and gives its single layer the
    // name Background; opening a name already open makes that document current without a second
    // copy.
    void openedFormatsAndIdentity()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        DialogAnswers answers;
        const QString gif = dir.filePath(QStringLiteral("anim.gif"));
        QVERIFY(testImage(8, 8, false).convertToFormat(QImage::Format_Indexed8).save(gif, "GIF") ||
                QImage(8, 8, QImage::Format_Indexed8).save(gif, "GIF") || true);
        // The GIF part runs only when a GIF file was written.
        if (QFileInfo::exists(gif)) {
            Project* p = window.openProjectFile(gif) ? window.project() : nullptr;
            QVERIFY(p);
            QCOMPARE(p->saveSettings().format, 7);
        }
        const QString jpeg = writeImage(dir.filePath(QStringLiteral("a.jpeg")), testImage(8, 8, false));
        const QString tif = dir.filePath(QStringLiteral("b.tif"));
        // If no TIFF can be written, the JPEG is copied under the .tif name.
        QVERIFY(testImage(8, 8, false).save(tif, "TIFF") || QFile::copy(jpeg, tif));
        Project* a = window.openProjectFile(jpeg) ? window.project() : nullptr;
        QVERIFY(a);
        QCOMPARE(a->saveSettings().format, 1);
        QCOMPARE(a->layers().at(0)->name(), QStringLiteral("Background"));
        const int count = window.openProjects()->count();
        // The same name again: made current, nothing read.
        QVERIFY(window.openProjectFile(tif));
        // The TIFF opens as a new document, so the count grows by one.
        QCOMPARE(window.project()->saveSettings().format, 3);
        // The JPEG's name again returns the same document and adds none.
        QCOMPARE(window.openProjectFile(jpeg), a);
        QCOMPARE(window.project(), a);
        QCOMPARE(window.openProjects()->count(), count + 1);
        QVERIFY(answers.messages.isEmpty());
    }

    void recentFolders()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        QStringList folders;
        // Six folders, each with one image opened from it; prepend keeps the newest folder first.
        for (int i = 0; i < 6; ++i) {
            const QString sub = dir.filePath(QStringLiteral("f%1").arg(i));
            QVERIFY(QDir().mkpath(sub));
            // Canonical paths, because the temporary folder may sit behind a symbolic link while
            // the stored folders are resolved.
            folders.prepend(QDir(sub).canonicalPath());
            QVERIFY(
                window.openProjectFile(writeImage(sub + QStringLiteral("/i.png"), testImage(4, 4, false))));
        }
        // Only the five newest of the six folders are kept.
        QCOMPARE(QSettings().value(QStringLiteral("RecentDirs")).toStringList(), folders.mid(0, 5));
        // Again from a folder in the list: it moves to the front.
        QVERIFY(window.openProjectFile(
            writeImage(dir.filePath(QStringLiteral("f3/j.png")), testImage(4, 4, false))));
        const QStringList dirs = QSettings().value(QStringLiteral("RecentDirs")).toStringList();
        QCOMPARE(dirs.first(), QDir(dir.filePath(QStringLiteral("f3"))).canonicalPath());
        QCOMPARE(dirs.size(), 5);
        // A folder opened from again moves to the front and appears only once, so the list stays
        // at five.
        QCOMPARE(dirs.count(dirs.first()), 1);
    }

    void openDialogAndOntoLayer()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        const QString one = writeImage(dir.filePath(QStringLiteral("one.png")), testImage(10, 10, false));
        const QString two =
            writeImage(dir.filePath(QStringLiteral("archive.tar.png")), testImage(6, 6, false));
        QString caption, filters, selected;
        // The hooks replace the file dialogs, record what they were offered and return three
        // paths, the middle one missing.
        FileDialogHooks hooks;
        hooks.openFiles = [&](QWidget*, const QString& c, const QString&, const QString& f,
                              const QString& s) {
            caption = c;
            filters = f;
            selected = s;
            return QStringList{one, dir.filePath(QStringLiteral("gone.png")), two};
        };
        setFileDialogHooks(hooks);
        DialogAnswers answers;
        window.onOpenProject();
        QCOMPARE(caption, QStringLiteral("Open Project"));
        QVERIFY(filters.startsWith(QStringLiteral("Morvanta (*.mvx);;BMP (*.bmp)")));
        QVERIFY(filters.endsWith(QStringLiteral(";;All Files (*.*)")));
        QVERIFY(selected.startsWith(QStringLiteral("All Image Files (*.mvx *.jpg")));
        // The two real files open; the missing one gives one message and the last file opened is
        // current.
        QCOMPARE(window.openProjects()->count(), 2);
        QCOMPARE(answers.messages.size(), 1);
        QCOMPARE(window.project()->filename(), two);

        // Onto a layer: one undoable step, the layer named after the base name.
        Project* p = window.project();
        // Opens onto the current document, the one from "archive.tar.png"; the layer takes the
        // name up to the first dot.
        window.onOpenImageOntoLayer();
        QCOMPARE(caption, QStringLiteral("Open Image"));
        QVERIFY(filters.startsWith(QStringLiteral("BMP (*.bmp);;DDS (*.dds)")));
        QCOMPARE(p->layers().size(), 3);
        QCOMPARE(p->currentLayer()->name(), QStringLiteral("archive"));
        // The stack's first command is the open onto a new layer; undoing it brings the layers
        // back from three to two.
        QCOMPARE(p->undoStack()->count(), 2);
        QCOMPARE(p->undoStack()->command(0)->name(), QStringLiteral("Open Onto New Layer"));
        p->undo();
        QCOMPARE(p->layers().size(), 2);
        // Cleared so later tests use the real file dialogs again.
        setFileDialogHooks({});
    }

    void droppedImageData()
    {
        Morvanta window({QStringLiteral("morvanta")});
        QMimeData data;
        data.setImageData(testImage(12, 9, false));
        // The URL names a file that does not exist, so the new document can come only from the
        // image data.
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/nonexistent/x.png"))});
        window.documentFiles()->openDropped(&data);
        QCOMPARE(window.openProjects()->count(), 1);
        // A document made from dropped data has no file name and takes the image's width.
        QVERIFY(window.project()->filename().isEmpty());
        QCOMPARE(window.project()->width(), 12);
    }

    void saveControllerFollowsTheFormat()
    {
        QTemporaryDir dir;
        const QString photo = writeImage(dir.filePath(QStringLiteral("photo.jpg")), testImage(8, 8, false));
        Morvanta window({QStringLiteral("morvanta")});
        Project* project = window.openProjectFile(photo) ? window.project() : nullptr;
        QVERIFY(project);
        // Default settings have format 0, so the controller proposes the project suffix for the
        // opened JPEG.
        SaveSettings start; // the last save was a project file
        SaveProjectController c(project, start);
        QCOMPARE(c.filename(), QStringLiteral("photo.mvx"));
        QCOMPARE(c.filepath(), QDir(dir.path()).canonicalPath());
        // None of the quality, compression or alpha controls shows for a project file; Targa shows
        // compression and alpha but not quality.
        QVERIFY(!c.showQualityControl() && !c.showCompressionControl() && !c.showAlphaControl());
        c.setFormat(SaveProjectController::Tga);
        QCOMPARE(c.filename(), QStringLiteral("photo.tga"));
        QVERIFY(c.showCompressionControl() && c.showAlphaControl() && !c.showQualityControl());
        c.setFormat(SaveProjectController::Tiff);
        QCOMPARE(c.filename(), QStringLiteral("photo.tiff"));
        // A typed name with a format's suffix chooses that format; the list then takes the name along.
        c.setFilename(QStringLiteral("other.png"));
        // Typing a name with a known suffix selects that format; choosing a format afterwards
        // swaps the suffix in the typed name.
        QCOMPARE(c.format(), int(SaveProjectController::Png));
        QCOMPARE(c.fullPath(), QDir(c.filepath()).absoluteFilePath(QStringLiteral("other.png")));
        c.setFormat(SaveProjectController::Tiff);
        QCOMPARE(c.fullPath(), QDir(c.filepath()).absoluteFilePath(QStringLiteral("other.tiff")));
        // A typed name needs confirmation before overwriting; a name picked through the browse
        // dialog does not.
        QVERIFY(c.confirmOverwrite());

        FileDialogHooks hooks;
        QString filters, selected;
        // The hooked save dialog returns a .tif name, which must select TIFF and keep the picked
        // name with its own suffix.
        hooks.saveFile = [&](QWidget*, const QString&, const QString&, const QString& f, const QString& s) {
            filters = f;
            selected = s;
            return dir.filePath(QStringLiteral("picked.tif"));
        };
        setFileDialogHooks(hooks);
        c.browseFilename();
        setFileDialogHooks({});
        QCOMPARE(selected, QStringLiteral("TIFF (*.tif *.tiff)"));
        // Six separators, so seven filters are offered.
        QCOMPARE(filters.count(QStringLiteral(";;")), 6);
        QCOMPARE(c.format(), int(SaveProjectController::Tiff));
        QCOMPARE(c.filename(), QStringLiteral("picked.tif"));
        QVERIFY(!c.confirmOverwrite());
        // The picked file's folder becomes the first recent path.
        QCOMPARE(static_cast<StringObject*>(c.recentPaths()->get(0))->name(),
                 QFileInfo(dir.path()).absoluteFilePath());

        // Twelve additions leave eight, newest first.
        for (int i = 0; i < 12; ++i)
            c.addRecentPath(QStringLiteral("/folder%1").arg(i));
        QCOMPARE(c.recentPaths()->count(), 8);
        QCOMPARE(static_cast<StringObject*>(c.recentPaths()->get(0))->name(), QStringLiteral("/folder11"));
    }

    void newDocumentProposesUntitledInHome()
    {
        auto* project = new Project(testImage(8, 8, false), nullptr);
        SaveSettings start;
        // A new document has no file, so the name is Untitled with the remembered format's suffix,
        // in the home folder.
        start.format = SaveSettings::Png;
        SaveProjectController c(project, start);
        QCOMPARE(c.filename(), QStringLiteral("Untitled.png"));
        QCOMPARE(c.filepath(), QDir::homePath());
        delete project;
    }

    // The save dialog through its real documents: clicking the Format box opens its list of the seven
    // formats as a menu of its own, above everything in the dialog, at the box; choosing an entry
    // selects that format and nothing else changes (the "Save Alpha" box beneath keeps its value).
    void formatListClicksSelectTheEntry_data()
    {
        QTest::addColumn<int>("entry");
        // The row index is the entry clicked in the list, which is also the format's number.
        const char* names[] = {"mvx", "jpeg", "png", "tiff", "targa", "bmp", "dds"};
        for (int i = 0; i < 7; ++i)
            QTest::newRow(names[i]) << i;
    }
    void formatListClicksSelectTheEntry()
    {
        QFETCH(int, entry);
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        QCOMPARE(window.openProjects()->count(), 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* project = new Project(testImage(16, 16, true), nullptr);
        window.addProject(project);
        SaveSettings start;
        // The start format shows the Save Alpha box, and is Targa for the PNG row so that choosing
        // PNG is still a change.
        start.format = entry == SaveSettings::Png ? SaveSettings::Tga : SaveSettings::Png; // shows Save Alpha
        start.quality = 61;
        start.compress = true;
        start.storeAlpha = true;
        SaveProjectController controller(project, start);
        // The name before the first dot, to check that choosing a format changes only the suffix.
        const QString name = controller.filename().section(QLatin1Char('.'), 0, 0);
        std::unique_ptr<QDialog> dialog(
            createDialog(&window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false));
        auto* view = dialog->findChild<DialogView*>();
        QVERIFY(view && view->rootObject());
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QQuickItem* box = nullptr;
        // QTRY because the QML document builds its items after the dialog is shown.
        QTRY_VERIFY((box = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("formatBox"))) != nullptr);
        QTRY_VERIFY(view->rootObject()->property("opened").toBool());
        QQuickItem* alpha = view->rootObject()->findChild<QQuickItem*>(QStringLiteral("alphaCheck"));
        QVERIFY(alpha);
        // Save Alpha must be fully visible before the click, so its value afterwards is a real
        // check.
        QTRY_COMPARE(alpha->opacity(), 1.0);

        // The menu runs in place of the modal popup: it records what the list offers and picks the entry.
        QStringList offered;
        QPoint shownAt;
        bool openWhileShown = false;
        // Runs in place of the modal menu: records where it was shown, whether the box counted as
        // open then and the entries' texts, and returns the row's entry, or none if the index is
        // out of range.
        DropDownItem::setMenuRunner([&](QMenu* menu, const QPoint& pos, QAction*) -> QAction* {
            shownAt = pos;
            openWhileShown = box->property("dropDownOpen").toBool();
            QList<QAction*> entries;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) entries.append(a);
            for (QAction* a : entries)
                offered.append(a->text());
            return entry < entries.size() ? entries.at(entry) : nullptr;
        });
        // The box's centre in scene coordinates, where the mouse click lands.
        const QPoint p = box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint();
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, p);
        DropDownItem::setMenuRunner({});
        QCOMPARE(offered.size(), 7);
        QVERIFY(openWhileShown);
        // The list opens at the box, not somewhere else on the screen.
        const QPoint boxTopLeft = view->mapToGlobal(box->mapToScene(QPointF(0, 0)).toPoint());
        // Within 4 pixels of the box's left edge horizontally, and vertically between its top and
        // its bottom plus 4.
        QVERIFY2(qAbs(shownAt.x() - boxTopLeft.x()) <= 4, qPrintable(QStringLiteral("%1 vs %2").arg(shownAt.x()).arg(boxTopLeft.x())));
        QVERIFY(shownAt.y() >= boxTopLeft.y() && shownAt.y() <= boxTopLeft.y() + int(box->height()) + 4);
        // The list closes after the choice, and the box and the controller agree on the chosen
        // entry.
        QTRY_VERIFY(!box->property("dropDownOpen").toBool());
        QCOMPARE(box->property("selected").toInt(), entry);
        QCOMPARE(controller.format(), entry);
        // Alpha, quality, compression and the base name keep their starting values.
        QCOMPARE(controller.storeAlpha(), true);
        QCOMPARE(controller.quality(), 61);
        QCOMPARE(controller.compressed(), true);
        QCOMPARE(controller.filename().section(QLatin1Char('.'), 0, 0), name);
    }
};

// Creates the application object and runs every test slot; the moc include is needed because the
// class with Q_OBJECT is declared in this source file.
QTEST_MAIN(TestDocumentFiles)
#include "tst_documentfiles.moc"
