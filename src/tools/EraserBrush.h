#pragma once

#include "tools/BrushTool.h"

// The "Eraser" tool (X): removes alpha from the layer where the stroke paints; on a layer mask it
// paints the brush colour (black by default), hiding the layer there.
class EraserBrush : public BrushTool
{
    Q_OBJECT
public:
    explicit EraserBrush(QObject* parent = nullptr);

    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) override;
    QString toolName() const override;
    QString basicControls() const override { return QStringLiteral("ToolControls/Eraser.qml"); }
    QString icon() const override { return QStringLiteral("Images/Icons/Eraser"); }
    StrokeCompositor* createStrokeCompositor() const override;

    static ImageSurface* eraseStroke(ImageSurface* out, ImageSurface* layerPixels,
                                     Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                     const StepRect& region, float opacity);
};
