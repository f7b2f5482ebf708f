/*
 * Drives one warp gesture from press to commit. A press on a paint surface copies the pixels to
 * warp (the whole surface, or with a non-empty selection only the selected content plus the
 * selection mask), builds a WarpOp and publishes an immutable copy of it. Each move with pressure
 * updates the op, publishes it again and recomposites the union of its old and new bounds; a move
 * with zero pressure, or deactivation, commits. Render threads reach the warp through
 * applyToLayer, which loads the published copy once and samples the copied surfaces, not m_op. The
 * wheel and bracket keys go through setRadius, which also reshapes a warp under way.
 */
#include "tools/WarpTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/WarpCommand.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>

#include <cmath>

WarpTool::WarpTool(QObject* parent) : Tool(parent)
{
    setShortcut(QKeySequence(Qt::Key_W));
}

WarpTool::~WarpTool() = default;

QString WarpTool::toolName() const
{
    return QCoreApplication::translate("WarpTool", "Warp");
}

void WarpTool::setMode(WarpMode mode)
{
    if (mode == m_mode) return;
    m_mode = mode;
    Q_EMIT modeChanged();
}

QSize WarpTool::brushRadius() const
{
    // Rounds up so the reported half-size covers the whole brush: a radius of 60.2 gives 61 by 61.
    const int r = int(std::ceil(m_radius));
    return QSize(r, r);
}

QRectF WarpTool::cursorRect(const QPointF& at, const QSize& half) const
{
    // A box four half-sizes out from the point on each side, used only for repaint requests: half
    // 61 at (100, 100) gives a 488-pixel square starting at (-144, -144).
    return QRectF(at.x() - 4.0 * half.width(), at.y() - 4.0 * half.height(), 8.0 * half.width(),
                  8.0 * half.height());
}

void WarpTool::setRadius(float radius)
{
    // NaN would pass through std::clamp unchanged and then fail every comparison, so it is dropped
    // first.
    if (std::isnan(radius)) return;
    radius = std::clamp(radius, MinRadius, MaxRadius);
    if (radius == m_radius) return;
    // Taken before m_radius changes so the repaint below covers both the old and the new cursor.
    const QSize oldHalf = brushRadius();
    m_radius = radius;
    if (m_op) {
        // The bounds before the change are kept so the recomposite also covers pixels a smaller
        // warp no longer reaches.
        const QRect old = m_op->bounds();
        m_op->radius = radius;
        // Re-evaluates the op at its current target with strength 1, so a radius change mid-drag
        // applies at full strength even when Shift had lowered it.
        m_op->update(m_op->targetX, m_op->targetY, 1.0f);
        // Published before the recomposite so the render pass sees the new radius.
        publish();
        if (m_warpProject) m_warpProject->recompositeRect(old | m_op->bounds());
    }
    Q_EMIT repaintRequired(cursorRect(m_pointer, oldHalf) | cursorRect(m_pointer, brushRadius()));
    Q_EMIT radiusChanged();
}

std::shared_ptr<const WarpOp> WarpTool::publishedOperation() const
{
    return m_published.load();
}

void WarpTool::publish()
{
    // Each change stores a new shared copy; a preview that loaded the previous one keeps it alive
    // until it finishes, so m_op can change on the GUI thread meanwhile.
    m_published.store(m_op ? std::make_shared<const WarpOp>(*m_op) : nullptr);
}

bool WarpTool::hasLayerPreview() const
{
    return m_published.load() != nullptr;
}

ImageSurface* WarpTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                     ImageSurface* selectionMask, const StepRect& region)
{
    // One consistent operation for the whole region, whatever the GUI thread does meanwhile.
    const std::shared_ptr<const WarpOp> op = m_published.load();
    // Without a warp the layer shows as it is.
    if (!op || !strokeBuffer || !m_sourceCopy) return layerPixels ? layerPixels : out;
    if (!out) return out;
    // The selection-mode surfaces are null for a whole-layer warp; m_wholeLayer tells applyWarp
    // which of them it has.
    applyWarp(out, layerPixels, m_sourceCopy.get(), strokeBuffer, m_maskScratch.get(), m_savedMask.get(), *op,
              m_wholeLayer, region);
    // The live selection follows the moved content.
    if (!m_wholeLayer && selectionMask && m_maskScratch)
        selectionMask->copyRegionFrom(m_maskScratch.get(), StepRect(region.rect, 1));
    return out;
}

