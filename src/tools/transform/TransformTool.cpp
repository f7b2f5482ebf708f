/*
 * Lifts pixels from the current layer into a floating surface and lets the user reshape them
 * through a quad of four corners. The source is either the selection's bounding rectangle,
 * stencilled through the selection mask, or the whole layer cropped to its content when the
 * selection is clear. The quad maps m_lifted onto the canvas, and applyToLayer composites the
 * floating pixels through that quad. The corners sit behind a mutex, while their eight derived
 * handles are 0–3 for edge midpoints and 4–7 for corners. Leaving the tool turns a moved quad into
 * a TransformCommand, and cancel restores the source quad and mask. BasicTransformTool builds the
 * quad from position, scale, rotation and pivot, while FreeTransformTool edits corners directly
 * from their state at the press.
 */
#include "tools/transform/TransformTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/TransformCommands.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "imaging/QuadTransform.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Converts between radians and degrees for the rotation snap and the rotation label.
constexpr double Pi = 3.14159265358979323846;

// Standard 2D rotation by a radians; for example, (1,0) rotated by Pi/2 gives (0,1) up to
// rounding.
QPointF rotated(const QPointF& v, double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return QPointF(v.x() * c - v.y() * s, v.x() * s + v.y() * c);
}

double dot(const QPointF& a, const QPointF& b)
{
    return a.x() * b.x() + a.y() * b.y();
}

// Gives the zero vector for a zero, infinite or NaN length (NaN fails len > 0), so constrained
// drags along a collapsed edge move nothing.
QPointF unit(const QPointF& v)
{
    const double len = std::hypot(v.x(), v.y());
    return len > 0 && std::isfinite(len) ? v / len : QPointF();
}

// Pixel rectangle around the quad with a one-pixel margin; for example, x spanning 2.3..5.7 gives
// left 1 and right 7. Each bound is clamped to ±2^24 so the int casts cannot overflow, and any
// non-finite bound gives an empty rect.
QRect roundedBounds(const Quad& q)
{
    const QRectF b = quadBoundingRect(q);
    if (!std::isfinite(b.x()) || !std::isfinite(b.y()) || !std::isfinite(b.width()) ||
        !std::isfinite(b.height()))
        return QRect();
    constexpr double limit = 1 << 24;
    const double x1 = std::clamp(std::floor(b.left()) - 1, -limit, limit);
    const double y1 = std::clamp(std::floor(b.top()) - 1, -limit, limit);
    const double x2 = std::clamp(std::ceil(b.right()) + 1, -limit, limit);
    const double y2 = std::clamp(std::ceil(b.bottom()) + 1, -limit, limit);
    return QRect(QPoint(int(x1), int(y1)), QPoint(int(x2), int(y2)));
}

// True when any coordinate moved by 0.01 or more; the negated comparison also counts NaN as a
// difference.
bool cornersDiffer(const Quad& a, const Quad& b)
{
    for (size_t i = 0; i < 4; ++i)
        if (!(std::abs(a[i].x() - b[i].x()) < 0.01) || !(std::abs(a[i].y() - b[i].y()) < 0.01)) return true;
    return false;
}

// Rounds toward zero rather than flooring, so -0.5 becomes 0 and the pixels on either side of an
// axis snap to the same value.
QPointF truncatedPoint(const QPointF& p)
{
    return QPointF(std::trunc(p.x()), std::trunc(p.y()));
}

} // namespace

// ---- TransformTool ----

TransformTool::TransformTool(QObject* parent) : Tool(parent) {}

TransformTool::~TransformTool() = default;

Quad TransformTool::corners() const
{
    // Returns a copy taken under the lock, so callers never see a half-written quad.
    QMutexLocker lock(&m_cornersLock);
    return m_corners;
}

void TransformTool::setCorners(const Quad& corners)
{
    {
        QMutexLocker lock(&m_cornersLock);
        m_corners = corners;
    }
    // Edge handle i is the midpoint of corner i and corner i+1 (wrapping), and handle i+4 is
    // corner i. These handles are not guarded by the lock.
    for (size_t i = 0; i < 4; ++i) {
        m_handles[i] = (corners[i] + corners[(i + 1) % 4]) / 2;
        m_handles[i + 4] = corners[i];
    }
}

bool TransformTool::isDegenerate(const Quad& q)
{
    return isDegenerateQuad(q);
}

float TransformTool::nudgeStep(float zoom, Qt::KeyboardModifiers modifiers)
{
    // Base step is 1 image pixel, or 10 with Shift, divided by the zoom so it is roughly constant
    // on screen. Without Ctrl it is truncated and kept at least 1; at zoom 4 with Shift, 2.5
    // becomes 2, while Ctrl keeps 2.5.
    float step = (modifiers & Qt::ShiftModifier) ? 10.0f : 1.0f;
    step /= zoom > 0 ? zoom : 1.0f;
    if (!(modifiers & Qt::ControlModifier)) step = std::max(1.0f, std::trunc(step));
    return step;
}

float TransformTool::zoomOf(ImageCanvas* canvas)
{
    // A null canvas, or a zoom that is zero, negative or non-finite, counts as zoom 1, so
    // divisions by the result stay finite.
    const float z = canvas ? canvas->zoom() : 1.0f;
    return z > 0 && std::isfinite(z) ? z : 1.0f;
}

float TransformTool::handleRadius(ImageCanvas* canvas)
{
    // Half of a 16-view-pixel handle, in image units; at zoom 2 this is 4.
    return 16.0f / zoomOf(canvas) * 0.5f;
}

