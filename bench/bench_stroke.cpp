// The brush stroke engine: dab throughput into a 16-bit stroke buffer at three brush sizes, and the
// latency of one pointer move on a 6000 x 4000 document at fit zoom until the dabs show in the
// displayed composite.
#include "document/layers/BitmapLayer.h"
#include "document/BrushSurface.h"
#include "document/Project.h"
#include "imaging/Paint16Surface.h"
#include "tools/PaintBrush.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int kCanvas = 2048;

// Stamps every dab at once, as the brush preview does.
class StampingSurface : public BrushSurface
{
public:
    explicit StampingSurface(Paint16Surface* target) : m_target(target) {}
    QColor sampleColour(const Vec2f&, float, bool) override { return QColor(); }
    void paintDab(PaintDab* dab) override
    {
        const QRect r = dab->bounds & m_target->rect();
        m_pixels += double(r.width()) * double(r.height());
        m_target->stampDab(*dab, StepRect(r, 1));
        delete dab;
        ++m_dabs;
    }
    QRect bounds() const override { return m_target->rect(); }
    double m_pixels = 0.0;
    qint64 m_dabs = 0;

private:
    Paint16Surface* m_target;
};

void BM_StrokeDabs(benchmark::State& state)
{
    const float size = float(state.range(0));
    Paint16Surface buffer(kCanvas, kCanvas);
    StampingSurface surface(&buffer);
    BrushSettings settings;
    settings.setSize(size);
    settings.setHardness(0.6f);
    settings.setBaseCol(QColor(200, 60, 30));
    settings.setFlow(0.5f);
    BrushStroke stroke;
    for (auto _ : state) {
        // A zig-zag across the buffer: many segments, continuous spacing.
        stroke.begin(&settings, &surface, nullptr, Vec2f(100.0f, 100.0f), 1.0f);
        for (int i = 1; i <= 20; ++i) {
            const float x = 100.0f + float(i) * 90.0f;
            const float y = (i % 2) ? 1900.0f : 100.0f;
            stroke.strokeTo(&settings, &surface, Vec2f(x, y), 0.5f + 0.025f * float(i));
        }
        stroke.strokeTo(&settings, &surface, Vec2f(1900.0f, 1900.0f), 0.0f);
        buffer.clearRect(StepRect(stroke.dirtyRect(), 1));
    }
    state.counters["dabs/s"] = benchmark::Counter(double(surface.m_dabs), benchmark::Counter::kIsRate);
    state.counters["Mpx/s"] = benchmark::Counter(surface.m_pixels / 1.0e6, benchmark::Counter::kIsRate);
}

// From a pointer move handed to the paintbrush to its last dab's pixel in the composite level the
// view shows, on a 6000 x 4000 document at fit zoom in a 1920 x 1080 view.
void BM_StrokeLatency(benchmark::State& state)
{
    constexpr int w = 6000, h = 4000;
    Project project(w, h);
    auto* layer = new BitmapLayer(&project, w, h);
    layer->pixels()->fill(0xffffffffu);
    project.insertLayer(layer, nullptr);
    project.setIsActive(true);
    const float zoom = std::min(1920.0f / float(w), 1080.0f / float(h));
    project.setViewport(project.canvasRect(), QPointF(), zoom);
    PaintBrush tool;
    tool.settings()->setSize(30.0f);
    tool.settings()->setBaseCol(QColor(0, 0, 0));
    project.setTool(&tool);
    const int level = project.compositeLevel(project.viewDownscale());

    float x = 200.0f, y = 200.0f;
    tool.mousePressed(nullptr, &project, Vec2f(x, y), 1.0f);
    qint64 timeouts = 0;
    for (auto _ : state) {
        x += 37.0f;
        if (x > float(w) - 200.0f) {
            x = 200.0f;
            y += 97.0f;
            if (y > float(h) - 200.0f) y = 200.0f;
        }
        QElapsedTimer clock;
        clock.start();
        tool.mouseMoved(nullptr, &project, Vec2f(x, y), 1.0f);
        // Wait for the dab centre to turn dark in the displayed level.
        for (;;) {
            unsigned int px = 0xffffffffu;
            {
                Project::PyramidDisplayLock lock(&project);
                if (const ImageSurface* s = project.pyramid().value(level))
                    px = s->pixel(int(x) >> level, int(y) >> level);
            }
            if ((px & 0xffu) < 0x80u) break;
            if (clock.elapsed() > 2000) {
                ++timeouts;
                break;
            }
            QThread::yieldCurrentThread();
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) * 1.0e-9);
    }
    tool.mouseMoved(nullptr, &project, Vec2f(x, y), 0.0f);
    project.flushCommands();
    project.setTool(nullptr);
    state.counters["timeouts"] = double(timeouts);
    state.counters["level"] = double(level);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    for (int size : {10, 64, 300})
        benchmark::RegisterBenchmark(("Stroke/dabs/size" + std::to_string(size)).c_str(), BM_StrokeDabs)
            ->Arg(size)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Stroke/latency/6000x4000/fit", BM_StrokeLatency)
        ->UseManualTime()
        ->Iterations(300)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