void WarpTool::wheel(ImageCanvas*, Project*, int delta)
{
    // Each wheel unit scales the radius by 0.1%: a delta of 120 on radius 60 gives 60 * 1.12 =
    // 67.2. Negative deltas shrink it, and setRadius clamps the result.
    setRadius(float(double(m_radius) * (1.0 + double(delta) * 0.001)));
}

bool WarpTool::keyPressed(ImageCanvas*, Project*, QKeyEvent* event)
{
    if (!event) return false;
    switch (event->key()) {
    case Qt::Key_BracketLeft:
        // [ and ] step by 1.1 each way (0.9090909 is 1/1.1), so one press of each comes back close
        // to the old radius; { and } use 1.5 and its inverse.
        setRadius(m_radius * 0.9090909f);
        return true;
    case Qt::Key_BracketRight:
        setRadius(m_radius * 1.1f);
        return true;
    case Qt::Key_BraceLeft:
        setRadius(m_radius * 0.6666667f);
        return true;
    case Qt::Key_BraceRight:
        setRadius(m_radius * 1.5f);
        return true;
    default:
        return false;
    }
}

void WarpTool::beginWarp(Project* project, ImageSurface* paintSurface)
{
    // Held while the copies are made so a composite pass never sees them half built.
    QMutexLocker lock(&project->mutex());
    m_warpProject = project;
    Selection* selection = project->selection();
    const QRect selected = selection ? selection->bounds() : QRect();
    // No selection, or an empty selection rectangle, means the whole surface is warped.
    m_wholeLayer = selected.isEmpty();
    QRect r;
    if (m_wholeLayer) {
        r = paintSurface->rect();
        m_sourceCopy = std::make_unique<ImageSurface>(r);
        m_sourceCopy->setOutsideColour(paintSurface->outsideColour());
        // Filled before the copy so any pixel the copy leaves untouched reads as the outside
        // colour.
        m_sourceCopy->fill(paintSurface->outsideColour());
        m_sourceCopy->copyFrom(paintSurface);
    } else {
        r = selected;
        m_sourceCopy = std::make_unique<ImageSurface>(r);
        BlendStencilStepLuma lift;
        // Lifts only the selected content, weighted by the mask, into a surface the size of the
        // selection's bounds.
        lift.composite(m_sourceCopy.get(), paintSurface, selection->mask(), StepRect(r, 1), 1.0f);
        // The mask as it was at the press, which commit puts back before the command runs.
        m_savedMask = std::make_unique<ImageSurface>(r);
        m_savedMask->setOutsideColour(selection->mask()->outsideColour());
        m_savedMask->copyFrom(selection->mask());
        // Covers the whole canvas because the warped selection can move beyond its first bounds;
        // applyToLayer copies it into the live mask.
        m_maskScratch = std::make_unique<ImageSurface>(QRect(0, 0, project->width(), project->height()));
        m_maskScratch->setOutsideColour(selection->mask()->outsideColour());
        m_maskScratch->fill(selection->mask()->outsideColour());
    }
}

void WarpTool::mousePressed(ImageCanvas*, Project* project, const Vec2f& pos, float)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* surface = layer ? layer->paintSurface() : nullptr;
    if (!surface) {
        showErrorTip(QCoreApplication::translate("WarpTool", "Please select a Bitmap Layer to warp"));
        return;
    }
    // A second press while a warp is under way is ignored; only a zero-pressure move or
    // deactivation ends it.
    if (m_op) return;
    beginWarp(project, surface);
    m_op = std::make_unique<WarpOp>(WarpOp::pressedAt(pos.x, pos.y, m_radius, int(m_mode)));
    m_pointer = QPointF(pos.x, pos.y);
    // The copies are in place before the previews can see the operation.
    publish();
    // In selection mode the op's bounds are added because the lifted content can leave the
    // selection rectangle.
    project->recompositeRect(m_wholeLayer ? m_sourceCopy->rect() : m_sourceCopy->rect() | m_op->bounds());
}

