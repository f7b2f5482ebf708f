#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "app/SaveProjectController.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/ProjectFile.h"
#include "document/UndoStack.h"
#include "document/commands/FillCommands.h"
#include "filters/MainWindow.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/ObjectModel.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include "support/SharedWindow.h"
#include "support/XSession.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <FreeImage.h>

#include <functional>
#include <memory>

// The format list, the name's suffix and what Save As writes are one state at every moment. First the
// save dialog's controller through every way of setting a format (a table of steps against the
// expected name and format, written out by hand); then the real dialog on a private X server, driven
// by real clicks and typing (xdotool): each way of choosing a format shows the same format in the list
// as the name's suffix, and the file written is of that format (its first bytes), never a flattened
// image over the layered document's source.

namespace {

// The formats by suffix as the user knows them (an oracle of our own, not the program's table).
int formatOfSuffix(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const QString suffix = dot > slash ? name.mid(dot + 1).toLower() : QString();
    static const QHash<QString, int> formats{{QStringLiteral("mvx"), 0}, {QStringLiteral("jpg"), 1},
                                             {QStringLiteral("jpeg"), 1}, {QStringLiteral("jpe"), 1},
                                             {QStringLiteral("png"), 2},  {QStringLiteral("tif"), 3},
                                             {QStringLiteral("tiff"), 3}, {QStringLiteral("tga"), 4},
                                             {QStringLiteral("bmp"), 5},  {QStringLiteral("dds"), 6}};
    return formats.value(suffix, 7);
}

// What the format list shows for each format, as the dialog's document words it.
const char* const kListTexts[] = {"Morvanta (*.mvx)", "JPeg (*.jpg, *.jpeg)", "PNG (*.png)", "TIFF (*.tif, *.tiff)",
                                  "Targa (*.tga)",    "BMP (*.bmp)",          "DDS (*.dds)"};

// The options under the format list that each format has, as the dialog's document words them:
// Quality for JPEG, Compress for Targa and BMP, Save Alpha for PNG, Targa and DDS.
const char* const kOptions[] = {"", "quality", "alpha", "", "compress alpha", "compress", "alpha"};

// The list's entry for a format; for a type no format names (7), the entry for the name's suffix.
QString listText(int format, const QString& name)
{
    if (format >= 0 && format < 7) return QLatin1String(kListTexts[format]);
    const QString suffix = name.section(QLatin1Char('.'), -1);
    return suffix.toUpper() + QStringLiteral(" (*.") + suffix + QLatin1Char(')');
}

QString optionsOf(int format)
{
    return format >= 0 && format < 7 ? QLatin1String(kOptions[format]) : QString();
}

// The first bytes of a file of each format written here (for a type no format names, by its suffix:
// binary Netpbm).
bool hasMagic(const QByteArray& bytes, int format, const QString& name = QString())
{
    if (format == 7) {
        const bool spaced = bytes.size() > 2 && QChar(QLatin1Char(bytes[2])).isSpace();
        if (name.endsWith(QLatin1String(".pgm"))) return spaced && bytes.startsWith("P5");
        if (name.endsWith(QLatin1String(".ppm"))) return spaced && bytes.startsWith("P6");
        return false;
    }
    switch (format) {
    case 0: // the project file's chunk stream opens with its root element's start word
        return bytes.startsWith(QByteArray("\0Mvx", 4));
    case 1:
        return bytes.startsWith("\xff\xd8\xff");
    case 2:
        return bytes.startsWith("\x89PNG\r\n\x1a\n");
    case 3:
        return bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4));
    case 4: // Targa has no magic at its start; its footer names it
        return bytes.contains("TRUEVISION-XFILE");
    case 5:
        return bytes.startsWith("BM");
    case 6:
        return bytes.startsWith("DDS ");
    default:
        return false;
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

DialogView* viewOf(QWidget* dialog)
{
    return dialog ? dialog->findChild<DialogView*>() : nullptr;
}

// The save dialog on the screen, loaded and opened (its panel done growing), or null.
QDialog* openSaveDialog()
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    DialogView* view = viewOf(dialog);
    if (!view || !dialog->isVisible() || !view->rootObject()) return nullptr;
    if (!qobject_cast<SaveProjectController*>(dialogController(dialog))) return nullptr;
    return view->rootObject()->property("opened").toBool() ? dialog : nullptr;
}

// The editor at rest: no dialog open and no save running.
bool editorIdle()
{
    return !QApplication::activeModalWidget() && !isSavingDocument();
}

// The save dialog once its window is active, whether or not it has finished opening, or null.
QDialog* activeSaveDialog()
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible() || !dialog->isActiveWindow()) return nullptr;
    return qobject_cast<SaveProjectController*>(dialogController(dialog)) ? dialog : nullptr;
}

// A message box on the screen with this title, opened, or null.
QDialog* openMessage(const QString& title)
{
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    DialogView* view = viewOf(dialog);
    if (!view || !dialog->isVisible() || !view->rootObject()) return nullptr;
    auto* box = qobject_cast<MessageDialog*>(dialogController(dialog));
    if (!box || box->title() != title) return nullptr;
    return view->rootObject()->property("opened").toBool() ? dialog : nullptr;
}

QQuickItem* named(QDialog* dialog, const char* name)
{
    DialogView* view = viewOf(dialog);
    return view && view->rootObject() ? view->rootObject()->findChild<QQuickItem*>(QLatin1String(name)) : nullptr;
}

// The screen position of a point of an item in a dialog (item coordinates).
QPoint onScreen(QDialog* dialog, QQuickItem* item, QPointF at)
{
    return viewOf(dialog)->mapToGlobal(item->mapToScene(at).toPoint());
}

QPoint centreOnScreen(QDialog* dialog, QQuickItem* item)
{
    return onScreen(dialog, item, QPointF(item->width() / 2, item->height() / 2));
}

// What the dialog shows: the text drawn in the format box and in the name box.
QString shownFormat(QDialog* dialog)
{
    QQuickItem* box = named(dialog, "formatBox");
    if (!box) return QString();
    for (QQuickItem* child : box->childItems())
        if (child->inherits("QQuickText")) return child->property("text").toString();
    return QString();
}

// The options the dialog shows, once their fading has ended ("quality", "compress", "alpha" in that
// order, space-separated); "moving" while one is still fading in or out.
QString shownOptions(QDialog* dialog)
{
    QStringList shown;
    const std::pair<const char*, const char*> options[] = {
        {"qualitySlider", "quality"}, {"compressCheck", "compress"}, {"alphaCheck", "alpha"}};
    for (const auto& [object, word] : options) {
        QQuickItem* item = named(dialog, object);
        if (!item) return QStringLiteral("missing");
        const qreal opacity = item->isVisible() ? item->opacity() : 0.0;
        if (opacity > 0.0 && opacity < 1.0) return QStringLiteral("moving");
        if (opacity == 1.0) shown << QLatin1String(word);
    }
    return shown.join(QLatin1Char(' '));
}

QQuickItem* nameInput(QDialog* dialog)
{
    QQuickItem* box = named(dialog, "filenameBox");
    return box ? box->findChild<QQuickItem*>(QStringLiteral("input")) : nullptr;
}

QString shownName(QDialog* dialog)
{
    QQuickItem* input = nameInput(dialog);
    return input ? input->property("text").toString() : QString();
}

// Runs steps one after the other from a timer, so that they go on inside the modal loops the program
// runs (the save dialog, the format list, the file dialog, a message box): a step's act runs once its
// ready holds. A step that is not ready within a minute, or whose act fails, ends the run with a
// failure; the dialogs still open are then closed, so that the program returns to its own loop.
class StepDriver
{
public:
    struct Step
    {
        QString what;
        std::function<bool()> ready;
        std::function<bool()> act;
    };

