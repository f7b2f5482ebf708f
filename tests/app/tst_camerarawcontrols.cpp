#include "app/FilterEditor.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/Project.h"
#include "document/UndoStack.h"
#include "document/commands/CommandRegistry.h"
#include "document/commands/HistoryCommand.h"
#include "document/commands/SelectionCommands.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/layers/ToneEQLevels.h"
#include "effects/EffectsRegistry.h"
#include "filters/Filter.h"
#include "filters/FilterRegistry.h"
#include "imaging/ColourTables.h"
#include "imaging/ImageFile.h"
#include "imaging/TextureCache.h"
#include "imaging/support/DngWriter.h"
#include "items/CursorTable.h"
#include "items/Resources.h"

#include "support/InProcessEditor.h"
#include "support/SharedWindow.h"
#include "support/XSession.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QFile>
#include <QMouseEvent>
#include <QQuickItem>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

// Every control of the camera-raw panel driven by real X input (xdotool) in the editor, against the
// table of controls written out here: each slider's property, range, label and suffix, each channel of
// the tone equaliser. Then actions made right after a slider is let go (while its history step waits
// for its commit), and the panel while a filter is being edited.
namespace {

// A small photograph in linear light: sky, dark ground, a bright disc.
void photoPixel(int x, int y, uint16_t* rgb)
{
    const double u = x / 320.0, v = y / 240.0;
    double c[3] = {0.12 + 0.2 * v, 0.2 + 0.25 * v, 0.5};
    if (v > 0.6 + 0.05 * std::sin(u * 9.0)) c[0] = 0.08, c[1] = 0.16 + 0.1 * u, c[2] = 0.04;
    if (std::hypot(u - 0.7, v - 0.3) < 0.08) c[0] = 0.9, c[1] = 0.8, c[2] = 0.6;
    for (int i = 0; i < 3; ++i)
        rgb[i] = uint16_t(std::clamp(c[i], 0.0, 1.0) * 65535.0);
}

// The layer's settings by name, and the four bands of each of its four tone-equaliser levels as
// "<levels>.<band>".
const char* const kSettings[] = {"exposure", "blackLevel", "fillLight", "recovery",    "temperatureAdjust",
                                 "vibrance", "contrast",   "clarity",   "crossProcess"};
const char* const kLevels[] = {"rgbLevels", "redLevels", "greenLevels", "blueLevels"};
const char* const kBands[] = {"shadows", "darks", "lights", "highlights"};

ToneEQLevels* levelsOf(CameraRawLayer* raw, int i)
{
    ToneEQLevels* const all[] = {raw->rgbLevels(), raw->redLevels(), raw->greenLevels(), raw->blueLevels()};
    return all[i];
}

using Settings = QMap<QString, double>;

Settings settingsOf(CameraRawLayer* raw)
{
    Settings s;
    for (const char* name : kSettings)
        s.insert(QLatin1String(name), raw->property(name).toDouble());
    for (int i = 0; i < 4; ++i)
        for (const char* band : kBands)
            s.insert(QStringLiteral("%1.%2").arg(QLatin1String(kLevels[i]), QLatin1String(band)),
                     levelsOf(raw, i)->property(band).toDouble());
    return s;
}

// The entries that differ, for a failure message.
QString differences(const Settings& seen, const Settings& wanted)
{
    QStringList out;
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (std::fabs(seen.value(it.key()) - it.value()) > 1e-6)
            out << QStringLiteral("%1 is %2, not %3").arg(it.key()).arg(seen.value(it.key())).arg(it.value());
    return out.join(QStringLiteral("; "));
}

// The sliders of the panel as the camera-raw layer defines them, written out here by hand: the shown range,
// the factor from shown value to property, the decimals and the suffix.
struct SliderRow
{
    const char* label;
    const char* property;
    double low, high;
    double factor;
    int decimals;
    const char* suffix;
};
const SliderRow kSliders[] = {
    {"Exposure", "exposure", -4, 4, 1, 2, ""},
    {"Black Level", "blackLevel", 0, 100, 0.01, 0, ""},
    {"Fill Light", "fillLight", 0, 100, 0.01, 0, "%"},
    {"Recovery", "recovery", 0, 100, 0.01, 0, "%"},
    {"White Balance", "temperatureAdjust", -100, 100, 0.01, 0, "%"},
    {"Vibrance", "vibrance", -100, 100, 0.01, 0, "%"},
    {"Contrast", "contrast", -100, 100, 0.01, 0, "%"},
    {"Cross Process", "crossProcess", 0, 100, 0.01, 0, "%"},
};
const SliderRow* sliderRow(const QString& label)
{
    for (const SliderRow& r : kSliders)
        if (label == QLatin1String(r.label)) return &r;
    return nullptr;
}

// The equaliser's channels in the order of its selector, and the history names of its handles.
const char* const kChannels[] = {"Lum", "R", "G", "B"};
const char* const kHandleNames[] = {"Edit Shadows", "Edit Darks", "Edit Lights", "Edit Highlights"};

// The last mouse event the application's windows took, with the pointer's place on the screen.
class InputSeen : public QObject
{
public:
    bool took(QEvent::Type type, QPoint at) const { return m_type == type && m_at == at; }
    QString last() const
    {
        if (m_type == QEvent::None) return QStringLiteral("no mouse event");
        const char* kind = m_type == QEvent::MouseButtonPress     ? "a press"
                           : m_type == QEvent::MouseButtonRelease ? "a release"
                                                                  : "a move";
        return QStringLiteral("%1 at %2, %3").arg(QLatin1String(kind)).arg(m_at.x()).arg(m_at.y());
    }

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::MouseMove || type == QEvent::MouseButtonPress ||
             type == QEvent::MouseButtonRelease) &&
            target->isWindowType()) {
            m_type = type;
            m_at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        }
        return false;
    }

