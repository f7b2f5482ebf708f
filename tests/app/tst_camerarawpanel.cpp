#include "app/DialogHost.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "app/Startup.h"
#include "document/layers/BitmapLayer.h"
#include "document/layers/CameraRawLayer.h"
#include "document/commands/HistoryCommand.h"
#include "document/Project.h"
#include "document/layers/ToneEQLevels.h"
#include "document/UndoStack.h"
#include "imaging/support/DngWriter.h"

#include "support/InProcessEditor.h"
#include "support/XSession.h"

#include <QAction>
#include <QCursor>
#include <QMouseEvent>
#include <QApplication>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

// The whole editor under a private X server, driven by real X input (xdotool) as a photographer would:
// open a camera raw file (a DNG of our own) through File > Open; the raw-controls panel slides in with
// the file's shot data; a drag on Exposure, a press of Auto and a drag of a tone-equaliser handle each
// make one history step and change the picture; Ctrl+Z three times puts everything back; a new bitmap
// layer (selected) sends the panel out again, and "Convert to 8-bit" on the raw layer leaves a bitmap
// layer of the developed picture.
namespace {

QAction* action(Morvanta* window, const char* name)
{
    return window->findChild<QAction*>(QLatin1String(name));
}

// A small photograph in linear light: sky, ground, a bright disc.
void photoPixel(int x, int y, uint16_t* rgb)
{
    const double u = x / 320.0, v = y / 240.0;
    double c[3] = {0.12 + 0.2 * v, 0.2 + 0.25 * v, 0.5};
    if (v > 0.6 + 0.05 * std::sin(u * 9.0)) c[0] = 0.08, c[1] = 0.16 + 0.1 * u, c[2] = 0.04;
    if (std::hypot(u - 0.7, v - 0.3) < 0.08) c[0] = 0.9, c[1] = 0.8, c[2] = 0.6;
    for (int i = 0; i < 3; ++i) rgb[i] = uint16_t(std::clamp(c[i], 0.0, 1.0) * 65535.0);
}

std::vector<unsigned> compositePixels(Project* project)
{
    std::vector<unsigned> out;
    const ImageSurface* merged = project->mergedSurface();
    for (int y = 0; y < merged->height(); y += 7)
        for (int x = 0; x < merged->width(); x += 7) out.push_back(merged->pixel(merged->x + x, merged->y + y));
    return out;
}

// The last mouse event the application's windows took (the press, a move or the release, with the
// pointer's place on the screen), for a drag that sends each event once the one before has arrived.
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
        // Each event once: as the window system hands it to a window.
        if ((type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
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

} // namespace

class TestCameraRawPanel : public QObject
{
    Q_OBJECT
public:
    TestCameraRawPanel() : m_xs(&session()) {}
    // A private X server for the whole run, started before the application (Qt Test calls this first).
    static void initMain() { session().startServerForThisProcess({1000, 1, 0, 200}); }

private Q_SLOTS:
    void initTestCase() { inprocess::clearSettings(); }
    void cleanupTestCase() { inprocess::clearSettings(); }

    void developThroughThePanel()
    {
        const QString missing = m_xs->missingProgram(XSession::Server | XSession::Input);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        QVERIFY(m_dir.isValid());
        m_raw = m_dir.filePath(QStringLiteral("photo.dng"));
        QFile file(m_raw);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(dng::linearDng(320, 240, photoPixel, {1.0 / 250.0, 4.0, 35.0, 400}));
        file.close();

        const int result = inprocess::runEditor({}, [this](Morvanta* window) { scenario(window); });
        if (QTest::currentTestFailed()) return;
        QCOMPARE(result, 0);
    }

private:
    QQuickItem* item(const char* name) const
    {
        return m_window->mainView()->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
    }
    // The screen position of a point of an item (item coordinates).
    QPoint screenPoint(QQuickItem* it, QPointF p) const
    {
        return m_window->mainView()->mapToGlobal(it->mapToScene(p).toPoint());
    }
    // A drag with the left button in five moves, each sent once the window has taken the one before
    // (the pointer there, the button down, each move, the button up): the slider or handle sees a
    // press, moves and a release wherever the machine is slow. Says what the window last took when an
    // event did not arrive.
    bool dragOnScreen(QPoint from, QPoint to, QString* seen)
    {
        InputSeen input;
        qApp->installEventFilter(&input);
        const auto step = [&](const QString& what, const std::function<bool()>& send, QEvent::Type type, QPoint at) {
            if (!send()) {
                *seen = QStringLiteral("xdotool failed at ") + what;
                return false;
            }
            if (m_xs->waitUntil([&] { return input.took(type, at); }, 10000, 10)) return true;
            *seen = QStringLiteral("%1 did not reach the window; it last took %2").arg(what, input.last());
            return false;
        };
        // A pointer already at the start makes no move to wait for.
        const bool atStart = QCursor::pos() == from;
        const bool ok =
            (atStart ? m_xs->moveTo(from)
                     : step(QStringLiteral("the pointer's move to the start"), [&] { return m_xs->moveTo(from); },
                            QEvent::MouseMove, from)) &&
            step(QStringLiteral("the press"), [&] { return m_xs->xdo({QStringLiteral("mousedown"), QStringLiteral("1")}); },
                 QEvent::MouseButtonPress, from) &&
            [&] {
                for (int i = 1; i <= 5; ++i) {
                    const QPoint p = from + (to - from) * i / 5;
                    if (!step(QStringLiteral("move %1").arg(i), [&] { return m_xs->moveTo(p); }, QEvent::MouseMove, p))
                        return false;
                }
                return true;
            }() &&
            step(QStringLiteral("the release"), [&] { return m_xs->xdo({QStringLiteral("mouseup"), QStringLiteral("1")}); },
                 QEvent::MouseButtonRelease, to);
        qApp->removeEventFilter(&input);
        return ok;
    }
    // Waits for the panel's animations to come to rest shown or hidden; says what it saw otherwise.
    bool panelAtRest(bool shown, QString* seen)
    {
        QQuickItem* panel = item("rawControlsPanel");
        if (!panel) {
            *seen = QStringLiteral("no panel");
            return false;
        }
        // Beside the tool panel (32 wide, shown).
        const double toolsWidth = 32;
        const double wantX = (shown ? 0 : -panel->width()) + toolsWidth;
        if (m_xs->waitUntil(
                [&] { return std::fabs(panel->x() - wantX) < 0.5 && panel->opacity() == (shown ? 1.0 : 0.0); }, 10000))
            return true;
        *seen = QStringLiteral("panel at x %1, opacity %2").arg(panel->x()).arg(panel->opacity());
        return false;
    }
    void fail(const QString& what)
    {
        m_xs->saveFailureShot(m_xs->grab());
        QFAIL(qPrintable(what));
    }

    void scenario(Morvanta* window)
    {
        m_window = window;
        QVERIFY(QTest::qWaitForWindowExposed(window));
        FileDialogHooks hooks;
        hooks.openFiles = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) {
            return QStringList{m_raw};
        };
        setFileDialogHooks(hooks);

        // File > Open: the decoder process develops nothing, the layer does.
        action(window, "actionOpen_Project")->trigger();
        Project* project = window->project();
        QVERIFY(project);
        QCOMPARE(project->layers().size(), 1);
        auto* raw = qobject_cast<CameraRawLayer*>(project->layers().first());
        QVERIFY(raw);
        QCOMPARE(raw->name(), QStringLiteral("Camera Raw"));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));

