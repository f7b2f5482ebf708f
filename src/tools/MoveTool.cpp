/*
 * Moves the current layer, or the selected pixels of it, by dragging or with the arrow keys.
 * Activation only picks the layer and notes whether a lift is needed. The first press or arrow key
 * then lifts the selected pixels and the mask into floating surfaces under the project lock and
 * leaves layer mode. In layer mode each step is applied live through queued MoveLayerFunc
 * functors, and commit undoes the total and runs one MoveLayerCommand. In selection mode
 * applyToLayer composites the floating pixels at the offset, and commit runs a TransformCommand.
 * The offset is one packed atomic, so a preview pass reads both axes together.
 */
#include "tools/MoveTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/LayerCommands.h"
#include "document/commands/TransformCommands.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Whole pixels are kept far inside the int range, so sums of offsets and box edges never overflow.
constexpr double MaxTravel = 1 << 28;

int truncatedInt(double v)
{
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(std::trunc(v), -MaxTravel, MaxTravel));
}

// x takes the high 32 bits and y the low 32, each as its bit pattern: (1,-1) packs to
// 0x00000001FFFFFFFF. A zero offset packs to 0, which is how hasLayerPreview tests for no move.
qint64 packOffset(const QPoint& p)
{
    return qint64(quint64(quint32(p.x())) << 32 | quint64(quint32(p.y())));
}

QPoint unpackOffset(qint64 v)
{
    // Going back through qint32 restores the sign of negative halves.
    return QPoint(int(qint32(quint32(quint64(v) >> 32))), int(qint32(quint32(quint64(v) & 0xffffffffu))));
}

float zoomOf(ImageCanvas* canvas)
{
    const float z = canvas ? canvas->zoom() : 1.0f;
    // No canvas, or a zero, negative or non-finite zoom, counts as 1, so callers can divide by the
    // result.
    return z > 0.0f && std::isfinite(z) ? z : 1.0f;
}

} // namespace

void MoveLayerFunc::apply()
{
    if (m_layer) m_layer->moveBy(m_offset);
}

MoveTool::MoveTool(QObject* parent) : Tool(parent)
{
    setShortcut(QKeySequence(Qt::Key_V));
    setCursorIndex(MoveArrowCursor);
}

MoveTool::~MoveTool() = default;

QString MoveTool::toolName() const
{
    return QCoreApplication::translate("MoveTool", "Move");
}

void MoveTool::setSnapEnabled(bool enabled)
{
    if (enabled == m_snapEnabled) return;
    m_snapEnabled = enabled;
    Q_EMIT snapEnabledChanged();
}

QPoint MoveTool::offset() const
{
    return unpackOffset(m_offset.load());
}

void MoveTool::setOffset(const QPoint& offset)
{
    const QPoint o(std::clamp(offset.x(), -int(MaxTravel), int(MaxTravel)),
                   std::clamp(offset.y(), -int(MaxTravel), int(MaxTravel)));
    m_offset.store(packOffset(o));
    // Records that a selection preview has drawn a moved offset, so commit restores the mask and
    // clears the stroke buffer.
    if (!m_layerMode.load() && !o.isNull()) m_previewed = true;
}

Quad MoveTool::corners() const
{
    // The floating rect while pixels are lifted, else the box. The quad runs clockwise from
    // top-left, with right and bottom at x+w and y+h, computed in double so the sums cannot
    // overflow.
    const QRect r = m_floating ? m_floating->rect() : m_box;
    const QPoint o = offset();
    const double x = double(r.x()) + o.x(), y = double(r.y()) + o.y();
    const double w = r.width(), h = r.height();
    return Quad{QPointF(x, y), QPointF(x + w, y), QPointF(x + w, y + h), QPointF(x, y + h)};
}

bool MoveTool::hasLayerPreview() const
{
    // Layer moves change the layer itself, so only a selection move with a nonzero offset needs a
    // preview pass.
    return !m_layerMode.load() && m_offset.load() != 0;
}

ImageSurface* MoveTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                     ImageSurface* selectionMask, const StepRect& region)
{
    // The lifted pixels and the mode change only under the project lock, which every pass holds.
    if (m_layerMode.load() || !m_floating || !strokeBuffer) return layerPixels;
    // The floating pixels are placed at corners() and composited with both the live selection mask
    // and the mask saved at lift.
    out->compositeTransformed(layerPixels, m_floating.get(), strokeBuffer, selectionMask, m_savedMask.get(),
                              corners(), false, region);
    return out;
}