private:
    QEvent::Type m_type = QEvent::None;
    QPoint m_at;
};

// The mean grey of a screen area.
double meanGrey(const QImage& shot, const QRect& r)
{
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            sum += (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
            ++n;
        }
    return n ? sum / n : 0;
}

} // namespace

class TestCameraRawControls : public QObject
{
    Q_OBJECT
public:
    TestCameraRawControls() : m_xs(&session()) {}
    static void initMain() { session().startServerForThisProcess({1200, 1, 0, 200}); }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void everyControl_data();
    void everyControl();
    void eachActionAfterASliderRelease_data();
    void eachActionAfterASliderRelease();
    void panelLockedWhileAFilterIsEdited_data();
    void panelLockedWhileAFilterIsEdited();

private:
    QQuickItem* panel() const
    {
        return m_window->mainView()->rootObject()->findChild<QQuickItem*>(QStringLiteral("rawControlsPanel"));
    }
    // The items drawn in the panel (the visual tree: a repeater's rows are not its object children).
    static void itemsUnder(QQuickItem* item, QList<QQuickItem*>* out)
    {
        for (QQuickItem* child : item->childItems()) {
            out->append(child);
            itemsUnder(child, out);
        }
    }
    QList<QQuickItem*> panelItems() const
    {
        QList<QQuickItem*> out;
        itemsUnder(panel(), &out);
        return out;
    }
    // The visible text item of the panel whose text matches.
    QQuickItem* textItem(const std::function<bool(const QString&)>& matches) const
    {
        for (QQuickItem* it : panelItems())
            if (it->inherits("QQuickText") && it->isVisible() && matches(it->property("text").toString()))
                return it;
        return nullptr;
    }
    // The bar of the slider whose shown text begins with its label.
    QQuickItem* sliderBar(const QString& label) const
    {
        QQuickItem* text =
            textItem([&](const QString& t) { return t.startsWith(label + QStringLiteral(": ")); });
        return text ? text->parentItem() : nullptr;
    }
    QString sliderText(const QString& label) const
    {
        QQuickItem* text =
            textItem([&](const QString& t) { return t.startsWith(label + QStringLiteral(": ")); });
        return text ? text->property("text").toString() : QString();
    }
    QQuickItem* equaliser() const
    {
        for (QQuickItem* it : panelItems())
            if (it->inherits("ToneEQItem")) return it;
        return nullptr;
    }
    QPoint screenPoint(QQuickItem* it, QPointF p) const
    {
        return m_window->mainView()->mapToGlobal(it->mapToScene(p).toPoint());
    }
    QPoint centreOf(QQuickItem* it) const { return screenPoint(it, {it->width() / 2, it->height() / 2}); }

