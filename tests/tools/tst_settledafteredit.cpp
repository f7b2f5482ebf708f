// The zoomed-out view after an edit with each painting tool settles again: once the render threads
// are done with the edit, the shown pyramid level is the area average of the new composite, not the
// point samples the interactive pass drew while the edit was under way.
#include "support/TestMainWindow.h"

#include "document/Project.h"
#include "document/layers/BitmapLayer.h"
#include "tools/CloneTool.h"
#include "tools/EraserBrush.h"
#include "tools/MoveTool.h"
#include "tools/PaintBrush.h"
#include "tools/SpotHealTool.h"
#include "tools/filterbrush/DodgeBurnTool.h"

#include <QKeyEvent>
#include <QTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr int W = 650;
constexpr int H = 470;

// A one-pixel canvas weave under a light top row: point samples of it are far from its average
// (dashed lines, a white edge), so any cell left point-sampled shows.
unsigned int weave(int x, int y)
{
    if (y == 0) return 0xfff4f0e8u;
    const unsigned int shade = unsigned((x * 3 + y * 5) % 40);
    return ((x + y) & 1) ? 0xffe8e0d0u - shade * 0x010101u : 0xff302820u + shade * 0x010101u;
}

// Mean absolute difference per channel between a pyramid level and the alpha-weighted average of
// each step x step block of the layer's pixels, premultiplied (the composite of a single normal layer), written out
// here as the definition of an area average.
double meanDifference(const ImageSurface* pixels, const ImageSurface* level, int step, QString* worst,
                      double* worstCell)
{
    double total = 0;
    *worstCell = -1;
    qint64 count = 0;
    for (int j = 0; j < level->height() && (j + 1) * step <= H; ++j)
        for (int i = 0; i < level->width() && (i + 1) * step <= W; ++i) {
            double a = 0, c[3] = {0, 0, 0};
            for (int y = j * step; y < (j + 1) * step; ++y)
                for (int x = i * step; x < (i + 1) * step; ++x) {
                    const unsigned int p = pixels->pixel(x, y);
                    const double alpha = double(p >> 24);
                    a += alpha;
                    c[0] += double((p >> 16) & 0xff) * alpha;
                    c[1] += double((p >> 8) & 0xff) * alpha;
                    c[2] += double(p & 0xff) * alpha;
                }
            // Compared premultiplied, as the cell looks over black: the colour of a nearly clear cell
            // hardly shows.
            const unsigned int got = level->pixel(i, j);
            const double n = double(step) * step, gotAlpha = double(got >> 24);
            double d = std::fabs(a / n - gotAlpha);
            for (int k = 0; k < 3; ++k)
                d += std::fabs(c[k] / (255.0 * n) - double((got >> (16 - 8 * k)) & 0xff) * gotAlpha / 255.0);
            total += d;
            count += 4;
            if (d > *worstCell) {
                *worstCell = d;
                *worst = QStringLiteral("cell (%1, %2) shows %3, off by %4 in all channels")
                             .arg(i)
                             .arg(j)
                             .arg(got, 8, 16, QLatin1Char('0'))
                             .arg(d, 0, 'f', 1);
            }
        }
    return count ? total / double(count) : 0.0;
}

struct Doc
{
    Doc()
    {
        project = std::make_unique<Project>(W, H);
        layer = new BitmapLayer(project.get(), W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) layer->pixels()->setPixel(x, y, weave(x, y));
        project->insertLayer(layer, nullptr);
        project->setCurrentLayer(layer);
        project->setIsActive(true);
        window.project = project.get();
    }
    ~Doc()
    {
        project->setTool(nullptr);
        Tool::setInputModifiers(Qt::NoModifier);
    }
    Project* p() const { return project.get(); }

    std::unique_ptr<Project> project;
    BitmapLayer* layer = nullptr;
    TestMainWindow window;
};

void drag(Tool& tool, Project* p, const QList<Vec2f>& points)
{
    tool.mousePressed(nullptr, p, points.first(), 1.0f);
    for (const Vec2f& v : points) tool.mouseMoved(nullptr, p, v, 1.0f);
    tool.mouseMoved(nullptr, p, points.last(), 0.0f);
}

using Edit = std::function<void(Tool&, Project*)>;

struct ToolCase
{
    std::function<Tool*()> make;
    Edit edit;
    int steps = 1; // history steps the edit adds
};

const QList<Vec2f> strokePath = {Vec2f(40.0f, 60.0f), Vec2f(200.0f, 140.0f), Vec2f(420.0f, 90.0f),
                                 Vec2f(600.0f, 400.0f)};

