/*
 * Draws a gradient between two canvas points with an owned Gradient ramp. On every change, the
 * ramp's stops are copied into a QVariantList under m_rampMutex. preparePass builds a private
 * Gradient from that list and stores it with the points and flags in a GradientState. processTile
 * renders that copy, then, with keepAlpha, multiplies each pixel's alpha by the source's. The
 * mouse handlers drag either point and paintOverlay draws the line and stop handles. translate,
 * rescale and rotateFlip move both points and bound them through toPixel.
 */
#include "effects/generate/GenerateGradient.h"

#include "document/Project.h"
#include "filters/AreaFilter.h"
#include "filters/FilterProcess.h"
#include "filters/ImageCanvas.h"
#include "filters/adjustments/ColourKernelSupport.h"
#include "imaging/Gradient.h"
#include "imaging/ObjectModel.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Holds everything a tile reads, so a running tile never touches the filter's own members.
class GradientState : public FilterPassState
{
public:
    // A private copy of the ramp: editing the filter's own never races a running tile.
    std::shared_ptr<Gradient> ramp;
    QPoint start, end;
    bool wrap = false, reverse = false, keepAlpha = false;
    int type = 0;
};

// A truncated canvas position, bounded to a range every later computation can take.
int toPixel(double v)
{
    // NaN is the only value unequal to itself, so it maps to 0. The clamp keeps the int conversion
    // defined; for example, 3e9 becomes 1e9.
    if (!(v == v)) return 0;
    return int(std::clamp(v, -1.0e9, 1.0e9));
}

} // namespace

GenerateGradient::GenerateGradient() : GeneratorFilter(tr("Gradient Fill")), m_gradient(new Gradient)
{
    // Uses the first preset when there is one; if the ramp still has no stops, it falls back to
    // black at 0 and white at 1.
    if (gradientPresets()->count() > 0) m_gradient->loadFromPreset(0);
    if (m_gradient->numStops() == 0) {
        m_gradient->addStop(QColor(0, 0, 0), 1.0f, 0.0f);
        m_gradient->addStop(QColor(255, 255, 255), 1.0f, 1.0f);
    }
    // Taken before the connections, so a pass prepared before any edit already has stops to copy.
    snapshotRamp();
    connect(m_gradient, &Gradient::gradientChanged, this, &GenerateGradient::snapshotRamp);
    connect(m_gradient, &Gradient::numStopsChanged, this, &GenerateGradient::snapshotRamp);
    connect(m_gradient, &Gradient::gradientChanged, this, &Filter::parameterChanged);
}

void GenerateGradient::snapshotRamp()
{
    // Read without the ramp's lock: the GUI thread is its only writer, and the ramp emits its change
    // signals while it still holds its write lock.
    QVariantList stops;
    for (int i = 0; i < m_gradient->numStops(); ++i)
        if (const GradientStop* s = m_gradient->getStop(i))
            stops.append(QVariantMap{{QStringLiteral("Col"), s->col()},
                                     {QStringLiteral("Alpha"), QVariant::fromValue(s->alpha())},
                                     {QStringLiteral("Pos"), QVariant::fromValue(s->pos())}});
    QMutexLocker lock(&m_rampMutex);
    // Only the swap happens under the lock, so preparePass on another thread always sees one whole
    // list.
    m_rampSnapshot = stops;
}

GenerateGradient::~GenerateGradient()
{
    delete m_gradient;
}

QObject* GenerateGradient::gradientObject() const
{
    return m_gradient;
}

MORVANTA_PARAM_SETTER(GenerateGradient, setWrap, bool, m_wrap, wrapChanged)
MORVANTA_PARAM_SETTER(GenerateGradient, setReverse, bool, m_reverse, reverseChanged)
MORVANTA_PARAM_SETTER(GenerateGradient, setKeepAlpha, bool, m_keepAlpha, keepAlphaChanged)
MORVANTA_PARAM_SETTER(GenerateGradient, setStartPos, const QPoint&, m_startPos, startPosChanged)
MORVANTA_PARAM_SETTER(GenerateGradient, setEndPos, const QPoint&, m_endPos, endPosChanged)
MORVANTA_PARAM_SETTER(GenerateGradient, setType, int, m_type, typeChanged)

