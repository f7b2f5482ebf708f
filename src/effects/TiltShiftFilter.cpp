/*
 * Tilt-shift blur: each row of the image takes an entry of a Gaussian table chosen by its squared
 * distance from a focus line at focusHeight times the image height, with falloff setting how fast
 * the index grows. The setters and mouse handlers move the line and redraw the canvas remembered
 * by paintOverlay, which draws the line, its dashed band bounds and a row of circles. preparePass
 * keeps a GaussianTable per clamped radius and snapshots the parameters into a
 * VariableBlurPassState. processTile hands that state and a TiltIndex to variableGaussianPass,
 * rows in pass 0 and columns otherwise.
 */
#include "effects/TiltShiftFilter.h"

#include "document/Project.h"
#include "effects/EffectPixels.h"
#include "filters/FilterProcess.h"
#include "filters/ImageCanvas.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

TiltShiftFilter::TiltShiftFilter()
{
    setName(tr("Tilt Shift"));
    setRadius(20.0f);
}

void TiltShiftFilter::setFocusHeight(float value)
{
    // Equal values return here, and so does a NaN, since every comparison with NaN is false; -0
    // and +0 count as equal.
    if (!(value < m_focusHeight || value > m_focusHeight)) return;
    m_focusHeight = value;
    Q_EMIT focusHeightChanged();
    Q_EMIT parameterChanged();
    redrawRememberedCanvas();
}

void TiltShiftFilter::setFalloff(float value)
{
    if (!(value < m_falloff || value > m_falloff)) return;
    m_falloff = value;
    Q_EMIT falloffChanged();
    Q_EMIT parameterChanged();
    redrawRememberedCanvas();
}

QString TiltShiftFilter::controls() const
{
    return QStringLiteral("FilterDialogs/TiltShiftControls.qml");
}

ImageCanvas* TiltShiftFilter::rememberedCanvas() const
{
    // When the remembered canvas was a QObject and m_canvasObject now reads null, the raw pointer
    // is not handed out.
    if (m_canvasIsObject && !m_canvasObject) return nullptr;
    return m_canvas;
}

void TiltShiftFilter::redrawRememberedCanvas()
{
    if (ImageCanvas* canvas = rememberedCanvas()) canvas->redrawAll();
}

namespace {
// A finite float for drawing: NaN gives 0, huge values are bounded.
float drawable(float v)
{
    // The NaN test must come first: std::clamp returns a NaN unchanged, because both of its
    // comparisons are false.
    if (std::isnan(v)) return 0.0f;
    return std::clamp(v, -1e7f, 1e7f);
}
} // namespace

void TiltShiftFilter::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas) return;
    // Remembered here so the setters can redraw this canvas later; the cast records whether it is
    // a QObject whose pointer can be checked.
    m_canvas = canvas;
    m_canvasObject = dynamic_cast<QObject*>(canvas);
    m_canvasIsObject = m_canvasObject != nullptr;

    const int H = m_canvasRect.height(), W = m_canvasRect.width();
    // The focus row in image pixels, truncated: H = 1000 and focusHeight 0.35 give row 350;
    // drawable bounds the value both before and after the truncation.
    const float fy = drawable(std::trunc(drawable(float(H) * m_focusHeight)));
    const QPointF left = canvas->imageToView(0.0f, fy);
    const QPointF right = canvas->imageToView(float(W), fy);
    const QPainter::CompositionMode oldMode = painter->compositionMode();
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_Difference);
    QPen pen(QColor(128, 128, 128, 255));
    painter->setPen(pen);
    painter->drawLine(left, right);
    pen.setDashPattern({20.0, 50.0});
    painter->setPen(pen);
    const float m = drawable(float(H) * 0.5f * m_falloff);
    const qreal upper = canvas->imageToView(0.0f, fy - m).y();
    const qreal lower = canvas->imageToView(0.0f, fy + m).y();
    painter->drawLine(QPointF(left.x(), upper), QPointF(right.x(), upper));
    painter->drawLine(QPointF(left.x(), lower), QPointF(right.x(), lower));
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setPen(QPen(QColor(0, 0, 0, 180)));
    painter->setBrush(QColor(250, 250, 250, 100));
    painter->setRenderHint(QPainter::Antialiasing, true);
    // At most a few thousand circles, whatever the zoom.
    int drawn = 0;
    // Circles every 200 view units from 50 past the left end to 20 short of the right end, on the
    // focus line.
    for (qreal x = left.x() + 50; x < right.x() - 20 && drawn < 4096; x += 200, ++drawn)
        painter->drawEllipse(QRectF(QPointF(x - 5, left.y() - 5), QPointF(x + 4, left.y() + 4)));
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
    painter->setCompositionMode(oldMode);
}

void TiltShiftFilter::onMousePressed(ImageCanvas* canvas, Project* project, const float position[2], float)
{
    // The press height as a fraction of the project height, or of the remembered canvas rect when
    // there is no project.
    const int h = project ? project->height() : m_canvasRect.height();
    float v = h > 0 ? position[1] / float(h) : 0.0f;
    // Negatives and NaN become 0 and values past 1 become 1: y = 1200 in a height of 1000 gives 1.
    if (!(v > 0.0f)) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    setFocusHeight(v);
    if (canvas) canvas->redrawAll();
}

