#include "items/ImageCanvasItem.h"

#include "document/layers/Layer.h"
#include "document/Selection.h"
#include "filters/MainWindow.h"
#include "items/CursorTable.h"
#include "items/PenState.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>

ImageCanvasItem::ImageCanvasItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setFlag(ItemHasContents, true);
    setOpaquePainting(true);
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton);
    setAcceptHoverEvents(true);
    m_alphaGrid = QPixmap(QStringLiteral(":/UI/Images/AlphaGrid.png"));
    m_antsTimer.setParent(this);
    m_antsTimer.setInterval(250);
    connect(&m_antsTimer, &QTimer::timeout, this, &ImageCanvasItem::advanceAnts);
    connect(this, &ImageCanvasItem::zoomChanged, this, &ImageCanvasItem::onViewRectChanged);
    connect(this, &ImageCanvasItem::panChanged, this, &ImageCanvasItem::onViewRectChanged);
    m_antsTimer.start();
}

ImageCanvasItem::~ImageCanvasItem() = default;

CanvasView ImageCanvasItem::view() const
{
    CanvasView v;
    v.w = width();
    v.h = height();
    v.zoom = m_zoom;
    v.panX = m_panX;
    v.panY = m_panY;
    if (m_project) {
        v.hasImage = true;
        v.pw = m_project->width();
        v.ph = m_project->height();
    }
    return v;
}

QPoint ImageCanvasItem::imageToView(Vec2f p) const
{
    return view().imageToView(p);
}

QPointF ImageCanvasItem::imageToView(float x, float y) const
{
    return QPointF(view().imageToView(Vec2f(x, y)));
}

Vec2f ImageCanvasItem::viewToImage(QPoint q) const
{
    return view().viewToImage(q);
}

QRect ImageCanvasItem::visibleImageRect() const
{
    return view().visibleImageRect();
}

float ImageCanvasItem::fitScreenZoom() const
{
    return view().fitScreenZoom();
}

void ImageCanvasItem::constrainPan()
{
    if (!m_project) return;
    CanvasView v = view();
    v.constrainPan();
    m_zoom = v.zoom;
    m_panX = v.panX;
    m_panY = v.panY;
    m_ants.invalidate();
}

Vec2f ImageCanvasItem::snapPosition(Vec2f p) const
{
    if (!m_snapToGrid) return p;
    if (m_grid.sizeX >= 1) p.x = std::round(p.x / float(m_grid.sizeX)) * float(m_grid.sizeX);
    if (m_grid.sizeY >= 1) p.y = std::round(p.y / float(m_grid.sizeY)) * float(m_grid.sizeY);
    return p;
}

void ImageCanvasItem::connectProject(Project* p, bool on)
{
    if (!p) return;
    if (on) {
        connect(p, &Project::redrawRequired, this, &ImageCanvasItem::redrawCanvas);
        connect(p, &Project::sizeChanged, this, &ImageCanvasItem::onViewRectChanged);
        if (p->selection())
            connect(p->selection(), &Selection::selectionChanged, this,
                    &ImageCanvasItem::recalcSelectionBoundary);
    } else {
        disconnect(p, &Project::redrawRequired, this, &ImageCanvasItem::redrawCanvas);
        disconnect(p, &Project::sizeChanged, this, &ImageCanvasItem::onViewRectChanged);
        if (p->selection())
            disconnect(p->selection(), &Selection::selectionChanged, this,
                       &ImageCanvasItem::recalcSelectionBoundary);
    }
}

void ImageCanvasItem::setProject(Project* p)
{
    if (p == m_project) return;
    // A drag belongs to the project it began on: it ends there before the project goes.
    endPress();
    connectProject(m_project, false);
    m_project = p;
    if (p) {
        connectProject(p, true);
        float z = p->viewZoom();
        const QPointF pan = p->viewPan();
        const bool firstView = z == 0.0f;
        if (firstView) z = std::min(fitScreenZoom(), 1.0f);
        if (z != m_zoom) {
            m_zoom = z;
            constrainPan();
            Q_EMIT zoomChanged();
        }
        setPan(float(pan.x()), float(pan.y()));
        // Shown for the first time: the fit follows the canvas's size until the user zooms, pans or
        // presses on it (the window may get its final size only after the project was opened).
        m_fitPending = firstView;
        onViewRectChanged();
    } else {
        m_fitPending = false;
    }
    m_ants.invalidate();
    Q_EMIT projectChanged();
    redrawAll();
}

