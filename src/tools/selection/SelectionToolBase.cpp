/*
 * Holds the combine-mode, drag-state and commit logic shared by the selection tools. mousePressed,
 * mouseMoved and the key handlers turn input into calls to the subclass hooks shapePressed,
 * shapeDragged, shapeReleased and shapeHovered, and commit asks commitShape for a command, gives
 * it the shape's mode and the feather size, and runs it through the main window. A pressure of
 * zero marks a move with the button up: the first one after a press counts as the release, and
 * later ones count as hovering. A Ctrl-drag on a non-empty selection moves the mask's position
 * directly under the project mutex and becomes a single move command on release.
 */
#include "tools/selection/SelectionToolBase.h"

#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/SelectionCommands.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"

#include <QKeyEvent>
#include <QMutexLocker>

#include <cmath>

namespace {

// A float difference truncated toward zero and kept within the int range.
int truncatedInt(double v)
{
    // Values that are not finite give 0; the clamp keeps the int conversion from overflowing.
    if (!std::isfinite(v)) return 0;
    return int(std::clamp(std::trunc(v), -2147483520.0, 2147483520.0));
}

bool selectionClear(Project* project)
{
    // A null project counts as having no selection, which forces Replace mode.
    return !project || project->selection()->isClear();
}

} // namespace

SelectionToolBase::SelectionToolBase(QObject* parent) : Tool(parent)
{
    setCursorIndex(m_replaceCursor);
}

SelectionToolBase::~SelectionToolBase() = default;

void SelectionToolBase::setFeatherSize(int size)
{
    if (size == m_featherSize) return;
    m_featherSize = size;
    Q_EMIT featherSizeChanged();
}

void SelectionToolBase::setCombineMode(int mode)
{
    if (mode == m_combineMode) return;
    m_combineMode = mode;
    // The effective mode follows at once so the cursor updates without a modifier key.
    m_effectiveMode = mode;
    // A shape waiting to be committed takes the mode chosen in the controls.
    if (m_hasMadeSelection && m_dragState == Idle) m_savedMode = mode;
    chooseCursor(false);
    Q_EMIT combineModeChanged();
}

void SelectionToolBase::setHasMadeSelection(bool value, bool notify)
{
    m_hasMadeSelection = value;
    if (notify) Q_EMIT hasMadeSelectionChanged();
}

void SelectionToolBase::setModeCursors(int replace, int add, int subtract)
{
    m_replaceCursor = replace;
    m_addCursor = add;
    m_subtractCursor = subtract;
    chooseCursor(false);
}

int SelectionToolBase::modeFor(bool selectionClear, Qt::KeyboardModifiers modifiers, int chosenMode, bool* moveHint)
{
    // Ctrl only hints at a move when there is a selection to move.
    if (moveHint) *moveHint = !selectionClear && (modifiers & Qt::ControlModifier);
    // Precedence: an empty selection always replaces, then Shift adds, then Alt subtracts.
    // Example: Shift and Alt together give Add.
    if (selectionClear) return Replace;
    if (modifiers & Qt::ShiftModifier) return Add;
    if (modifiers & Qt::AltModifier) return Subtract;
    return chosenMode;
}

void SelectionToolBase::chooseCursor(bool moveHint)
{
    // Handles 0 and 2 are the top-left and bottom-right corners, 1 and 3 the other two corners, 4
    // and 6 the top and bottom edges, and 5 and 7 the side edges; any other index leaves the
    // cursor unchanged.
    if (m_hoveredHandle != -1 && hasHandles()) {
        switch (m_hoveredHandle) {
        case 0:
        case 2: setCursorIndex(SizeNwSe); break;
        case 1:
        case 3: setCursorIndex(SizeNeSw); break;
        case 4:
        case 6: setCursorIndex(SizeV); break;
        case 5:
        case 7: setCursorIndex(SizeH); break;
        default: break;
        }
        return;
    }
    if (m_effectiveMode == Add)
        setCursorIndex(m_addCursor);
    else if (m_effectiveMode == Subtract)
        setCursorIndex(m_subtractCursor);
    else
        setCursorIndex(moveHint ? int(MoveArrow) : m_replaceCursor);
}