ToolCase toolCase(const QString& name)
{
    if (name == "paintbrush")
        return {[] {
                    auto* t = new PaintBrush;
                    t->settings()->setSize(40.0f);
                    t->settings()->setBaseCol(QColor(30, 140, 220));
                    return t;
                },
                [](Tool& t, Project* p) { drag(t, p, strokePath); }};
    if (name == "eraser")
        return {[] {
                    auto* t = new EraserBrush;
                    t->settings()->setSize(40.0f);
                    return t;
                },
                [](Tool& t, Project* p) { drag(t, p, strokePath); }};
    if (name == "clone")
        return {[] {
                    auto* t = new CloneTool;
                    t->settings()->setSize(40.0f);
                    return t;
                },
                [](Tool& t, Project* p) {
                    // Alt-click the source, then paint a stroke 31 pixels to the right of it.
                    Tool::setInputModifiers(Qt::AltModifier);
                    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
                    t.keyPressed(nullptr, p, &alt);
                    t.mousePressed(nullptr, p, Vec2f(100.0f, 101.0f), 1.0f);
                    t.mouseMoved(nullptr, p, Vec2f(100.0f, 101.0f), 0.0f);
                    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
                    t.keyReleased(nullptr, p, &up);
                    Tool::setInputModifiers(Qt::NoModifier);
                    drag(t, p, {Vec2f(131.0f, 120.0f), Vec2f(331.0f, 260.0f), Vec2f(500.0f, 300.0f)});
                }};
    if (name == "spot heal")
        return {[] {
                    auto* t = new SpotHealTool;
                    t->settings()->setSize(30.0f);
                    return t;
                },
                [](Tool& t, Project* p) { drag(t, p, {Vec2f(300.0f, 200.0f), Vec2f(340.0f, 230.0f)}); }};
    if (name == "move")
        return {[] { return new MoveTool; },
                [](Tool& t, Project* p) { drag(t, p, {Vec2f(300.0f, 200.0f), Vec2f(313.0f, 207.0f)}); }};
    if (name == "move click") // a click that moves nothing and makes no history step
        return {[] { return new MoveTool; },
                [](Tool& t, Project* p) { drag(t, p, {Vec2f(300.0f, 200.0f)}); }, 0};
    if (name == "dodge")
        return {[] {
                    auto* t = new DodgeBurnTool;
                    t->settings()->setSize(60.0f);
                    return t;
                },
                [](Tool& t, Project* p) {
                    auto& dodge = static_cast<DodgeBurnTool&>(t);
                    dodge.mousePressed(nullptr, p, strokePath.first(), 1.0f);
                    for (const Vec2f& v : strokePath) dodge.mouseMoved(nullptr, p, v, 1.0f);
                    dodge.waitForTiles();
                    dodge.mouseMoved(nullptr, p, strokePath.last(), 0.0f);
                }};
    return {};
}

} // namespace

class TestSettledAfterEdit : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { Tool::setInputModifiers(Qt::NoModifier); }
    void viewSettlesAfterEdit_data();
    void viewSettlesAfterEdit();
};

void TestSettledAfterEdit::viewSettlesAfterEdit_data()
{
    QTest::addColumn<QString>("toolName");
    QTest::addColumn<float>("zoom");
    for (const char* tool : {"paintbrush", "eraser", "clone", "spot heal", "move", "move click", "dodge"})
        for (float zoom : {0.125f, 1.0f / 6.0f})
            QTest::newRow(qPrintable(QStringLiteral("%1 at %2 %").arg(tool).arg(double(zoom) * 100.0, 0, 'f', 2)))
                << QString::fromLatin1(tool) << zoom;
}

void TestSettledAfterEdit::viewSettlesAfterEdit()
{
    QFETCH(QString, toolName);
    QFETCH(float, zoom);
    const ToolCase c = toolCase(toolName);
    std::unique_ptr<Tool> tool(c.make()); // outlives the project, which lets go of it first
    Doc d;
    Project* p = d.p();
    d.window.currentTool = tool.get();
    p->setTool(tool.get());
    p->setViewport(p->canvasRect(), QPointF(), zoom);
    const int step = p->viewDownscale();
    QVERIFY(step >= 4);
    auto shown = [&](QString* worst, double* worstCell) {
        Project::PyramidDisplayLock lock(p);
        return meanDifference(d.layer->pixels(), p->pyramid().at(p->compositeLevel(step)), step, worst, worstCell);
    };
    QString worst;
    double worstCell = 0;
    QString seen;
    auto settled = [&] {
        int unsettled = 0;
        for (int i = 0; i < p->tileCount(); ++i)
            if (!p->tileState(i).settled) ++unsettled;
        const double mean = shown(&worst, &worstCell);
        seen = QStringLiteral("%1 tiles unsettled, mean difference %2 against the area average, worst %3")
                   .arg(unsettled)
                   .arg(mean)
                   .arg(worst);
        return unsettled == 0 && mean <= 3.0 && worstCell <= 16.0;
    };
    // Opened: the render threads settle the levels (the full pass owed since the start).
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(seen), 15000);
    QVERIFY(!p->isHqPending());

    const int steps = p->undoStack()->count();
    c.edit(*tool, p);
    p->flushCommands();
    QTRY_COMPARE(p->undoStack()->count(), steps + c.steps);
    // The render threads run the interactive pass at once and the full-quality pass a second after
    // the edit; the view must then show the area average of the edited image again, cell by cell.
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(seen), 15000);
    p->setTool(nullptr);
}

QTEST_MAIN(TestSettledAfterEdit)
#include "tst_settledafteredit.moc"