void ImageCanvasItem::setTool(Tool* tool)
{
    if (tool == m_tool) return;
    if (m_tool) {
        disconnect(m_tool, &Tool::repaintRequired, this, &ImageCanvasItem::redrawCanvas);
        disconnect(m_tool, &Tool::cursorChanged, this, &ImageCanvasItem::onToolCursorChanged);
    }
    m_tool = tool;
    if (m_tool) {
        connect(m_tool, &Tool::repaintRequired, this, &ImageCanvasItem::redrawCanvas);
        connect(m_tool, &Tool::cursorChanged, this, &ImageCanvasItem::onToolCursorChanged);
        onToolCursorChanged();
    }
    // The project deactivates the old tool and activates this one under its lock.
    if (m_project) m_project->setTool(tool);
    Q_EMIT toolChanged();
    redrawAll();
}

void ImageCanvasItem::onToolCursorChanged()
{
    // While a filter is edited its cursor stands, whatever the (deactivated) tool chooses.
    if (m_project && m_mouseInside && receivingFilter())
        setReceiverCursor();
    else if (m_project && m_tool && m_mouseInside)
        setCursor(appCursor(m_tool->cursorIndex()));
    else
        setCursor(Qt::ArrowCursor);
}

void ImageCanvasItem::setReceiverCursor()
{
    if (Filter* filter = receivingFilter())
        setCursor(appCursor(filter->cursor()));
    else if (m_tool)
        setCursor(appCursor(m_tool->cursorIndex()));
}

Filter* ImageCanvasItem::receivingFilter() const
{
    if (m_editedFilter) return m_editedFilter.data();
    return m_project ? m_project->activeFilter() : nullptr;
}

void ImageCanvasItem::setEditedFilter(Filter* filter)
{
    if (filter == m_editedFilter) return;
    m_editedFilter = filter;
    // The pointer over the canvas shows the new receiver's cursor at once, not only after a move.
    if (m_project && m_mouseInside) {
        setReceiverCursor();
        m_showToolCursor = !receivingFilter();
    }
    redrawAll();
}

void ImageCanvasItem::setZoom(float zoom)
{
    m_fitPending = false;
    if (zoom == m_zoom) return;
    m_zoom = zoom;
    constrainPan();
    Q_EMIT zoomChanged();
}

void ImageCanvasItem::setPan(float x, float y)
{
    m_fitPending = false;
    if (x == m_panX && y == m_panY) return;
    m_panX = x;
    m_panY = y;
    constrainPan();
    Q_EMIT panChanged();
}

void ImageCanvasItem::setPan(const QPointF& pan)
{
    setPan(float(pan.x()), float(pan.y()));
}

void ImageCanvasItem::setPanX(float x)
{
    m_fitPending = false;
    if (x == m_panX) return;
    m_panX = x;
    constrainPan();
    Q_EMIT panChanged();
}

void ImageCanvasItem::setPanY(float y)
{
    m_fitPending = false;
    if (y == m_panY) return;
    m_panY = y;
    constrainPan();
    Q_EMIT panChanged();
}

void ImageCanvasItem::setShowSelection(bool show)
{
    if (show == m_showSelection) return;
    m_showSelection = show;
    Q_EMIT showSelectionChanged();
    redrawAll();
}

void ImageCanvasItem::setShowGrid(bool show)
{
    if (show == m_grid.show) return;
    m_grid.show = show;
    Q_EMIT showGridChanged();
    redrawAll();
}

void ImageCanvasItem::setSnapToGrid(bool snap)
{
    if (snap == m_snapToGrid) return;
    m_snapToGrid = snap;
    Q_EMIT snapToGridChanged();
}

void ImageCanvasItem::setGridSizeX(int size)
{
    if (size == m_grid.sizeX) return;
    m_grid.sizeX = size;
    Q_EMIT gridSizeXChanged();
    redrawAll();
}

void ImageCanvasItem::setGridSizeY(int size)
{
    if (size == m_grid.sizeY) return;
    m_grid.sizeY = size;
    Q_EMIT gridSizeYChanged();
    redrawAll();
}

void ImageCanvasItem::setGridOpacity(float opacity)
{
    // NaN becomes 0 as well.
    opacity = opacity > 0.0f ? std::min(opacity, 1.0f) : 0.0f;
    if (opacity == m_grid.opacity) return;
    m_grid.opacity = opacity;
    Q_EMIT gridOpacityChanged();
    redrawAll();
}