void SelectionToolBase::accept()
{
    if (m_hasMadeSelection) commit(project());
}

void SelectionToolBase::cancel()
{
    // Only the pending shape is dropped; the drag state is left as it is.
    setHasMadeSelection(false, true);
    requestFullRepaint();
}

bool SelectionToolBase::modifierKey(Project* project, QKeyEvent* event)
{
    // Modifier keys only change the mode between drags; during a drag the mode chosen at the press
    // stays in force. Every modifier event is consumed, even mid-drag.
    if (m_dragState == Idle) {
        bool moveHint = false;
        m_effectiveMode = modeFor(selectionClear(project), event->modifiers(), m_combineMode, &moveHint);
        // A pending shape keeps the mode it was drawn in: letting go of Shift after an Add drag must
        // not turn it into a Replace. Shift or Alt pressed while it waits still make it Add or
        // Subtract.
        if (m_hasMadeSelection && (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) &&
            (m_effectiveMode == Add || m_effectiveMode == Subtract))
            m_savedMode = m_effectiveMode;
        chooseCursor(moveHint);
    }
    return true;
}

bool SelectionToolBase::keyPressed(ImageCanvas*, Project* project, QKeyEvent* event)
{
    if (!event) return false;
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt: return modifierKey(project, event);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_hasMadeSelection) commit(project);
        return true;
    // Escape drops the pending shape without committing it.
    case Qt::Key_Escape: cancel(); return true;
    default: return false;
    }
}

bool SelectionToolBase::keyReleased(ImageCanvas*, Project* project, QKeyEvent* event)
{
    if (!event) return false;
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt: return modifierKey(project, event);
    default: return false;
    }
}

void SelectionToolBase::mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float)
{
    const Qt::KeyboardModifiers modifiers = inputModifiers();
    if (m_dragState == Idle) {
        const int remembered = m_effectiveMode;
        // A press on a handle of a pending shape reshapes it instead of starting a new one.
        if (m_hasMadeSelection && m_hoveredHandle != -1) {
            // A handle drag keeps the mode the shape was drawn in.
            m_effectiveMode = m_savedMode;
            m_dragState = DraggingHandle;
        } else {
            // Any other press first commits the shape still pending, so a new drag never replaces
            // it unseen.
            if (m_hasMadeSelection) commit(project);
            m_effectiveMode = m_combineMode;
            m_dragState = Drawing;
            m_hasMadeSelection = true;
            if (selectionClear(project)) {
                m_effectiveMode = Replace;
            } else if (modifiers & Qt::ShiftModifier) {
                m_effectiveMode = Add;
            } else if (modifiers & Qt::AltModifier) {
                m_effectiveMode = Subtract;
            } else if (modifiers & Qt::ControlModifier) {
                m_dragState = MovingSelection;
                m_moveOrigin = QPointF(pos.x, pos.y);
            }
            m_savedMode = m_effectiveMode;
            Q_EMIT hasMadeSelectionChanged();
        }
        if (m_effectiveMode != remembered) chooseCursor(m_dragState == MovingSelection);
    }
    m_justPressed = true;
    // A move drag never reaches the subclass. When the state is not Idle, as during a lasso's
    // later clicks, the press goes straight to shapePressed.
    if (m_dragState != MovingSelection) shapePressed(canvas, project, pos, modifiers);
}