QString GenerateGradient::controls() const
{
    return QStringLiteral("FilterDialogs/GradientControls.qml");
}

QList<GenerateGradient::Handle> GenerateGradient::handles(const QList<GradientStopValue>& stops, const QPointF& start,
                                                          const QPointF& end, bool reverse, int type)
{
    QList<Handle> out;
    const int n = int(stops.size());
    // pStart and pEnd are the ramp positions that sit at the line's start and end once reverse is
    // applied.
    const float pStart = reverse ? 1.0f : 0.0f, pEnd = reverse ? 0.0f : 1.0f;
    auto at = [&](float p) { return start + (end - start) * double(p); };
    for (int i = 0; i < n; ++i) {
        const bool first = i == 0, last = i == n - 1;
        const bool endHandle = first || last;
        // With type 2, only the first and last stops get handles.
        if (!endHandle && type == 2) continue;
        const GradientStopValue& s = stops[i];
        const float p = reverse ? 1.0f - s.pos : s.pos;
        Handle h;
        h.centre = at(p);
        // An end stop lying exactly at its own end of the line gets the full radius of 8; every
        // other handle gets 5.
        h.radius = ((first && p == pStart) || (last && p == pEnd)) ? 8 : 5;
        // Luma from weights summing to 256, rounded by the +128. Pure red (255, 0, 0) gives (19635
        // + 128) >> 8 = 77, which is 128 or less, so its contrast colour is white.
        const int L = (77 * s.col.red() + 150 * s.col.green() + 29 * s.col.blue() + 128) >> 8;
        const QColor contrast = L <= 128 ? QColor(Qt::white) : QColor(Qt::black);
        h.endHandle = endHandle;
        if (endHandle) {
            h.fill = s.col;
            h.outline = contrast;
        } else {
            h.fill = contrast;
        }
        out.append(h);
        // An end stop away from its end of the line: one more full-size circle at that end.
        if (first && p != pStart) {
            Handle extra = h;
            extra.centre = at(pStart);
            extra.radius = 8;
            out.append(extra);
        }
        // The n > 1 test means a single stop, which is both first and last, gets only the
        // start-end extra circle.
        if (last && n > 1 && p != pEnd) {
            Handle extra = h;
            extra.centre = at(pEnd);
            extra.radius = 8;
            out.append(extra);
        }
    }
    return out;
}

void GenerateGradient::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas) return;
    const QPointF vs = canvas->imageToView(float(m_startPos.x()), float(m_startPos.y()));
    const QPointF ve = canvas->imageToView(float(m_endPos.x()), float(m_endPos.y()));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen pen(Qt::white, 1);
    pen.setCapStyle(Qt::FlatCap);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Difference mode keeps the line visible on both light and dark pixels; normal blending is
    // restored before the handles are drawn.
    painter->setCompositionMode(QPainter::CompositionMode_Difference);
    painter->drawLine(vs, ve);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);

    QList<GradientStopValue> stops;
    for (int i = 0; i < m_gradient->numStops(); ++i)
        if (GradientStop* stop = m_gradient->getStop(i)) stops.append({stop->pos(), stop->alpha(), stop->col()});
    const QList<Handle> list =
        handles(stops, QPointF(m_startPos), QPointF(m_endPos), m_reverse, m_type);
    for (const Handle& h : list) {
        const QPointF c = canvas->imageToView(float(h.centre.x()), float(h.centre.y()));
        // Skips centres far outside the view, including NaN ones, so the int conversion below
        // stays defined.
        if (!(std::abs(c.x()) < 1e7 && std::abs(c.y()) < 1e7)) continue;
        painter->setBrush(h.fill);
        if (h.endHandle) {
            QPen outline(h.outline, 1);
            outline.setCapStyle(Qt::FlatCap);
            painter->setPen(outline);
        } else {
            painter->setPen(Qt::NoPen);
        }
        const QPoint ci(int(c.x()), int(c.y()));
        // The rectangle spans 2 * radius pixels across, centred on the truncated view position.
        painter->drawEllipse(
            QRect(QPoint(ci.x() - h.radius, ci.y() - h.radius), QPoint(ci.x() + h.radius - 1, ci.y() + h.radius - 1)));
    }
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}