void ImageCanvasItem::redrawAll()
{
    // The whole item as an explicit rectangle: a bare update() followed by a rectangle update (a
    // composited tile) before the paint would repaint only that rectangle.
    update(boundingRect().toAlignedRect());
}

void ImageCanvasItem::redrawView(const QRect& r)
{
    update(QRectF(r.left(), r.top(), r.right() - r.left() + 1, r.bottom() - r.top() + 1).toAlignedRect());
}

void ImageCanvasItem::redrawCanvas(const QRectF& r)
{
    if (r.width() <= 0 || r.height() <= 0) {
        redrawAll();
        return;
    }
    const CanvasView v = view();
    // A block of the zoomed-out view reaches the view pixels that smooth scaling blends it into,
    // beyond the ones it maps to: its neighbours' edge rows and columns are repainted with it, or a
    // block finished after its neighbour would leave a seam of the old picture between them.
    const int step = m_project ? m_project->viewDownscale() : 1;
    update(v.repaintRect(r, 2.0 * std::max(1, step)));
}

void ImageCanvasItem::onViewRectChanged()
{
    // The newly shown tiles are composited by the project's render thread: the GUI thread never waits for
    // the project lock here (a stroke being committed or a composite pass may hold it for long).
    if (m_project) m_project->setViewport(visibleImageRect(), QPointF(m_panX, m_panY), m_zoom, true);
    // A new canvas size may leave old pixels anywhere in the view.
    redrawAll();
}

void ImageCanvasItem::advanceAnts()
{
    if (!QGuiApplication::focusWindow() || !m_project) return;
    const Selection* sel = m_project->selection();
    const bool selected = sel && !sel->isClear();
    if (!selected && !m_project->isSelectionFilterActive()) return;
    m_ants.advance();
    redrawAll();
}

void ImageCanvasItem::recalcSelectionBoundary()
{
    m_ants.invalidate();
}

void ImageCanvasItem::paint(QPainter* painter)
{
    const CanvasView v = view();
    CanvasPaintInputs in;
    in.alphaGrid = &m_alphaGrid;
    in.showSelection = m_showSelection;
    const QRect all(0, 0, int(std::ceil(v.w)), int(std::ceil(v.h)));
    const QRect exposed = painter->hasClipping() ? painter->clipBoundingRect().toAlignedRect() & all : all;
    CanvasFrame frame;
    {
        // Only copying under the lock: compositing threads publishing blocks wait for it, and Qt's
        // drawing below may wait for Qt's own pool threads.
        std::optional<Project::PyramidDisplayLock> lock;
        if (m_project) {
            lock.emplace(m_project);
            const QList<ImageSurface*>& pyramid = m_project->pyramid();
            if (!pyramid.isEmpty()) {
                int level = m_project->compositeLevel(m_project->viewDownscale());
                level = std::max(0, std::min(level, int(pyramid.size()) - 1));
                in.level = pyramid[level];
            }
            const Selection* sel = m_project->selection();
            in.selectionClear = !sel || sel->isClear();
            in.selectionFilterActive = m_project->isSelectionFilterActive();
            // A clear selection draws nothing unless the mask itself is shown: leave its mask
            // unallocated then.
            if (!in.selectionClear || in.selectionFilterActive || m_showSelection)
                in.selection = m_project->selectionDisplaySurface();
        }
        frame = CanvasPainting::captureFrame(v, in, m_ants, exposed);
    }
    CanvasPainting::paintFrame(*painter, v, frame, in.alphaGrid, m_ants);
    if (!m_project) return;

    painter->setRenderHint(QPainter::Antialiasing, false);
    if (Layer* layer = m_project->currentLayer()) layer->paintOverlay(this, painter);
    CanvasPainting::paintGrid(*painter, v, m_grid);
    if (Filter* filter = receivingFilter()) {
        filter->paintOverlay(painter, this);
    } else if (m_tool) {
        m_tool->paintOverlay(painter, this);
        if (m_showToolCursor && m_mouseInside) m_tool->paintCursor(painter, this, m_lastPointerPos);
    }
}