void MoveTool::releaseLifted()
{
    m_floating.reset();
    m_savedMask.reset();
}

void MoveTool::activated(Project* project)
{
    // Decides the mode only: the pixels are lifted at the first press or arrow key, under the project
    // lock, so that an activation never waits for a command still running on the command thread.
    m_dragging = false;
    m_needsLift = false;
    m_layers.clear();
    // Layer mode is the default; only a successful lift switches to selection mode.
    m_layerMode = true;
    if (!project) return;
    Layer* layer = project->currentLayer();
    if (!layer) return;
    m_layers.append(layer);
    m_box = layer->bounds();
    Selection* selection = project->selection();
    const QRect bounds = selection->isClear() ? QRect() : selection->bounds();
    // A lift is needed only for a non-empty selection on a layer that has a paint surface.
    if (bounds.isEmpty() || !layer->paintSurface()) return;
    m_needsLift = true;
}

bool MoveTool::lift(Project* project)
{
    // With no lift pending, the result reports whether pixels are already floating.
    if (!m_needsLift) return !m_layerMode.load();
    m_needsLift = false;
    if (!project || m_layers.isEmpty()) return false;
    QMutexLocker lock(&project->mutex());
    Layer* layer = m_layers.first();
    Selection* selection = project->selection();
    const QRect bounds = selection->isClear() ? QRect() : selection->bounds();
    ImageSurface* paint = layer->paintSurface();
    // If the selection or the current layer changed since activation, nothing is lifted and the
    // layer moves as a whole.
    if (bounds.isEmpty() || !paint || layer != project->currentLayer()) return false;
    releaseLifted();
    auto floating = std::make_unique<ImageSurface>(bounds);
    auto saved = std::make_unique<ImageSurface>(bounds);
    // Without the memory for the lifted pixels the layer moves as a whole.
    if (floating->rect() != bounds || saved->rect() != bounds) return false;
    const StepRect region(bounds, 1);
    // The floating surface takes the layer pixels weighted by the selection mask over the
    // selection bounds; the saved copy of the mask lets commit restore it.
    BlendStencilStepLuma().composite(floating.get(), paint, selection->mask(), region, 1.0f);
    saved->copyRegionFrom(selection->mask(), region);
    m_floating = std::move(floating);
    m_savedMask = std::move(saved);
    m_box = bounds;
    m_previewed = false;
    m_layerMode = false;
    return true;
}

void MoveTool::deactivated(Project* project)
{
    // A layer move cut off mid-drag is committed whole; a selection move is committed here.
    commit(project);
}

void MoveTool::mousePressed(ImageCanvas*, Project* project, const Vec2f& pos, float)
{
    if (m_layers.isEmpty()) return;
    lift(project);
    m_dragging = true;
    m_anchor = m_pressPos = QPointF(pos.x, pos.y);
    m_constrain = inputModifiers() & Qt::ShiftModifier;
    m_snappedX = m_snappedY = false;
    // The drag measures from this offset, so a second drag on a floating selection continues where
    // the first left it.
    m_offsetAtPress = offset();
    if (m_layerMode.load())
        m_box = m_layers.first()->bounds();
    else if (m_floating)
        m_box = m_floating->rect();
}