void GenerateGradient::onMousePressed(ImageCanvas* canvas, Project*, const float position[2], float)
{
    // Reset first, so a press away from both handles or without a canvas drags nothing.
    m_dragHandle = 0;
    if (!canvas) return;
    const QPointF a = canvas->imageToView(position[0], position[1]);
    const QPointF s = canvas->imageToView(float(m_startPos.x()), float(m_startPos.y()));
    const QPointF e = canvas->imageToView(float(m_endPos.x()), float(m_endPos.y()));
    // A 9-view-pixel box around each point; the start is tested first, so it wins where the two
    // overlap.
    auto near = [&](const QPointF& p) { return std::abs(a.x() - p.x()) <= 9.0 && std::abs(a.y() - p.y()) <= 9.0; };
    if (near(s))
        m_dragHandle = 1;
    else if (near(e))
        m_dragHandle = 2;
}

void GenerateGradient::onMouseMoved(ImageCanvas* canvas, Project*, const float position[2], float pressure)
{
    // Zero, negative or NaN pressure ends any drag.
    if (!(pressure > 0.0f)) {
        m_dragHandle = 0;
        return;
    }
    if (m_dragHandle == 0) return;
    const QPoint p(toPixel(position[0]), toPixel(position[1]));
    if (m_dragHandle == 1)
        setStartPos(p);
    else
        setEndPos(p);
    if (canvas) canvas->redrawAll();
}

QVariant GenerateGradient::getParams()
{
    QVariantMap map;
    map.insert(QStringLiteral("Base"), GeneratorFilter::getParams());
    map.insert(QStringLiteral("Gradient"), m_gradient->toVariant());
    return map;
}

void GenerateGradient::setParams(const QVariant& params)
{
    const QVariantMap map = params.toMap();
    GeneratorFilter::setParams(map.value(QStringLiteral("Base")));
    const QVariant stops = map.value(QStringLiteral("Gradient"));
    // Only a list of maps replaces the ramp (anything else keeps it).
    bool usable = stops.metaType().id() == QMetaType::QVariantList && !stops.toList().isEmpty();
    if (usable)
        for (const QVariant& s : stops.toList())
            usable = usable && s.metaType().id() == QMetaType::QVariantMap;
    if (usable) {
        m_gradient->fromVariant(stops);
        Q_EMIT m_gradient->numStopsChanged();
        snapshotRamp();
    }
    // Emitted even when the ramp is kept, since the base parameters may have changed.
    Q_EMIT parameterChanged();
}

void GenerateGradient::onTargetChanged(Project* project, ImageSurface* target)
{
    int w = 0, h = 0;
    if (project) {
        w = project->width();
        h = project->height();
    } else if (target) {
        w = target->width();
        h = target->height();
    }
    // For example, a 600 x 300 project gives (300, 100) to (300, 200). The members are set
    // directly, so no change signals fire.
    m_startPos = QPoint(w / 2, h / 3);
    m_endPos = QPoint(w / 2, 2 * h / 3);
}

FilterPassStatePtr GenerateGradient::preparePass(int)
{
    auto state = std::make_shared<GradientState>();
    state->ramp = std::make_shared<Gradient>();
    {
        // The lock covers only reading the snapshot; building the rest of the state needs no lock.
        QMutexLocker lock(&m_rampMutex);
        state->ramp->fromVariant(m_rampSnapshot);
    }
    state->start = m_startPos;
    state->end = m_endPos;
    state->wrap = m_wrap;
    state->reverse = m_reverse;
    state->keepAlpha = m_keepAlpha;
    state->type = m_type;
    return state;
}

