#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/FilterEditor.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/SaveProjectController.h"
#include "app/Startup.h"
#include "app/recent/RecentFiles.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "filters/FilterRegistry.h"
#include "imaging/ChunkStream.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include <QAction>
#include <QBuffer>
#include <QDataStream>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The recent-files list: File > Recent, the welcome screen's row, and the thumbnails behind them.

namespace {

// Four quadrants of distinct colours, so a scaled copy shows where each pixel came from.
QImage quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? (y < h / 2 ? 0xffff0000u : 0xff00ff00u)
                                           : (y < h / 2 ? 0xff0000ffu : 0xffffff00u));
    return image;
}

QString writeImage(const QString& path, const QImage& image)
{
    if (QFileInfo(path).suffix() == QLatin1String("tif")) {
        SaveSettings s;
        s.format = SaveSettings::Tiff;
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        exportImage(path, reinterpret_cast<const unsigned int*>(argb.constBits()), argb.width(), argb.height(), 72, s,
                    nullptr);
    } else {
        image.save(path);
    }
    return path;
}

QStringList recentList()
{
    return QSettings().value(QStringLiteral("RecentFiles")).toStringList();
}

QMenu* recentMenu(Morvanta& window)
{
    return window.menuBar()->findChild<QMenu*>(QStringLiteral("menuRecent"));
}

// The shown entries of the Recent submenu, as "text|data".
QStringList shownEntries(Morvanta& window)
{
    QStringList out;
    for (QAction* a : window.recentFileActions())
        if (a->isVisible()) out << a->text() + QLatin1Char('|') + a->data().toString();
    return out;
}

QStringList tileNames(Morvanta& window)
{
    QStringList out;
    auto* model = qobject_cast<ObjectModel*>(window.recentProjectsObject());
    for (QObject* o : model->objects())
        out << o->property("filename").toString();
    return out;
}

// Answers message boxes with Ok (and records them) and the save dialog through `fillSave`.
struct Runner
{
    QStringList messages;
    std::function<int(SaveProjectController*)> fillSave;
    Runner()
    {
        setModalDialogRunner([this](QDialog* dialog) {
            QObject* controller = dialogController(dialog);
            if (auto* box = qobject_cast<MessageDialog*>(controller)) {
                messages << box->text();
                return 1;
            }
            if (auto* save = qobject_cast<SaveProjectController*>(controller)) return fillSave ? fillSave(save) : 0;
            return 0;
        });
    }
    ~Runner() { setModalDialogRunner({}); }
};

// Opens a file and closes it again (unmodified: nothing is asked).
void openAndClose(Morvanta& window, const QString& path)
{
    Project* p = window.openProjectFile(path);
    QVERIFY(p);
    QVERIFY(window.closeProject(p));
}

} // namespace

class TestRecentFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("Cobbleheron"));
        QCoreApplication::setApplicationName(QStringLiteral("Morvanta"));
        QSettings().clear();
        initMorvantaResources();
        registerDeclarativeTypes();
        initColourTables();
        initCursors(96);
        registerFilters();
    }
    void cleanupTestCase()
    {
        QSettings().clear();
        QDir(recentThumbnailFolder()).removeRecursively();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:|QML|ReferenceError|TypeError")));
        QSettings().clear();
        QDir(recentThumbnailFolder()).removeRecursively();
    }

    // The thumbnail file's name and folder.
    void thumbnailPath()
    {
        const QString path = QStringLiteral("/home/someone/Pictures/cat.png");
        const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                 QStringLiteral("/RecentFiles/") +
                                 QString::number(quint32(qHash(path, 0) & 0xffffffffu)) + QStringLiteral(".png");
        QCOMPARE(recentThumbnailPath(path), expected);
        QVERIFY(recentThumbnailPath(path) != recentThumbnailPath(path + QLatin1Char('x')));
    }

    // Thumbnails made from files: through the decoder (TIFF too, which Qt's own reader does not read
    // here), scaled by area to width 200 or height 120.
    void makeThumbnail_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("thumbnail");
        QTest::newRow("1000 x 500 -> 200 x 100") << "png" << QSize(1000, 500) << QSize(200, 100);
        QTest::newRow("500 x 1000 -> 60 x 120") << "png" << QSize(500, 1000) << QSize(60, 120);
        QTest::newRow("square -> height 120") << "png" << QSize(300, 300) << QSize(120, 120);
        QTest::newRow("small images are enlarged") << "png" << QSize(20, 10) << QSize(200, 100);
        QTest::newRow("1000 x 2 keeps a row") << "png" << QSize(1000, 2) << QSize(200, 1);
        QTest::newRow("2 x 1000 keeps a column") << "png" << QSize(2, 1000) << QSize(1, 120);
        QTest::newRow("TIFF through the decoder") << "tif" << QSize(1000, 500) << QSize(200, 100);
        QTest::newRow("JPEG") << "jpg" << QSize(400, 300) << QSize(200, 150);
    }
    void makeThumbnail()
    {
        QFETCH(QString, suffix);
        QFETCH(QSize, size);
        QFETCH(QSize, thumbnail);
        QTemporaryDir dir;
        const QImage source = quadrants(size.width(), size.height());
        const QString path = writeImage(dir.filePath(QStringLiteral("image.") + suffix), source);
        QCOMPARE(recentThumbnailSize(size), thumbnail);
        const QImage made = makeRecentThumbnail(path);
        QCOMPARE(made.size(), thumbnail);
        // The decoded path and the in-memory path sample the same pixels (lossless files).
        if (suffix != QLatin1String("jpg")) QCOMPARE(made, scaleToRecentThumbnail(source));
        // Each quadrant keeps its colour: the corners (fuzzily for JPEG).
        const auto near = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 &&
                   std::abs(qBlue(a) - qBlue(b)) < 24;
        };
        if (thumbnail.width() > 1 && thumbnail.height() > 1) {
            QVERIFY(near(made.pixel(0, 0), 0xffff0000u));
            QVERIFY(near(made.pixel(0, made.height() - 1), 0xff00ff00u));
            QVERIFY(near(made.pixel(made.width() - 1, 0), 0xff0000ffu));
            QVERIFY(near(made.pixel(made.width() - 1, made.height() - 1), 0xffffff00u));
        }
    }

    // Several files at once (the welcome screen's pass): images through one decoder process, a
    // project's stored thumbnail, nothing for a missing or broken file; each in its place.
    void thumbnailsOfSeveralFiles()
    {
        QTemporaryDir dir;
        const QString a = writeImage(dir.filePath(QStringLiteral("a.png")), quadrants(300, 100));
        const QString b = writeImage(dir.filePath(QStringLiteral("b.tif")), quadrants(100, 300));
        auto* project = new Project(quadrants(640, 480), nullptr);
        const QString p = dir.filePath(QStringLiteral("p.mvx"));
        QCOMPARE(saveProjectFile(p, project), 0);
        delete project;
        const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
        f.close();
        const QList<QImage> made =
            makeRecentThumbnails({a, dir.filePath(QStringLiteral("missing.png")), p, broken, b, QString()});
        QCOMPARE(made.size(), 6);
        QCOMPARE(made[0], scaleToRecentThumbnail(quadrants(300, 100)));
        QVERIFY(made[1].isNull());
        QCOMPARE(made[2], loadProjectThumbnail(p));
        QVERIFY(made[3].isNull());
        QCOMPARE(made[4], scaleToRecentThumbnail(quadrants(100, 300)));
        QVERIFY(made[5].isNull());
        QCOMPARE(made[0], makeRecentThumbnail(a));
    }

    // Files that give no thumbnail: nothing, and nothing written.
    void noThumbnail_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QByteArray() << "";
        QTest::newRow("empty file") << QByteArray() << "empty.png";
        QTest::newRow("not an image") << QByteArray("hello, world") << "text.png";
        QTest::newRow("truncated PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x10\0", 20) << "cut.png";
        QTest::newRow("project without a header") << QByteArray("garbage") << "broken.mvx";
    }
    void noThumbnail()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("missing.png"));
        if (!name.isEmpty()) {
            path = dir.filePath(name);
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QVERIFY(makeRecentThumbnail(path).isNull());
        RecentPreviewProvider provider;
        QSignalSpy changed(&provider, &ImageProvider::imageChanged);
        const QString thumb = dir.filePath(QStringLiteral("thumb.png"));
        provider.generate(path, thumb);
        QCOMPARE(changed.count(), 1);
        QVERIFY(provider.image().isNull());
        QVERIFY(!QFileInfo::exists(thumb));
    }

    // A project's thumbnail is the one stored in it, unscaled; from a file and from memory alike.
    void projectThumbnail()
    {
        QTemporaryDir dir;
        QImage image = quadrants(640, 480);
        auto* project = new Project(image, nullptr);
        const QString path = dir.filePath(QStringLiteral("p.mvx"));
        QCOMPARE(saveProjectFile(path, project), 0);
        delete project;
        const QImage stored = loadProjectThumbnail(path);
        QVERIFY(!stored.isNull());
        QCOMPARE(makeRecentThumbnail(path), stored);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(loadProjectThumbnailData(bytes), stored);
        // Every cut of the file gives the thumbnail or nothing, never anything else.
        for (qsizetype cut = 0; cut < bytes.size(); cut += std::max<qsizetype>(1, bytes.size() / 97)) {
            const QImage partial = loadProjectThumbnailData(bytes.left(cut));
            QVERIFY(partial.isNull() || partial == stored);
        }
    }

    // A stored thumbnail is decoded only up to 4096 pixels a side: a well-formed PNG of 4097 x 1 (a few
    // bytes, which the image bridge's plausibility check lets through) is refused, one of 4096 x 1 read.
    void storedThumbnailSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("read");
        QTest::newRow("4096 x 1 read") << QSize(4096, 1) << true;
        QTest::newRow("4097 x 1 refused") << QSize(4097, 1) << false;
        QTest::newRow("1 x 4097 refused") << QSize(1, 4097) << false;
        QTest::newRow("200 x 133 read") << QSize(200, 133) << true;
    }
    void storedThumbnailSize()
    {
        QFETCH(QSize, size);
        QFETCH(bool, read);
        QImage thumb(size, QImage::Format_ARGB32);
        thumb.fill(0xff204060u);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(thumb.save(&buffer, "PNG"));
        }
        QByteArray file;
        {
            QBuffer buffer(&file);
            buffer.open(QIODevice::WriteOnly);
            QDataStream ds(&buffer);
            ChunkStream cs(&ds);
            cs.beginElement("Mvx");
            cs.beginElement("Thm");
            cs.writeBytes("Data", png);
            cs.endElement("Thm");
            cs.endElement("Mvx");
        }
        const QImage loaded = loadProjectThumbnailData(file);
        QCOMPARE(!loaded.isNull(), read);
        if (read) QCOMPARE(loaded.size(), size);
    }

    // Opening nine files keeps the eight most recent; the first one's thumbnail goes.
    void nineFiles()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        QStringList paths;
        for (int i = 1; i <= 9; ++i) {
            const QString path = writeImage(dir.filePath(QStringLiteral("f%1.png").arg(i)), quadrants(40 + i, 30));
            paths << QFileInfo(path).canonicalFilePath();
            openAndClose(window, path);
            window.thumbnailQueue()->waitForIdle();
            QVERIFY(QFileInfo::exists(recentThumbnailPath(paths.last())));
        }
        QStringList expected;
        for (int i = 8; i >= 1; --i)
            expected << paths.at(i);
        QCOMPARE(recentList(), expected);
        QVERIFY(!QFileInfo::exists(recentThumbnailPath(paths.first())));
        QCOMPARE(shownEntries(window).size(), 8);
        QCOMPARE(shownEntries(window).first(), QStringLiteral("&1 f9.png|") + paths.at(8));
        QCOMPARE(shownEntries(window).last(), QStringLiteral("&8 f2.png|") + paths.at(1));
        QVERIFY(recentMenu(window)->menuAction()->isEnabled());
        QCOMPARE(tileNames(window).size(), 8);
    }

    // The list as files come and go: reopening moves to the front, missing files are skipped
    // without a gap in the numbers, and with every file gone the submenu is off.
    void listChanges_data()
    {
        QTest::addColumn<QList<int>>("opened");  // files 0..3 in the order opened (and closed)
        QTest::addColumn<QList<int>>("deleted"); // files deleted afterwards
        QTest::addColumn<QList<int>>("stored");  // "RecentFiles", front first
        QTest::addColumn<QList<int>>("shown");   // the submenu and the row
        QTest::newRow("reopening moves to the front") << QList<int>{0, 1, 2, 0} << QList<int>{}
                                                      << QList<int>{0, 2, 1} << QList<int>{0, 2, 1};
        QTest::newRow("a missing file leaves no gap") << QList<int>{0, 1, 2, 3} << QList<int>{2}
                                                      << QList<int>{3, 2, 1, 0} << QList<int>{3, 1, 0};
        QTest::newRow("all missing: submenu off") << QList<int>{0, 1} << QList<int>{0, 1} << QList<int>{1, 0}
                                                  << QList<int>{};
    }
    void listChanges()
    {
        QFETCH(QList<int>, opened);
        QFETCH(QList<int>, deleted);
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, shown);
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 4; ++i)
            paths << QFileInfo(writeImage(dir.filePath(QStringLiteral("g%1.png").arg(i)), quadrants(30, 20)))
                         .canonicalFilePath();
        Morvanta window({QStringLiteral("morvanta")});
        for (int i : opened)
            openAndClose(window, paths.at(i));
        for (int i : deleted)
            QVERIFY(QFile::remove(paths.at(i)));
        window.updateRecentFilesMenu();
        QStringList expectedStored;
        for (int i : stored)
            expectedStored << paths.at(i);
        QCOMPARE(recentList(), expectedStored);
        QStringList expectedShown, expectedTiles;
        for (int n = 0; n < shown.size(); ++n) {
            const QString name = QFileInfo(paths.at(shown.at(n))).fileName();
            expectedShown << QStringLiteral("&%1 %2|%3").arg(n + 1).arg(name, paths.at(shown.at(n)));
            expectedTiles << name;
        }
        QCOMPARE(shownEntries(window), expectedShown);
        QCOMPARE(tileNames(window), expectedTiles);
        QCOMPARE(recentMenu(window)->menuAction()->isEnabled(), !shown.isEmpty());
    }

    // The previews arrive from the thumbnail threads: the tiles exist at once, each preview once made.
    void previewsOffTheGuiThread()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 3; ++i)
            paths << QFileInfo(writeImage(dir.filePath(QStringLiteral("h%1.png").arg(i)), quadrants(400, 200)))
                         .canonicalFilePath();
        QSettings().setValue(QStringLiteral("RecentFiles"), paths);
        Morvanta window({QStringLiteral("morvanta")});
        auto* model = qobject_cast<ObjectModel*>(window.recentProjectsObject());
        QCOMPARE(model->count(), 3);
        // Rebuilding while thumbnails are under way: the old items' results go nowhere.
        window.updateRecentFilesMenu();
        window.updateRecentFilesMenu();
        window.thumbnailQueue()->waitForIdle();
        QCOMPARE(window.thumbnailQueue()->pending(), 0);
        QCOMPARE(model->count(), 3);
        for (int i = 0; i < 3; ++i) {
            auto* item = qobject_cast<RecentItem*>(model->objects().at(i));
            QVERIFY(item);
            QCOMPARE(item->fullPath(), paths.at(i));
            QCOMPARE(item->preview()->image().size(), QSize(200, 100));
            QVERIFY(QFileInfo::exists(item->thumbnailPath()));
        }
        // A second rebuild reads the thumbnail files.
        window.updateRecentFilesMenu();
        window.thumbnailQueue()->waitForIdle();
        auto* item = qobject_cast<RecentItem*>(model->objects().at(0));
        QCOMPARE(item->preview()->image(), scaleToRecentThumbnail(quadrants(400, 200)));
    }

    // Clear Recent Files empties the list, the submenu and the row, and deletes the shown thumbnails.
    void clear()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        const QString path = writeImage(dir.filePath(QStringLiteral("c.png")), quadrants(30, 20));
        openAndClose(window, path);
        const QString thumb = recentThumbnailPath(QFileInfo(path).canonicalFilePath());
        // Written from the document's preview once made, else from the file after the close.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(thumb), 60000);
        QAction* clearAction = recentMenu(window)->findChild<QAction*>(QStringLiteral("actionClear_Recent_Files"));
        QVERIFY(clearAction);
        QCOMPARE(clearAction->text(), QStringLiteral("Clear Recent Files"));
        QVERIFY(clearAction->shortcut().isEmpty());
        clearAction->trigger();
        QVERIFY(recentList().isEmpty());
        QVERIFY(shownEntries(window).isEmpty());
        QVERIFY(tileNames(window).isEmpty());
        QVERIFY(!recentMenu(window)->menuAction()->isEnabled());
        QVERIFY(!QFileInfo::exists(thumb));
        // Work for the entry that was still under way writes nothing once it ends.
        window.thumbnailQueue()->waitForIdle();
        QCoreApplication::processEvents();
        QVERIFY(!QFileInfo::exists(thumb));
    }

    // Clear Recent Files while the thumbnail threads are making the entries' thumbnails from their
    // files: once every job has ended, none of them is on disk.
    void clearWhileThumbnailsAreMade()
    {
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 6; ++i)
            paths << QFileInfo(writeImage(dir.filePath(QStringLiteral("w%1.png").arg(i)), quadrants(1600, 1200)))
                         .canonicalFilePath();
        QSettings().setValue(QStringLiteral("RecentFiles"), paths);
        Morvanta window({QStringLiteral("morvanta")});
        QAction* clearAction = recentMenu(window)->findChild<QAction*>(QStringLiteral("actionClear_Recent_Files"));
        QVERIFY(clearAction);
        // The requests go out to the pool, then the list is cleared while they are worked.
        QCoreApplication::processEvents();
        clearAction->trigger();
        window.thumbnailQueue()->waitForIdle();
        QCoreApplication::processEvents();
        QCOMPARE(window.thumbnailQueue()->pending(), 0);
        QVERIFY(recentList().isEmpty());
        for (const QString& path : paths)
            QVERIFY2(!QFileInfo::exists(recentThumbnailPath(path)), qPrintable(path));
        // Added again later, a file gets its thumbnail as before.
        QSettings().setValue(QStringLiteral("RecentFiles"), QStringList{paths.first()});
        window.updateRecentFilesMenu();
        window.thumbnailQueue()->waitForIdle();
        QVERIFY(QFileInfo::exists(recentThumbnailPath(paths.first())));
    }

    // Forgetting files answers for every request waiting on them: their previews get nothing, the
    // queue counts none of them any more, and a file not forgotten still gets its preview. Rows: where
    // the forgotten file's request waits when it is forgotten.
    void forgetLeavesNoRequestWaiting_data()
    {
        QTest::addColumn<bool>("keptForDocument");
        QTest::newRow("not yet handed to the threads") << false;
        QTest::newRow("kept for a document's thumbnail") << true;
    }
    void forgetLeavesNoRequestWaiting()
    {
        QFETCH(bool, keptForDocument);
        QTemporaryDir dir;
        const QString forgotten = writeImage(dir.filePath(QStringLiteral("f.png")), quadrants(400, 200));
        const QString kept = writeImage(dir.filePath(QStringLiteral("k.png")), quadrants(300, 300));
        ThumbnailQueue queue;
        RecentPreviewProvider forgottenPreview, keptPreview;
        if (keptForDocument) queue.expectFromDocument(forgotten);
        queue.request(&forgottenPreview, forgotten, dir.filePath(QStringLiteral("f-thumb.png")));
        queue.request(&keptPreview, kept, dir.filePath(QStringLiteral("k-thumb.png")));
        QCOMPARE(queue.pending(), 2);
        queue.forget({forgotten});
        QCOMPARE(queue.pending(), 1);
        queue.waitForIdle();
        QCOMPARE(queue.pending(), 0);
        QVERIFY(forgottenPreview.image().isNull());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("f-thumb.png"))));
        // A square image's thumbnail is 120 high.
        QCOMPARE(keptPreview.image().size(), QSize(120, 120));
        // A document that then writes nothing for the forgotten file brings no request back.
        if (keptForDocument) queue.release(forgotten);
        queue.waitForIdle();
        QCOMPARE(queue.pending(), 0);
        QVERIFY(forgottenPreview.image().isNull());
    }

    // Saving adds the file with the document's preview as thumbnail; a document without a file name
    // adds nothing; a name with an ampersand shows as it is.
    void savingAndNames()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        auto* project = new Project(quadrants(300, 200), nullptr);
        window.addProject(project);
        window.addRecentFile(project); // untitled
        QVERIFY(recentList().isEmpty());
        Runner runner;
        runner.fillSave = [&](SaveProjectController* c) {
            c->setFilepath(dir.path());
            c->setFilename(QStringLiteral("a&b"));
            c->setFormat(SaveProjectController::Mvx);
            return 1;
        };
        QVERIFY(window.saveProjectAs(project));
        const QString saved = QFileInfo(dir.filePath(QStringLiteral("a&b.mvx"))).canonicalFilePath();
        QCOMPARE(recentList(), QStringList{saved});
        QCOMPARE(shownEntries(window), QStringList{QStringLiteral("&1 a&&b.mvx|") + saved});
        QCOMPARE(tileNames(window), QStringList{QStringLiteral("a&b.mvx")});
        // Written once the document's preview shows what was saved.
        QImage thumb;
        QTRY_VERIFY_WITH_TIMEOUT(!(thumb = readRecentThumbnail(recentThumbnailPath(saved))).isNull(), 60000);
        // The document's own preview.
        QCOMPARE(thumb.size(), project->preview()->image().size());
        QCOMPARE(runner.messages.size(), 0);
    }

    // Choosing an entry opens its file; one that vanished since gives the open error.
    void openEntry()
    {
        QTemporaryDir dir;
        Morvanta window({QStringLiteral("morvanta")});
        const QString a = writeImage(dir.filePath(QStringLiteral("a.png")), quadrants(30, 20));
        const QString b = writeImage(dir.filePath(QStringLiteral("b.png")), quadrants(32, 20));
        openAndClose(window, a);
        openAndClose(window, b);
        QCOMPARE(window.openProjects()->count(), 0);
        window.recentFileActions().at(1)->trigger(); // a.png
        QVERIFY(window.project());
        QCOMPARE(window.project()->width(), 30);
        QCOMPARE(recentList().first(), QFileInfo(a).canonicalFilePath());
        // A filter edit locks the submenu; its end frees it.
        QVERIFY(recentMenu(window)->menuAction()->isEnabled());
        window.action(QStringLiteral("actionGaussian_Blur"))->trigger();
        QVERIFY(window.isEditingAFilter());
        QVERIFY(!recentMenu(window)->menuAction()->isEnabled());
        window.filterEditor()->cancelEdit();
        QVERIFY(!window.isEditingAFilter());
        QVERIFY(recentMenu(window)->menuAction()->isEnabled());
        Runner runner;
        QVERIFY(QFile::remove(b));
        window.recentFileActions().at(1)->trigger(); // b.png, gone
        QCOMPARE(runner.messages.size(), 1);
        QVERIFY(runner.messages.first().contains(QLatin1String("File not found")));
        QCOMPARE(window.openProjects()->count(), 1);
    }
};

QTEST_MAIN(TestRecentFiles)
#include "tst_recentfiles.moc"