    // Sends one pointer action and waits (up to ten seconds) until the window took it.
    bool sendAndWait(InputSeen& input, const QString& what, const std::function<bool()>& send,
                     QEvent::Type type, QPoint at, QString* seen)
    {
        if (!send()) {
            *seen = QStringLiteral("xdotool failed at ") + what;
            return false;
        }
        if (m_xs->waitUntil([&] { return input.took(type, at); }, 10000, 10)) return true;
        *seen = QStringLiteral("%1 did not reach the window; it last took %2").arg(what, input.last());
        return false;
    }
    // The pointer to a point of the screen, once the server has it there (no move when it is there).
    bool moveTo(QPoint p)
    {
        return QCursor::pos() == p || m_xs->xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                                                 QString::number(p.x()), QString::number(p.y())});
    }
    bool mouseDown() { return m_xs->xdo({QStringLiteral("mousedown"), QStringLiteral("1")}); }
    bool mouseUp() { return m_xs->xdo({QStringLiteral("mouseup"), QStringLiteral("1")}); }
    // The pointer to `from`, the button down, moves to `to` in `moves` steps, each once the window took
    // the one before; the button stays down.
    bool pressAndMove(QPoint from, QPoint to, int moves, QString* seen)
    {
        InputSeen input;
        qApp->installEventFilter(&input);
        bool ok = QCursor::pos() == from ? true
                                         : sendAndWait(
                                               input, QStringLiteral("the move to the start"),
                                               [&] { return moveTo(from); }, QEvent::MouseMove, from, seen);
        ok = ok && sendAndWait(
                       input, QStringLiteral("the press"), [&] { return mouseDown(); },
                       QEvent::MouseButtonPress, from, seen);
        for (int i = 1; ok && i <= moves; ++i) {
            const QPoint p = from + (to - from) * i / moves;
            ok = sendAndWait(
                input, QStringLiteral("move %1").arg(i), [&] { return moveTo(p); }, QEvent::MouseMove, p,
                seen);
        }
        qApp->removeEventFilter(&input);
        return ok;
    }
    // With the button down at `from`: moves to `to` in `moves` steps and lets go there, each event once
    // the window took the one before.
    bool moveAndRelease(QPoint from, QPoint to, int moves, QString* seen)
    {
        InputSeen input;
        qApp->installEventFilter(&input);
        bool ok = true;
        for (int i = 1; ok && i <= moves; ++i) {
            const QPoint p = from + (to - from) * i / moves;
            ok = sendAndWait(
                input, QStringLiteral("move %1").arg(i), [&] { return moveTo(p); }, QEvent::MouseMove, p,
                seen);
        }
        ok = ok && sendAndWait(
                       input, QStringLiteral("the release"), [&] { return mouseUp(); },
                       QEvent::MouseButtonRelease, to, seen);
        qApp->removeEventFilter(&input);
        return ok;
    }
    // A whole drag.
    bool drag(QPoint from, QPoint to, int moves, QString* seen)
    {
        return pressAndMove(from, from, 0, seen) && moveAndRelease(from, to, moves, seen);
    }
    bool click(QPoint at, QString* seen)
    {
        InputSeen input;
        qApp->installEventFilter(&input);
        const bool ok = sendAndWait(
            input, QStringLiteral("the click"),
            [&] {
                return moveTo(at) && m_xs->xdo({QStringLiteral("click"), QStringLiteral("1")});
            },
            QEvent::MouseButtonRelease, at, seen);
        qApp->removeEventFilter(&input);
        return ok;
    }
    // A drag of a slider from the middle of its bar to 30 pixels beyond its high (or low) end.
    bool dragSliderToEnd(QQuickItem* bar, bool high, QString* seen)
    {
        const double y = bar->height() / 2;
        const QPoint from = screenPoint(bar, {bar->width() / 2, y});
        const QPoint to = screenPoint(bar, {high ? bar->width() + 30 : -30.0, y});
        return drag(from, to, 1, seen);
    }
    // The press point of handle k of the equaliser at band value 0, and the point above the top edge
    // its drag ends at (the band's highest value, +1).
    QPoint handlePoint(QQuickItem* eq, int k) const
    {
        const double f[4] = {0.0, 0.33, 0.66, 1.0};
        return screenPoint(eq,
                           {f[k] * std::trunc(eq->width() - 6) + 3, 0.5 * std::trunc(eq->height() - 6) + 3});
    }
    QPoint handleTop(QQuickItem* eq, int k) const
    {
        return QPoint(handlePoint(eq, k).x(), screenPoint(eq, {0, 1}).y());
    }
    // Picks an equaliser channel by its label in the selector.
    bool pickChannel(int channel, QString* seen)
    {
        QQuickItem* text = textItem([&](const QString& t) { return t == QLatin1String(kChannels[channel]); });
        if (!text) {
            *seen = QStringLiteral("no channel %1 in the selector").arg(QLatin1String(kChannels[channel]));
            return false;
        }
        if (!click(centreOf(text->parentItem()), seen)) return false;
        QQuickItem* eq = equaliser();
        if (m_xs->waitUntil([&] { return eq->property("activeLevels").toInt() == channel; }, 10000))
            return true;
        *seen = QStringLiteral("the equaliser edits channel %1 after the click on %2")
                    .arg(eq->property("activeLevels").toInt())
                    .arg(QLatin1String(kChannels[channel]));
        return false;
    }
    // The steps the history holds above `start` (undone ones left out).
    int steps(int start) const
    {
        const UndoStack* h = m_project->undoStack();
        return h->count() == h->index() ? h->index() - start : -1;
    }
    bool undoTo(int index)
    {
        while (m_project->undoStack()->index() > index) {
            const int before = m_project->undoStack()->index();
            m_window->onUndo();
            if (!m_xs->waitUntil([&] { return m_project->undoStack()->index() < before; }, 10000))
                return false;
        }
        return true;
    }
    // The panel's area beside the Auto button, where it shows only its background.
    QRect panelPatch() const
    {
        QQuickItem* text = textItem([](const QString& t) { return t == QLatin1String("Auto"); });
        if (!text) return QRect();
        QQuickItem* button = text->parentItem();
        const QPoint a = screenPoint(button, {button->width() + 30, button->height() / 2 - 4});
        return QRect(a, QSize(80, 8));
    }
    // The panel shown and still beside the tool panel (it slides out and back in around a conversion).
    bool panelAtRest()
    {
        QQuickItem* p = panel();
        return p &&
               m_xs->waitUntil([&] { return p->opacity() == 1.0 && std::fabs(p->x() - 32) < 0.5; }, 10000);
    }
    // The X screen as the server shows it (the root window read back through the window system).
    static QImage screenShot()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    }
    void fail(const QString& what)
    {
        m_xs->saveFailureShot(screenShot());
        QFAIL(qPrintable(what));
    }

    static XSession& session()
    {
        static XSession xs(QStringLiteral("camerarawcontrols"));
        return xs;
    }

    XSession* m_xs;
    QTemporaryDir m_dir;
    std::unique_ptr<SharedWindow> m_shared;
    Morvanta* m_window = nullptr;
    Project* m_project = nullptr;
    CameraRawLayer* m_raw = nullptr;
    bool m_ready = false;
};