QPointF TransformTool::toSourceSpace(const QPointF& p) const
{
    // Maps through the transform from the current quad to m_lifted, so hit tests can compare
    // against the untransformed m_sourceCorners.
    return quadToRectTransform(corners(), m_lifted).map(p);
}

int TransformTool::handleAt(const QPointF& p, float r) const
{
    const Quad c = corners();
    // No hits without a floating surface or on a degenerate quad. The radius is applied in source
    // space, so it grows and shrinks with the quad's scale.
    if (!m_floating || isDegenerate(c)) return -1;
    const QPointF q = toSourceSpace(p);
    const Quad& o = m_sourceCorners;
    // Corners are tested before edge bands, so a point near a corner always reports handle 4–7.
    for (int i = 0; i < 4; ++i) {
        const QPointF d = q - o[size_t(i)];
        // Squared distance against the squared radius avoids a square root.
        if (dot(d, d) < double(r) * r) return i + 4;
    }
    // Bands follow edge 0 (top, 0→1), edge 1 (right, 1→2), edge 2 (bottom, 3→2) and edge 3 (left,
    // 0→3). Each is 2r thick and stops 4r short of either corner. For a 100-wide top edge with r =
    // 4, the band spans x 16..84 and y -4..4.
    const QRectF bands[4] = {
        QRectF(o[0].x() + 4 * r, o[0].y() - r, (o[1].x() - o[0].x()) - 8 * r, (o[1].y() - o[0].y()) + 2 * r),
        QRectF(o[1].x() - r, o[1].y() + 4 * r, (o[2].x() - o[1].x()) + 2 * r, (o[2].y() - o[1].y()) - 8 * r),
        QRectF(o[3].x() + 4 * r, o[3].y() - r, (o[2].x() - o[3].x()) - 8 * r, (o[2].y() - o[3].y()) + 2 * r),
        QRectF(o[0].x() - r, o[0].y() + 4 * r, (o[3].x() - o[0].x()) + 2 * r, (o[3].y() - o[0].y()) - 8 * r)};
    for (int i = 0; i < 4; ++i)
        if (bands[i].contains(q)) return i;
    return -1;
}

void TransformTool::requestReturn()
{
    // The QPointer turns null if the tool is destroyed before the queued call runs, and the lambda
    // checks it.
    QPointer<TransformTool> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            // Acts only if this tool is still current when the queued call runs, so a request made
            // earlier cannot switch away from a tool the user picked since.
            if (!self || !mainWindow || mainWindow->currentTool() != self) return;
            if (Tool* previous = mainWindow->previousTool(); previous && previous != self)
                mainWindow->setTool(previous);
        },
        Qt::QueuedConnection);
}

bool TransformTool::lift(Project* project)
{
    QRect bounds;
    {
        // Layer and selection are read and the floating copies built under the project mutex.
        // Recompositing waits until the lock is released.
        QMutexLocker lock(&project->mutex());
        Layer* layer = project->currentLayer();
        ImageSurface* target = layer ? layer->paintSurface() : nullptr;
        // An empty or missing layer aborts lift and queues a return to the previous tool.
        if (!target || target->isEmpty()) {
            lock.unlock();
            requestReturn();
            return false;
        }
        Selection* selection = project->selection();
        // A clear selection, or one with empty bounds, leaves r empty and selects whole-layer
        // mode.
        QRect r = selection->isClear() ? QRect() : selection->bounds();
        const bool wholeLayer = r.isEmpty();
        if (wholeLayer) {
            // The layer is cropped first so that rect() afterwards covers just its content.
            target->cropToContent();
            r = target->rect();
        }
        std::unique_ptr<ImageSurface> floating, savedMask, scratch;
        if (!r.isEmpty()) {
            floating = std::make_unique<ImageSurface>(r);
            floating->setOutsideColour(target->outsideColour());
            if (!wholeLayer) {
                ImageSurface* mask = selection->mask();
                savedMask = std::make_unique<ImageSurface>(r);
                savedMask->setOutsideColour(mask->outsideColour());
                // The scratch surface spans the whole mask rect, not just r, and starts filled
                // with the mask's outside colour.
                scratch = std::make_unique<ImageSurface>(mask->rect());
                scratch->setOutsideColour(mask->outsideColour());
            }
        }
        // Any empty surface aborts before the members are touched, so a failed lift keeps whatever
        // floating state existed.
        if (!floating || floating->isEmpty() ||
            (!wholeLayer && (savedMask->isEmpty() || scratch->isEmpty()))) {
            lock.unlock();
            requestReturn();
            return false;
        }
        if (wholeLayer) {
            floating->copyFrom(target);
        } else {
            ImageSurface* mask = selection->mask();
            floating->fill(target->outsideColour());
            // Outside pixels are filled first, then only the layer pixels under the mask are
            // stencilled into the floating copy. The mask inside r is saved so it can be restored
            // later.
            BlendStencilStepLuma().composite(floating.get(), target, mask, StepRect(r, 1), 1.0f);
            savedMask->copyRegionFrom(mask, StepRect(r, 1));
            scratch->fill(mask->outsideColour());
        }
        m_wholeLayer = wholeLayer;
        m_lifted = r;
        // QRect right() and bottom() are inclusive, hence +1; r at (10,20) of size 5×3 gives
        // corners x 10..15 and y 20..23. The corners run clockwise from top-left in y-down
        // coordinates.
        const float x1 = float(r.left()), y1 = float(r.top());
        const float x2 = float(r.right()) + 1.0f, y2 = float(r.bottom()) + 1.0f;
        m_sourceCorners = {QPointF(x1, y1), QPointF(x2, y1), QPointF(x2, y2), QPointF(x1, y2)};
        setCorners(m_sourceCorners);
        m_hovered = -1;
        m_floating = std::move(floating);
        m_savedMask = std::move(savedMask);
        m_maskScratch = std::move(scratch);
        m_hasFloating = true;
        bounds = r;
    }
    project->recompositeRect(bounds);
    // Keyboard input is accepted again only after a successful lift.
    m_keyboardBlocked = false;
    return true;
}

