#pragma once

#include "document/Tool.h"
#include "imaging/ImageSurface.h"

#include <QMutex>
#include <QPointF>
#include <QRect>

#include <array>
#include <atomic>
#include <memory>

// Base of the transform tools: on activation the selected pixels of the current layer (or, with no
// selection, the whole layer content) are lifted into a floating copy; the tool reshapes the
// quadrilateral they are drawn onto with a live preview, and leaving the tool commits one
// TransformCommand named after the tool. The tools are transient: accept and cancel, and activation
// with nothing to transform, hand back to the previous tool.
//
// Handing back is posted and carried out after the current event, and only while this tool is still
// the window's current tool, so a switch or a command run during the deactivation commits exactly
// once and leaves one current tool.
//
// The preview runs on pool threads and reads the corners through a small leaf lock (cornersLock);
// the floating surfaces change only under the project lock.
class TransformTool : public Tool
{
    Q_OBJECT
public:
    explicit TransformTool(QObject* parent = nullptr);
    ~TransformTool() override;

    Q_INVOKABLE void blockKeyboardInput(bool block) { m_keyboardBlocked = block; }
    Q_INVOKABLE void accept();
    Q_INVOKABLE void cancel();

    bool hasLayerPreview() const override { return m_hasFloating.load(); }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    bool isTransient() const override { return true; }
    bool showInToolPanel() const override { return false; }

    // The handle at image position p within radius r: 4..7 the corners, 0..3 the edges (top, right,
    // bottom, left), -1 none (always -1 for a quadrilateral without area).
    virtual int handleAt(const QPointF& p, float r) const;

    Quad corners() const;
    Quad sourceCorners() const { return m_sourceCorners; }
    QPointF handle(int i) const { return m_handles[size_t(i)]; }
    int hoveredHandle() const { return m_hovered; }
    QRect liftedBounds() const { return m_lifted; }
    bool isWholeLayer() const { return m_wholeLayer; }
    bool isKeyboardBlocked() const { return m_keyboardBlocked; }

    // True when the corners lie on one line or coincide: nothing is drawn.
    static bool isDegenerate(const Quad& quad);
    // The nudge of an arrow key at a zoom: 1 (10 with Shift) view pixel in image units, truncated to
    // at least one whole pixel unless Ctrl is held.
    static float nudgeStep(float zoom, Qt::KeyboardModifiers modifiers);

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

    // Lifts the pixels; false (and the tool hands back) when there is nothing to transform.
    bool lift(Project* project);
    // Publishes new corners and recomputes the handles.
    void setCorners(const Quad& corners);
    // Recomposites the union of the quadrilateral's bounds before and after a change, repaints.
    void afterChange(ImageCanvas* canvas, const Quad& before);
    // Posts the hand-back to the previous tool.
    void requestReturn();
    // Called by cancel before the corners go back to the source corners.
    virtual void resetQuad() {}
    // p mapped into the lifted rectangle's space.
    QPointF toSourceSpace(const QPointF& p) const;
    static float handleRadius(ImageCanvas* canvas);
    static float zoomOf(ImageCanvas* canvas);
    void paintQuad(QPainter* painter, ImageCanvas* canvas) const;
    void paintLabel(QPainter* painter, const QPointF& at, const QString& text) const;

    Quad m_sourceCorners{};
    std::array<QPointF, 8> m_handles{};
    int m_hovered = -1;
    QRect m_lifted;
    std::unique_ptr<ImageSurface> m_floating;
    std::unique_ptr<ImageSurface> m_savedMask;
    std::unique_ptr<ImageSurface> m_maskScratch;
    bool m_wholeLayer = false;
    bool m_keyboardBlocked = false;
    std::atomic<bool> m_hasFloating{false};

private:
    mutable QMutex m_cornersLock;
    Quad m_corners{};
};

// "Transform": moves, scales and rotates the floating copy about a movable pivot, with number entries.
class BasicTransformTool : public TransformTool
{
    Q_OBJECT
    Q_PROPERTY(float positionX READ positionX WRITE setPositionX NOTIFY positionChanged)
    Q_PROPERTY(float positionY READ positionY WRITE setPositionY NOTIFY positionChanged)
    Q_PROPERTY(float scaleX READ scaleX WRITE setScaleX NOTIFY scaleChanged)
    Q_PROPERTY(float scaleY READ scaleY WRITE setScaleY NOTIFY scaleChanged)
    Q_PROPERTY(float rotation READ rotation WRITE setRotation NOTIFY rotationChanged)
public:
    explicit BasicTransformTool(QObject* parent = nullptr);