void TestCameraRawControls::initTestCase()
{
    const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
    if (!missing.isEmpty()) QSKIP(qPrintable(missing));
    QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
    inprocess::clearSettings();
    // The filter dialog opens away from the panel.
    QSettings().setValue(QStringLiteral("FilterDialogPosition"), QPoint(760, 160));

    // The editor as its main brings it up, kept for every row.
    initImageFileLibrary();
    initMorvantaResources();
    Project::setCameraRawLayerFactory(&CameraRawLayer::createForBitmap);
    registerDeclarativeTypes();
    initColourTables();
    TextureCache::create();
    registerCommands();
    registerFilters();
    registerEffects();
    initCursors();
    m_shared = std::make_unique<SharedWindow>();
    m_window = &m_shared->window();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    QVERIFY(m_dir.isValid());
    const QString raw = m_dir.filePath(QStringLiteral("photo.dng"));
    QFile file(raw);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(dng::linearDng(320, 240, photoPixel));
    file.close();
    FileDialogHooks hooks;
    hooks.openFiles = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
        return QStringList{raw};
    };
    setFileDialogHooks(hooks);
    m_window->findChild<QAction*>(QStringLiteral("actionOpen_Project"))->trigger();
    setFileDialogHooks({});
    m_project = m_window->project();
    QVERIFY(m_project);
    m_raw = qobject_cast<CameraRawLayer*>(m_project->currentLayer());
    QVERIFY(m_raw);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // The panel has slid in beside the tool panel.
    QQuickItem* p = panel();
    QVERIFY(p);
    QVERIFY(m_xs->waitUntil([&] { return p->opacity() == 1.0 && std::fabs(p->x() - 32) < 0.5; }, 10000));
    m_ready = true;
}

void TestCameraRawControls::cleanupTestCase()
{
    if (m_shared) {
        if (m_project) m_project->undoStack()->setClean();
        m_window->closeAllProjects();
        m_shared.reset();
        deleteLiveFilters();
        unregisterCommands();
        freeCursors();
        TextureCache::destroy();
        freeColourTables();
        shutdownImageFileLibrary();
    }
    inprocess::clearSettings();
}

void TestCameraRawControls::everyControl_data()
{
    QTest::addColumn<QString>("label"); // a slider's label, or an equaliser channel
    QTest::addColumn<int>("channel");   // -1 for a slider
    QTest::addColumn<int>("band");      // the equaliser handle dragged
    for (const SliderRow& r : kSliders)
        QTest::newRow(r.label) << QString::fromLatin1(r.label) << -1 << -1;
    // Each channel with another of the four handles, so that every band is dragged once.
    for (int c = 0; c < 4; ++c)
        QTest::addRow("equaliser %s %s", kChannels[c], kBands[c])
            << QString::fromLatin1(kChannels[c]) << c << c;
}