    explicit StepDriver(QList<Step> steps) : m_steps(std::move(steps))
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_timer.start();
    }
    bool done() const { return m_steps.isEmpty() || !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }

private:
    void tick()
    {
        if (m_busy) return;
        if (!m_failure.isEmpty()) {
            unwind();
            return;
        }
        if (m_steps.isEmpty()) {
            m_timer.stop();
            return;
        }
        const Step& step = m_steps.first();
        if (!step.ready()) {
            if (m_clock.elapsed() > 60000) m_failure = QStringLiteral("not ready in a minute: ") + step.what;
            return;
        }
        // An act may run events (xdotool waits, QTest waits): the timer must not re-enter meanwhile.
        m_busy = true;
        const bool ok = step.act();
        m_busy = false;
        if (!ok) {
            m_failure = QStringLiteral("failed: ") + step.what;
            return;
        }
        m_steps.removeFirst();
        m_clock.restart();
    }
    void unwind()
    {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
            return;
        }
        m_timer.stop();
    }

    QList<Step> m_steps;
    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_busy = false;
    QString m_failure;
};

// What ImageMagick's identify (a reader of its own) says a file is: its format and bits per channel
// ("TIFF 16"); empty when it cannot tell.
QString identified(const QString& path)
{
    QProcess identify;
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %z\n"), path});
    if (!identify.waitForFinished(60000) || identify.exitCode() != 0) return QString();
    return QString::fromLatin1(identify.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// A file of each kind the Save table opens, 8 x 6 pixels of one colour (a JPEG 2000 64 x 48), written without
// our writers.
bool writeFixture(const QString& kind, const QString& path)
{
    // JPEG 2000's resolution levels need some size.
    const bool jp2 = kind == QLatin1String("jp216");
    const int w = jp2 ? 64 : 8, h = jp2 ? 48 : 6;
    QByteArray bytes;
    if (kind == QLatin1String("pgm")) {
        bytes = QByteArray("P5\n8 6\n255\n") + QByteArray(w * h, char(120));
    } else if (kind == QLatin1String("pgm16")) {
        bytes = QByteArray("P5\n8 6\n65535\n");
        for (int i = 0; i < w * h; ++i)
            bytes.append(QByteArray("\x75\x30", 2));
    } else if (kind == QLatin1String("pbm")) {
        bytes = QByteArray("P4\n8 6\n") + QByteArray(h, char(0x0f));
    }
    if (!bytes.isEmpty()) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    FIBITMAP* dib = nullptr;
    FREE_IMAGE_FORMAT fif = kind == QLatin1String("jp216") ? FIF_JP2 : FIF_TIFF;
    if (kind == QLatin1String("tiff16") || kind == QLatin1String("jp216")) {
        dib = FreeImage_AllocateT(FIT_RGB16, w, h);
        for (int y = 0; dib && y < h; ++y) {
            auto* line = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(dib, y));
            for (int x = 0; x < w; ++x)
                line[x] = FIRGB16{30000, 31000, 32000};
        }
    } else {
        const bool alpha = kind == QLatin1String("pngalpha");
        if (kind != QLatin1String("tiff8")) fif = FIF_PNG;
        dib = FreeImage_Allocate(w, h, alpha ? 32 : 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        for (int y = 0; dib && y < h; ++y) {
            BYTE* line = FreeImage_GetScanLine(dib, y);
            for (int x = 0; x < w; ++x, line += alpha ? 4 : 3) {
                line[FI_RGBA_RED] = 120;
                line[FI_RGBA_GREEN] = 120;
                line[FI_RGBA_BLUE] = 120;
                if (alpha) line[FI_RGBA_ALPHA] = 128;
            }
        }
    }
    if (!dib) return false;
    const bool saved = FreeImage_Save(fif, dib, QFile::encodeName(path).constData(), 0);
    FreeImage_Unload(dib);
    return saved;
}

// The expected state of the dialog after a way of choosing, and of the file written.
struct Expected
{
    int format = 0;
    QString name;
};

} // namespace

class TestSaveAsFormat : public QObject
{
    Q_OBJECT
public:
    TestSaveAsFormat() : m_xs(&session()) {}
    // A private X server for the whole run, started before the application (Qt Test calls this first).
    static void initMain() { session().startServerForThisProcess({760, 1, 0, 200}); }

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
        m_shared.reset();
        QSettings().clear();
        deleteLiveFilters();
        freeCursors();
        freeColourTables();
    }

    // The controller alone: each row starts from a document's name and the remembered format, takes
    // steps ("list:N" a choice in the format list, "type:NAME" a name typed, "browse:NAME" a name
    // picked through Browse) and ends with the name, the format and the list's extra entry given.
    // After every step the name's suffix is the format's.
    void controllerKeepsNameAndFormatTogether_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<int>("remembered");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extraEntry");
        QTest::addColumn<bool>("askBeforeReplacing");
        const QStringList none;
        QTest::newRow("opened JPEG, remembered format none of the list's") << "a.jpg" << 7 << none << 0 << "a.mvx" << "" << true;
        QTest::newRow("opened JPEG, a stray remembered format") << "a.jpg" << 42 << none << 0 << "a.mvx" << "" << true;
        QTest::newRow("opened JPEG, a negative remembered format") << "a.jpg" << -1 << none << 0 << "a.mvx" << "" << true;
        QTest::newRow("opened GIF, remembered PNG") << "a.gif" << 2 << none << 2 << "a.png" << "" << true;
        QTest::newRow("opened GIF, remembered format none of the list's") << "a.gif" << 7 << none << 0 << "a.mvx" << "" << true;
        QTest::newRow("project, remembered Targa") << "stripes2.mvx" << 4 << none << 4 << "stripes2.tga" << "" << true;
        QTest::newRow("typed PNG over a remembered Targa")
            << "stripes2.mvx" << 4 << QStringList{"type:stripes2-clone.png"} << 2 << "stripes2-clone.png" << "" << true;
        QTest::newRow("typed PNG while the list shows Morvanta")
            << "a.jpg" << 0 << QStringList{"type:typedname.png"} << 2 << "typedname.png" << "" << true;
        QTest::newRow("typed JPEG suffix in capitals") << "" << 0 << QStringList{"type:p.JPEG"} << 1 << "p.JPEG" << "" << true;
        QTest::newRow("typed without a suffix") << "a.jpg" << 3 << QStringList{"type:holiday"} << 3 << "holiday.tiff" << "" << true;
        // Text after a dot that no offered format claims is part of the name: the format's suffix is added.
        QTest::newRow("typed a suffix no writer takes") << "" << 2 << QStringList{"type:x.gif"} << 2 << "x.gif.png" << "" << true;
        QTest::newRow("typed a dotted name as JPEG") << "" << 1 << QStringList{"type:Trip 2.5"} << 1 << "Trip 2.5.jpg" << "" << true;
        QTest::newRow("typed a dotted name as PNG") << "" << 2 << QStringList{"type:report.v2"} << 2 << "report.v2.png" << "" << true;
        QTest::newRow("typed two dots as a project") << "" << 0 << QStringList{"type:a.b.c"} << 0 << "a.b.c.mvx" << "" << true;
        QTest::newRow("typed a dotted name, then TIFF in the list")
            << "" << 1 << QStringList{"type:Trip 2.5", "list:3"} << 3 << "Trip 2.5.tiff" << "" << true;
        QTest::newRow("typed a dotted name with a suffix")
            << "" << 0 << QStringList{"type:report.v2.JPG"} << 1 << "report.v2.JPG" << "" << true;
        QTest::newRow("a dotted name, then a dotted name again")
            << "" << 1 << QStringList{"type:Trip 2.5", "type:Trip 2.5"} << 1 << "Trip 2.5.jpg" << "" << true;
        QTest::newRow("browse a GIF, then a dotted name")
            << "a.jpg" << 0 << QStringList{"browse:x.gif", "type:Trip 2.5"} << 7 << "Trip 2.5.gif" << "GIF (*.gif)" << true;
        QTest::newRow("typed a suffix the library writes")
            << "" << 2 << QStringList{"type:x.ppm"} << 7 << "x.ppm" << "PPM (*.ppm)" << true;
        QTest::newRow("typed into a folder") << "" << 1 << QStringList{"type:sub/x"} << 1 << "sub/x.jpg" << "" << true;
        QTest::newRow("typed nothing") << "" << 2 << QStringList{"type:"} << 2 << "Untitled.png" << "" << true;
        QTest::newRow("list, then the same entry again")
            << "" << 0 << QStringList{"type:n.png", "list:0", "list:0"} << 0 << "n.mvx" << "" << true;
        QTest::newRow("list entry of no format") << "" << 2 << QStringList{"list:7", "list:9", "list:-1"} << 2 << "Untitled.png" << "" << true;
        QTest::newRow("browse a TIFF") << "a.jpg" << 0 << QStringList{"browse:p.tif"} << 3 << "p.tif" << "" << false;
        QTest::newRow("browse a GIF") << "a.jpg" << 0 << QStringList{"browse:x.gif"} << 7 << "x.gif" << "GIF (*.gif)" << false;
        QTest::newRow("browse a GIF, then PNG in the list")
            << "a.jpg" << 0 << QStringList{"browse:x.gif", "list:2"} << 2 << "x.png" << "" << true;
        QTest::newRow("browse a GIF, then a name without a suffix")
            << "a.jpg" << 0 << QStringList{"browse:x.gif", "type:y"} << 7 << "y.gif" << "GIF (*.gif)" << true;
        QTest::newRow("browse a GIF, then its own entry again")
            << "a.jpg" << 0 << QStringList{"browse:x.gif", "list:7"} << 7 << "x.gif" << "GIF (*.gif)" << false;
        QTest::newRow("browse a name without a suffix")
            << "a.jpg" << 3 << QStringList{"browse:noext"} << 3 << "noext.tiff" << "" << true;
    }
    void controllerKeepsNameAndFormatTogether()
    {
        QFETCH(QString, document);
        QFETCH(int, remembered);
        QFETCH(QStringList, steps);
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(QString, extraEntry);
        QFETCH(bool, askBeforeReplacing);
        QTemporaryDir dir;
        Project project(QImage(8, 8, QImage::Format_ARGB32));
        if (!document.isEmpty()) project.setFilename(dir.filePath(document));
        SaveSettings start;
        start.format = remembered;
        SaveProjectController c(&project, start);

        // One state: the suffix names the format (or, for a format of no list entry, its extra entry).
        auto together = [&](const QString& after) -> QString {
            const QString at = after + QStringLiteral(": ") + c.filename() + QStringLiteral(" / ") + QString::number(c.format());
            if (c.format() != formatOfSuffix(c.filename())) return QStringLiteral("suffix and format differ after ") + at;
            if (c.format() == 7) {
                const QString suffix = c.filename().section(QLatin1Char('.'), -1);
                if (c.otherFormatName() != suffix.toUpper() + QStringLiteral(" (*.") + suffix + QLatin1Char(')'))
                    return QStringLiteral("the extra entry does not name the suffix after ") + at;
            } else if (!c.otherFormatName().isEmpty()) {
                return QStringLiteral("an extra entry for a listed format after ") + at;
            }
            return QString();
        };
        QString wrong = together(QStringLiteral("opening"));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        for (const QString& step : steps) {
            const QString kind = step.section(QLatin1Char(':'), 0, 0);
            const QString value = step.section(QLatin1Char(':'), 1);
            if (kind == QLatin1String("list")) {
                c.setFormat(value.toInt());
            } else if (kind == QLatin1String("type") || kind == QLatin1String("tab") || kind == QLatin1String("return")) {
                c.setFilename(value);
            } else {
                FileDialogHooks hooks;
                hooks.saveFile = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
                    return dir.filePath(value);
                };
                setFileDialogHooks(hooks);
                c.browseFilename();
                setFileDialogHooks({});
            }
            wrong = together(step);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        QCOMPARE(c.format(), format);
        QCOMPARE(c.filename(), name);
        QCOMPARE(c.otherFormatName(), extraEntry);
        QCOMPARE(c.fullPath(), QDir(c.filepath()).absoluteFilePath(name));
        QCOMPARE(c.confirmOverwrite(), askBeforeReplacing);
    }

    // The controller while a name is typed: the list entry and options shown for the text in the field
    // (before it is taken) are those that taking it gives, and an empty or blank name cannot be saved
    // and, taken, leaves everything as it was. Each row starts from a new document with the format
    // chosen in the list (and a name picked through Browse, when given), then types.
    void typedNameShowsWhatTakingItGives_data()
    {
        QTest::addColumn<int>("listed");
        QTest::addColumn<QString>("browsed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("shown");       // the list entry shown while typed (7: the extra entry)
        QTest::addColumn<QString>("extraEntry");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<QString>("taken");   // the name once taken
        QTest::newRow("JPeg, x.pgm") << 1 << "" << "x.pgm" << 7 << "PGM (*.pgm)" << true << "x.pgm";
        QTest::newRow("JPeg, x.ppm") << 1 << "" << "x.ppm" << 7 << "PPM (*.ppm)" << true << "x.ppm";
        QTest::newRow("JPeg, x.png") << 1 << "" << "x.png" << 2 << "" << true << "x.png";
        QTest::newRow("JPeg, Trip 2.5") << 1 << "" << "Trip 2.5" << 1 << "" << true << "Trip 2.5.jpg";
        QTest::newRow("JPeg, empty") << 1 << "" << "" << 1 << "" << false << "Untitled.jpg";
        QTest::newRow("JPeg, blank") << 1 << "" << "   " << 1 << "" << false << "Untitled.jpg";
        QTest::newRow("PNG, x.gif (no writer)") << 2 << "" << "x.gif" << 2 << "" << true << "x.gif.png";
        QTest::newRow("TIFF, x.JPEG") << 3 << "" << "x.JPEG" << 1 << "" << true << "x.JPEG";
        QTest::newRow("a GIF browsed, y") << 0 << "x.gif" << "y" << 7 << "GIF (*.gif)" << true << "y.gif";
        QTest::newRow("a GIF browsed, y.ppm") << 0 << "x.gif" << "y.ppm" << 7 << "PPM (*.ppm)" << true << "y.ppm";
        QTest::newRow("a GIF browsed, blank") << 0 << "x.gif" << " " << 7 << "GIF (*.gif)" << false << "x.gif";
    }
    void typedNameShowsWhatTakingItGives()
    {
        QFETCH(int, listed);
        QFETCH(QString, browsed);
        QFETCH(QString, typed);
        QFETCH(int, shown);
        QFETCH(QString, extraEntry);
        QFETCH(bool, canSave);
        QFETCH(QString, taken);
        QTemporaryDir dir;
        Project project(QImage(8, 8, QImage::Format_ARGB32));
        SaveProjectController c(&project, SaveSettings{});
        c.setFormat(listed);
        if (!browsed.isEmpty()) {
            FileDialogHooks hooks;
            hooks.saveFile = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
                return dir.filePath(browsed);
            };
            setFileDialogHooks(hooks);
            c.browseFilename();
            setFileDialogHooks({});
        }
        QCOMPARE(c.typedName(), c.filename());
        QVERIFY(c.canSave());
        QSignalSpy changes(&c, &SaveProjectController::typedChoiceChanged);
        c.setTypedName(typed);
        QCOMPARE(c.typedFormat(), shown);
        QCOMPARE(c.typedFormatName(), extraEntry);
        QCOMPARE(c.canSave(), canSave);
        QCOMPARE(changes.isEmpty(), typed == c.filename());
        // Taken (the field left, or Return where it may), the format is the one shown. An empty or blank
        // name is not taken: the name and format stay, and the field keeps what it holds, Save off.
        c.setFilename(typed);
        QCOMPARE(c.filename(), taken);
        QCOMPARE(c.format(), shown);
        QCOMPARE(c.otherFormatName(), extraEntry);
        QCOMPARE(c.typedName(), canSave ? taken : typed);
        QCOMPARE(c.canSave(), canSave);
        if (!canSave) {
            // Nor does a format chosen in the list give a name back.
            c.setFormat(shown == SaveProjectController::Jpg ? SaveProjectController::Png : SaveProjectController::Jpg);
            QCOMPARE(c.typedName(), typed);
            QVERIFY(!c.canSave());
        }
    }

    // The real dialog under real input. Each row opens a.jpg, adds a second layer (but for the
    // remembered settings' row) and sets the remembered format, then goes through Save As
    // (Ctrl+Shift+S) as the row's way says; the dialog must show `shown` in its format list and `name`
    // in its name box before Save, and the file written must be that name, of that format, with a.jpg
    // left as it was.
    void everyWayShowsAndWritesOneFormat_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("remembered");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::newRow("format list") << "list:2" << 0 << 2 << "a.png";
        QTest::newRow("typed suffix while the list shows Morvanta") << "type:typedname.png" << 0 << 2 << "typedname.png";
        QTest::newRow("typed suffix over a remembered Targa") << "type:stripes2-clone.png" << 4 << 2 << "stripes2-clone.png";
        QTest::newRow("typed suffix taken by Tab") << "tab:tabbed.tif" << 0 << 3 << "tabbed.tif";
        QTest::newRow("typed suffix, Return saves") << "return:returned.jpg" << 4 << 1 << "returned.jpg";
        // A dot in a name is part of it unless a format's suffix follows it; Return saves what is shown.
        QTest::newRow("dotted name as JPEG") << "list:1|type:Trip 2.5" << 0 << 1 << "Trip 2.5.jpg";
        QTest::newRow("dotted name as PNG, Return saves") << "list:2|return:report.v2" << 0 << 2 << "report.v2.png";
        QTest::newRow("two dots as TIFF, taken by Tab") << "list:3|tab:a.b.c" << 0 << 3 << "a.b.c.tiff";
        QTest::newRow("dotted name as a project, Return saves") << "return:Trip 2.5" << 0 << 0 << "Trip 2.5.mvx";
        // The options shown are the format's shown, also while the list follows a name being typed.
        QTest::newRow("JPEG chosen, PNG typed") << "list:1|type:holiday.png" << 0 << 2 << "holiday.png";
        QTest::newRow("TIFF chosen, JPEG typed") << "list:3|type:scan.jpg" << 0 << 1 << "scan.jpg";
        QTest::newRow("Targa chosen, BMP typed") << "list:4|type:plain.bmp" << 0 << 5 << "plain.bmp";
        QTest::newRow("BMP chosen, DDS typed, Return saves") << "list:5|return:tex.dds" << 0 << 6 << "tex.dds";
        QTest::newRow("PNG chosen, Targa browsed") << "list:2|browse:browsed.tga" << 0 << 4 << "browsed.tga";
        QTest::newRow("Browse") << "browse:browsed.tif" << 0 << 3 << "browsed.tif";
        QTest::newRow("remembered settings") << "remembered" << 3 << 3 << "again.tiff";
        QTest::newRow("a refused format before") << "refused" << 0 << 0 << "a.mvx";
        // With JPeg chosen, the list follows the name typed before Return, and Return writes what it
        // shows: a type no format names as its own entry. An empty or blank name writes nothing (-1).
        QTest::newRow("JPeg chosen, x.pgm typed, Return") << "list:1|return:x.pgm" << 0 << 7 << "x.pgm";
        QTest::newRow("JPeg chosen, x.ppm typed, Return") << "list:1|return:x.ppm" << 0 << 7 << "x.ppm";
        QTest::newRow("JPeg chosen, x.png typed, Return") << "list:1|return:x.png" << 0 << 2 << "x.png";
        QTest::newRow("JPeg chosen, Trip 2.5 typed, Return") << "list:1|return:Trip 2.5" << 0 << 1 << "Trip 2.5.jpg";
        QTest::newRow("JPeg chosen, name emptied, Return") << "list:1|return:" << 0 << -1 << "";
        QTest::newRow("JPeg chosen, blank name, Return") << "list:1|return:   " << 0 << -1 << "";
    }
    void everyWayShowsAndWritesOneFormat()
    {
        QFETCH(QString, way);
        QFETCH(int, remembered);
        QFETCH(int, format);
        QFETCH(QString, name);
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("a.jpg"));
        QImage photo(64, 48, QImage::Format_ARGB32);
        photo.fill(qRgb(40, 160, 90));
        SaveSettings jpeg;
        jpeg.format = SaveSettings::Jpg;
        QVERIFY(exportImage(source, reinterpret_cast<const unsigned int*>(photo.constBits()), 64, 48, 72, jpeg, nullptr));
        const QByteArray sourceBytes = fileBytes(source);
        // The dialog opens in the most recent folder: this row's.
        QSettings().setValue(QStringLiteral("RecentDirs"), QStringList{QDir(dir.path()).canonicalPath()});

        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = window.openProjectFile(source);
        QVERIFY(project);
        // A second layer, but for the remembered settings' row: a document with layers is always
        // proposed as a project file.
        const bool layered = !way.startsWith(QLatin1String("remembered"));
        if (layered) window.findChild<QAction*>(QStringLiteral("actionNew_Layer"))->trigger();
        QTRY_COMPARE(project->layers().size(), layered ? 2 : 1);
        SaveSettings start;
        start.format = remembered;
        window.documentFiles()->setSaveSettings(start);
        const QString folder = QDir(dir.path()).canonicalPath();

        QString seen; // what the dialog showed before Save, for the failure message
        QList<StepDriver::Step> steps;
        auto xdo = [this](const QStringList& args) { return m_xs->xdo(args); };
        auto clickAt = [this](const QPoint& p) { return m_xs->click(p); };
        // Opens Save As with the real shortcut in the main window.
        auto openSaveAs = [&] { steps.append(openSaveAsBy(QStringLiteral("shortcut"))); };
        // Chooses an entry of the format list: a click on the box, a click on the entry.
        auto chooseInList = [&](int entry) {
            steps.append({QStringLiteral("click the format box"), [] { return openSaveDialog() != nullptr; }, [=] {
                              QDialog* d = openSaveDialog();
                              return clickAt(centreOnScreen(d, named(d, "formatBox")));
                          }});
            steps.append({QStringLiteral("click entry %1 of the format list").arg(entry),
                          [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, [=] {
                              auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                              QList<QAction*> entries;
                              for (QAction* a : menu->actions())
                                  if (!a->isSeparator()) entries.append(a);
                              if (entry >= entries.size()) return false;
                              return clickAt(menu->mapToGlobal(menu->actionGeometry(entries.at(entry)).center()));
                          }});
        };
        // Types a name into the name box (all of it replaced); while the box still has the focus the list
        // already shows the format the name will be saved in, and Save can be pressed; an empty or blank
        // name leaves the list as it was (`listed`) and Save greyed out. Then the dialog's empty ground
        // is clicked, which takes the focus from the box, or the key given is pressed in it.
        auto typeName = [&](const QString& typed, const QString& leavingKey = QString(), int listed = -1) {
            const bool blank = typed.trimmed().isEmpty();
            const QString expectedList = blank ? listText(listed, QString()) : listText(format, name);
            const QString expectedOptions = blank ? optionsOf(listed) : optionsOf(format);
            steps.append({QStringLiteral("click into the name box"),
                          [] { return openSaveDialog() && !QApplication::activePopupWidget(); }, [=] {
                              QDialog* d = openSaveDialog();
                              return clickAt(centreOnScreen(d, named(d, "filenameBox")));
                          }});
            steps.append({QStringLiteral("type %1").arg(typed),
                          [] { return openSaveDialog() && nameInput(openSaveDialog())->hasActiveFocus(); }, [=] {
                              return m_xs->focusWindow(QString::number(openSaveDialog()->winId())) &&
                                     xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")}) &&
                                     (typed.isEmpty() ? xdo({QStringLiteral("key"), QStringLiteral("BackSpace")})
                                                      : xdo({QStringLiteral("type"), QStringLiteral("--delay"),
                                                             QStringLiteral("30"), typed}));
                          }});
            steps.append({leavingKey.isEmpty() ? QStringLiteral("click beside the boxes") : QStringLiteral("press %1").arg(leavingKey),
                          [=, &seen] {
                              QDialog* d = openSaveDialog();
                              if (!d || !nameInput(d)->hasActiveFocus()) return false;
                              const bool canSave = named(d, "saveButton")->isEnabled();
                              seen = shownFormat(d) + QStringLiteral(" / ") + shownName(d) + QStringLiteral(" / options ") +
                                     shownOptions(d) + (canSave ? QString() : QStringLiteral(" / Save greyed")) +
                                     QStringLiteral(" while typing");
                              return shownName(d) == typed && shownFormat(d) == expectedList &&
                                     shownOptions(d) == expectedOptions && canSave == !blank;
                          },
                          [=] {
                              QDialog* d = openSaveDialog();
                              if (!leavingKey.isEmpty())
                                  return m_xs->focusWindow(QString::number(d->winId())) && xdo({QStringLiteral("key"), leavingKey});
                              QQuickItem* box = named(d, "formatBox");
                              // Left of the format box and just below it, under its label: the page's own ground.
                              return clickAt(onScreen(d, box, QPointF(-60, box->height() + 6)));
                          }});
        };
        // Browse: the file dialog takes a name typed into it.
        auto browse = [&](const QString& picked) {
            steps.append({QStringLiteral("click Browse..."),
                          [] { return openSaveDialog() != nullptr && !QApplication::activePopupWidget(); }, [=] {
                              QDialog* d = openSaveDialog();
                              return clickAt(centreOnScreen(d, named(d, "browseButton")));
                          }});
            steps.append({QStringLiteral("type %1 into the file dialog").arg(picked),
                          [] {
                              auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                              return files && files->isVisible();
                          },
                          [=] {
                              auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                              return m_xs->focusWindow(QString::number(files->winId())) &&
                                     xdo({QStringLiteral("key"), QStringLiteral("ctrl+a")}) &&
                                     xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                                          QDir(folder).filePath(picked)}) &&
                                     xdo({QStringLiteral("key"), QStringLiteral("Return")});
                          }});
        };
        // Waits for the dialog to show the expected format and name, then clicks Save.
        auto expectAndSave = [&](const Expected& e) {
            steps.append({QStringLiteral("the dialog shows %1 and %2").arg(e.name, QLatin1String(kListTexts[e.format])),
                          [&, e] {
                              QDialog* d = openSaveDialog();
                              if (!d || QApplication::activePopupWidget()) return false;
                              // A name typed has been taken (the name field has the keyboard when the
                              // dialog opens, so its focus tells nothing).
                              if (static_cast<SaveProjectController*>(dialogController(d))->filename() != shownName(d))
                                  return false;
                              seen = shownFormat(d) + QStringLiteral(" / ") + shownName(d) + QStringLiteral(" / options ") +
                                     shownOptions(d);
                              return shownFormat(d) == QLatin1String(kListTexts[e.format]) && shownName(d) == e.name &&
                                     shownOptions(d) == QLatin1String(kOptions[e.format]);
                          },
                          [=] {
                              QDialog* d = openSaveDialog();
                              return clickAt(centreOnScreen(d, named(d, "saveButton")));
                          }});
        };
        // A message box with this title: its text is kept, Return closes it.
        QString message;
        auto answerMessage = [&](const QString& title) {
            steps.append({QStringLiteral("the message \"%1\"").arg(title), [=] { return openMessage(title) != nullptr; }, [&, title] {
                              QDialog* box = openMessage(title);
                              message = static_cast<MessageDialog*>(dialogController(box))->text();
                              return m_xs->focusWindow(QString::number(box->winId())) &&
                                     xdo({QStringLiteral("key"), QStringLiteral("Return")});
                          }});
        };

        // A way is one or more steps ("list:1|type:Trip 2.5"); the kind of the last one names the row's.
        const QStringList ways = way.split(QLatin1Char('|'));
        const QString lastKind = ways.last().section(QLatin1Char(':'), 0, 0);
        int listed = 0; // the format the list shows before a name is typed
        openSaveAs();
        for (const QString& one : ways) {
            const QString kind = one.section(QLatin1Char(':'), 0, 0);
            const QString value = one.section(QLatin1Char(':'), 1);
            if (kind == QLatin1String("list")) {
                chooseInList(value.toInt());
                listed = value.toInt();
            } else if (kind == QLatin1String("type") || kind == QLatin1String("tab") || kind == QLatin1String("return")) {
                // The document has layers: the dialog opens with a project file, whatever was remembered.
                if (ways.size() == 1)
                    steps.append({QStringLiteral("the dialog opens with a project file"),
                                  [&] {
                                      QDialog* d = openSaveDialog();
                                      return d && shownFormat(d) == QLatin1String(kListTexts[0]) &&
                                             shownName(d) == QLatin1String("a.mvx");
                                  },
                                  [] { return true; }});
                typeName(value,
                         kind == QLatin1String("tab")      ? QStringLiteral("Tab")
                         : kind == QLatin1String("return") ? QStringLiteral("Return")
                                                           : QString(),
                         listed);
            } else if (kind == QLatin1String("browse")) {
                browse(value);
            } else if (kind == QLatin1String("remembered")) {
                // The dialog opens with the remembered TIFF; a name without a suffix takes it.
                expectAndSave({3, QStringLiteral("a.tiff")});
                openSaveAs();
                typeName(QStringLiteral("again"));
            } else if (kind == QLatin1String("refused")) {
                // A GIF picked through Browse is shown as what it is, and refused on Save.
                browse(QStringLiteral("x.gif"));
                steps.append({QStringLiteral("the dialog shows the GIF as its own entry"),
                              [&] {
                                  QDialog* d = openSaveDialog();
                                  return d && shownFormat(d) == QLatin1String("GIF (*.gif)") && shownName(d) == QLatin1String("x.gif");
                              },
                              [=] {
                                  QDialog* d = openSaveDialog();
                                  return clickAt(centreOnScreen(d, named(d, "saveButton")));
                              }});
                answerMessage(QStringLiteral("Error Saving Image"));
                openSaveAs();
            }
        }
        if (format < 0) {
            // An empty or blank name: Return did nothing; the dialog is open, the field keeps the focus
            // and what was typed (a key typed after Return lands in it). Then Cancel.
            const QString typed = ways.last().section(QLatin1Char(':'), 1);
            steps.append({QStringLiteral("type z after Return"),
                          [&] { return openSaveDialog() != nullptr; },
                          [=] {
                              return m_xs->focusWindow(QString::number(openSaveDialog()->winId())) &&
                                     xdo({QStringLiteral("type"), QStringLiteral("z")});
                          }});
            steps.append({QStringLiteral("the dialog still open, the field holding what was typed and z"),
                          [=, &seen] {
                              QDialog* d = openSaveDialog();
                              if (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                                  m && qobject_cast<SaveProjectController*>(dialogController(m)))
                                  seen = shownFormat(m) + QStringLiteral(" / ") + shownName(m) + QStringLiteral(" after Return");
                              return d && nameInput(d)->hasActiveFocus() && shownName(d) == typed + QLatin1Char('z');
                          },
                          [=] {
                              QDialog* d = openSaveDialog();
                              return clickAt(centreOnScreen(d, named(d, "cancelButton")));
                          }});
        } else if (lastKind == QLatin1String("return")) {
            // Return in the name box saved what the dialog showed: the dialog is gone, never left open
            // with the name rewritten.
            steps.append({QStringLiteral("Return closes the dialog and saves"),
                          [&] {
                              if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                                  d && qobject_cast<SaveProjectController*>(dialogController(d)))
                                  seen = shownFormat(d) + QStringLiteral(" / ") + shownName(d) +
                                         QStringLiteral(" after Return");
                              return editorIdle();
                          },
                          [] { return true; }});
        } else {
            expectAndSave({format, name});
        }

        StepDriver driver(steps);
        const bool finished = XSession::waitUntil([&] { return driver.done() && editorIdle(); }, 180000);
        QVERIFY2(finished && driver.failure().isEmpty(),
                 qPrintable(QStringLiteral("%1 (the dialog showed %2)").arg(driver.failure(), seen)));

        if (format < 0) {
            // Nothing written, under any name.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList{QStringLiteral("a.jpg")});
            QCOMPARE(fileBytes(source), sourceBytes);
            project->undoStack()->setClean();
            return;
        }
        // The file written is the one shown, of the format shown; the JPEG is as it was.
        const QString written = dir.filePath(name);
        QVERIFY2(QFileInfo::exists(written), qPrintable(written + QStringLiteral(" was not written")));
        QVERIFY2(hasMagic(fileBytes(written), format, name),
                 qPrintable(QStringLiteral("%1 is not a %2 file").arg(name, listText(format, name))));
        QCOMPARE(fileBytes(source), sourceBytes);
        QStringList files{QStringLiteral("a.jpg"), name};
        if (lastKind == QLatin1String("remembered")) files << QStringLiteral("a.tiff");
        files.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), files);
        if (lastKind == QLatin1String("refused")) {
            QCOMPARE(message, QStringLiteral("Error: Could not save file\n%1\nUnsupported image format").arg(QDir(folder).filePath(QStringLiteral("x.gif"))));
        }
        if (format == 0) {
            // The layers are in the project file.
            Project* reopened = nullptr;
            QCOMPARE(loadProjectFile(written, &reopened), 0);
            QCOMPARE(reopened->layers().size(), 2);
            delete reopened;
        }
        // Nothing asks before the window closes the document.
        project->undoStack()->setClean();
    }

    // Save As as a new user makes it, opened by the shortcut or through the File menu: a name typed at
    // once (the name field has the keyboard when the dialog opens, its base name selected) and Return
    // write that name, in the format the list shows. The document has two layers, so the dialog
    // proposes a.mvx.
    void nameTypedAtOnceIsWritten_data()
    {
        QTest::addColumn<QString>("opening"); // "shortcut" (Ctrl+Shift+S) or "menu" (File > Save As)
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written"); // the one file written
        QTest::addColumn<int>("format");
        for (const char* opening : {"shortcut", "menu"}) {
            QTest::addRow("%s, zzz.png", opening) << opening << "zzz.png" << "zzz.png" << 2;
            // A dot followed by no suffix of a format is part of the name: the list's format is added.
            QTest::addRow("%s, Trip 2.5", opening) << opening << "Trip 2.5" << "Trip 2.5.mvx" << 0;
        }
    }
    void nameTypedAtOnceIsWritten()
    {
        QFETCH(QString, opening);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(int, format);
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        QTemporaryDir dir;
        Project* project = nullptr;
        QByteArray sourceBytes;
        QVERIFY(openLayeredPhoto(dir, &project, &sourceBytes));
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();

        QList<StepDriver::Step> steps = openSaveAsBy(opening);
        // At once: as soon as the dialog's window has the keyboard, before it has finished opening.
        steps.append({QStringLiteral("type %1 and Return").arg(typed), [] { return activeSaveDialog() != nullptr; },
                      [=, this] {
                          return m_xs->focusWindow(QString::number(activeSaveDialog()->winId())) &&
                                 m_xs->xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), typed}) &&
                                 m_xs->key(QStringLiteral("Return"));
                      }});
        StepDriver driver(steps);
        const bool finished = XSession::waitUntil([&] { return driver.done() && editorIdle(); }, 180000);
        QVERIFY2(finished && driver.failure().isEmpty(), qPrintable(driver.failure()));

        QStringList files{QStringLiteral("a.jpg"), written};
        files.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), files);
        QVERIFY2(hasMagic(fileBytes(dir.filePath(written)), format, written),
                 qPrintable(QStringLiteral("%1 is not a %2 file").arg(written, listText(format, written))));
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("a.jpg"))), sourceBytes);
        project->undoStack()->setClean();
    }

    // A Save that is greyed out writes nothing, however it is reached. The name field is emptied or
    // blanked by keys, then Return is pressed in it or the grey Save is clicked (which takes the
    // keyboard from the field): the dialog stays open, Save still grey and the field as typed; after
    // Cancel no file has been written under any name.
    void greyedOutSaveWritesNothing_data()
    {
        QTest::addColumn<QString>("typed"); // what the field holds: "" emptied, spaces blank
        QTest::addColumn<QString>("press"); // "Return" in the field, or "click" on Save
        for (const char* press : {"Return", "click"}) {
            QTest::addRow("emptied, %s", press) << "" << press;
            QTest::addRow("blank, %s", press) << "   " << press;
        }
    }
    void greyedOutSaveWritesNothing()
    {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        QTemporaryDir dir;
        Project* project = nullptr;
        QByteArray sourceBytes;
        QVERIFY(openLayeredPhoto(dir, &project, &sourceBytes));
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();

        QString seen;
        auto state = [&seen](QDialog* d) {
            seen = QStringLiteral("\"%1\" (selected \"%2\")%3%4")
                       .arg(shownName(d), nameInput(d)->property("selectedText").toString(),
                            nameInput(d)->hasActiveFocus() ? QStringLiteral(", focused") : QString(),
                            named(d, "saveButton")->isEnabled() ? QString() : QStringLiteral(", Save grey"));
        };
        QList<StepDriver::Step> steps = openSaveAsBy(QStringLiteral("shortcut"));
        // The field has the keyboard with the base name selected: Delete or typing replaces it.
        steps.append({QStringLiteral("the name field has the keyboard, a selected"),
                      [&] {
                          QDialog* d = openSaveDialog();
                          if (!d) return false;
                          state(d);
                          return nameInput(d)->hasActiveFocus() && shownName(d) == QLatin1String("a.mvx") &&
                                 nameInput(d)->property("selectedText").toString() == QLatin1String("a");
                      },
                      [=, this] {
                          return m_xs->focusWindow(QString::number(openSaveDialog()->winId())) &&
                                 m_xs->key(QStringLiteral("ctrl+a")) &&
                                 (typed.isEmpty() ? m_xs->key(QStringLiteral("BackSpace"))
                                                  : m_xs->xdo({QStringLiteral("type"), typed}));
                      }});
        auto greyed = [&, typed] {
            QDialog* d = openSaveDialog();
            if (!d) return false;
            state(d);
            return shownName(d) == typed && !named(d, "saveButton")->isEnabled();
        };
        steps.append({QStringLiteral("Save greyed out, then %1").arg(press), greyed, [=, this] {
                          QDialog* d = openSaveDialog();
                          if (press == QLatin1String("Return")) return m_xs->key(QStringLiteral("Return"));
                          return m_xs->click(centreOnScreen(d, named(d, "saveButton")));
                      }});
        steps.append({QStringLiteral("the dialog still open, Save grey, the field as typed; Cancel"), greyed, [=, this] {
                          QDialog* d = openSaveDialog();
                          return m_xs->click(centreOnScreen(d, named(d, "cancelButton")));
                      }});
        StepDriver driver(steps);
        const bool finished = XSession::waitUntil([&] { return driver.done() && editorIdle(); }, 180000);
        QVERIFY2(finished && driver.failure().isEmpty(),
                 qPrintable(QStringLiteral("%1 (the name field showed %2)").arg(driver.failure(), seen)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList{QStringLiteral("a.jpg")});
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("a.jpg"))), sourceBytes);
        QVERIFY(project->filename().endsWith(QLatin1String("a.jpg")));
        project->undoStack()->setClean();
    }

    // Save (Ctrl+S) over an opened file after an edit that fills the whole image: the file keeps its
    // kind where it can be written (a PGM as a grey PGM), a save that gives up what the file holds asks
    // first and says what goes, and a kind that cannot be written goes through the save dialog. The
    // question is answered Replace or Cancel; the file is read back by ImageMagick's identify and, for
    // a PGM, by hand.
    void saveKeepsTheKindOfFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("question"); // after "Do you want to replace NAME?"; empty: none asked
        QTest::addColumn<QString>("written");  // identify's "%m %z" afterwards; empty: the file as it was
        const QColor grey(90, 90, 90), colour(200, 40, 40);
        const QString depth = QStringLiteral("The image will be saved with 8 bits per channel");
        const QString inGrey = QStringLiteral("The image will be saved in grey, without its colours");
        QTest::newRow("16-bit TIFF, replaced") << "tiff16" << grey << true << depth << "TIFF 8";
        QTest::newRow("16-bit TIFF, kept") << "tiff16" << grey << false << depth << "";
        QTest::newRow("16-bit PGM, replaced") << "pgm16" << grey << true << depth << "PGM 8";
        // A depth no header read here tells: the decoder found it when the file was opened.
        QTest::newRow("16-bit JPEG 2000, replaced") << "jp216" << grey << true << depth << "JP2 8";
        QTest::newRow("16-bit JPEG 2000, kept") << "jp216" << grey << false << depth << "";
        QTest::newRow("grey PGM, grey edit") << "pgm" << grey << true << "" << "PGM 8";
        QTest::newRow("grey PGM, colour edit, replaced") << "pgm" << colour << true << inGrey << "PGM 8";
        QTest::newRow("grey PGM, colour edit, kept") << "pgm" << colour << false << inGrey << "";
        QTest::newRow("opaque TIFF") << "tiff8" << colour << true << "" << "TIFF 8";
        QTest::newRow("PNG with alpha") << "pngalpha" << colour << true << "" << "PNG 8";
        QTest::newRow("PNG without alpha") << "png" << colour << true << "" << "PNG 8";
        QTest::newRow("PBM, through the save dialog") << "pbm" << grey << false << "" << "";
    }
    void saveKeepsTheKindOfFile()
    {
        QFETCH(QString, kind);
        QFETCH(QColor, fill);
        QFETCH(bool, replace);
        QFETCH(QString, question);
        QFETCH(QString, written);
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        if (QStandardPaths::findExecutable(QStringLiteral("identify")).isEmpty()) QSKIP("ImageMagick's identify is missing");
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString suffix = kind.startsWith(QLatin1String("tiff")) ? QStringLiteral("tiff")
                               : kind.startsWith(QLatin1String("pgm")) ? QStringLiteral("pgm")
                               : kind.startsWith(QLatin1String("png")) ? QStringLiteral("png")
                               : kind.startsWith(QLatin1String("jp2")) ? QStringLiteral("jp2")
                                                                       : QStringLiteral("pbm");
        const QString fileName = QStringLiteral("opened.") + suffix;
        const QString path = QDir(dir.path()).absoluteFilePath(fileName);
        QVERIFY(writeFixture(kind, path));
        const QByteArray before = fileBytes(path);
        // The fixture is what the row says, by the same reader.
        if (kind == QLatin1String("tiff16")) QCOMPARE(identified(path), QStringLiteral("TIFF 16"));
        if (kind == QLatin1String("pgm16")) QCOMPARE(identified(path), QStringLiteral("PGM 16"));
        if (kind == QLatin1String("jp216")) QCOMPARE(identified(path), QStringLiteral("JP2 16"));
        QSettings().setValue(QStringLiteral("RecentDirs"), QStringList{QDir(dir.path()).canonicalPath()});

        Morvanta& window = m_shared->window();
        const auto closeDocuments = m_shared->closeDocumentsAtEnd();
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        Project* project = window.openProjectFile(path);
        QVERIFY(project);
        QCOMPARE(project->layers().size(), 1);
        // The edit: the whole image filled with one colour.
        auto* command = new FloodFillCommand();
        command->setPos(QPoint(0, 0));
        command->setTolerance(0.0f);
        command->setContiguous(false);
        command->setAntialias(false);
        command->setColour(fill);
        window.runCommand(command, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!project->undoStack()->isClean(), 60000);

        QString asked, unexpected;
        bool saveDialogShown = false;
        QList<StepDriver::Step> steps;
        steps.append({QStringLiteral("Ctrl+S in the main window"), editorIdle, [&] {
                          return m_xs->focusWindow(QString::number(window.winId())) &&
                                 m_xs->xdo({QStringLiteral("key"), QStringLiteral("ctrl+s")});
                      }});
        if (!question.isEmpty()) {
            steps.append({QStringLiteral("the question before replacing"),
                          [] { return openMessage(QStringLiteral("Confirm Overwrite")) != nullptr; },
                          [&] {
                              QDialog* box = openMessage(QStringLiteral("Confirm Overwrite"));
                              asked = static_cast<MessageDialog*>(dialogController(box))->text();
                              return m_xs->focusWindow(QString::number(box->winId())) &&
                                     m_xs->xdo({QStringLiteral("key"), replace ? QStringLiteral("Return")
                                                                              : QStringLiteral("Escape")});
                          }});
        }
        if (kind == QLatin1String("pbm")) {
            steps.append({QStringLiteral("the save dialog"), [] { return openSaveDialog() != nullptr; }, [&] {
                              saveDialogShown = true;
                              QDialog* d = openSaveDialog();
                              return m_xs->click(centreOnScreen(d, named(d, "cancelButton")));
                          }});
        }
        StepDriver driver(steps);
        const bool expectsWrite = !written.isEmpty();
        const bool finished = XSession::waitUntil(
            [&] {
                // A question the row does not expect is kept and refused, so that the save ends.
                if (QDialog* box = openMessage(QStringLiteral("Confirm Overwrite")); box && question.isEmpty()) {
                    unexpected = static_cast<MessageDialog*>(dialogController(box))->text();
                    box->reject();
                }
                return driver.done() && editorIdle() && (!expectsWrite || project->undoStack()->isClean());
            },
            180000);
        QVERIFY2(unexpected.isEmpty(), qPrintable(QStringLiteral("asked: ") + unexpected));
        QVERIFY2(finished && driver.failure().isEmpty(), qPrintable(driver.failure()));
        if (!question.isEmpty())
            QCOMPARE(asked, QStringLiteral("Do you want to replace %1?\n%2").arg(fileName, question));
        QCOMPARE(saveDialogShown, kind == QLatin1String("pbm"));

        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{fileName});
        if (!expectsWrite) {
            QCOMPARE(fileBytes(path), before);
            QVERIFY(!project->undoStack()->isClean());
            project->undoStack()->setClean();
            return;
        }
        QCOMPARE(identified(path), written);
        const QByteArray bytes = fileBytes(path);
        if (suffix == QLatin1String("pgm")) {
            // Binary grey, 8 bits, each pixel the Rec. 709 luma of the fill, worked out here.
            const QByteArray header("P5\n8 6\n255\n");
            QVERIFY2(bytes.startsWith(header), bytes.left(16).constData());
            QCOMPARE(bytes.size(), header.size() + 48);
            const int luma = qRound(0.2126 * fill.red() + 0.7152 * fill.green() + 0.0722 * fill.blue());
            for (int i = header.size(); i < bytes.size(); ++i)
                QCOMPARE(int(uchar(bytes[i])), luma);
        }
    }

    // A folder named on the command line is reported in the window as the Open dialog reports it.
    void commandLineFolderGetsTheOpenMessage()
    {
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = QDir(dir.path()).absoluteFilePath(QStringLiteral("pictures"));
        QVERIFY(QDir().mkpath(folder));

        MainWindow* const shared = mainWindow;
        QString fromCommandLine, fromOpen;
        {
            Morvanta window({QStringLiteral("morvanta"), folder});
            QList<StepDriver::Step> steps;
            auto answerMessage = [&](const QString& what, QString* text) {
                steps.append({what, [] { return openMessage(QStringLiteral("Error Loading Image")) != nullptr; }, [this, text] {
                                  QDialog* box = openMessage(QStringLiteral("Error Loading Image"));
                                  *text = static_cast<MessageDialog*>(dialogController(box))->text();
                                  return m_xs->focusWindow(QString::number(box->winId())) &&
                                         m_xs->xdo({QStringLiteral("key"), QStringLiteral("Return")});
                              }});
            };
            answerMessage(QStringLiteral("the message for the folder named at the start"), &fromCommandLine);
            steps.append({QStringLiteral("Open... with the folder chosen"),
                          [] { return !QApplication::activeModalWidget(); },
                          [&] {
                              FileDialogHooks hooks;
                              hooks.openFiles = [=](QWidget*, const QString&, const QString&, const QString&,
                                                    const QString&) { return QStringList{folder}; };
                              setFileDialogHooks(hooks);
                              QTimer::singleShot(0, &window, [&] { window.action(QStringLiteral("actionOpen_Project"))->trigger(); });
                              return true;
                          }});
            answerMessage(QStringLiteral("the message for the folder chosen in the Open dialog"), &fromOpen);
            StepDriver driver(steps);
            window.resize(900, 700);
            window.show();
            const bool finished = XSession::waitUntil(
                [&] { return driver.done() && !QApplication::activeModalWidget(); }, 120000);
            setFileDialogHooks({});
            QVERIFY2(finished && driver.failure().isEmpty(), qPrintable(driver.failure()));
            QCOMPARE(window.openProjects()->count(), 0);
        }
        mainWindow = shared;
        QCOMPARE(fromCommandLine, QStringLiteral("Error: Could not load image\n%1\nThis is a folder, not an image").arg(folder));
        QCOMPARE(fromOpen, fromCommandLine);
    }