void SelectionToolBase::mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    const Qt::KeyboardModifiers modifiers = inputModifiers();
    if (pressure > 0.0f) {
        if (m_dragState == MovingSelection)
            moveSelection(canvas, project, pos);
        else if (m_dragState == Drawing || m_dragState == DraggingHandle)
            shapeDragged(canvas, project, pos, modifiers);
    } else if (m_dragState != Idle) {
        if (m_dragState == MovingSelection) {
            commit(project);
        } else {
            // m_justPressed separates the release of a press from later button-up moves, which
            // count as hovering.
            if (m_justPressed)
                shapeReleased(canvas, project, pos, modifiers);
            else
                shapeHovered(canvas, project, pos, modifiers);
            m_justPressed = false;
        }
        // After a release the saved mode follows the one in force, so a later handle drag or
        // Return commits the shape in the mode it was drawn with.
        m_savedMode = m_effectiveMode;
    }
    if (pressure == 0.0f && canvas) {
        // Handles are tested only with the button up and a canvas. deactivated passes a null
        // canvas, so its synthetic release does not change the hovered handle.
        const int h = handleAt(canvas, pos);
        if (h != m_hoveredHandle) {
            m_hoveredHandle = h;
            chooseCursor(false);
            requestFullRepaint();
        }
    }
}

void SelectionToolBase::moveSelection(ImageCanvas* canvas, Project* project, const Vec2f& pos)
{
    if (!project) return;
    // The mask is offset by the whole distance from the press point, truncated toward zero.
    // Example: a press at x 10.2 and a pointer at 13.9 move it 3 pixels right.
    const QPoint origin(truncatedInt(double(pos.x) - m_moveOrigin.x()),
                        truncatedInt(double(pos.y) - m_moveOrigin.y()));
    {
        // The render threads read the mask's origin while they composite.
        QMutexLocker lock(&project->mutex());
        project->selection()->mask()->setPos(origin);
    }
    Q_EMIT repaintRequired(QRectF(0, 0, project->width(), project->height()));
    if (canvas) canvas->recalcSelectionBoundary();
}

void SelectionToolBase::commit(Project* project)
{
    SelectionCommand* command = nullptr;
    if (m_dragState == MovingSelection) {
        if (project) {
            QPoint offset;
            {
                QMutexLocker lock(&project->mutex());
                ImageSurface* mask = project->selection()->mask();
                // The live offset is read back and the mask returned to (0, 0); the move command
                // carries the offset instead.
                offset = mask->pos();
                mask->setPos(0, 0);
            }
            auto* move = new MoveSelectionCommand;
            move->setOffset(offset);
            move->setDirtyRegion(project->canvasRect());
            command = move;
        }
    } else if (m_hasMadeSelection) {
        // The shape's own mode: chosen at its press (a drag in progress still has it in force).
        const int mode = m_dragState == Idle ? m_savedMode : m_effectiveMode;
        SelectionToolCommand* shape = commitShape(project);
        if (shape) {
            shape->setCombineMode(mode);
            shape->setFeatherSize(m_featherSize);
            // A Replace also repaints the old selection's bounds, since those pixels stop being
            // selected.
            if (mode == Replace && project)
                shape->setDirtyRegion(shape->dirtyRegion() | project->selection()->bounds());
        }
        command = shape;
    }
    // The state is reset before the command runs.
    m_effectiveMode = m_combineMode;
    m_dragState = Idle;
    m_hasMadeSelection = false;
    if (command) {
        // Without a main window or project, the command is deleted, and the reset state and
        // notifications still go ahead.
        if (mainWindow && project)
            mainWindow->runCommand(command, this);
        else
            delete command;
    }
    chooseCursor(false);
    Q_EMIT hasMadeSelectionChanged();
    requestFullRepaint();
    // shapeCommitted runs last on every path, including when no command was made.
    shapeCommitted();
}

void SelectionToolBase::activated(Project*)
{
    m_dragState = Idle;
    m_justPressed = false;
    m_hasMadeSelection = false;
    m_moveOrigin = QPointF();
    m_effectiveMode = m_combineMode;
    chooseCursor(false);
}

void SelectionToolBase::deactivated(Project* project)
{
    if (!project) return;
    // An unfinished drag is ended as if the button were released, then any pending shape is
    // committed.
    if (m_dragState != Idle) mouseMoved(nullptr, project, Vec2f(0.0f, 0.0f), 0.0f);
    if (m_hasMadeSelection) commit(project);
}