// Each slider dragged past its high end and then past its low end: the layer's property takes the
// end of the range times the factor, the slider reads label, value and suffix, each drag is one
// history step that undo takes back, and no other setting moves. Each equaliser channel: its handle
// dragged to the top sets that band of that channel's levels to +1 as one step named after the band.
void TestCameraRawControls::everyControl()
{
    QFETCH(QString, label);
    QFETCH(int, channel);
    QFETCH(int, band);
    QVERIFY(m_ready);
    QVERIFY(panelAtRest());
    QString seen;
    const Settings before = settingsOf(m_raw);
    const int start = m_project->undoStack()->index();

    if (channel < 0) {
        const SliderRow* row = sliderRow(label);
        QVERIFY(row);
        QQuickItem* bar = sliderBar(label);
        if (!bar) return fail(QStringLiteral("no slider shows the label \"%1\"").arg(label));
        Settings wanted = before;
        for (int end = 0; end < 2; ++end) {
            const bool high = end == 0;
            const double shown = high ? row->high : row->low;
            if (!dragSliderToEnd(bar, high, &seen))
                return fail(QStringLiteral("the drag on %1: %2").arg(label, seen));
            wanted[QLatin1String(row->property)] = shown * row->factor;
            // The property follows the drag; the second drag ends the first one's step.
            if (end == 1 && !m_xs->waitUntil([&] { return steps(start) == 2; }, 10000))
                return fail(
                    QStringLiteral("%1: %2 history steps after two drags").arg(label).arg(steps(start)));
            const QString d = differences(settingsOf(m_raw), wanted);
            if (!d.isEmpty())
                return fail(
                    QStringLiteral("%1 dragged to its %2 end: %3").arg(label, high ? "high" : "low", d));
            const QString number = QString::number(shown, 'f', row->decimals);
            const QRegularExpression text(QStringLiteral("^%1: \\+?%2%3$")
                                              .arg(QRegularExpression::escape(label),
                                                   QRegularExpression::escape(number),
                                                   QRegularExpression::escape(QLatin1String(row->suffix))));
            if (!text.match(sliderText(label)).hasMatch())
                return fail(QStringLiteral("the slider reads \"%1\" at %2").arg(sliderText(label), number));
        }
        // Undo takes back one drag at a time.
        QVERIFY(undoTo(start + 1));
        wanted[QLatin1String(row->property)] = row->high * row->factor;
        QCOMPARE(differences(settingsOf(m_raw), wanted), QString());
        QVERIFY(undoTo(start));
        QCOMPARE(differences(settingsOf(m_raw), before), QString());
        return;
    }

    if (!pickChannel(channel, &seen)) return fail(seen);
    QQuickItem* eq = equaliser();
    QVERIFY(eq);
    if (!drag(handlePoint(eq, band), handleTop(eq, band), 1, &seen))
        return fail(QStringLiteral("the drag of the %1 handle: %2").arg(QLatin1String(kBands[band]), seen));
    if (!m_xs->waitUntil([&] { return steps(start) == 1; }, 10000))
        return fail(QStringLiteral("%1 history steps after the handle's drag").arg(steps(start)));
    QCOMPARE(m_project->undoStack()->command(start)->name(), QLatin1String(kHandleNames[band]));
    Settings wanted = before;
    wanted[QStringLiteral("%1.%2").arg(QLatin1String(kLevels[channel]), QLatin1String(kBands[band]))] = 1.0;
    QCOMPARE(differences(settingsOf(m_raw), wanted), QString());
    QVERIFY(undoTo(start));
    QCOMPARE(differences(settingsOf(m_raw), before), QString());
    // Back to the combined channel for the next row.
    if (channel != 0 && !pickChannel(0, &seen)) return fail(seen);
}

void TestCameraRawControls::eachActionAfterASliderRelease_data()
{
    QTest::addColumn<QString>("slider"); // dragged to its high end first
    QTest::addColumn<QString>("action"); // "auto", "slider:<label>", "equaliser", "convert"
    QTest::newRow("exposure, then Auto") << "Exposure"
                                         << "auto";
    QTest::newRow("white balance, then Auto") << "White Balance"
                                              << "auto";
    QTest::newRow("fill light, then contrast") << "Fill Light"
                                               << "slider:Contrast";
    QTest::newRow("recovery, then the shadows handle") << "Recovery"
                                                       << "equaliser";
    QTest::newRow("black level, then Convert to 8-bit") << "Black Level"
                                                        << "convert";
    QTest::newRow("vibrance, then Ctrl+Z") << "Vibrance"
                                           << "undo";
}

