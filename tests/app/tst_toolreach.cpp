#include "app/MainView.h"
#include "app/Morvanta.h"
#include "document/Project.h"
#include "document/commands/HistoryCommand.h"
#include "document/Tool.h"
#include "document/UndoStack.h"
#include "items/ImageCanvasItem.h"
#include "tools/ToolRegistry.h"
#include "tools/ToolsModel.h"

#include "support/InProcessEditor.h"
#include "support/XSession.h"

#include <QAction>
#include <QQuickItem>
#include <QSettings>
#include <QtTest>

#include <functional>

// The whole editor on a 1920 x 1080 screen under a private X server, driven by real X input (xdotool),
// at each offered interface scale in a window the size of a maximised one:
// - every tool of the tool panel is on the screen or brought there with the mouse wheel over the
//   panel, and a click on its button picks it (the button then shows as picked once the pointer has
//   left it);
// - the navigator's view switcher, which slides out beside it under the pointer, is wholly on the
//   screen and each of its three buttons switches the view;
// - the perspective transform's bar offers Accept and Cancel (no brush keys): Cancel hands back to
//   the tool before with nothing changed, Accept after a corner drag leaves one history step.
namespace {

constexpr QSize kScreen(1920, 1080);
// A maximised window under a title bar.
const QRect kWindow(0, 0, 1920, 1040);

QQuickItem* named(QQuickItem* root, const QString& name)
{
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = named(child, name)) return found;
    return nullptr;
}

void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out)
{
    if (root->objectName() == name) out << root;
    for (QQuickItem* child : root->childItems())
        collect(child, name, out);
}

// Pixels near a colour inside a rectangle of a screenshot.
int nearColour(const QImage& shot, const QRect& r, QRgb colour, int tolerance)
{
    int n = 0;
    const QRect area = r & shot.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            n += std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                 std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
        }
    return n;
}

} // namespace

class TestToolReach : public QObject
{
    Q_OBJECT
public:
    TestToolReach() : m_xs(&session()) {}
    static void initMain()
    {
        session().setScreenSize(kScreen);
        session().startServerForThisProcess({1200, 1, 0, 200});
    }

private Q_SLOTS:
    void initTestCase() { inprocess::clearSettings(); }
    void cleanupTestCase() { inprocess::clearSettings(); }

    void everyToolReachable_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("scale 1.0") << 1.0;
        QTest::newRow("scale 1.5") << 1.5;
        QTest::newRow("scale 2.0") << 2.0;
    }
    void everyToolReachable()
    {
        QFETCH(double, scale);
        const QString missing = m_xs->missingProgram(XSession::AllPrograms);
        if (!missing.isEmpty()) QSKIP(qPrintable(missing));
        QVERIFY2(m_xs->serverRunning(), qPrintable(m_xs->error()));
        // The editor starts at the scale kept in the settings, as after a change in Preferences.
        QSettings().setValue(QStringLiteral("UIScale"), scale);
        m_scale = scale;
        const int result = inprocess::runEditor({}, [this](Morvanta* window) { scenario(window); });
        if (QTest::currentTestFailed()) return;
        QCOMPARE(result, 0);
    }