std::vector<int> MoveTool::snapTargets(Project* project, Layer* excluded, bool horizontal)
{
    std::vector<int> targets;
    if (!project) return targets;
    const int size = horizontal ? project->width() : project->height();
    // Canvas edges and centre, then each other layer's left edge, one past its right edge, and its
    // centre, all sorted and deduped. A 100-wide canvas and a layer spanning x 10..29 give 0, 10,
    // 20, 30, 50, 100.
    targets = {0, size, size / 2};
    for (Layer* layer : project->layers()) {
        if (layer == excluded) continue;
        const QRect b = layer->bounds();
        const int lo = horizontal ? b.left() : b.top();
        const int hi = horizontal ? b.right() : b.bottom();
        targets.push_back(lo);
        targets.push_back(hi + 1);
        targets.push_back(lo + (hi - lo + 1) / 2);
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

void MoveTool::snap(Project* project, ImageCanvas* canvas, QPoint step)
{
    // Five view pixels in image units: at zoom 2, an edge within 2.5 image pixels of a target
    // snaps.
    const double threshold = 5.0 / zoomOf(canvas);
    Layer* excluded = m_layerMode.load() && !m_layers.isEmpty() ? m_layers.first() : nullptr;
    QPoint result = offset();
    for (int axis = 0; axis < 2; ++axis) {
        const bool horizontal = axis == 0;
        const double travel = horizontal ? m_anchor.x() - m_pressPos.x() : m_anchor.y() - m_pressPos.y();
        const int atPress = horizontal ? m_offsetAtPress.x() : m_offsetAtPress.y();
        const int free = truncatedInt(double(atPress) + travel + (horizontal ? step.x() : step.y()));
        const qint64 lo = horizontal ? m_box.left() : m_box.top();
        const qint64 hi = horizontal ? m_box.right() : m_box.bottom();
        // The box's first edge, one past its last edge, and its centre are each tested against
        // every target.
        const qint64 edges[3] = {lo, hi + 1, lo + (hi - lo + 1) / 2};
        qint64 value = free;
        bool snapped = false;
        int guide = 0;
        for (int t : snapTargets(project, excluded, horizontal)) {
            for (qint64 e : edges) {
                // The break ends only the edge loop, so later targets still run and the last
                // matching target in ascending order wins. With the left edge at 12, a free offset
                // of 0 and target 10, the value is -2.
                if (std::abs(double(free + e - t)) < threshold) {
                    value = t - e;
                    guide = t;
                    snapped = true;
                    break;
                }
            }
        }
        // Clamped before the cast so the 64-bit value fits back in an int.
        const int v = int(std::clamp<qint64>(value, -qint64(MaxTravel), qint64(MaxTravel)));
        if (horizontal) {
            result.setX(v);
            m_snappedX = snapped;
            if (snapped) m_guideX = guide;
        } else {
            result.setY(v);
            m_snappedY = snapped;
            if (snapped) m_guideY = guide;
        }
    }
    setOffset(result);
}

void MoveTool::moveBy(Project* project, const QPoint& c)
{
    if (!project) return;
    // Only layer moves apply live, with one queued functor per layer; selection moves show through
    // the preview pass.
    if (m_layerMode.load() && !c.isNull())
        for (Layer* layer : std::as_const(m_layers))
            project->queuePropertyFunctor(new MoveLayerFunc(layer, c));
    project->recomposite();
}

void MoveTool::mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    if (!m_dragging) return;
    if (pressure == 0.0f) {
        // On release a layer move commits at once, while a selection move stays floating until
        // deactivation commits it.
        if (m_layerMode.load()) commit(project);
        m_dragging = false;
        Q_EMIT repaintRequired(QRectF());
        return;
    }
    // Whole-pixel step from the anchor; the anchor advances only by whole steps, so sub-pixel
    // motion builds up until it reaches a pixel.
    const QPoint step(truncatedInt(double(pos.x) - m_anchor.x()), truncatedInt(double(pos.y) - m_anchor.y()));
    if (!step.isNull()) {
        const Qt::KeyboardModifiers modifiers = inputModifiers();
        m_constrain = modifiers & Qt::ShiftModifier;
        // Holding Ctrl inverts the snap setting for this move.
        const bool snapping = m_snapEnabled != bool(modifiers & Qt::ControlModifier);
        m_snappedX = m_snappedY = false;
        const QPoint previous = offset();
        // The offset the drag gives so far, also on an axis that Shift held back at the last move.
        setOffset(QPoint(truncatedInt(m_offsetAtPress.x() + (m_anchor.x() - m_pressPos.x()) + step.x()),
                         truncatedInt(m_offsetAtPress.y() + (m_anchor.y() - m_pressPos.y()) + step.y())));
        if (snapping) snap(project, canvas, step);
        if (m_constrain) {
            QPoint o = offset();
            // Shift keeps only the axis that has travelled farther since the press, and resets the
            // other to its value at the press.
            if (std::abs(m_anchor.x() - m_pressPos.x()) > std::abs(m_anchor.y() - m_pressPos.y()))
                o.setY(m_offsetAtPress.y());
            else
                o.setX(m_offsetAtPress.x());
            setOffset(o);
        }
        // Moves by what snapping and Shift left of the step, so the live layer follows the offset
        // rather than the raw pointer.
        moveBy(project, offset() - previous);
        // The anchor advances by the raw step, so travel stays tied to the pointer even when
        // snapping holds the offset back.
        m_anchor += QPointF(step);
    }
    Q_EMIT repaintRequired(QRectF());
}

bool MoveTool::keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event)
{
    if (m_dragging || !event) return false;
    QPoint direction;
    switch (event->key()) {
    case Qt::Key_Left: direction = QPoint(-1, 0); break;
    case Qt::Key_Right: direction = QPoint(1, 0); break;
    case Qt::Key_Up: direction = QPoint(0, -1); break;
    case Qt::Key_Down: direction = QPoint(0, 1); break;
    default: return false;
    }
    lift(project);
    // Shift multiplies the step by 10, and when zoomed out a step covers one view pixel: zoom 0.25
    // moves 4 pixels, or 40 with Shift. At zoom 2, 1/2 truncates to 0 and the max keeps the step
    // at 1.
    const int factor = (event->modifiers() & Qt::ShiftModifier ? 10 : 1) *
                       std::max(1, truncatedInt(1.0 / double(zoomOf(canvas))));
    const QPoint step = direction * factor;
    moveBy(project, step);
    setOffset(offset() + step);
    // Each arrow key in layer mode is its own undo step; in selection mode the offset builds up
    // until commit.
    if (m_layerMode.load()) commit(project);
    Q_EMIT repaintRequired(QRectF());
    return true;
}

