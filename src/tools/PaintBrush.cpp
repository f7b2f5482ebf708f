/*
 * Paints strokes through compositeStroke, using the live brush settings in applyToLayer or a
 * PaintStrokeCompositor that holds copies of the blend mode and opacity taken when it was created.
 * Holding Alt turns pointer drags into colour picking from the composite, with a swatch drawn
 * below the pointer. m_painting is set at a press and cleared by a zero-pressure move, and keeps
 * Alt from interrupting a stroke in progress.
 */
#include "tools/PaintBrush.h"

#include "document/Project.h"
#include "document/compositing/StrokeCompositor.h"
#include "filters/ImageCanvas.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>

namespace {
class PaintStrokeCompositor : public StrokeCompositor
{
public:
    PaintStrokeCompositor(int blendMode, float opacity) : m_blendMode(blendMode), m_opacity(opacity) {}
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) const override
    {
        return PaintBrush::compositeStroke(out, layerPixels, strokeBuffer, selectionMask, region, m_blendMode,
                                           m_opacity);
    }

private:
    int m_blendMode;
    float m_opacity;
};
} // namespace

PaintBrush::PaintBrush(QObject* parent) : BrushTool(parent)
{
    setShortcut(QKeySequence(Qt::Key_B));
    settings()->setSizeControl(BrushSettings::Pressure);
    settings()->setFlowControl(BrushSettings::Pressure);
}

QString PaintBrush::toolName() const
{
    return QCoreApplication::translate("BrushTool", "Paintbrush");
}

ImageSurface* PaintBrush::compositeStroke(ImageSurface* out, ImageSurface* layerPixels,
                                          Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                          const StepRect& region, int blendMode, float opacity)
{
    // A missing output, layer or stroke buffer returns out unchanged, possibly null; selectionMask
    // is not checked here and is passed on as given.
    if (!out || !layerPixels || !strokeBuffer) return out;
    createBlendOp(blendMode)->compositeMasked(out, layerPixels, strokeBuffer, selectionMask, region, opacity);
    return out;
}

ImageSurface* PaintBrush::applyToLayer(ImageSurface* out, ImageSurface* layerPixels,
                                       Paint16Surface* strokeBuffer, ImageSurface* selectionMask,
                                       const StepRect& region)
{
    return compositeStroke(out, layerPixels, strokeBuffer, selectionMask, region, settings()->blendMode(),
                           settings()->opacity());
}

StrokeCompositor* PaintBrush::createStrokeCompositor() const
{
    return new PaintStrokeCompositor(settings()->blendMode(), settings()->opacity());
}

void PaintBrush::activated(Project*)
{
    // Clears state left over from the last use, such as Alt still held when the tool was switched
    // away.
    m_eyedropper = false;
    m_painting = false;
    setCursorIndex(Blank);
}

bool PaintBrush::keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event)
{
    if (event->key() == Qt::Key_Alt && !m_painting) {
        m_eyedropper = true;
        setCursorIndex(ColourDropper);
        Q_EMIT repaintRequired(QRectF());
        return true;
    }
    // Only a bare Z toggles. Any colour other than white becomes white and white becomes black, so
    // red goes to white, then to black.
    if (event->key() == Qt::Key_Z && event->modifiers() == Qt::NoModifier) {
        const QColor white(255, 255, 255);
        settings()->setBaseCol(settings()->baseCol() == white ? QColor(0, 0, 0) : white);
        return true;
    }
    return BrushTool::keyPressed(canvas, project, event);
}

bool PaintBrush::keyReleased(ImageCanvas*, Project*, QKeyEvent* event)
{
    if (event->key() != Qt::Key_Alt) return false;
    m_eyedropper = false;
    setCursorIndex(Blank);
    Q_EMIT repaintRequired(QRectF());
    return true;
}

void PaintBrush::mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    // A press while picking starts no stroke and leaves m_painting false.
    if (m_eyedropper) return;
    BrushTool::mousePressed(canvas, project, pos, pressure);
    m_painting = true;
}

void PaintBrush::mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    const Vec2f previous = m_pointer;
    m_pointer = pos;
    // Hover moves sample too, so the swatch is already current when Alt goes down; alpha is forced
    // to 255 so picked colours are opaque.
    if ((pressure == 0.0f || m_eyedropper) && project) {
        m_swatch = project->compositeColourAt(pos);
        m_swatch.setAlpha(255);
    }
    // With the eyedropper on, dragging sets the brush colour instead of painting; otherwise a
    // zero-pressure move ends the stroke.
    if (pressure > 0.0f && m_eyedropper) {
        settings()->setBaseCol(m_swatch);
    } else {
        BrushTool::mouseMoved(canvas, project, pos, pressure);
        if (pressure == 0.0f) m_painting = false;
    }
    if (m_eyedropper) repaintSwatch(canvas, previous, pos);
}

void PaintBrush::repaintSwatch(ImageCanvas* canvas, const Vec2f& a, const Vec2f& b)
{
    // Falls back to 1 for a missing canvas or a non-positive zoom, which keeps the divisions below
    // finite.
    const float zoom = canvas && canvas->zoom() > 0.0f ? canvas->zoom() : 1.0f;
    // The swatch hangs below the pointer: 64 view pixels wide and high.
    auto area = [zoom](const Vec2f& p) {
        // At zoom 2 the area is 32 image pixels square, starting 16 left of the pointer.
        return QRectF(p.x - 32.0f / zoom, p.y, 64.0f / zoom, 64.0f / zoom);
    };
    Q_EMIT repaintRequired(area(a) | area(b));
}

void PaintBrush::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    if (m_eyedropper && canvas && m_swatch.isValid()) {
        const QPointF v = canvas->imageToView(m_pointer.x, m_pointer.y);
        // 48 by 32 view pixels, from 24 left to 23 right and from 16 to 47 below the pointer,
        // inside the 64 by 64 repaint area.
        const QRect r(QPoint(int(v.x()) - 24, int(v.y()) + 16), QPoint(int(v.x()) + 23, int(v.y()) + 47));
        // The weights sum to 256, so white gives 65280; above 32639 the swatch counts as light and
        // gets a black outline.
        const int luma = 77 * m_swatch.red() + 150 * m_swatch.green() + 29 * m_swatch.blue();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillRect(r, m_swatch);
        painter->setPen(luma > 32639 ? Qt::black : Qt::white);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(r.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    BrushTool::paintOverlay(painter, canvas);
}

void PaintBrush::paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos)
{
    if (m_eyedropper) return;
    BrushTool::paintCursor(painter, canvas, pointerPos);
}