private:
    QQuickItem* root() const { return m_window->mainView()->rootObject(); }
    // The screen rectangle of an item.
    QRect onScreen(QQuickItem* item) const
    {
        const QRectF scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QPoint topLeft = m_window->mainView()->mapToGlobal(scene.topLeft().toPoint());
        return QRect(topLeft, scene.size().toSize());
    }
    QRect visibleArea() const
    {
        QWidget* view = m_window->mainView();
        return QRect(view->mapToGlobal(QPoint(0, 0)), view->size()) & QRect(QPoint(0, 0), kScreen);
    }
    bool shown(QQuickItem* item) const
    {
        if (!item->isVisible() || !item->isEnabled() || item->opacity() < 1.0) return false;
        for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
            if (!p->isVisible() || p->opacity() <= 0.0) return false;
        return visibleArea().contains(onScreen(item));
    }
    // The screen rectangle of an item once it is the same in three looks a while apart (or after 5 s).
    QRect settled(QQuickItem* item) const
    {
        QRect place = onScreen(item);
        // A frame of the whole window may take longer than a look's interval under the sanitizers:
        // still over two intervals in a row.
        int still = 0;
        for (QElapsedTimer clock; !clock.isValid() || clock.elapsed() < 5000;) {
            if (!clock.isValid()) clock.start();
            QTest::qWait(200);
            const QRect now = onScreen(item);
            still = now == place ? still + 1 : 0;
            if (still == 2) break;
            place = now;
        }
        return place;
    }
    void fail(const QString& what)
    {
        m_xs->saveFailureShot(m_xs->grab());
        QFAIL(qPrintable(QStringLiteral("at scale %1: ").arg(m_scale) + what));
    }

    void scenario(Morvanta* window)
    {
        m_window = window;
        window->setGeometry(kWindow);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE_WITH_TIMEOUT(window->uiScale(), float(m_scale), 10000);
        QImage image(1200, 800, QImage::Format_ARGB32);
        image.fill(0xff808080u);
        Project* project = new Project(image, nullptr);
        window->addProject(project);
        QQuickItem* welcome = named(root(), QStringLiteral("welcomeScreen"));
        QVERIFY(welcome);
        QTRY_VERIFY_WITH_TIMEOUT(!welcome->isVisible(), 10000);

        toolPanel();
        if (QTest::currentTestFailed()) return;
        navigatorTabs();
        if (QTest::currentTestFailed()) return;
        perspectiveBar(project);
        if (QTest::currentTestFailed()) return;

        window->closeAllProjects();
        window->close();
    }

    // Every tool of the panel: brought on screen with the wheel where needed, then clicked.
    void toolPanel()
    {
        ToolRegistry* registry = m_window->toolRegistry();
        QList<QQuickItem*> buttons;
        collect(root(), QStringLiteral("toolButton"), buttons);
        QCOMPARE(buttons.size(), registry->tools()->count());
        QQuickItem* panel = buttons.first()->parentItem()->parentItem();
        QVERIFY(panel);
        const QRect panelRect = onScreen(panel) & visibleArea();
        const QPoint overPanel(panelRect.center().x(), panelRect.center().y());
        const QPoint overCanvas(kScreen.width() / 2, kScreen.height() / 2);
        int picked = 0;
        for (QQuickItem* button : buttons) {
            auto* tool = qobject_cast<Tool*>(button->property("entry").value<QObject*>());
            QVERIFY(tool);
            if (!tool->showInToolPanel()) continue;
            // The wheel over the panel, towards the button, one notch at a time while it is not shown.
            for (int notch = 0; notch < 40 && !shown(button); ++notch) {
                const bool above = onScreen(button).top() < panelRect.center().y();
                const QRect before = onScreen(button);
                if (!m_xs->moveTo(overPanel) ||
                    !m_xs->xdo({QStringLiteral("click"), above ? QStringLiteral("4") : QStringLiteral("5")}))
                    return fail(QStringLiteral("xdotool failed"));
                // The column moves, or the button shows.
                XSession::waitUntil([&] { return shown(button) || onScreen(button) != before; }, 10000, 20);
                XSession::waitUntil([&] { return shown(button); }, 500, 20);
            }
            if (!shown(button))
                return fail(QStringLiteral("%1 is not on the screen and the wheel did not bring it there (at %2, %3)")
                                .arg(tool->toolName())
                                .arg(onScreen(button).x())
                                .arg(onScreen(button).y()));
            // Its place settled (the column's scroll animates).
            const QRect place = settled(button);
            if (!m_xs->click(place.center())) return fail(QStringLiteral("xdotool failed"));
            if (!XSession::waitUntil([&] { return m_window->currentTool() == tool; }, 20000))
                return fail(QStringLiteral("a click on %1's button picked %2")
                                .arg(tool->toolName(), m_window->currentTool() ? m_window->currentTool()->toolName()
                                                                               : QStringLiteral("nothing")));
            // With the pointer gone, the button keeps the picked colour.
            if (!m_xs->moveTo(overCanvas)) return fail(QStringLiteral("xdotool failed"));
            QImage shot;
            const QRect area = onScreen(button);
            const bool marked = XSession::waitUntil(
                [&] {
                    shot = m_xs->grab();
                    return nearColour(shot, area, qRgb(0xad, 0xc4, 0xdb), 12) > area.width() * area.height() / 8;
                },
                20000, 200);
            if (!marked)
                return fail(QStringLiteral("%1's button does not show as picked (%2 of its %3 x %4 at %5, %6 in the picked colour)")
                                .arg(tool->toolName())
                                .arg(nearColour(shot, area, qRgb(0xad, 0xc4, 0xdb), 12))
                                .arg(area.width())
                                .arg(area.height())
                                .arg(area.x())
                                .arg(area.y()));
            ++picked;
        }
        QVERIFY(picked >= 15);
    }

    // The view switcher slides out beside the navigator, whole, and its buttons switch the view.
    void navigatorTabs()
    {
        QQuickItem* widget = named(root(), QStringLiteral("navigatorWidget"));
        QVERIFY(widget);
        QTRY_VERIFY_WITH_TIMEOUT(widget->isVisible() && widget->opacity() == 1.0, 10000);
        QQuickItem* navigator = named(widget, QStringLiteral("navigator"));
        QVERIFY(navigator);
        const QRect navRect = onScreen(navigator);
        const QImage before = m_xs->grab();
        if (!m_xs->moveTo(navRect.center())) return fail(QStringLiteral("xdotool failed"));
        const struct
        {
            const char* button;
            const char* state;
        } views[] = {{"histButton", "histVisible"}, {"infoButton", "infoVisible"}, {"navButton", "navVisible"}};
        for (const auto& view : views) {
            QQuickItem* button = named(widget, QLatin1String(view.button));
            QVERIFY(button);
            // Slid out past the navigator's right edge and still.
            QRect place;
            const bool out = XSession::waitUntil(
                [&] {
                    const QRect now = onScreen(button);
                    const bool still = std::exchange(place, now) == now;
                    return still && now.left() >= onScreen(widget).right() - 1;
                },
                10000, 100);
            if (!out) return fail(QStringLiteral("the view switcher did not slide out"));
            if (!QRect(QPoint(0, 0), kScreen).contains(place) || !visibleArea().contains(place))
                return fail(QStringLiteral("the %1 is not wholly on the screen: %2, %3, %4 x %5")
                                .arg(QLatin1String(view.button))
                                .arg(place.x())
                                .arg(place.y())
                                .arg(place.width())
                                .arg(place.height()));
            // Drawn there: the screen differs from before the pointer came.
            const QImage shot = m_xs->grab();
            if (shot.copy(place) == before.copy(place))
                return fail(QStringLiteral("the %1 is not drawn").arg(QLatin1String(view.button)));
            if (!m_xs->click(place.center())) return fail(QStringLiteral("xdotool failed"));
            if (!XSession::waitUntil([&] { return widget->state() == QLatin1String(view.state); }, 10000))
                return fail(QStringLiteral("a click on the %1 left the view in \"%2\"")
                                .arg(QLatin1String(view.button), widget->state()));
        }
        m_xs->moveTo(QPoint(kScreen.width() / 2, kScreen.height() / 2));
    }

    // The perspective transform's bar: Accept and Cancel on the screen, each doing what it says.
    void perspectiveBar(Project* project)
    {
        ToolRegistry* registry = m_window->toolRegistry();
        Tool* before = registry->tool("PaintBrush");
        Tool* perspective = registry->tool("PerspectiveTransformTool");
        QVERIFY(before && perspective);
        m_window->setTool(before);
        QAction* menuEntry = m_window->findChild<QAction*>(QStringLiteral("actionPerspective"));
        QVERIFY(menuEntry);
        QQuickItem* text = named(root(), QStringLiteral("toolHintText"));
        QQuickItem* accept = named(root(), QStringLiteral("transformAccept"));
        QQuickItem* cancel = named(root(), QStringLiteral("transformCancel"));
        QVERIFY(text && accept && cancel);
        ImageCanvasItem* canvas = m_window->canvas();
        QVERIFY(canvas);
        const int steps = project->undoStack()->count();
        for (const bool accepting : {false, true}) {
            menuEntry->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(m_window->currentTool(), perspective, 10000);
            QQuickItem* button = accepting ? accept : cancel;
            if (!XSession::waitUntil([&] { return shown(button); }, 10000))
                return fail(QStringLiteral("the perspective bar shows no %1 button")
                                .arg(accepting ? QStringLiteral("Accept") : QStringLiteral("Cancel")));
            const QString hint = text->property("text").toString();
            if (hint.contains(QLatin1String("brush"), Qt::CaseInsensitive) || !text->isVisible())
                return fail(QStringLiteral("the perspective bar reads \"%1\"").arg(hint));
            // The top-left corner dragged right and down.
            const QPoint corner =
                m_window->mainView()->mapToGlobal(canvas->mapToScene(canvas->imageToView(0.0f, 0.0f)).toPoint());
            if (!m_xs->drag(corner, corner + QPoint(80, 40), 8, 30))
                return fail(QStringLiteral("xdotool failed"));
            if (!m_xs->click(onScreen(button).center())) return fail(QStringLiteral("xdotool failed"));
            // The click taken: the bar is the paintbrush's again.
            if (!XSession::waitUntil([&] { return !shown(button); }, 20000))
                return fail(QStringLiteral("the %1 button stayed after a click on it")
                                .arg(accepting ? QStringLiteral("Accept") : QStringLiteral("Cancel")));
            if (!XSession::waitUntil([&] { return m_window->currentTool() == before; }, 20000))
                return fail(QStringLiteral("%1 did not hand back to the paintbrush")
                                .arg(accepting ? QStringLiteral("Accept") : QStringLiteral("Cancel")));
            if (!XSession::waitUntil([&] { return project->undoStack()->count() == steps + (accepting ? 1 : 0); }, 20000))
                return fail(QStringLiteral("%1 left %2 history steps (%3 before)")
                                .arg(accepting ? QStringLiteral("Accept") : QStringLiteral("Cancel"))
                                .arg(project->undoStack()->count())
                                .arg(steps));
        }
        QCOMPARE(project->undoStack()->command(steps)->name(), QStringLiteral("Perspective Transform"));
    }

    static XSession& session()
    {
        static XSession xs(QStringLiteral("toolreach"));
        return xs;
    }

    XSession* m_xs;
    Morvanta* m_window = nullptr;
    double m_scale = 1.0;
};

QTEST_MAIN(TestToolReach)
#include "tst_toolreach.moc"
