#include "app/DialogHost.h"
#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/commands/HistoryCommand.h"
#include "filters/FilterRegistry.h"
#include "imaging/AllocationFault.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageMetadata.h"
#include "imaging/ImageSurface.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"
#include "support/SharedWindow.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <memory>

// A save that runs out of memory part-way, one row per writer: the test builds' hook fails an
// allocation of the writer half-way through its allocations (counted in a save of the same image
// beforehand), on whichever thread it falls; every writer makes its file before that point, so the
// old file and the folder show whether the new file was dropped. The save (File > Save of an edited
// document over its own file) reports "Not enough memory" with the file's name as the other save
// failures are reported, the old file is unchanged byte for byte with nothing left beside it, and the
// editor (this process) lives on with the document open, still edited and not in the recent list; a
// second save once the hook is disarmed writes the image (read back) and takes the document for saved.

namespace {

struct Message
{
    QString title;
    QString text;
};

// Records every message box of the shell (answered with OK).
struct MessageLog
{
    QList<Message> messages;
    MessageLog()
    {
        setModalDialogRunner([this](QDialog* dialog) {
            if (auto* box = qobject_cast<MessageDialog*>(dialogController(dialog)))
                messages.append({box->title(), box->text()});
            return 1;
        });
    }
    ~MessageLog() { setModalDialogRunner({}); }
};

// An edit with nothing to undo: the document is modified.
class MarkCommand : public HistoryCommand
{
public:
    MarkCommand() : HistoryCommand(QStringLiteral("Mark")) {}
    void undo() override {}
    void redo() override {}
};

// The image as a file's bitmap would be (32-bit B, G, R, A, top row in scan line 0) carrying an IPTC
// caption, which only the image library's own TIFF and JPEG writers store.
FIBITMAP* bitmapWithCaption(const QImage& image)
{
    FIBITMAP* dib = FreeImage_Allocate(image.width(), image.height(), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                       FI_RGBA_BLUE_MASK);
    if (!dib) return nullptr;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(FreeImage_GetScanLine(dib, y), image.constScanLine(y), size_t(image.width()) * 4);
    static const char caption[] = "A smooth gradient";
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "Caption-Abstract");
    FreeImage_SetTagID(tag, 0x0278); // record 2, dataset 120
    FreeImage_SetTagType(tag, FIDT_ASCII);
    FreeImage_SetTagCount(tag, sizeof caption);
    FreeImage_SetTagLength(tag, sizeof caption);
    FreeImage_SetTagValue(tag, caption);
    FreeImage_SetMetadata(FIMD_IPTC, dib, "Caption-Abstract", tag);
    FreeImage_DeleteTag(tag);
    return dib;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A smooth opaque photo-like image, large enough for many pieces in every writer.
QImage largeImage()
{
    QImage image(2000, 1500, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / (image.width() - 1), y * 255 / (image.height() - 1),
                           (x + y) * 255 / (image.width() + image.height() - 2));
    }
    return image;
}

// The largest channel difference between the image and a file read back (1000 when it does not read
// or its size differs).
int differenceFromFile(const QImage& image, const QString& path, bool project)
{
    QImage read;
    if (project) {
        Project* p = nullptr;
        if (loadProjectFile(path, &p) != ProjectFile_Ok || !p) return 1000;
        const std::unique_ptr<Project> owned(p);
        const ImageSurface* merged = p->mergedSurface();
        read = QImage(reinterpret_cast<const uchar*>(merged->constBits()), merged->width(), merged->height(),
                      QImage::Format_ARGB32)
                   .copy();
    } else {
        FIBITMAP* dib = loadImageFile(path);
        if (!dib) return 1000;
        const auto unload = qScopeGuard([dib] { FreeImage_Unload(dib); });
        // 32-bit B, G, R, A with the top row in scan line 0.
        read = QImage(int(FreeImage_GetWidth(dib)), int(FreeImage_GetHeight(dib)), QImage::Format_ARGB32);
        for (int y = 0; y < read.height(); ++y)
            std::memcpy(read.scanLine(y), FreeImage_GetScanLine(dib, y), size_t(read.width()) * 4);
    }
    if (read.size() != image.size()) return 1000;
    int worst = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y), q = read.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

} // namespace

class TestSaveMemory : public QObject
{
    Q_OBJECT
    std::unique_ptr<SharedWindow> m_shared;

private Q_SLOTS:
    void initTestCase()
    {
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
        m_shared = std::make_unique<SharedWindow>();
    }
    void cleanupTestCase()
    {
        allocation_fault::arm(0);
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }

    void aSaveOutOfMemoryKeepsTheOldFileAndTheEditor_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("tolerance");
        // The document carries IPTC metadata (TIFF and JPEG then go through the image library).
        QTest::addColumn<bool>("iptc");
        QTest::newRow("PNG") << "png" << int(SaveSettings::Png) << 0 << false;
        QTest::newRow("TIFF") << "tiff" << int(SaveSettings::Tiff) << 0 << false;
        QTest::newRow("project file") << "mvx" << int(SaveSettings::Mvx) << 0 << false;
        QTest::newRow("JPEG") << "jpg" << int(SaveSettings::Jpg) << 12 << false;
        QTest::newRow("DDS") << "dds" << int(SaveSettings::Dds) << 40 << false;
        // Written by the image library through its write callback into the save file.
        QTest::newRow("BMP") << "bmp" << int(SaveSettings::Bmp) << 0 << false;
        QTest::newRow("Targa") << "tga" << int(SaveSettings::Tga) << 0 << false;
        QTest::newRow("TIFF with IPTC metadata") << "tiff" << int(SaveSettings::Tiff) << 0 << true;
        QTest::newRow("JPEG with IPTC metadata") << "jpg" << int(SaveSettings::Jpg) << 12 << true;
        QTest::newRow("JPEG 2000") << "jp2" << int(SaveSettings::Unknown) << 0 << false;
    }
    void aSaveOutOfMemoryKeepsTheOldFileAndTheEditor()
    {
        QFETCH(QString, suffix);
        QFETCH(int, format);
        QFETCH(int, tolerance);
        QFETCH(bool, iptc);
        const auto disarm = qScopeGuard([] { allocation_fault::arm(0); });
        QTemporaryDir scratch, dir;
        QVERIFY(scratch.isValid() && dir.isValid());
        const QImage image = largeImage();
        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        auto* project = iptc ? new Project(bitmapWithCaption(image), nullptr) : new Project(image, nullptr);
        QCOMPARE(QSize(project->width(), project->height()), image.size());
        QCOMPARE(project->metadata() && FreeImage_GetMetadataCount(FIMD_IPTC, project->metadata()->bitmap()) > 0, iptc);
        window.addProject(project);
        SaveSettings settings;
        settings.format = format;
        MessageLog log;

        // The writer's allocation points for this image, counted in a save elsewhere.
        allocation_fault::arm(0);
        QVERIFY(saveDocument(project, scratch.filePath(QStringLiteral("count.") + suffix), settings));
        QVERIFY(log.messages.isEmpty());
        const int points = allocation_fault::passed();
        QVERIFY2(points >= 2, qPrintable(QString::number(points)));

        // The old file: bytes of no format at all, so any change shows.
        const QString path = dir.filePath(QStringLiteral("photo.") + suffix);
        QByteArray old("An older file, kept byte for byte.\n");
        for (int i = 0; i < 4096; ++i)
            old.append(char(i * 31 + i / 7));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(old), old.size());
        }

        // The document's own file, edited since it was saved there.
        project->setSaved(path, settings);
        (new MarkCommand())->run(project);
        QVERIFY(!project->undoStack()->isClean());
        const QString recentEntry = QFileInfo(path).canonicalFilePath();
        QSettings().remove(QStringLiteral("RecentFiles"));

        allocation_fault::arm((points + 1) / 2);
        QVERIFY(!window.saveProject(project));
        // The failing point was reached (the save went that far) and the hook disarmed itself.
        QVERIFY2(allocation_fault::passed() >= (points + 1) / 2, qPrintable(QString::number(allocation_fault::passed())));
        QCOMPARE(log.messages.size(), 1);
        QCOMPARE(log.messages.at(0).title, QStringLiteral("Error Saving Image"));
        QCOMPARE(log.messages.at(0).text, QStringLiteral("Error: Could not save file\n%1\nNot enough memory").arg(path));
        QCOMPARE(readBytes(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(path).fileName()});
        // The editor lives on with the document open, not taken for saved there.
        QCOMPARE(window.openProjects()->count(), 1);
        QVERIFY(!project->undoStack()->isClean());
        QCOMPARE(project->filename(), path);
        QVERIFY(!QSettings().value(QStringLiteral("RecentFiles")).toStringList().contains(recentEntry));

        // Once memory is back, the same save writes the image, and the document is saved there.
        allocation_fault::arm(0);
        log.messages.clear();
        QVERIFY(window.saveProject(project));
        QVERIFY(log.messages.isEmpty());
        QVERIFY(project->undoStack()->isClean());
        QVERIFY(QSettings().value(QStringLiteral("RecentFiles")).toStringList().contains(recentEntry));
        QVERIFY(readBytes(path) != old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(path).fileName()});
        const int difference = differenceFromFile(image, path, format == SaveSettings::Mvx);
        QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
        project->undoStack()->setClean();
        QSettings().remove(QStringLiteral("RecentFiles"));
    }
};

QTEST_MAIN(TestSaveMemory)
#include "tst_savememory.moc"