void TransformTool::activated(Project* project)
{
    if (project) lift(project);
}

void TransformTool::deactivated(Project* project)
{
    // Left for another tool: nothing to hand back. Asking anyway would leave a request that ends the
    // tool's next use when it is picked again before the request runs.
    if (mainWindow && mainWindow->currentTool() == this) requestReturn();
    if (!project) return;
    QMutexLocker lock(&project->mutex());
    Layer* layer = project->currentLayer();
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    const Quad c = corners();
    HistoryCommand* command = nullptr;
    // A command is made only when corners moved at least 0.01 from the source quad, the layer has
    // a paint surface and pixels are floating. A cancelled tool, whose corners were reset,
    // therefore commits nothing.
    if (m_floating && target && cornersDiffer(c, m_sourceCorners)) {
        if (!m_wholeLayer) {
            ImageSurface* mask = project->selection()->mask();
            // Before the command is built, the selection mask is rebuilt from the saved copy:
            // outside colour everywhere, then the saved region of m_lifted.
            mask->fill(mask->outsideColour());
            mask->copyRegionFrom(m_savedMask.get(), StepRect(m_lifted, 1));
            mask->markChanged();
        }
        auto* transform = new TransformCommand(c);
        transform->setName(toolName());
        command = transform;
    }
    // Floating state is released before the command runs. From then on applyToLayer returns its
    // output untouched.
    m_hasFloating = false;
    m_floating.reset();
    m_savedMask.reset();
    m_maskScratch.reset();
    m_hovered = -1;
    // Ownership of the command passes to runCommand; without a main window it is deleted here.
    // When nothing was committed, the stroke buffer is cleared instead.
    if (command) {
        if (mainWindow)
            mainWindow->runCommand(command, this);
        else
            delete command;
    } else if (Paint16Surface* buffer = project->strokeBuffer()) {
        buffer->clear();
    }
}

void TransformTool::accept()
{
    // Only queues the switch back to the previous tool; the commit code lives in deactivated.
    requestReturn();
}

void TransformTool::cancel()
{
    // Resets the tool-specific parameters and puts the corners back to the source quad, so a later
    // deactivation sees no change and makes no command.
    resetQuad();
    setCorners(m_sourceCorners);
    Project* p = project();
    if (p) {
        QMutexLocker lock(&p->mutex());
        // Restores the mask to its state at lift time and recomputes the selection bounds; in
        // whole-layer mode the selection was never changed.
        if (!m_wholeLayer && m_savedMask) {
            Selection* selection = p->selection();
            ImageSurface* mask = selection->mask();
            mask->fill(mask->outsideColour());
            mask->copyRegionFrom(m_savedMask.get(), StepRect(m_lifted, 1));
            mask->markChanged();
            selection->updateBounds();
        }
        if (Paint16Surface* buffer = p->strokeBuffer()) buffer->clear();
    }
    requestReturn();
    // Recomposite runs after the lock scope closes and before the queued return has run.
    if (p) p->recomposite();
}

ImageSurface* TransformTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels,
                                          Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                          const StepRect& region)
{
    // Without floating pixels or a stroke buffer, out is returned unchanged.
    if (!m_floating || !strokeBuffer) return out;
    const Quad c = corners();
    // A degenerate quad passes no source, so no floating pixels are drawn. Whole-layer mode passes
    // no coverage or saved mask.
    const ImageSurface* source = isDegenerate(c) ? nullptr : m_floating.get();
    ImageSurface* coverage = m_wholeLayer ? nullptr : m_maskScratch.get();
    out->compositeTransformed(layerPixels, source, strokeBuffer, coverage,
                              m_wholeLayer ? nullptr : m_savedMask.get(), c, m_wholeLayer, region);
    // Copies the scratch coverage into the selection mask over the region, so the selection
    // follows the transformed pixels.
    if (coverage && selectionMask) {
        selectionMask->copyRegionFrom(coverage, StepRect(region.rect, 1));
        selectionMask->invalidatePng();
    }
    return out;
}

void TransformTool::afterChange(ImageCanvas* canvas, const Quad& before)
{
    const Quad after = corners();
    if (Project* p = project()) {
        // Union of the old and new bounds, so both the area the quad left and the area it now
        // covers are recomposited.
        const QRect dirty = roundedBounds(before) | roundedBounds(after);
        if (!dirty.isEmpty()) p->recompositeRect(dirty);
    }
    if (canvas) {
        if (!m_wholeLayer) canvas->recalcSelectionBoundary();
        canvas->redrawAll();
    }
}