bool ImageCanvasItem::dispatchKeyPress(QKeyEvent* event)
{
    if (!m_project) return false;
    if (Filter* filter = receivingFilter()) return filter->keyPressed(this, m_project, event);
    if (m_tool) {
        Tool::setInputModifiers(event->modifiers());
        if (m_tool->readsLayers()) m_project->flushCommands();
        return m_tool->keyPressed(this, m_project, event);
    }
    return false;
}

bool ImageCanvasItem::receiverTakesRepeatedKeys() const
{
    return m_project && !receivingFilter() && m_tool && m_tool->takesRepeatedKeys();
}

bool ImageCanvasItem::dispatchKeyRelease(QKeyEvent* event)
{
    if (!m_project) return false;
    if (Filter* filter = receivingFilter()) return filter->keyReleased(this, m_project, event);
    if (m_tool) {
        Tool::setInputModifiers(event->modifiers());
        return m_tool->keyReleased(this, m_project, event);
    }
    return false;
}

void ImageCanvasItem::updateMouseInfo(QPoint viewPos)
{
    if (!m_project) return;
    const Vec2f p = viewToImage(viewPos);
    const QPoint pos(int(p.x), int(p.y));
    if (pos != m_mousePos) {
        m_mousePos = pos;
        Q_EMIT mousePosChanged();
    }
    const QColor c = m_project->compositeColourAt(p);
    if (c != m_mouseColour) {
        m_mouseColour = c;
        Q_EMIT mouseColChanged();
    }
}

void ImageCanvasItem::onMousePressed(int x, int y, int button)
{
    m_fitPending = false;
    m_pressedButton = button;
    m_antsTimer.stop();
    if (button == Qt::LeftButton) {
        // A mouse without a pen paints at full pressure.
        if (m_penState && m_penState->pressure == 0.0f) m_penState->pressure = 1.0f;
        if (!m_project) return;
        updateMouseInfo(QPoint(x, y));
        const Vec2f p = snapPosition(viewToImage(QPoint(x, y)));
        const float pressure = m_penState ? m_penState->pressure : 1.0f;
        // The filter being edited takes the press: an adjustment layer's filter, or the project's active
        // filter while its dialog is open (colour pickers, blur centres).
        if (Filter* filter = receivingFilter()) {
            const float pos[2] = {p.x, p.y};
            filter->onMousePressed(this, m_project, pos, pressure);
        } else if (m_tool) {
            // Strokes still queued land first for a tool that reads the layers (a fill, a wand, a
            // clone source) or moves them: it acts on the pixels the user sees.
            if (m_tool->readsLayers()) m_project->flushCommands();
            m_tool->mousePressed(this, m_project, p, pressure);
        }
        return;
    }
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        // The anchor of a pan drag.
        setCursor(Qt::ClosedHandCursor);
        m_showToolCursor = false;
        m_lastPointerPos = QPoint(x, y);
    }
}

void ImageCanvasItem::onMouseReleased(int x, int y, int button)
{
    Q_UNUSED(button);
    m_pressedButton = 0;
    if (m_penState) m_penState->pressure = 0.0f;
    if (!m_project) {
        setCursor(Qt::ArrowCursor);
        m_antsTimer.start();
        return;
    }
    m_lastPointerPos = QPoint(x, y);
    // A release reaches the receiver as a move with pressure 0; it ends its drag there.
    const Vec2f p = snapPosition(viewToImage(m_lastPointerPos));
    if (Filter* filter = receivingFilter()) {
        const float pos[2] = {p.x, p.y};
        filter->onMouseMoved(this, m_project, pos, 0.0f);
    } else if (m_tool) {
        m_tool->mouseMoved(this, m_project, p, 0.0f);
    }
    setReceiverCursor();
    m_showToolCursor = true;
    m_antsTimer.start();
}