void WarpTool::mouseMoved(ImageCanvas*, Project* project, const Vec2f& pos, float pressure)
{
    if (m_op) {
        // Zero pressure means the button is up, so this move ends the gesture.
        if (pressure != 0.0f) {
            const QRect old = m_op->bounds();
            // Shift moves the warp at one fifth strength.
            const float strength = (Tool::inputModifiers() & Qt::ShiftModifier) ? 0.2f : 1.0f;
            m_op->update(pos.x, pos.y, strength);
            publish();
            // The project of the press comes first, since the copied surfaces were taken from it.
            Project* target = m_warpProject ? m_warpProject : project;
            if (target) target->recompositeRect(old | m_op->bounds());
        } else {
            commit();
        }
    }
    // Runs with or without a warp so the hover cursor follows; the union of the old and new boxes
    // is repainted before the pointer is remembered.
    const QSize half = brushRadius();
    const QPointF p(pos.x, pos.y);
    Q_EMIT repaintRequired(cursorRect(m_pointer, half) | cursorRect(p, half));
    m_pointer = p;
}

void WarpTool::commit()
{
    // With no warp under way there is nothing to commit, so a deactivation after a release does
    // nothing.
    if (!m_op) return;
    Project* project = m_warpProject;
    // Copied out before m_op is reset; the command is built from this copy.
    const WarpOp op = *m_op;
    {
        QMutexLocker lock(&project->mutex());
        // The preview moved the live selection; the command starts from the selection of the press.
        if (!m_wholeLayer && m_savedMask) {
            ImageSurface* mask = project->selection()->mask();
            // The mask gets a fixed fill first because the saved copy covers only the selection's
            // bounds, not the area the preview may have moved into.
            mask->fill(0xff000000u);
            mask->copyFrom(m_savedMask.get());
            mask->markChanged();
        }
        // All warp state goes under the lock, the published op first, so no composite pass starts
        // with the op while its copied surfaces are being deleted.
        m_published.store(nullptr);
        m_op.reset();
        m_sourceCopy.reset();
        m_savedMask.reset();
        m_maskScratch.reset();
        m_warpProject = nullptr;
    }
    // Built outside the lock; without a main window the command is deleted unused.
    auto* command = new WarpCommand(op);
    if (mainWindow)
        mainWindow->runCommand(command, this);
    else
        delete command;
}

void WarpTool::paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos)
{
    if (!painter || !canvas) return;
    // The radius is in image pixels; multiplying by the zoom gives view pixels.
    const float r = canvas->zoom() * m_radius;
    QPointF centre(pointerPos);
    // Scale and rotate work around the press point, so the ring stays there instead of following
    // the pointer.
    if (m_op && (m_op->mode == WarpOp::Scale || m_op->mode == WarpOp::Rotate))
        centre = canvas->imageToView(m_op->centreX, m_op->centreY);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Qt::black, 1));
    // A black ring half a pixel outside the radius and a white one half a pixel inside keep the
    // outline visible on dark and light pixels; the white one is skipped below half a view pixel.
    const double outer = double(r) + 0.5;
    painter->drawEllipse(QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer));
    painter->setPen(QPen(Qt::white, 1));
    const double inner = double(r) - 0.5;
    if (inner > 0) painter->drawEllipse(QRectF(centre.x() - inner, centre.y() - inner, 2 * inner, 2 * inner));
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->restore();
}

void WarpTool::activated(Project*) {}

void WarpTool::deactivated(Project*)
{
    // Switching tools commits a warp under way instead of dropping it.
    commit();
}