void TiltShiftFilter::onMouseMoved(ImageCanvas* canvas, Project* project, const float position[2], float pressure)
{
    // Moves change the focus only while the pressure is positive, that is while dragging.
    if (pressure > 0.0f) onMousePressed(canvas, project, position, pressure);
}

void TiltShiftFilter::onTargetChanged(Project* project, ImageSurface* target)
{
    int w = 0, h = 0;
    if (project) {
        w = project->width();
        h = project->height();
    } else if (target) {
        w = target->width();
        h = target->height();
    }
    // The rect spans the new size, empty when w or h is 0; the old canvas is forgotten because it
    // was drawn for the previous target.
    m_canvasRect = QRect(QPoint(0, 0), QPoint(w - 1, h - 1));
    m_canvas = nullptr;
    m_canvasObject = nullptr;
    m_canvasIsObject = false;
}

FilterPassStatePtr TiltShiftFilter::preparePass(int)
{
    const float r = clampGaussianRadius(radius());
    // The table is rebuilt only when the clamped radius differs from the cached table's radius.
    if (!m_table || !(m_table->radius() == r)) m_table = std::make_shared<GaussianTable>(r);
    return std::make_shared<VariableBlurPassState>(radius(), m_table, m_focusHeight, m_falloff, 0, 0);
}

int tiltShiftIndex(int y, int h, float focusHeight, float falloff, int step)
{
    const int s = std::max(1, step);
    const float a = float(y) - float(h) * focusHeight;
    // u is the half band, with falloff no lower than 0.05; k makes a distance of u give 4096 / s,
    // and the floor of 1 on u squared keeps k finite. h = 1000, focus 0.5, falloff 0.2, step 1: u
    // = 100, k = 0.4096, and row 600 gives 10000 x 0.4096 = 4096, passed to tableIndex with the
    // cap (Size - 1) / s.
    const float u = std::max(falloff, 0.05f) * 0.5f * float(h);
    const float k = 4096.0f / (std::max(u * u, 1.0f) * float(s));
    return tableIndex(std::trunc(a * a) * k, (GaussianTable::Size - 1) / s);
}

namespace {
// tiltShiftIndex for a run of rows, its constants taken once. The column pass asks for the same rows
// for every column of a tile: the last run is kept.
class TiltIndex : public VariableIndex
{
public:
    TiltIndex(int h, float f, float fo) : h(h), focus(f), falloff(fo) {}
    void fill(bool rows, int across, int alongStart, int step, int count, int* out) const override
    {
        // A run along a row lies in one image row, so every sample shares one index.
        if (rows) {
            std::fill(out, out + count, tiltShiftIndex(across, h, focus, falloff, step));
            return;
        }
        // A column run is recomputed only when its start, step or length differs from the kept
        // run.
        if (!(cachedStart == alongStart && cachedStep == step && int(cached.size()) == count)) {
            cached.resize(size_t(count));
            const int s = std::max(1, step);
            const float centre = float(h) * focus;
            const float u = std::max(falloff, 0.05f) * 0.5f * float(h);
            const float k = 4096.0f / (std::max(u * u, 1.0f) * float(s));
            const int cap = (GaussianTable::Size - 1) / s;
            for (int i = 0; i < count; ++i) {
                const float a = float(alongStart + i * step) - centre;
                const float v = std::trunc(a * a) * k;
                // Non-positive values and NaN give 0, values at or past the cap give the cap,
                // others are truncated.
                cached[size_t(i)] = !(v > 0.0f) ? 0 : v >= float(cap) ? cap : std::min(int(v), cap);
            }
            cachedStart = alongStart;
            cachedStep = step;
        }
        std::copy(cached.begin(), cached.end(), out);
    }
    int h;
    float focus, falloff;

private:
    // Mutable because fill is const; each processTile call builds its own TiltIndex, so the kept
    // run lasts for one tile.
    mutable std::vector<int> cached;
    mutable int cachedStart = 0, cachedStep = 0;
};
} // namespace

void TiltShiftFilter::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    const auto* state = dynamic_cast<const VariableBlurPassState*>(item->passState.get());
    FilterPassStatePtr own;
    // Without a prepared pass the tile builds its own snapshot and table, leaving m_table as it
    // is.
    if (!state) {
        // A tile run without a prepared pass: its own snapshot, leaving the cached table alone.
        own = std::make_shared<VariableBlurPassState>(radius(), std::make_shared<GaussianTable>(radius()), m_focusHeight, m_falloff, 0, 0);
        state = static_cast<const VariableBlurPassState*>(own.get());
    }
    const TiltIndex index(item->canvasBounds.height(), state->f0, state->f1);
    QRect grid;
    const bool compact = compactIntermediate(item, passCount(item->runMode), dst, src, &grid);
    // A false result from the pass is reported as the kernel running out of memory.
    if (!variableGaussianPass(dst, src, item->region, *state->table, index,
                              item->pass == 0 ? GaussianDirection::Rows : GaussianDirection::Columns, item,
                              compact ? &grid : nullptr))
        reportKernelOutOfMemory(this);
}
