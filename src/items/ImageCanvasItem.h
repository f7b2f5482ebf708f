#pragma once

#include "document/Project.h"
#include "document/Tool.h"
#include "filters/Filter.h"
#include "filters/ImageCanvas.h"
#include "items/CanvasPainting.h"
#include "items/CanvasView.h"
#include "items/MarchingAnts.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QTimer>

class Filter;
class QKeyEvent;
struct PenState;

// The image canvas: shows the current project's composite at one of the zoom steps, panned within
// limits, with the checkerboard, the selection (marching ants or the mask), the grid and the overlay
// of the filter being edited or else of the current tool. It takes its own mouse, hover and wheel
// events. Declared to documents as "ImageCanvas".
//
// GUI thread only. The project's redrawRequired arrives from pool threads and is queued here. A
// repaint of the whole item always names its rectangle (redrawAll): a bare update() followed by a
// tile's rectangle before the frame would repaint only the tile.
class ImageCanvasItem : public QQuickPaintedItem, public ImageCanvas
{
    Q_OBJECT
    Q_PROPERTY(Project* project READ project WRITE setProject NOTIFY projectChanged)
    Q_PROPERTY(float zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(float panX READ panX WRITE setPanX NOTIFY panChanged)
    Q_PROPERTY(float panY READ panY WRITE setPanY NOTIFY panChanged)
    Q_PROPERTY(Tool* tool READ tool WRITE setTool NOTIFY toolChanged)
    Q_PROPERTY(QPoint mousePos READ mousePos NOTIFY mousePosChanged)
    Q_PROPERTY(int mouseColR READ mouseColR NOTIFY mouseColChanged)
    Q_PROPERTY(int mouseColG READ mouseColG NOTIFY mouseColChanged)
    Q_PROPERTY(int mouseColB READ mouseColB NOTIFY mouseColChanged)
    Q_PROPERTY(int mouseColA READ mouseColA NOTIFY mouseColChanged)
    Q_PROPERTY(QColor mouseCol READ mouseCol NOTIFY mouseColChanged)
    Q_PROPERTY(bool showSelection READ showSelection WRITE setShowSelection NOTIFY showSelectionChanged)
    Q_PROPERTY(bool showGrid READ showGrid WRITE setShowGrid NOTIFY showGridChanged)
    Q_PROPERTY(bool snapToGrid READ snapToGrid WRITE setSnapToGrid NOTIFY snapToGridChanged)
    Q_PROPERTY(int gridSizeX READ gridSizeX WRITE setGridSizeX NOTIFY gridSizeXChanged)
    Q_PROPERTY(int gridSizeY READ gridSizeY WRITE setGridSizeY NOTIFY gridSizeYChanged)
    Q_PROPERTY(float gridOpacity READ gridOpacity WRITE setGridOpacity NOTIFY gridOpacityChanged)
public:
    explicit ImageCanvasItem(QQuickItem* parent = nullptr);
    ~ImageCanvasItem() override;

    Project* project() const { return m_project; }
    void setProject(Project* p);
    float zoom() const override { return m_zoom; }
    float panX() const override { return m_panX; }
    float panY() const override { return m_panY; }
    Tool* tool() const { return m_tool; }
    // Attaches a tool (or none): its repaint requests repaint the canvas. A canvas without a tool
    // ignores the pointer and key input meant for one.
    void setTool(Tool* tool);
    QPoint mousePos() const override { return m_mousePos; }
    QSizeF canvasSize() const override { return size(); }
    int mouseColR() const { return m_mouseColour.isValid() ? m_mouseColour.red() : 0; }
    int mouseColG() const { return m_mouseColour.isValid() ? m_mouseColour.green() : 0; }
    int mouseColB() const { return m_mouseColour.isValid() ? m_mouseColour.blue() : 0; }
    int mouseColA() const { return m_mouseColour.isValid() ? m_mouseColour.alpha() : 0; }
    // The composite's colour under the pointer (transparent black when none was read).
    QColor mouseCol() const { return m_mouseColour.isValid() ? m_mouseColour : QColor(0, 0, 0, 0); }
    bool showSelection() const { return m_showSelection; }
    bool showGrid() const { return m_grid.show; }
    bool snapToGrid() const { return m_snapToGrid; }
    int gridSizeX() const { return m_grid.sizeX; }
    int gridSizeY() const { return m_grid.sizeY; }
    float gridOpacity() const { return m_grid.opacity; }

    // The main view's pen state, read at every pointer event.
    void setPenState(PenState* penState) { m_penState = penState; }
    PenState* penState() const { return m_penState; }
    // The filter being edited (or none): it receives the canvas input and draws the overlay instead
    // of the tool. Set by the main window when a filter edit begins and ends.
    void setEditedFilter(Filter* filter);
    Filter* editedFilter() const { return m_editedFilter; }
    // The receiver of pointer, key and cursor input instead of the tool: the filter being edited,
    // else the project's active filter (a live preview); null when the tool receives.
    Filter* receivingFilter() const;

    // The current view numbers (item size, image size, zoom and pan).
    CanvasView view() const;
    QPoint imageToView(Vec2f p) const;
    QPointF imageToView(float x, float y) const override;
    Vec2f viewToImage(QPoint q) const;
    QRect visibleImageRect() const override;
    void constrainPan();
    // Snaps an image position to the grid when snapping is on; an axis whose grid size is below 1
    // is left as it is.
    Vec2f snapPosition(Vec2f p) const;

    // Key input offered by the main window: the filter being edited gets it, else the tool. True
    // when handled.
    bool dispatchKeyPress(QKeyEvent* event);
    bool dispatchKeyRelease(QKeyEvent* event);
    // True when the receiver of key presses wants the same key again in a row (the tool is typing).
    bool receiverTakesRepeatedKeys() const;
    // Ends a press in progress where the pointer was last seen, as if its button were let go there:
    // the receiver ends its drag (a stroke becomes its step) and later moves with the button still
    // down paint nothing. The window calls it before anything else acts on a document while a button
    // is down on the canvas; the canvas itself before it shows another project.
    void endPress();
    // A button pressed on the canvas is still down (its press not ended).
    bool isPressed() const { return m_pressedButton != 0; }

    MarchingAnts& marchingAnts() { return m_ants; }
    bool isAntsTimerActive() const { return m_antsTimer.isActive(); }

    void paint(QPainter* painter) override;

public Q_SLOTS:
    void setZoom(float zoom);
    void setPan(float x, float y);
    void setPan(const QPointF& pan);
    void setPanX(float x) override;
    void setPanY(float y) override;
    void setShowSelection(bool show);
    void setShowGrid(bool show);
    void setSnapToGrid(bool snap);
    void setGridSizeX(int size);
    void setGridSizeY(int size);
    // Clamped to 0..1.
    void setGridOpacity(float opacity);
    float fitScreenZoom() const;
    float nextZoomInFactor(float zoom) const { return CanvasView::nextZoomInFactor(zoom); }
    float nextZoomOutFactor(float zoom) const { return CanvasView::nextZoomOutFactor(zoom); }
    void redrawAll() override;
    void redrawView(const QRect& rect);
    void redrawCanvas(const QRectF& imageRect) override;
    void onViewRectChanged();
    void advanceAnts();
    void recalcSelectionBoundary() override;

    void onMousePressed(int x, int y, int button);
    void onMouseReleased(int x, int y, int button);
    void onMouseMoved(int x, int y, int buttons);
    void onMouseEntered();
    void onMouseExited();
    // The item cursor from the tool's cursor index (when a project is shown and the pointer is
    // inside), else the arrow.
    void onToolCursorChanged();

Q_SIGNALS:
    void projectChanged();
    void zoomChanged();
    void panChanged();
    void toolChanged();
    void mousePosChanged();
    void mouseColChanged();
    void showSelectionChanged();
    void showGridChanged();
    void snapToGridChanged();
    void gridSizeXChanged();
    void gridSizeYChanged();
    void gridOpacityChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void updateMouseInfo(QPoint viewPos);
    // The cursor of the input receiver: the edited filter's, else the tool's.
    void setReceiverCursor();
    void connectProject(Project* p, bool connect);

    QPointer<Project> m_project;
    QPointer<Tool> m_tool;
    QPointer<Filter> m_editedFilter;
    PenState* m_penState = nullptr;
    QTimer m_antsTimer;
    MarchingAnts m_ants;
    QPixmap m_alphaGrid;
    bool m_mouseInside = true;
    float m_panX = 0.0f;
    float m_panY = 0.0f;
    float m_zoom = 1.0f;
    bool m_fitPending = false; // the first fit of a project, redone as the canvas resizes
    QPoint m_mousePos;
    QColor m_mouseColour;
    bool m_showSelection = false;
    bool m_snapToGrid = false;
    CanvasGrid m_grid;
    bool m_showToolCursor = false;
    QPoint m_lastPointerPos;
    int m_pressedButton = 0; // the button of the press in progress, 0 when none
};
