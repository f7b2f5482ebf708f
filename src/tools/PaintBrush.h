#pragma once

#include "tools/BrushTool.h"

#include <QColor>

// The "Paintbrush" tool (B): paints with the brush colour in the brush's blend mode; holding Alt
// picks the brush colour from the composite (eyedropper), Z swaps between black and white.
class PaintBrush : public BrushTool
{
    Q_OBJECT
public:
    explicit PaintBrush(QObject* parent = nullptr);

    bool isEyedropperOn() const { return m_eyedropper; }
    bool isPainting() const { return m_painting; }
    QColor swatchColour() const { return m_swatch; }

    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    void paintOverlay(QPainter* painter, ImageCanvas* canvas) override;
    void paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos) override;
    QString toolName() const override;
    bool keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    bool keyReleased(ImageCanvas* canvas, Project* project, QKeyEvent* event) override;
    void mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    void mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure) override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Brush.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Brush"); }
    StrokeCompositor* createStrokeCompositor() const override;

    // Composites a stroke buffer over layer pixels in a blend mode at an opacity, through the mask.
    static ImageSurface* compositeStroke(ImageSurface* out, ImageSurface* layerPixels,
                                         Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                         const StepRect& region, int blendMode, float opacity);

protected:
    void activated(Project* project) override;

private:
    // Asks for a repaint of the swatch areas around two image positions.
    void repaintSwatch(ImageCanvas* canvas, const Vec2f& a, const Vec2f& b);

    bool m_eyedropper = false;
    bool m_painting = false;
    QColor m_swatch;
    Vec2f m_pointer;
};