    float positionX() const { return m_posX; }
    float positionY() const { return m_posY; }
    float scaleX() const { return m_scaleX; }
    float scaleY() const { return m_scaleY; }
    float rotation() const { return m_rotation; }
    void setPositionX(float v);
    void setPositionY(float v);
    void setScaleX(float v);
    void setScaleY(float v);
    void setRotation(float v);
    QPointF pivotOffset() const { return m_pivotOffset; }
    int dragMode() const { return m_dragMode; }

    // The corners for the given pose of a source rectangle (outer corners o, centre c).
    static Quad cornersFor(const Quad& source, const QPointF& centre, const QPointF& pivotOffset,
                           float scaleX, float scaleY, float rotation, float posX, float posY);
    // The resize cursor of handle h with the top-edge minus bottom-edge midpoint vector b.
    static int resizeCursor(int handle, const QPointF& b);

    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/BasicTransform.qml"); }
    int handleAt(const QPointF& p, float r) const override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;

    enum Cursor : int
    {
        SizeH = 5,
        SizeV = 6,
        SizeNeSw = 7,
        SizeNwSe = 8,
        SizeAll = 9,
        MoveArrow = 21,
        Rotate = 22
    };

Q_SIGNALS:
    void positionChanged();
    void scaleChanged();
    void rotationChanged();

protected:
    void activated(Project* project) override;
    void resetQuad() override;

private:
    void updateCorners(ImageCanvas* canvas);
    void propertyWritten();
    void updateCursor(const QPointF& p);

    float m_posX = 0, m_posY = 0;
    QPointF m_pivotOffset;
    float m_scaleX = 1, m_scaleY = 1;
    float m_rotation = 0;
    int m_dragMode = 0;
    QPointF m_dragOffset;
    float m_rotationOffset = 0;
    QPointF m_sourceCentre;
    QPointF m_unscaledHandle;
    QPointF m_anchor;
    QPointF m_scaleAtPress;
    QPointF m_positionAtPress;
    int m_dragHandle = -1;
};

// "Free Transform": drags the four corners and edges freely; Ctrl constrains, Alt mirrors.
class FreeTransformTool : public TransformTool
{
    Q_OBJECT
public:
    explicit FreeTransformTool(QObject* parent = nullptr);

    QString toolName() const override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    int dragMode() const { return m_dragMode; }

    virtual bool constrainCornerDrag(Qt::KeyboardModifiers m) const { return m & Qt::ControlModifier; }
    virtual bool constrainEdgeDrag(Qt::KeyboardModifiers m) const { return m & Qt::ControlModifier; }
    virtual bool linkCornerDrag(Qt::KeyboardModifiers m) const { return m & Qt::AltModifier; }
    virtual bool linkEdgeDrag(Qt::KeyboardModifiers m) const { return m & Qt::AltModifier; }

    // The corners after dragging handle (mode 1 move: any; 2 corner k + 4; 3 edge h) by d from c.
    Quad dragged(const Quad& c, int mode, int handle, QPointF d, Qt::KeyboardModifiers m) const;

private:
    QPointF m_pressPoint;
    Quad m_cornersAtPress{};
    int m_dragMode = 0;
    int m_dragHandle = -1;
};

// "Perspective Transform": a corner slides along an edge with its partner mirrored (a keystone).
class PerspectiveTransformTool : public FreeTransformTool
{
    Q_OBJECT
public:
    explicit PerspectiveTransformTool(QObject* parent = nullptr) : FreeTransformTool(parent) {}
    QString toolName() const override;
    bool constrainCornerDrag(Qt::KeyboardModifiers m) const override { return !(m & Qt::ControlModifier); }
    bool constrainEdgeDrag(Qt::KeyboardModifiers m) const override { return !(m & Qt::ControlModifier); }
    bool linkCornerDrag(Qt::KeyboardModifiers m) const override { return !(m & Qt::AltModifier); }
    bool linkEdgeDrag(Qt::KeyboardModifiers m) const override { return m & Qt::AltModifier; }
};

// "Skew Transform": corners and edges slide along the edges (a shear); Alt mirrors.
class SkewTransformTool : public FreeTransformTool
{
    Q_OBJECT
public:
    explicit SkewTransformTool(QObject* parent = nullptr) : FreeTransformTool(parent) {}
    QString toolName() const override;
    bool constrainCornerDrag(Qt::KeyboardModifiers m) const override { return !(m & Qt::ControlModifier); }
    bool constrainEdgeDrag(Qt::KeyboardModifiers m) const override { return !(m & Qt::ControlModifier); }
    bool linkCornerDrag(Qt::KeyboardModifiers m) const override { return m & Qt::AltModifier; }
    bool linkEdgeDrag(Qt::KeyboardModifiers m) const override { return m & Qt::AltModifier; }
};