private:
    // a.jpg (64 x 48) in `dir`, the dialogs' most recent folder, opened in the shown window with a
    // second layer and the project format remembered: Save As proposes a.mvx there.
    bool openLayeredPhoto(QTemporaryDir& dir, Project** project, QByteArray* sourceBytes)
    {
        if (!dir.isValid()) return false;
        const QString source = dir.filePath(QStringLiteral("a.jpg"));
        QImage photo(64, 48, QImage::Format_ARGB32);
        photo.fill(qRgb(40, 160, 90));
        SaveSettings jpeg;
        jpeg.format = SaveSettings::Jpg;
        if (!exportImage(source, reinterpret_cast<const unsigned int*>(photo.constBits()), 64, 48, 72, jpeg, nullptr))
            return false;
        *sourceBytes = fileBytes(source);
        QSettings().setValue(QStringLiteral("RecentDirs"), QStringList{QDir(dir.path()).canonicalPath()});
        Morvanta& window = m_shared->window();
        window.resize(900, 700);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        *project = window.openProjectFile(source);
        if (!*project) return false;
        window.findChild<QAction*>(QStringLiteral("actionNew_Layer"))->trigger();
        if (!XSession::waitUntil([&] { return (*project)->layers().size() == 2; }, 60000)) return false;
        window.documentFiles()->setSaveSettings(SaveSettings{});
        return true;
    }

    // The steps that open Save As in the main window: Ctrl+Shift+S ("shortcut"), or clicks on File in
    // the menu bar and then on its Save As entry ("menu").
    QList<StepDriver::Step> openSaveAsBy(const QString& opening)
    {
        Morvanta* window = &m_shared->window();
        QList<StepDriver::Step> steps;
        if (opening == QLatin1String("shortcut")) {
            steps.append({QStringLiteral("Ctrl+Shift+S in the main window"), editorIdle, [=, this] {
                              return m_xs->focusWindow(QString::number(window->winId())) &&
                                     m_xs->key(QStringLiteral("ctrl+shift+s"));
                          }});
            return steps;
        }
        auto* file = window->menuBar()->findChild<QMenu*>(QStringLiteral("menuFile"));
        steps.append({QStringLiteral("click File in the menu bar"), editorIdle, [=, this] {
                          QMenuBar* bar = window->menuBar();
                          return m_xs->focusWindow(QString::number(window->winId())) &&
                                 m_xs->click(bar->mapToGlobal(bar->actionGeometry(file->menuAction()).center()));
                      }});
        steps.append({QStringLiteral("click Save As in the File menu"),
                      [=] { return QApplication::activePopupWidget() == file; }, [=, this] {
                          auto* entry = window->findChild<QAction*>(QStringLiteral("actionSave_Project_As"));
                          return m_xs->click(file->mapToGlobal(file->actionGeometry(entry).center()));
                      }});
        return steps;
    }

    // The server outlives the application.
    static XSession& session()
    {
        static XSession xs(QStringLiteral("saveasformat"));
        return xs;
    }

    XSession* m_xs;
    std::unique_ptr<SharedWindow> m_shared;
};

QTEST_MAIN(TestSaveAsFormat)
#include "tst_saveasformat.moc"