void MoveTool::commit(Project* project)
{
    m_dragging = false;
    const QPoint off = offset();
    // A click that moved nothing changes nothing: the view is left as it is (settled).
    const bool unchanged = m_layerMode.load() && off.isNull();
    HistoryCommand* command = nullptr;
    m_needsLift = false;
    // Nothing to undo or put back: no lock taken.
    if (project && (!m_layerMode.load() || !off.isNull())) {
        QMutexLocker lock(&project->mutex());
        if (m_layerMode.load()) {
            if (!off.isNull()) {
                // The live move is undone here; the command makes it again as one step.
                for (Layer* layer : std::as_const(m_layers))
                    project->queuePropertyFunctor(new MoveLayerFunc(layer, -off));
                project->applyPropertyFunctors();
                // Gets the total offset, so a drag of many steps undoes as one.
                command = new MoveLayerCommand(off);
            }
        } else {
            if (m_previewed && m_savedMask) {
                // The preview drew the moved coverage into the mask; the command moves the selection
                // itself from the mask as it was.
                ImageSurface* mask = project->selection()->mask();
                // Outside the bounds saved at lift, the mask is left Unselected.
                mask->fill(Selection::Unselected);
                const QRect r = m_savedMask->rect() & mask->rect();
                if (!r.isEmpty()) mask->copyRegionFrom(m_savedMask.get(), StepRect(r, 1));
                mask->invalidatePng();
                // The preview drew into the stroke buffer, which its next user expects clear.
                if (Paint16Surface* buffer = project->strokeBuffer()) buffer->clearRect(StepRect(buffer->rect(), 1));
            }
            // A selection move back to zero offset runs no command, but its mask is still restored
            // and its surfaces released.
            if (!off.isNull() && m_floating) {
                auto* transform = new TransformCommand(corners());
                transform->setName(QCoreApplication::translate("MoveTool", "Move Selection"));
                command = transform;
            }
        }
        // Reset under the lock, so a composite pass never sees selection mode without the floating
        // pixels.
        m_offset.store(0);
        m_layerMode = true;
        m_previewed = false;
        releaseLifted();
    } else {
        // Reached with no project, or in layer mode with a zero offset.
        m_offset.store(0);
    }
    // The command runs only after the lock has been released.
    if (command) {
        if (mainWindow)
            mainWindow->runCommand(command, this);
        else
            delete command;
    }
    if (project && !unchanged) project->recomposite();
}

void MoveTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (!m_dragging || !painter || !canvas) return;
    const QPoint o = offset();
    painter->save();
    QPen pen(QColor(255, 255, 255, 180), 1, Qt::DashLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->setCompositionMode(QPainter::CompositionMode_Difference);
    // The box is drawn from its offset top-left to its inclusive bottom-right, less one view
    // pixel.
    const QPointF a = canvas->imageToView(float(m_box.left() + o.x()), float(m_box.top() + o.y()));
    const QPointF b = canvas->imageToView(float(m_box.right() + o.x()), float(m_box.bottom() + o.y()));
    painter->drawRect(QRectF(a, b - QPointF(1, 1)));
    // Guides mark the targets matched at the last move, across the whole view, on each axis that
    // snapped.
    const bool snapping = m_snapEnabled != bool(inputModifiers() & Qt::ControlModifier);
    if (snapping) {
        const QPointF g = canvas->imageToView(float(m_guideX), float(m_guideY));
        const QSizeF size = canvas->canvasSize();
        if (m_snappedX) painter->drawLine(QPointF(g.x(), 0), QPointF(g.x(), size.height()));
        if (m_snappedY) painter->drawLine(QPointF(0, g.y()), QPointF(size.width(), g.y()));
    }
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->restore();
}