void ImageCanvasItem::onMouseMoved(int x, int y, int buttons)
{
    if (buttons & (Qt::RightButton | Qt::MiddleButton)) {
        setCursor(Qt::ClosedHandCursor);
        m_showToolCursor = false;
        if (m_project) {
            // The image follows the pointer.
            setPan(m_panX + float(m_lastPointerPos.x() - x) / m_zoom,
                   m_panY + float(m_lastPointerPos.y() - y) / m_zoom);
            m_lastPointerPos = QPoint(x, y);
        }
        return;
    }
    if (!m_project) {
        setCursor(Qt::ArrowCursor);
        return;
    }
    m_showToolCursor = true;
    m_lastPointerPos = QPoint(x, y);
    // The pointer's pixel first: tools read mousePos() while they handle the move.
    updateMouseInfo(m_lastPointerPos);
    const Vec2f p = snapPosition(viewToImage(m_lastPointerPos));
    // The pen state's pressure: set at a press, 0 after the release, so hover moves carry 0.
    const float pressure = m_penState ? m_penState->pressure : ((buttons & Qt::LeftButton) ? 1.0f : 0.0f);
    if (Filter* filter = receivingFilter()) {
        const float pos[2] = {p.x, p.y};
        filter->onMouseMoved(this, m_project, pos, pressure);
    } else if (m_tool) {
        m_tool->mouseMoved(this, m_project, p, pressure);
    }
    setReceiverCursor();
    // The tool's pointer outline follows the pointer.
    if (m_tool && !receivingFilter()) redrawAll();
}

void ImageCanvasItem::onMouseEntered()
{
    // An arrow the window pushed over its menus would hide every cursor the canvas sets.
    if (mainWindow) mainWindow->restoreCursor();
    m_mouseInside = true;
    m_showToolCursor = false;
    if (!m_project) {
        setCursor(Qt::ArrowCursor);
    } else if (Filter* filter = receivingFilter()) {
        setCursor(appCursor(filter->cursor()));
    } else if (m_tool) {
        setCursor(appCursor(m_tool->cursorIndex()));
        m_showToolCursor = true;
    }
    redrawAll();
}

void ImageCanvasItem::onMouseExited()
{
    m_mouseInside = false;
    setCursor(Qt::ArrowCursor);
    m_showToolCursor = false;
    redrawAll();
}

void ImageCanvasItem::mousePressEvent(QMouseEvent* event)
{
    Tool::setInputModifiers(event->modifiers());
    forceActiveFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    onMousePressed(p.x(), p.y(), int(event->button()));
    event->accept();
}

void ImageCanvasItem::mouseMoveEvent(QMouseEvent* event)
{
    Tool::setInputModifiers(event->modifiers());
    const QPoint p = event->position().toPoint();
    onMouseMoved(p.x(), p.y(), int(event->buttons()));
}

void ImageCanvasItem::mouseReleaseEvent(QMouseEvent* event)
{
    Tool::setInputModifiers(event->modifiers());
    if (!m_pressedButton) return;
    const QPoint p = event->position().toPoint();
    onMouseReleased(p.x(), p.y(), int(event->button()));
}

void ImageCanvasItem::mouseUngrabEvent()
{
    // A grab lost in the middle of a drag ends it where the pointer was last seen.
    if (m_pressedButton) onMouseReleased(m_lastPointerPos.x(), m_lastPointerPos.y(), m_pressedButton);
}

void ImageCanvasItem::endPress()
{
    if (!m_pressedButton) return;
    // The scene lets go of its grab (which ends the drag, above); a press it never granted is ended
    // here.
    ungrabMouse();
    mouseUngrabEvent();
}

void ImageCanvasItem::hoverEnterEvent(QHoverEvent*)
{
    onMouseEntered();
}

void ImageCanvasItem::hoverMoveEvent(QHoverEvent* event)
{
    Tool::setInputModifiers(event->modifiers());
    const QPoint p = event->position().toPoint();
    onMouseMoved(p.x(), p.y(), 0);
}

void ImageCanvasItem::hoverLeaveEvent(QHoverEvent*)
{
    onMouseExited();
}

void ImageCanvasItem::wheelEvent(QWheelEvent* event)
{
    Tool::setInputModifiers(event->modifiers());
    const int delta = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        // One notch of 120 zooms by 12 %.
        if (m_project) setZoom(float((double(delta) * 0.001 + 1.0) * double(m_zoom)));
        event->accept();
        return;
    }
    // The tool gets the wheel, also while a filter is edited; without a tool it is not ours.
    if (!m_tool) {
        event->ignore();
        return;
    }
    m_tool->wheel(this, m_project, delta);
    event->accept();
}

void ImageCanvasItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        if (m_fitPending && m_project) {
            const float z = std::min(fitScreenZoom(), 1.0f);
            if (z != m_zoom) {
                m_zoom = z;
                Q_EMIT zoomChanged();
            }
            m_panX = m_panY = 0.0f;
            constrainPan();
            Q_EMIT panChanged();
            onViewRectChanged();
        }
        m_ants.invalidate();
        redrawAll();
    }
}