// Edge index i joins corner i to corner i+1, which matches edge handle i, so a hovered edge handle
// also highlights its edge.
void TransformTool::paintQuad(QPainter* painter, ImageCanvas* canvas) const
{
    const Quad c = corners();
    QPointF v[4];
    for (size_t i = 0; i < 4; ++i)
        v[i] = canvas->imageToView(float(c[i].x()), float(c[i].y()));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < 4; ++i) {
        const QLineF edge(v[i], v[(i + 1) % 4]);
        if (m_hovered == i) {
            QPen wide(QColor(200, 200, 200, 150), 5);
            wide.setCapStyle(Qt::RoundCap);
            painter->setPen(wide);
            painter->drawLine(edge);
        }
        // A difference-mode grey line stays visible over both light and dark pixels; the mode is
        // reset straight after each line.
        painter->setCompositionMode(QPainter::CompositionMode_Difference);
        painter->setPen(QColor(128, 128, 128));
        painter->drawLine(edge);
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    for (int i = 0; i < 8; ++i) {
        const QPointF h =
            canvas->imageToView(float(m_handles[size_t(i)].x()), float(m_handles[size_t(i)].y()));
        const bool hovered = m_hovered == i;
        // Edge handles are 8 px and corner handles 12 px in view space, each 4 px larger when
        // hovered.
        const double d = (i < 4 ? 8 : 12) + (hovered ? 4 : 0);
        painter->setPen(QColor(20, 20, 20, 180));
        painter->setBrush(QColor(200, 200, 200, hovered ? 150 : 50));
        painter->drawEllipse(h, d / 2, d / 2);
    }
    painter->restore();
}

void TransformTool::paintLabel(QPainter* painter, const QPointF& at, const QString& text) const
{
    const QFontMetrics metrics(painter->font());
    const QRect size = metrics.boundingRect(QRect(0, 0, 1000, 1000), 0, text);
    const int tw = size.width(), th = size.height();
    // The box is 10 px wider than the text on each side and sits above the anchor, centred on it.
    // It is clamped so it never starts at a negative view coordinate.
    const QRectF box(std::max(0.0, at.x() - (tw + 20) / 2.0), std::max(0.0, at.y() - th - 10), tw + 20,
                     th + 8);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 180));
    painter->drawRoundedRect(box, 8, 8);
    painter->setPen(Qt::white);
    painter->drawText(box, Qt::AlignCenter, text);
    painter->restore();
}

void TransformTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !m_floating) return;
    paintQuad(painter, canvas);
}

// ---- BasicTransformTool ----

BasicTransformTool::BasicTransformTool(QObject* parent) : TransformTool(parent) {}

QString BasicTransformTool::toolName() const
{
    return tr("Transform");
}

// Each corner is taken relative to centre plus pivotOffset, scaled per axis in the unrotated
// frame, rotated, then placed at pos, so pos is where the pivot lands. With corner (0,0), centre
// (50,50), scale (2,1), no rotation and pos (50,50), the corner becomes (-50,0).
Quad BasicTransformTool::cornersFor(const Quad& source, const QPointF& centre, const QPointF& pivotOffset,
                                    float scaleX, float scaleY, float rotation, float posX, float posY)
{
    Quad out;
    for (size_t i = 0; i < 4; ++i) {
        const QPointF v = source[i] - centre - pivotOffset;
        out[i] = rotated(QPointF(v.x() * scaleX, v.y() * scaleY), rotation) + QPointF(posX, posY);
    }
    return out;
}

void BasicTransformTool::updateCorners(ImageCanvas* canvas)
{
    // Recomposites only the dirty area, and only while pixels are floating. propertyWritten
    // recomposites everything instead.
    const Quad before = corners();
    setCorners(cornersFor(m_sourceCorners, m_sourceCentre, m_pivotOffset, m_scaleX, m_scaleY, m_rotation,
                          m_posX, m_posY));
    if (m_floating) afterChange(canvas, before);
}

void BasicTransformTool::propertyWritten()
{
    // Used by the property setters: rebuilds the quad, recomposites the whole project and asks for
    // a full repaint.
    setCorners(cornersFor(m_sourceCorners, m_sourceCentre, m_pivotOffset, m_scaleX, m_scaleY, m_rotation,
                          m_posX, m_posY));
    if (Project* p = project()) p->recomposite();
    Q_EMIT repaintRequired(QRectF());
}

void BasicTransformTool::activated(Project* project)
{
    // The drag mode is cleared before lift, so a failed lift leaves no drag in progress.
    m_dragMode = 0;
    if (!project || !lift(project)) return;
    const Quad c = corners();
    // Midpoint of the diagonal, which is the centre of the lifted rectangle; the pivot starts
    // there with no rotation and unit scale.
    const QPointF centre = (c[0] + c[2]) / 2;
    m_posX = float(centre.x());
    m_posY = float(centre.y());
    m_sourceCentre = centre;
    m_pivotOffset = QPointF();
    m_rotation = 0;
    m_scaleX = m_scaleY = 1;
    setCorners(cornersFor(m_sourceCorners, m_sourceCentre, m_pivotOffset, 1, 1, 0, m_posX, m_posY));
    Q_EMIT positionChanged();
    Q_EMIT scaleChanged();
    Q_EMIT rotationChanged();
}

void BasicTransformTool::resetQuad()
{
    // Resets the parameters to identity around the source centre without rebuilding the corners;
    // cancel calls setCorners itself.
    m_dragMode = 0;
    m_posX = float(m_sourceCentre.x());
    m_posY = float(m_sourceCentre.y());
    m_pivotOffset = QPointF();
    m_rotation = 0;
    m_scaleX = m_scaleY = 1;
    Q_EMIT positionChanged();
    Q_EMIT scaleChanged();
    Q_EMIT rotationChanged();
}