// A slider is let go and, before its step is committed, another control of the panel is used: the
// press of that control follows the release at once (both sent before the window takes either). Both
// actions take effect, each as a step of its own in the order made, and undo takes them back one by
// one.
void TestCameraRawControls::eachActionAfterASliderRelease()
{
    QFETCH(QString, slider);
    QFETCH(QString, action);
    QVERIFY(m_ready);
    QVERIFY(panelAtRest());
    QString seen;
    const Settings before = settingsOf(m_raw);
    const int start = m_project->undoStack()->index();
    const SliderRow* row = sliderRow(slider);
    QVERIFY(row);
    QQuickItem* bar = sliderBar(slider);
    QVERIFY(bar);
    const QString property = QLatin1String(row->property);
    Settings afterSlider = before;
    afterSlider[property] = row->high * row->factor;

    const double y = bar->height() / 2;
    const QPoint to = screenPoint(bar, {bar->width() + 30, y});
    if (!pressAndMove(screenPoint(bar, {bar->width() / 2, y}), to, 1, &seen))
        return fail(QStringLiteral("the drag on %1: %2").arg(slider, seen));
    QCOMPARE(m_project->undoStack()->index(), start);

    // The release and the next press leave together.
    InputSeen input;
    qApp->installEventFilter(&input);
    QString secondStep;
    bool ok = mouseUp();
    if (action == QLatin1String("undo")) {
        ok = ok && m_xs->focusAndKey(QStringLiteral("ctrl+z"));
        qApp->removeEventFilter(&input);
        if (!ok) return fail(QStringLiteral("xdotool failed at the release or the key"));
        // Undo takes back the slider's change, the last action made.
        if (!m_xs->waitUntil(
                [&] {
                    const UndoStack* h = m_project->undoStack();
                    return h->index() == start && h->count() == start + 1 &&
                           differences(settingsOf(m_raw), before).isEmpty();
                },
                10000))
            return fail(QStringLiteral("after Ctrl+Z: history at %1 of %2 steps above the start; %3")
                            .arg(m_project->undoStack()->index() - start)
                            .arg(m_project->undoStack()->count() - start)
                            .arg(differences(settingsOf(m_raw), before)));
        // Redo brings it back.
        m_window->onRedo();
        QVERIFY(m_xs->waitUntil([&] { return m_project->undoStack()->index() == start + 1; }, 10000));
        QCOMPARE(differences(settingsOf(m_raw), afterSlider), QString());
        QVERIFY(undoTo(start));
        return;
    }
    if (action == QLatin1String("auto") || action == QLatin1String("convert")) {
        const QString name =
            action == QLatin1String("auto") ? QStringLiteral("Auto") : QStringLiteral("Convert to 8-bit");
        QQuickItem* text = textItem([&](const QString& t) { return t == name; });
        QVERIFY(text);
        const QPoint at = centreOf(text->parentItem());
        ok = ok && moveTo(at) && m_xs->xdo({QStringLiteral("click"), QStringLiteral("1")}) &&
             m_xs->waitUntil([&] { return input.took(QEvent::MouseButtonRelease, at); }, 10000, 10);
        secondStep = action == QLatin1String("auto") ? QStringLiteral("Auto Expose")
                                                     : QStringLiteral("Rasterise Layer");
    } else if (action.startsWith(QLatin1String("slider:"))) {
        QQuickItem* other = sliderBar(action.mid(7));
        QVERIFY(other);
        const QPoint from = screenPoint(other, {other->width() / 2, other->height() / 2});
        ok = ok && moveTo(from) && mouseDown() &&
             m_xs->waitUntil([&] { return input.took(QEvent::MouseButtonPress, from); }, 10000, 10);
        qApp->removeEventFilter(&input);
        const QPoint end = screenPoint(other, {other->width() + 30, other->height() / 2});
        ok = ok && moveAndRelease(from, end, 1, &seen);
    } else {
        QQuickItem* eq = equaliser();
        QVERIFY(eq);
        const QPoint from = handlePoint(eq, 0);
        ok = ok && moveTo(from) && mouseDown() &&
             m_xs->waitUntil([&] { return input.took(QEvent::MouseButtonPress, from); }, 10000, 10);
        qApp->removeEventFilter(&input);
        ok = ok && moveAndRelease(from, handleTop(eq, 0), 1, &seen);
        secondStep = QLatin1String(kHandleNames[0]);
    }
    qApp->removeEventFilter(&input);
    if (!ok)
        return fail(QStringLiteral("the second action (%1) did not reach the window: %2").arg(action, seen));

    // Two steps, the slider's first.
    if (!m_xs->waitUntil([&] { return steps(start) == 2; }, 10000))
        return fail(QStringLiteral("%1 history steps after the two actions").arg(steps(start)));
    if (!secondStep.isEmpty()) QCOMPARE(m_project->undoStack()->command(start + 1)->name(), secondStep);

    if (action == QLatin1String("convert")) {
        QVERIFY(!m_project->layers().contains(m_raw));
        QVERIFY(qobject_cast<BitmapLayer*>(m_project->currentLayer()));
        // Undo brings the camera-raw layer back as it was converted, the slider's change included.
        QVERIFY(undoTo(start + 1));
        QVERIFY(m_project->layers().contains(m_raw));
        QCOMPARE(m_project->currentLayer(), m_raw);
        QCOMPARE(differences(settingsOf(m_raw), afterSlider), QString());
    } else {
        const Settings done = settingsOf(m_raw);
        Settings wanted = afterSlider;
        if (action == QLatin1String("auto")) {
            // What Auto sets, by its rules: recovery a tenth of the exposure (0 to 0.35), fill light 0.05
            // times a positive exposure (0.03 times its size when negative), white balance 0, black level
            // at most 0.18.
            const double e = done.value(QStringLiteral("exposure"));
            QVERIFY(e >= -4 && e <= 4);
            wanted[QStringLiteral("exposure")] = e;
            wanted[QStringLiteral("recovery")] = std::clamp(float(0.1 * float(e)), 0.0f, 0.35f);
            wanted[QStringLiteral("fillLight")] = e > 0 ? float(0.05 * float(e)) : float(0.03 * float(-e));
            wanted[QStringLiteral("temperatureAdjust")] = 0.0;
            const double black = done.value(QStringLiteral("blackLevel"));
            QVERIFY2(black >= 0 && black <= 0.18 + 1e-6, qPrintable(QString::number(black)));
            // The dark ground of the photo puts the 2 % point above 0.0032: the black level reaches its cap.
            wanted[QStringLiteral("blackLevel")] = 0.18;
        } else if (action.startsWith(QLatin1String("slider:"))) {
            const SliderRow* second = sliderRow(action.mid(7));
            wanted[QLatin1String(second->property)] = second->high * second->factor;
        } else {
            wanted[QStringLiteral("rgbLevels.shadows")] = 1.0;
        }
        const QString d = differences(done, wanted);
        if (!d.isEmpty()) return fail(QStringLiteral("after both actions: ") + d);
        // Undo takes the second action back alone, then the slider's.
        QVERIFY(undoTo(start + 1));
        QCOMPARE(differences(settingsOf(m_raw), afterSlider), QString());
    }
    QVERIFY(undoTo(start));
    QCOMPARE(differences(settingsOf(m_raw), before), QString());
}