void GenerateGradient::processTile(ImageSurface* dst, const ImageSurface* src, FilterProcess* item)
{
    std::shared_ptr<const FilterPassState> own;
    const auto* state = dynamic_cast<const GradientState*>(item->passState.get());
    // Without a prepared GradientState, one is built now and kept alive in own for this call.
    if (!state) {
        own = preparePass(item->pass);
        state = static_cast<const GradientState*>(own.get());
    }
    const int step = item->region.effectiveStep();
    const QRect r = StepRect::alignToStep(item->region.rect & dst->rect(), step);
    // Rows are rounded up: a height of 5 with step 2 gives 3 rows (top, top + 2, top + 4).
    const int rows = r.isEmpty() ? 0 : (r.height() + step - 1) / step;
    // One progress unit for the render, plus one per row when the alpha pass runs.
    item->beginRows(1 + (state->keepAlpha ? rows : 0));
    // A stop requested before the run leaves the output untouched.
    if (item->stopRequested()) return;
    state->ramp->render(dst, state->start, state->end, true, state->wrap, state->reverse, state->type,
                        StepRect(r, step));
    // This nextRow accounts for the render's unit; the alpha pass runs only with keepAlpha and a
    // non-empty rect.
    if (!item->nextRow() || !state->keepAlpha || r.isEmpty()) return;
    const int cw = item->canvasBounds.width(), ch = item->canvasBounds.height();
    for (int y = r.top(); y <= r.bottom(); y += step) {
        if (!item->nextRow()) return;
        quint32* row = dst->pixelAddress(r.left(), y);
        for (int x = r.left(); x <= r.right(); x += step) {
            quint32& p = row[x - r.left()];
            const float s = float(AreaFilter::samplePixel(src, x, y, cw, ch) >> 24);
            const float a = float(p >> 24);
            // The two alphas multiply: s = 128 with a = 255 gives 128, and s = 128 with a = 128
            // gives 64.25, rounded to 64.
            const float v = std::clamp(255.0f * (s / 255.0f) * (a / 255.0f), 0.0f, 255.0f);
            p = (quint32(std::nearbyint(v)) << 24) | (p & 0x00ffffffu);
        }
    }
}

void GenerateGradient::translate(const QPoint& newPos, const QPoint& oldPos)
{
    // Differences are taken in 64 bits, so extreme coordinates cannot overflow before toPixel
    // bounds them.
    const qint64 dx = qint64(newPos.x()) - oldPos.x(), dy = qint64(newPos.y()) - oldPos.y();
    auto move = [&](const QPoint& p) { return QPoint(toPixel(double(p.x() + dx)), toPixel(double(p.y() + dy))); };
    setStartPos(move(m_startPos));
    setEndPos(move(m_endPos));
}

void GenerateGradient::rescale(const QRect& oldRect, const QRect& newRect)
{
    // Widths are computed in double from right - left + 1, so huge rectangles cannot overflow int.
    const double ow = double(oldRect.right()) - double(oldRect.left()) + 1.0;
    const double oh = double(oldRect.bottom()) - double(oldRect.top()) + 1.0;
    const double nw = double(newRect.right()) - double(newRect.left()) + 1.0;
    const double nh = double(newRect.bottom()) - double(newRect.top()) + 1.0;
    // An empty old rectangle would divide by zero, so the points are left as they are.
    if (!(ow > 0.0) || !(oh > 0.0)) return;
    // For example, an old width of 100 and a new one of 200 give sx = 2, so x = 30 becomes 60.
    const float sx = float(nw / ow), sy = float(nh / oh);
    auto scale = [&](const QPoint& p) {
        return QPoint(toPixel(double(float(p.x()) * sx)), toPixel(double(float(p.y()) * sy)));
    };
    setStartPos(scale(m_startPos));
    setEndPos(scale(m_endPos));
}

QPoint GenerateGradient::mapPoint(const QPoint& p, const QRect& canvasRect, int op) const
{
    // In 64 bits, then bounded: points from a parameter map may hold any int.
    const qint64 W = canvasRect.width(), H = canvasRect.height(), x = p.x(), y = p.y();
    auto point = [](qint64 px, qint64 py) { return QPoint(toPixel(double(px)), toPixel(double(py))); };
    // With W = 100 and H = 50, the point (10, 20) maps to (30, 10) under op 0, (90, 30) under op
    // 1, (20, 90) under op 2, (90, 20) under op 3 and (10, 30) under op 4.
    switch (op) {
    case 0:
        return point(H - y, x);
    case 1:
        return point(W - x, H - y);
    case 2:
        return point(y, W - x);
    case 3:
        return point(W - x, y);
    case 4:
        return point(x, H - y);
    // Any other op leaves the point unchanged.
    default:
        return p;
    }
}

void GenerateGradient::rotateFlip(const QRect& canvasRect, int op)
{
    setStartPos(mapPoint(m_startPos, canvasRect, op));
    setEndPos(mapPoint(m_endPos, canvasRect, op));
}