void BasicTransformTool::setPositionX(float v)
{
    // Exact comparison stops writes that change nothing from emitting signals or recompositing.
    if (v == m_posX) return;
    m_posX = v;
    Q_EMIT positionChanged();
    propertyWritten();
}

void BasicTransformTool::setPositionY(float v)
{
    if (v == m_posY) return;
    m_posY = v;
    Q_EMIT positionChanged();
    propertyWritten();
}

void BasicTransformTool::setScaleX(float v)
{
    if (v == m_scaleX) return;
    m_scaleX = v;
    Q_EMIT scaleChanged();
    propertyWritten();
}

void BasicTransformTool::setScaleY(float v)
{
    if (v == m_scaleY) return;
    m_scaleY = v;
    Q_EMIT scaleChanged();
    propertyWritten();
}

void BasicTransformTool::setRotation(float v)
{
    if (v == m_rotation) return;
    m_rotation = v;
    Q_EMIT rotationChanged();
    propertyWritten();
}

int BasicTransformTool::handleAt(const QPointF& p, float r) const
{
    // Quad handles take priority. Otherwise handle 8 is a square of side 2r around the pivot,
    // tested against the truncated pointer in image space.
    const int h = TransformTool::handleAt(p, r);
    if (h != -1 || !m_floating) return h;
    const QRectF pivot(m_posX - r, m_posY - r, 2 * r, 2 * r);
    return pivot.contains(truncatedPoint(p)) ? 8 : -1;
}

int BasicTransformTool::resizeCursor(int handle, const QPointF& b)
{
    // base gives each handle's direction when unrotated: top and bottom edges vertical, left and
    // right horizontal, corners 4 and 6 NW–SE, and 5 and 7 NE–SW. shift turns it by the
    // orientation of b. With no rotation, b is vertical, shift is 0 and handle 0 gets SizeV; after
    // a 90° turn, shift is 2 and it gets SizeH.
    static const int base[8] = {0, 2, 0, 2, 3, 1, 3, 1};
    static const int list[4] = {SizeV, SizeNeSw, SizeH, SizeNwSe};
    if (handle < 0 || handle > 7) return Arrow;
    const double bx = b.x(), by = b.y();
    int shift;
    if (std::abs(by) > 2 * std::abs(bx))
        shift = 0;
    else if (std::abs(bx) > 2 * std::abs(by))
        shift = 2;
    else
        shift = bx * by > 0 ? 3 : 1;
    return list[(base[handle] + shift) % 4];
}

void BasicTransformTool::updateCursor(const QPointF& p)
{
    int cursor;
    // b runs from the bottom edge midpoint to the top one, i.e. the quad's own vertical axis.
    if (m_hovered == 8)
        cursor = SizeAll;
    else if (m_hovered >= 0)
        cursor = resizeCursor(m_hovered, m_handles[0] - m_handles[2]);
    else {
        // Outside any handle, a point inside the lifted rectangle in source space moves and one
        // outside rotates.
        const QPointF q = truncatedPoint(toSourceSpace(p));
        cursor = QRectF(m_lifted).contains(q) ? MoveArrow : Rotate;
    }
    if (cursor != cursorIndex()) setCursorIndex(cursor);
}

void BasicTransformTool::mousePressed(ImageCanvas* canvas, Project*, const Vec2f& pos, float)
{
    if (!m_floating) return;
    const QPointF p(pos.x, pos.y);
    const Qt::KeyboardModifiers mods = inputModifiers();
    // Modes: 6 pivot, 2 left/right edge (x scale), 3 top/bottom edge (y scale), 4 corner (both), 1
    // move inside the rectangle and 5 rotate outside it. The state at press is kept for the drag.
    m_hovered = handleAt(p, handleRadius(canvas));
    m_dragHandle = m_hovered;
    const QPointF position(m_posX, m_posY);
    m_positionAtPress = position;
    m_scaleAtPress = QPointF(m_scaleX, m_scaleY);
    if (m_hovered == 8) {
        m_dragMode = 6;
        // Keeps the offset from the grab point so the position does not jump to the pointer.
        m_dragOffset = position - p;
    } else if (m_hovered >= 0) {
        const int h = m_hovered;
        m_dragOffset = m_handles[size_t(h)] - p;
        m_dragMode = (h == 1 || h == 3) ? 2 : (h == 0 || h == 2) ? 3 : 4;
        // Quad at the current rotation and position but unit scale; Alt drags scale against this
        // handle position.
        const Quad unscaled =
            cornersFor(m_sourceCorners, m_sourceCentre, m_pivotOffset, 1, 1, m_rotation, m_posX, m_posY);
        // The anchor is the opposite handle of the same kind; for example, corner handle 4 is
        // anchored at handle 6 and edge handle 1 at handle 3.
        if (h >= 4) {
            m_unscaledHandle = unscaled[size_t(h - 4)];
            m_anchor = m_handles[size_t(4 + (h - 4 + 2) % 4)];
        } else {
            m_unscaledHandle = (unscaled[size_t(h)] + unscaled[size_t((h + 1) % 4)]) / 2;
            m_anchor = m_handles[size_t((h + 2) % 4)];
        }
    } else {
        const QPointF q = truncatedPoint(toSourceSpace(p));
        if (QRectF(m_lifted).contains(q)) {
            m_dragMode = 1;
            // Without Ctrl the grab point is truncated here and on every move, so the position
            // changes in whole-pixel steps.
            const QPointF at = (mods & Qt::ControlModifier) ? p : truncatedPoint(p);
            m_dragOffset = position - at;
        } else {
            m_dragMode = 5;
            // Stores the difference between the rotation and the pointer's angle around the pivot,
            // so rotation continues from where it was instead of jumping.
            m_rotationOffset = m_rotation - float(std::atan2(p.y() - m_posY, p.x() - m_posX));
        }
    }
}