void TestCameraRawControls::panelLockedWhileAFilterIsEdited_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("Convert to 8-bit") << "Convert to 8-bit";
    QTest::newRow("a slider") << "White Balance";
    QTest::newRow("Auto") << "Auto";
    QTest::newRow("an equaliser handle") << "equaliser";
    QTest::newRow("the channel selector") << "R";
}

// With the camera-raw layer's mask current, Gaussian Blur (Ctrl+B) is opened: while its dialog is open
// the panel shows itself locked (a light veil over it) and a click or drag on any of its controls
// changes nothing; Ok then blurs the mask of the layer still shown, as one step.
void TestCameraRawControls::panelLockedWhileAFilterIsEdited()
{
    QFETCH(QString, control);
    QVERIFY(m_ready);
    QVERIFY(panelAtRest());
    QString seen;
    if (!m_raw->hasMask()) {
        auto* box = new SelectBoxCommand;
        box->setBound(QRect(60, 50, 200, 140));
        m_window->runCommand(box, nullptr);
        m_window->onAddMaskShowSelection();
        m_window->onSelectNone();
        QVERIFY(m_raw->hasMask());
    }
    m_raw->setIsMaskSelected(true);
    QVERIFY(m_raw->isMaskSelected());
    QCOMPARE(m_project->currentLayer(), m_raw);
    const Settings before = settingsOf(m_raw);
    const int start = m_project->undoStack()->index();
    // The mask's edge: hidden just outside the box, shown just inside.
    const auto maskAt = [&](int x, int y) { return qRed(m_raw->mask()->pixel(x, y)); };
    QCOMPARE(maskAt(56, 120), 0);
    QCOMPARE(maskAt(64, 120), 255);
    QQuickItem* eq = equaliser();
    QVERIFY(eq);
    const int channel = eq->property("activeLevels").toInt();

    // The panel's background as the screen shows it once it is still.
    const QRect patch = panelPatch();
    QVERIFY(!patch.isEmpty());
    double unlocked = -1, shown = -1;
    QVERIFY(m_xs->waitUntil(
        [&] {
            const double before = shown;
            shown = meanGrey(screenShot(), patch);
            return shown == before;
        },
        10000, 100));
    unlocked = shown;

    // Effects > Gaussian Blur by its key, radius 40. A row that fails leaves no edit open.
    const auto closeEdit = qScopeGuard([this] {
        if (!m_window->isEditingAFilter() || !m_window->filterEditor()->dialog()) return;
        m_window->filterEditor()->dialog()->reject();
        m_xs->waitUntil([this] { return !m_window->isEditingAFilter(); }, 30000);
    });
    QVERIFY(m_xs->focusAndKey(QStringLiteral("ctrl+b")));
    if (!m_xs->waitUntil(
            [&] {
                return m_window->isEditingAFilter() && m_window->filterEditor()->dialog() &&
                       m_window->filterEditor()->dialog()->isVisible();
            },
            20000))
        return fail(QStringLiteral("Ctrl+B opened no filter dialog"));
    QVERIFY(m_window->activeFilter()->setProperty("radius", 40.0f));

    // The control, used as it would be.
    bool sent = false;
    if (control == QLatin1String("equaliser")) {
        sent = drag(handlePoint(eq, 0), handleTop(eq, 0), 1, &seen);
    } else if (sliderRow(control)) {
        QQuickItem* bar = sliderBar(control);
        QVERIFY(bar);
        sent = dragSliderToEnd(bar, true, &seen);
    } else {
        QQuickItem* text = textItem([&](const QString& t) { return t == control; });
        QVERIFY(text);
        sent = click(centreOf(text->parentItem()), &seen);
    }
    if (!sent) return fail(QStringLiteral("%1 during the edit: %2").arg(control, seen));
    QCoreApplication::processEvents();
    QCOMPARE(m_project->layers(), QList<Layer*>{m_raw});
    QCOMPARE(m_project->currentLayer(), m_raw);
    QCOMPARE(differences(settingsOf(m_raw), before), QString());
    QCOMPARE(eq->property("activeLevels").toInt(), channel);
    QCOMPARE(m_project->undoStack()->index(), start);
    // The panel shows it: a veil lightens its background by a tenth of the way to white.
    const double veiled = unlocked + 0.1 * (255 - unlocked);
    if (!m_xs->waitUntil(
            [&] {
                shown = meanGrey(screenShot(), patch);
                return std::fabs(shown - veiled) < 4;
            },
            10000, 100))
        return fail(QStringLiteral("the panel's background reads %1 during the edit (%2 before, %3 wanted)")
                        .arg(shown)
                        .arg(unlocked)
                        .arg(veiled));

    // Ok: the mask of the camera-raw layer is blurred, one step.
    m_window->filterEditor()->dialog()->accept();
    if (!m_xs->waitUntil([&] { return !m_window->isEditingAFilter(); }, 30000))
        return fail(QStringLiteral("the edit did not end after Ok"));
    QCOMPARE(steps(start), 1);
    QCOMPARE(m_project->layers(), QList<Layer*>{m_raw});
    QCOMPARE(m_project->currentLayer(), m_raw);
    QVERIFY2(maskAt(56, 120) > 20 && maskAt(64, 120) < 235,
             qPrintable(QStringLiteral("mask across the edge after the blur: %1, %2")
                            .arg(maskAt(56, 120))
                            .arg(maskAt(64, 120))));
    QCOMPARE(differences(settingsOf(m_raw), before), QString());
    // The veil is gone.
    if (!m_xs->waitUntil(
            [&] {
                shown = meanGrey(screenShot(), patch);
                return std::fabs(shown - unlocked) < 2;
            },
            10000, 100))
        return fail(QStringLiteral("the panel's background reads %1 after the edit (%2 before)")
                        .arg(shown)
                        .arg(unlocked));

    QVERIFY(undoTo(start));
    QCOMPARE(maskAt(56, 120), 0);
    QCOMPARE(maskAt(64, 120), 255);
}

QTEST_MAIN(TestCameraRawControls)

#include "tst_camerarawcontrols.moc"
