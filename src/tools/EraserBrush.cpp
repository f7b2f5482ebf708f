/*
 * Erases along a brush stroke. eraseStroke blends the stroke buffer into the output, limited by
 * the selection mask and scaled by opacity. It uses a normal blend when the output is mono (a
 * layer mask) and an inverse-alpha stencil blend otherwise. applyToLayer reads the tool's opacity
 * at each call, while createStrokeCompositor returns a compositor that keeps the opacity read when
 * it was made.
 */
#include "tools/EraserBrush.h"

#include "document/compositing/StrokeCompositor.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"

#include <QCoreApplication>

namespace {
// Replays the eraser blend with the opacity fixed when the compositor was built.
class EraseStrokeCompositor : public StrokeCompositor
{
public:
    explicit EraseStrokeCompositor(float opacity) : m_opacity(opacity) {}
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) const override
    {
        return EraserBrush::eraseStroke(out, layerPixels, strokeBuffer, selectionMask, region, m_opacity);
    }

private:
    float m_opacity;
};
} // namespace

EraserBrush::EraserBrush(QObject* parent) : BrushTool(parent)
{
    setShortcut(QKeySequence(Qt::Key_X));
}

QString EraserBrush::toolName() const
{
    return QCoreApplication::translate("BrushTool", "Eraser");
}

ImageSurface* EraserBrush::eraseStroke(ImageSurface* out, ImageSurface* layerPixels,
                                       Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                       const StepRect& region, float opacity)
{
    // With no output, layer or stroke buffer, nothing is blended and out comes back as given,
    // which may be null.
    if (!out || !layerPixels || !strokeBuffer) return out;
    if (out->isMono()) {
        // A layer mask: the stroke's colour (black by default) hides the layer.
        BlendNormal normal;
        normal.compositeMasked(out, layerPixels, strokeBuffer, selectionMask, region, opacity);
    } else {
        BlendStencilInvAlpha erase;
        erase.compositeMasked(out, layerPixels, strokeBuffer, selectionMask, region, opacity);
    }
    return out;
}

ImageSurface* EraserBrush::applyToLayer(ImageSurface* out, ImageSurface* layerPixels,
                                        Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                        const StepRect& region)
{
    return eraseStroke(out, layerPixels, strokeBuffer, selectionMask, region, settings()->opacity());
}

StrokeCompositor* EraserBrush::createStrokeCompositor() const
{
    // Each call allocates a new compositor, so a later opacity change does not reach one already
    // handed out.
    return new EraseStrokeCompositor(settings()->opacity());
}