void BasicTransformTool::mouseMoved(ImageCanvas* canvas, Project*, const Vec2f& pos, float pressure)
{
    if (!m_floating) return;
    const QPointF p(pos.x, pos.y);
    const Qt::KeyboardModifiers mods = inputModifiers();
    // Zero pressure ends any drag, and the move is then treated as a hover that updates the handle
    // and cursor.
    if (pressure <= 0 || m_dragMode == 0) {
        m_dragMode = 0;
        const int h = handleAt(p, handleRadius(canvas));
        if (h != m_hovered) {
            m_hovered = h;
            if (canvas) canvas->redrawAll();
        }
        updateCursor(p);
        return;
    }
    const bool shift = mods & Qt::ShiftModifier, alt = mods & Qt::AltModifier,
               ctrl = mods & Qt::ControlModifier;
    const float oldX = m_posX, oldY = m_posY, oldSx = m_scaleX, oldSy = m_scaleY, oldR = m_rotation;
    switch (m_dragMode) {
    case 1:
    case 6: {
        const QPointF at = ctrl ? p : truncatedPoint(p);
        QPointF np = at + m_dragOffset;
        // Shift keeps only the larger component of the movement since the press.
        if (shift) {
            const QPointF d = np - m_positionAtPress;
            if (std::abs(d.x()) > std::abs(d.y()))
                np.setY(m_positionAtPress.y());
            else
                np.setX(m_positionAtPress.x());
        }
        m_posX = float(np.x());
        m_posY = float(np.y());
        // Moving the pivot would shift the whole quad, because cornersFor places the pivot at pos.
        // The pivot offset is recomputed from the quad's centroid so that the centroid, and so the
        // quad, stays where it is. A zero scale gives a zero offset on that axis.
        if (m_dragMode == 6) {
            const Quad c = corners();
            const QPointF centroid = (c[0] + c[1] + c[2] + c[3]) / 4;
            const QPointF v = rotated(QPointF(m_posX, m_posY) - centroid, -m_rotation);
            m_pivotOffset =
                QPointF(m_scaleX != 0 ? v.x() / m_scaleX : 0.0, m_scaleY != 0 ? v.y() / m_scaleY : 0.0);
        }
        break;
    }
    case 2:
    case 3:
    case 4: {
        // Projections onto (c,s) and (-s,c) give the target's offset from the reference point in
        // the unrotated frame.
        const QPointF t = p + m_dragOffset;
        const double c = std::cos(m_rotation), s = std::sin(m_rotation);
        const int h = m_dragHandle;
        const bool doX = m_dragMode == 2 || m_dragMode == 4, doY = m_dragMode == 3 || m_dragMode == 4;
        double sx = m_scaleX, sy = m_scaleY;
        if (alt) {
            const QPointF u = m_unscaledHandle;
            // Alt scales about the pivot: the target's distance from pos divided by the unscaled
            // handle's distance.
            const double dx = c * (u.x() - m_posX) + s * (u.y() - m_posY);
            const double dy = -s * (u.x() - m_posX) + c * (u.y() - m_posY);
            if (doX && dx != 0) sx = (c * (t.x() - m_posX) + s * (t.y() - m_posY)) / dx;
            if (doY && dy != 0) sy = (-s * (t.x() - m_posX) + c * (t.y() - m_posY)) / dy;
        } else {
            const QPointF a = m_anchor;
            const Quad& o = m_sourceCorners;
            // Otherwise scaling is about the anchor, divided by the signed source extent between
            // the two corners that handle indexes. For example, with width 100 and the left
            // midpoint at x 0, dragging the right edge to x 150 gives sx 1.5.
            const double dx = o[size_t(h % 4)].x() - o[size_t((h + 2) % 4)].x();
            const double dy = o[size_t(h % 4)].y() - o[size_t((h + 2) % 4)].y();
            if (doX && dx != 0) sx = (c * (t.x() - a.x()) + s * (t.y() - a.y())) / dx;
            if (doY && dy != 0) sy = (-s * (t.x() - a.x()) + c * (t.y() - a.y())) / dy;
        }
        if (!shift) {
            // Without Shift the aspect ratio at press, k = sx/sy, is kept. Edge drags derive the
            // other axis; corner drags let the axis of smaller magnitude decide.
            const double k = m_scaleAtPress.y() != 0 ? m_scaleAtPress.x() / m_scaleAtPress.y() : 1.0;
            if (m_dragMode == 2)
                sy = k != 0 ? sx / k : sy;
            else if (m_dragMode == 3)
                sx = k * sy;
            else if (std::abs(sy) > std::abs(sx))
                sy = k != 0 ? sx / k : sy;
            else
                sx = k * sy;
        }
        // Non-finite results, for example from a zero press scale, leave the previous scale in
        // place.
        if (std::isfinite(sx)) m_scaleX = float(sx);
        if (std::isfinite(sy)) m_scaleY = float(sy);
        if (!alt) {
            const QPointF a = m_anchor;
            // Moves pos so the anchor stays fixed, by scaling the anchor-to-position vector in the
            // rotated frame. With the anchor at x 0, pos at 50 and scale 1→1.5, pos becomes 75.
            const QPointF v = rotated(m_positionAtPress - a, -m_rotation);
            const double fx = m_scaleAtPress.x() != 0 ? m_scaleX / m_scaleAtPress.x() : 1.0;
            const double fy = m_scaleAtPress.y() != 0 ? m_scaleY / m_scaleAtPress.y() : 1.0;
            const QPointF np = a + rotated(QPointF(v.x() * fx, v.y() * fy), m_rotation);
            if (std::isfinite(np.x()) && std::isfinite(np.y())) {
                m_posX = float(np.x());
                m_posY = float(np.y());
            }
        }
        break;
    }
    case 5: {
        double r = std::atan2(p.y() - m_posY, p.x() - m_posX) + m_rotationOffset;
        // Shift or Ctrl snaps the angle down to multiples of 5°.
        if (shift || ctrl) {
            // Floored to 5 degrees; the tiny bias keeps an exact multiple from falling a step short.
            const double degrees = r * 180.0 / Pi;
            r = std::floor(degrees / 5.0 + 1e-4) * 5.0 * Pi / 180.0;
        }
        m_rotation = float(r);
        break;
    }
    default:
        break;
    }
    // Signals fire only for values that actually changed.
    updateCorners(canvas);
    if (m_posX != oldX || m_posY != oldY) Q_EMIT positionChanged();
    if (m_scaleX != oldSx || m_scaleY != oldSy) Q_EMIT scaleChanged();
    if (m_rotation != oldR) Q_EMIT rotationChanged();
}