        QString seen;
        if (!panelAtRest(true, &seen)) return fail(QStringLiteral("the panel did not slide in: ") + seen);
        QStringList shot;
        for (QQuickItem* text : item("shotData")->childItems())
            if (text->isVisible() && !text->property("text").toString().isEmpty()) shot << text->property("text").toString();
        QCOMPARE(shot, (QStringList{"ISO 400", "35mm", "f/4.0", "1/250 sec"}));
        const std::vector<unsigned> original = compositePixels(project);

        // Exposure: a drag to the right along the slider, one step when it settles.
        QQuickItem* exposure = item("exposureSlider");
        QVERIFY(exposure);
        const double y = exposure->height() / 2;
        if (!dragOnScreen(screenPoint(exposure, {exposure->width() * 0.5, y}),
                          screenPoint(exposure, {exposure->width() * 0.7, y}), &seen))
            return fail(QStringLiteral("the drag on Exposure: ") + seen);
        QTRY_COMPARE_WITH_TIMEOUT(project->undoStack()->count(), 1, 10000);
        QCOMPARE(project->undoStack()->command(0)->name(), QStringLiteral("Edit Exposure"));
        const float dragged = raw->exposure();
        if (!(dragged > 0.5f)) return fail(QStringLiteral("exposure after the drag: %1").arg(dragged));
        QVERIFY(compositePixels(project) != original);

