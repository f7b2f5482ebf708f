#pragma once

#include "document/Vec2f.h"
#include "imaging/ImageSurface.h"

#include <QKeySequence>
#include <QObject>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QString>

class ImageCanvas;
class Layer;
class Paint16Surface;
class Project;
class QKeyEvent;
class QPainter;

// The base of every tool: what projects and the compositor call (activation, layer previews), what
// the canvas calls (pointer, wheel and key input, overlay and pointer outline, cursor index) and what
// the tool panel reads (name, icon, controls document, shortcut). The tools library derives the
// concrete tools from it.
//
// applyToLayer and applyToRawLayer run on pool threads, several at once on disjoint regions: they
// may only read tool settings and the surfaces passed, and write inside the region of out. Everything
// else runs on the GUI thread.
class Tool : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString basicControls READ basicControls NOTIFY basicControlsChanged)
    Q_PROPERTY(QString advancedControls READ advancedControls NOTIFY advancedControlsChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY iconChanged)
    Q_PROPERTY(bool showInToolPanel READ showInToolPanel NOTIFY showInToolPanelChanged)
    Q_PROPERTY(QString toolName READ toolName CONSTANT)
    Q_PROPERTY(QString shortcutText READ shortcutText NOTIFY shortcutChanged)
public:
    // Entries of the application cursor table that tools use.
    enum CursorIndex : int
    {
        Blank = 0,
        Arrow = 1,
        ColourDropper = 23
    };

    explicit Tool(QObject* parent = nullptr);
    ~Tool() override;

    // Nothing when already active; else flags active, remembers the project, calls activated and
    // emits cursorChanged.
    void activate(Project* project);
    // Nothing when inactive; else clears the flag, calls deactivated and forgets the project.
    void deactivate(Project* project);
    bool isActive() const { return m_active; }
    // Set while the tool is deactivated around an undo or redo rather than left for another tool: a
    // tool whose pending state is no edit of the document (a crop frame) keeps it over the step.
    bool isSteppingHistory() const { return m_steppingHistory; }
    void setSteppingHistory(bool stepping) { m_steppingHistory = stepping; }
    Project* project() const { return m_project; }

    int cursorIndex() const { return m_cursorIndex; }
    // Stores the index and emits cursorChanged, also when it is unchanged.
    void setCursorIndex(int index);
    QKeySequence shortcut() const { return m_shortcut; }
    void setShortcut(const QKeySequence& shortcut);
    QString shortcutText() const { return m_shortcut.toString(QKeySequence::PortableText); }
    Q_INVOKABLE bool hasAdvancedControls() const { return !advancedControls().isEmpty(); }
    // Hand the text to the main window's status tip, as information or as an error.
    void showStatusTip(const QString& text);
    void showErrorTip(const QString& text);

    // The keyboard modifiers of the input event being handled. The canvas sets them from each event
    // before it hands the event on, so tools never read the application's global state (and tests
    // can set them).
    static Qt::KeyboardModifiers inputModifiers();
    static void setInputModifiers(Qt::KeyboardModifiers modifiers);

    // The virtual operations, in this order.
    virtual void onSelected(Project* project);
    virtual bool hasLayerPreview() const { return false; }
    virtual bool supportsRawLayer() const { return false; }
    // Writes over region the layer pixels with the pending edit applied and returns the surface
    // holding the result; out may be layerPixels itself. The default returns out untouched.
    virtual ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels,
                                       Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                       const StepRect& region);
    virtual ImageSurface* applyToRawLayer(ImageSurface* out, Layer* layer, Paint16Surface* strokeBuffer,
                                          const StepRect& region);
    // In view coordinates, after the image and grid.
    virtual void paintOverlay(QPainter* painter, ImageCanvas* canvas);
    // The pointer outline; pointerPos in canvas item coordinates.
    virtual void paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos);
    // Half-size of the pointer outline; (-1, -1) for none.
    virtual QSize brushRadius() const { return QSize(-1, -1); }
    // The translated display name, also the undo text of the tool's commands.
    virtual QString toolName() const { return QString(); }
    virtual void wheel(ImageCanvas* canvas, Project* project, int delta);
    virtual bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event);
    virtual bool keyReleased(ImageCanvas* canvas, Project* project, QKeyEvent* event);
    // True while the tool wants every key press, also the same key pressed again in a row (typing),
    // before the window's shortcuts see it.
    virtual bool takesRepeatedKeys() const { return false; }
    // Left button down; pressure is the pen's, 1 for a mouse.
    virtual void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure);
    // Every pointer move and the release; pressure 0 means no button is held (hover or release).
    virtual void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure);
    // Resource paths relative to "Qml/".
    virtual QString basicControls() const { return QString(); }
    virtual QString advancedControls() const { return QString(); }
    virtual bool showInToolPanel() const { return true; }
    virtual QString icon() const { return QString(); }
    virtual bool editsSelection() const { return false; }
    // A transient current tool is not remembered as the previous tool.
    virtual bool isTransient() const { return false; }
    // True while the layer preview shows an edit the layer's pixels do not hold yet (a stroke under
    // way, lifted pixels moved, a ramp being dragged): the compositor then leaves the zoomed-out view
    // as the interactive passes drew it instead of settling it from the full-resolution composite.
    // Read on the render threads. By default whenever the tool has a layer preview.
    virtual bool showsPendingEdit() const { return hasLayerPreview(); }
    // Whether the tool's input (a press and the drag it starts, a key it takes) reads the layers'
    // pixels or changes them outside a stroke of its own: a fill, a selection by colour, a clone
    // source, a layer moved. The canvas then lands the strokes still queued before the tool sees the
    // input, so that it reads and changes the layers as the user sees them. A brush that only paints
    // into the stroke buffer says no, and its stroke follows the last one without waiting for it.
    virtual bool readsLayers() const { return true; }

protected:
    virtual void activated(Project* project);
    virtual void deactivated(Project* project);

Q_SIGNALS:
    void repaintRequired(const QRectF& imageBound);
    void cursorChanged();
    void basicControlsChanged();
    void advancedControlsChanged();
    void iconChanged();
    void showInToolPanelChanged();
    void shortcutChanged();

private:
    bool m_active = false;
    bool m_steppingHistory = false;
    Project* m_project = nullptr;
    int m_cursorIndex = Arrow;
    QKeySequence m_shortcut;
};