bool BasicTransformTool::keyPressed(ImageCanvas* canvas, Project*, QKeyEvent* event)
{
    // While the keyboard is blocked, every key here is ignored, arrows included.
    if (!m_floating || m_keyboardBlocked || !event) return false;
    const Qt::KeyboardModifiers mods = inputModifiers();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const float step = nudgeStep(zoomOf(canvas), mods);
        if (event->key() == Qt::Key_Left) m_posX -= step;
        if (event->key() == Qt::Key_Right) m_posX += step;
        if (event->key() == Qt::Key_Up) m_posY -= step;
        if (event->key() == Qt::Key_Down) m_posY += step;
        Q_EMIT positionChanged();
        updateCorners(canvas);
        return true;
    }
    // Escape and Enter act but still return false.
    case Qt::Key_Escape:
        cancel();
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        accept();
        return false;
    default:
        return false;
    }
}

void BasicTransformTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !m_floating) return;
    paintQuad(painter, canvas);
    // The pivot is drawn as a 16 px cross plus a circle that grows when hovered.
    const QPointF pivot = canvas->imageToView(m_posX, m_posY);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::black);
    painter->drawLine(QPointF(pivot.x() - 8, pivot.y()), QPointF(pivot.x() + 8, pivot.y()));
    painter->drawLine(QPointF(pivot.x(), pivot.y() - 8), QPointF(pivot.x(), pivot.y() + 8));
    const double d = m_hovered == 8 ? 12 : 8;
    painter->setPen(QColor(20, 20, 20, 180));
    painter->setBrush(QColor(200, 200, 200, m_hovered == 8 ? 150 : 50));
    painter->drawEllipse(pivot, d / 2, d / 2);
    painter->restore();
    const QRectF box = quadBoundingRect(corners());
    const QPointF centre = canvas->imageToView(float(box.center().x()), float(box.center().y()));
    // The label shows position (mode 1) or scale percentages at the box centre, or degrees at the
    // pivot; for example, 0.5236 rad reads 30.0°. Modes 0 and 6 show no label.
    switch (m_dragMode) {
    case 1:
        paintLabel(painter, centre,
                   QStringLiteral("%1, %2").arg(double(m_posX), 0, 'f', 1).arg(double(m_posY), 0, 'f', 1));
        break;
    case 2:
    case 3:
    case 4:
        paintLabel(painter, centre,
                   QStringLiteral("%1% x %2%")
                       .arg(double(m_scaleX) * 100, 0, 'f', 1)
                       .arg(double(m_scaleY) * 100, 0, 'f', 1));
        break;
    case 5:
        paintLabel(painter, pivot,
                   QStringLiteral("%1%2").arg(double(m_rotation) * 180 / Pi, 0, 'f', 1).arg(QChar(0x00b0)));
        break;
    default:
        break;
    }
}

// ---- FreeTransformTool family ----

FreeTransformTool::FreeTransformTool(QObject* parent) : TransformTool(parent) {}

QString FreeTransformTool::toolName() const
{
    return tr("Free Transform");
}

QString PerspectiveTransformTool::toolName() const
{
    return tr("Perspective Transform");
}

QString SkewTransformTool::toolName() const
{
    return tr("Skew Transform");
}

void FreeTransformTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!painter || !canvas || !m_floating) return;
    paintQuad(painter, canvas);
}