        // Auto: one composite step.
        QQuickItem* autoButton = item("autoButton");
        QVERIFY(autoButton);
        QVERIFY(m_xs->click(screenPoint(autoButton, {autoButton->width() / 2, autoButton->height() / 2})));
        QTRY_COMPARE_WITH_TIMEOUT(project->undoStack()->count(), 2, 10000);
        QCOMPARE(project->undoStack()->command(1)->name(), QStringLiteral("Auto Expose"));
        QVERIFY(raw->exposure() != dragged);

        // The shadows handle of the combined channels, dragged up.
        QQuickItem* eq = item("toneEqualiser");
        QVERIFY(eq);
        const QPointF handle(3, int(eq->height() - 6) / 2 + 3);
        if (!dragOnScreen(screenPoint(eq, handle), screenPoint(eq, handle - QPointF(0, eq->height() / 4)), &seen))
            return fail(QStringLiteral("the drag on the shadows handle: ") + seen);
        QTRY_COMPARE_WITH_TIMEOUT(project->undoStack()->count(), 3, 10000);
        QCOMPARE(project->undoStack()->command(2)->name(), QStringLiteral("Edit Shadows"));
        if (!(raw->rgbLevels()->shadows() > 0.2f))
            return fail(QStringLiteral("shadows after the drag: %1").arg(raw->rgbLevels()->shadows()));
        QVERIFY(raw->redLevels()->isZero() && raw->greenLevels()->isZero() && raw->blueLevels()->isZero());

        // Ctrl+Z three times: every setting and every pixel as opened.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(m_xs->focusAndKey(QStringLiteral("ctrl+z")));
            QTRY_COMPARE_WITH_TIMEOUT(project->undoStack()->index(), 2 - i, 10000);
        }
        QCOMPARE(raw->exposure(), 0.0f);
        QCOMPARE(raw->blackLevel(), 0.06f);
        QCOMPARE(raw->rgbLevels()->shadows(), 0.0f);
        QVERIFY(compositePixels(project) == original);

        // A new (bitmap) layer becomes the selected one: the panel slides out.
        QVERIFY(m_xs->focusAndKey(QStringLiteral("ctrl+shift+n")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<BitmapLayer*>(project->currentLayer()), 10000);
        if (!panelAtRest(false, &seen)) return fail(QStringLiteral("the panel did not slide out: ") + seen);

        // The raw layer again, then "Convert to 8-bit": a bitmap layer of the developed picture.
        window->onSelectLayer(project->getLayerIndex(raw), false);
        if (!panelAtRest(true, &seen)) return fail(QStringLiteral("the panel did not come back: ") + seen);
        QQuickItem* convert = item("convertButton");
        QVERIFY(convert);
        QVERIFY(m_xs->click(screenPoint(convert, {convert->width() / 2, convert->height() / 2})));
        QTRY_VERIFY_WITH_TIMEOUT(project->layers().size() == 2 && !project->layers().contains(raw), 10000);
        QVERIFY(qobject_cast<BitmapLayer*>(project->currentLayer()));
        QCOMPARE(project->undoStack()->command(project->undoStack()->index() - 1)->name(), QStringLiteral("Rasterise Layer"));
        QVERIFY(compositePixels(project) == original);
        if (!panelAtRest(false, &seen)) return fail(QStringLiteral("the panel stayed after the conversion: ") + seen);

        // Nothing left unsaved, so closing asks no question.
        project->undoStack()->setClean();
        window->close();
    }

    // The server outlives the application.
    static XSession& session()
    {
        static XSession xs(QStringLiteral("camerarawpanel"));
        return xs;
    }

    XSession* m_xs;
    Morvanta* m_window = nullptr;
    QTemporaryDir m_dir;
    QString m_raw;
};

QTEST_MAIN(TestCameraRawPanel)

#include "tst_camerarawpanel.moc"
