#pragma once

#include "document/AsyncSetPropertyFunctor.h"
#include "document/Tool.h"

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <atomic>
#include <memory>
#include <vector>

class Layer;

// A deferred Layer::moveBy, run by the compositor between passes.
class MoveLayerFunc : public AsyncSetPropertyFunctor
{
public:
    MoveLayerFunc(Layer* layer, const QPoint& offset) : m_layer(layer), m_offset(offset) {}
    void apply() override;

private:
    Layer* m_layer;
    QPoint m_offset;
};

// "Move" (V): shifts the current layer, or while a selection exists its selected pixels, by whole
// image pixels with the pointer or the arrow keys, snapping the moving box's edges and centre to the
// canvas and to the other layers' boxes. A layer move shows live by moving the layer through deferred
// setters and is recorded as a "Move Layer" step at every release and arrow key (successive steps
// merge). A selection move lifts the selected pixels at activation, shows them at their new place
// through the layer preview, and is recorded as one "Move Selection" step when the tool is left.
//
// The layer preview runs on the render threads: the offset is published as one atomic value; the
// lifted pixels and the saved mask change only under the project lock.
class MoveTool : public Tool
{
    Q_OBJECT
    Q_PROPERTY(bool snapEnabled READ snapEnabled WRITE setSnapEnabled NOTIFY snapEnabledChanged)
public:
    static constexpr int MoveArrowCursor = 21;

    explicit MoveTool(QObject* parent = nullptr);
    ~MoveTool() override;

    bool snapEnabled() const { return m_snapEnabled; }
    void setSnapEnabled(bool enabled);

    QPoint offset() const;
    // False once the selected pixels are lifted (at the first press or arrow key with a selection).
    bool isLayerMode() const { return m_layerMode.load(); }
    bool hasSelectionToLift() const { return m_needsLift; }
    bool isDragging() const { return m_dragging; }
    QRect box() const { return m_box; }
    bool snappedX() const { return m_snappedX; }
    bool snappedY() const { return m_snappedY; }
    QPoint guide() const { return QPoint(m_guideX, m_guideY); }
    // The four corners the lifted pixels are drawn onto (selection mode).
    Quad corners() const;

    bool hasLayerPreview() const override;
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    QString toolName() const override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Move.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Move"); }

    // The snap targets of one axis: the canvas edges and centre, and every layer's edges and centre
    // except the excluded one; each value once, ascending.
    static std::vector<int> snapTargets(Project* project, Layer* excluded, bool horizontal);

Q_SIGNALS:
    void snapEnabledChanged();

protected:
    void activated(Project* project) override;
    void deactivated(Project* project) override;

private:
    void setOffset(const QPoint& offset);
    // Moves the layers by c (layer mode) and recomposites.
    void moveBy(Project* project, const QPoint& c);
    void snap(Project* project, ImageCanvas* canvas, QPoint step);
    void commit(Project* project);
    void releaseLifted();
    // Selection mode: lifts the selected pixels once, under the project lock; true in selection mode.
    bool lift(Project* project);

    bool m_dragging = false;
    bool m_constrain = false;
    QPointF m_anchor;
    QPointF m_pressPos;
    QPoint m_offsetAtPress;
    std::atomic<qint64> m_offset{0};
    QList<Layer*> m_layers;
    std::atomic<bool> m_layerMode{true};
    QRect m_box;
    std::unique_ptr<ImageSurface> m_floating;
    std::unique_ptr<ImageSurface> m_savedMask;
    bool m_previewed = false;
    bool m_needsLift = false;
    bool m_snapEnabled = true;
    bool m_snappedX = false;
    bool m_snappedY = false;
    int m_guideX = 0;
    int m_guideY = 0;
};