// Builds a new quad from the corners at press and the total pointer movement d. Mode 1 moves, mode
// 2 drags a corner (handle minus 4) and mode 3 drags edge handle; at() wraps indices, so at(-1) is
// 3.
Quad FreeTransformTool::dragged(const Quad& C, int mode, int handle, QPointF d, Qt::KeyboardModifiers m) const
{
    Quad out = C;
    auto at = [](int i) { return size_t(((i % 4) + 4) % 4); };
    if (mode == 1) {
        if (m & Qt::ShiftModifier) {
            if (std::abs(d.x()) > std::abs(d.y()))
                d.setY(0);
            else
                d.setX(0);
        }
        for (QPointF& p : out)
            p += d;
    } else if (mode == 2) {
        const int k = handle - 4;
        if (constrainCornerDrag(m)) {
            // Projects d onto the directions towards both neighbouring corners and keeps the
            // longer projection. Linking moves that neighbour by the opposite amount. For corner
            // (0,0) with neighbours (100,0) and (0,100), d (10,3) becomes (10,0).
            const QPointF u1 = unit(C[at(k + 1)] - C[at(k)]), u2 = unit(C[at(k - 1)] - C[at(k)]);
            QPointF dd;
            int partner;
            if (std::abs(dot(d, u1)) > std::abs(dot(d, u2))) {
                dd = dot(d, u1) * u1;
                partner = k + 1;
            } else {
                dd = dot(d, u2) * u2;
                partner = k - 1;
            }
            if (linkCornerDrag(m)) out[at(partner)] -= dd;
            out[at(k)] += dd;
        } else {
            out[at(k)] += d;
        }
    } else if (mode == 3) {
        const int h = handle;
        if (constrainEdgeDrag(m)) {
            // u runs along the edge and n from the edge's midpoint towards the opposite edge's
            // midpoint.
            const QPointF u = unit(C[at(h + 1)] - C[at(h)]);
            const QPointF n = unit((C[at(h + 2)] + C[at(h + 3)]) / 2 - (C[at(h)] + C[at(h + 1)]) / 2);
            // Movement along the edge slides both endpoints (a skew); linking slides the opposite
            // edge the other way.
            if (std::abs(dot(d, u)) > std::abs(dot(d, n))) {
                const QPointF e = dot(d, u) * u;
                out[at(h)] += e;
                out[at(h + 1)] += e;
                if (linkEdgeDrag(m)) {
                    out[at(h + 2)] -= e;
                    out[at(h + 3)] -= e;
                }
            } else {
                // Movement across the edge moves each endpoint by that amount along its own side
                // edge, so the edge moves along the sides rather than straight.
                const double mm = dot(d, n);
                const QPointF a = mm * unit(C[at(h - 1)] - C[at(h)]);
                const QPointF b = mm * unit(C[at(h + 2)] - C[at(h + 1)]);
                out[at(h)] += a;
                out[at(h + 1)] += b;
                if (linkEdgeDrag(m)) {
                    out[at(h - 1)] -= a;
                    out[at(h + 2)] -= b;
                }
            }
        } else {
            // Unconstrained, both endpoints follow d, and linking moves the opposite edge by -d.
            out[at(h)] += d;
            out[at(h + 1)] += d;
            if (linkEdgeDrag(m)) {
                out[at(h + 2)] -= d;
                out[at(h + 3)] -= d;
            }
        }
    }
    return out;
}

void FreeTransformTool::mousePressed(ImageCanvas* canvas, Project*, const Vec2f& pos, float)
{
    if (!m_floating) return;
    const QPointF p(pos.x, pos.y);
    // Corner handles start mode 2 and edge handles mode 3. A press inside the lifted rectangle in
    // source space moves (1); outside it nothing drags (0).
    m_hovered = handleAt(p, handleRadius(canvas));
    m_pressPoint = p;
    m_cornersAtPress = corners();
    m_dragHandle = m_hovered;
    if (m_hovered >= 4)
        m_dragMode = 2;
    else if (m_hovered >= 0)
        m_dragMode = 3;
    else
        m_dragMode = QRectF(m_lifted).contains(truncatedPoint(toSourceSpace(p))) ? 1 : 0;
}

void FreeTransformTool::mouseMoved(ImageCanvas* canvas, Project*, const Vec2f& pos, float pressure)
{
    if (!m_floating) return;
    const QPointF p(pos.x, pos.y);
    if (m_dragMode == 0) {
        const int h = handleAt(p, handleRadius(canvas));
        if (h != m_hovered) {
            m_hovered = h;
            if (canvas) canvas->redrawAll();
        }
        return;
    }
    // A move without pressure only ends the drag; hover tracking resumes from the next move.
    if (pressure <= 0) {
        m_dragMode = 0;
        return;
    }
    const Quad before = corners();
    // Always derived from the corners at press, so repeated moves do not build up rounding error.
    setCorners(dragged(m_cornersAtPress, m_dragMode, m_dragHandle, p - m_pressPoint, inputModifiers()));
    afterChange(canvas, before);
}

bool FreeTransformTool::keyPressed(ImageCanvas* canvas, Project*, QKeyEvent* event)
{
    if (!m_floating || !event) return false;
    const Qt::KeyboardModifiers mods = inputModifiers();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const float step = nudgeStep(zoomOf(canvas), mods);
        QPointF d;
        if (event->key() == Qt::Key_Left) d.setX(-step);
        if (event->key() == Qt::Key_Right) d.setX(step);
        if (event->key() == Qt::Key_Up) d.setY(-step);
        if (event->key() == Qt::Key_Down) d.setY(step);
        const Quad before = corners();
        Quad moved = before;
        // Arrows shift all four corners by the nudge step; Escape and Enter are ignored while the
        // keyboard is blocked.
        for (QPointF& c : moved)
            c += d;
        setCorners(moved);
        afterChange(canvas, before);
        return true;
    }
    case Qt::Key_Escape:
        if (!m_keyboardBlocked) cancel();
        return false;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_keyboardBlocked) accept();
        return false;
    default:
        return false;
    }
}
