#pragma once

#include "document/Tool.h"
#include "tools/BrushSettings.h"
#include "tools/BrushStroke.h"

#include <QPointF>
#include <QRectF>

#include <atomic>

class StrokeCommand;
class StrokeCompositor;

// The base of every tool that paints with dabs: owns a BrushSettings and a stroke, turns pointer input
// into a stroke, draws the brush outline, resizes the brush from keys and the wheel, and at the
// release turns the stroke into an undoable stroke command. GUI thread only, except applyToLayer.
class BrushTool : public Tool
{
    Q_OBJECT
    Q_PROPERTY(BrushSettings* settings READ settings CONSTANT)
    Q_PROPERTY(float sizePreviewOpacity READ sizePreviewOpacity WRITE setSizePreviewOpacity NOTIFY
                   previewOpacityChanged)
public:
    explicit BrushTool(QObject* parent = nullptr);
    ~BrushTool() override;

    BrushSettings* settings() { return &m_settings; }
    const BrushSettings* settings() const { return &m_settings; }
    float sizePreviewOpacity() const { return m_sizePreviewOpacity; }
    void setSizePreviewOpacity(float opacity);
    bool isStrokeActive() const { return m_strokeActive.load(); }
    const BrushStroke& stroke() const { return m_stroke; }
    Vec2f lastStrokePoint() const { return m_lastStrokePoint; }

    bool hasLayerPreview() const override { return true; }
    // Only while a stroke is under way: once it is committed the stroke buffer is clear and the
    // preview shows the layer as it is.
    bool showsPendingEdit() const override { return m_strokeActive.load() && hasLayerPreview(); }
    // A brush paints into the stroke buffer alone, unless it smudges: it then picks colour up from
    // the layers as it goes.
    bool readsLayers() const override { return m_settings.smudge() != 0.0f; }
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    void paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos) override;
    QSize brushRadius() const override;
    void wheel(ImageCanvas* canvas, Project* project, int delta) override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;

    // A new stroke command pointing back to this tool, with the tool's stroke compositing frozen.
    virtual StrokeCommand* createStrokeCommand();
    // The tool's applyToLayer with the settings it reads copied now; null to use the tool itself.
    virtual StrokeCompositor* createStrokeCompositor() const { return nullptr; }

public Q_SLOTS:
    void onBrushSizeChanged();

Q_SIGNALS:
    void previewOpacityChanged();

protected:
    // A stroke still under way when the tool lets go of its project (another project shown, the
    // project closing, a command run on it) ends there, as its own step; the tool then keeps no
    // pointer into the project's layers.
    void deactivated(Project* project) override;
    // Ends the stroke in progress: a stroke that painted inside the canvas becomes a command.
    void endStroke(Project* project);
    // The outline circle of the brush centred at a view position.
    void drawOutline(QPainter* painter, ImageCanvas* canvas, const QPointF& centre, float opacity) const;

private:
    BrushSettings m_settings;
    BrushStroke m_stroke;
    std::atomic<bool> m_strokeActive{false}; // read by the render threads
    float m_previousSize = 0.0f;
    float m_sizePreviewOpacity = 0.0f;
    QPoint m_pointerPos;
    Vec2f m_lastStrokePoint;
    QRectF m_repaintRect;
};
