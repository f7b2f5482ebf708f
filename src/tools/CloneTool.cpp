/*
 * Implements cloning on top of the brush stroke. A press either sets the sample point (while
 * choosing, or with Alt or Ctrl held) or, on the first painting press, fixes the offset from the
 * pointer to the sample point. The stroke itself only records coverage in the stroke buffer.
 * cloneStroke turns that coverage into source pixels moved by the offset and blends them onto the
 * layer. Live previews reach cloneStroke through applyToLayer, which reads the atomics, while a
 * finished stroke gets a CloneStrokeCompositor built at the release with its own copy of the
 * source pixels. m_source is looked up at presses and cleared at activation and deactivation.
 */
#include "tools/CloneTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/compositing/StrokeCompositor.h"
#include "filters/ImageCanvas.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// The clone compositing of one finished stroke: the offset and a copy of the source pixels the
// stroke reads (the dirty rectangle moved by the offset), taken at the release.
class CloneStrokeCompositor : public StrokeCompositor
{
public:
    // Takes ownership of sourceCopy, which may be null; with a null copy, every cloned pixel stays
    // transparent.
    CloneStrokeCompositor(ImageSurface* sourceCopy, int dx, int dy, int blendMode, float opacity)
        : m_source(sourceCopy), m_dx(dx), m_dy(dy), m_blendMode(blendMode), m_opacity(opacity)
    {
    }
    ImageSurface* applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                               ImageSurface* selectionMask, const StepRect& region) const override
    {
        // Uses the copy and offset frozen at the release, never the tool's current state.
        return CloneTool::cloneStroke(out, layerPixels, strokeBuffer, selectionMask, region, m_source.get(), m_dx,
                                      m_dy, m_blendMode, m_opacity);
    }

private:
    std::unique_ptr<ImageSurface> m_source;
    int m_dx, m_dy;
    int m_blendMode;
    float m_opacity;
};

// x + d without overflow (far outside any surface either way).
int shifted(int x, int d)
{
    // Adds in 64 bits and clamps, so INT_MAX + 5 gives INT_MAX; that position lies outside any
    // surface and is read with the source's edge rule.
    return int(std::clamp<qint64>(qint64(x) + d, INT_MIN, INT_MAX));
}

} // namespace

CloneTool::CloneTool(QObject* parent) : BrushTool(parent)
{
    // Defaults to a 40-pixel soft brush whose flow follows pen pressure.
    setShortcut(QKeySequence(Qt::Key_C));
    settings()->setSize(40.0f);
    settings()->setHardness(0.0f);
    settings()->setFlowControl(BrushSettings::Pressure);
}

CloneTool::~CloneTool() = default;

QString CloneTool::toolName() const
{
    return QCoreApplication::translate("CloneTool", "Clone");
}

void CloneTool::setKeepSamplePoint(bool keep)
{
    if (keep == m_keepSamplePoint) return;
    m_keepSamplePoint = keep;
    Q_EMIT keepSamplePointChanged();
}

void CloneTool::selectSamplePoint()
{
    // Shows the cross cursor until a valid click sets the sample point.
    setCursorIndex(CrossCursor);
    m_choosingSource = true;
    showStatusTip(QCoreApplication::translate("CloneTool", "Left click to set the clone source"));
    Q_EMIT repaintRequired(QRectF());
}

void CloneTool::onSelected(Project*)
{
    // Selecting the tool arms the choice of a sample point at once.
    selectSamplePoint();
}

void CloneTool::activated(Project*)
{
    // Starts without a source; the next painting press looks it up again.
    m_modifierHeld = false;
    m_source.store(nullptr);
}

void CloneTool::deactivated(Project* project)
{
    // A stroke under way ends first: its compositing copies what it reads of the source.
    BrushTool::deactivated(project);
    // Cleared only after the base class has ended the stroke, because the compositor built there
    // copies from this source.
    m_source.store(nullptr);
}

ImageSurface* CloneTool::sourceSurface(Project* project)
{
    if (!project) return nullptr;
    Layer* current = project->currentLayer();
    Layer* source = project->cloneSourceLayer();
    if (!current || !source) return nullptr;
    // Mask edits clone from the source layer's mask, and pixel edits from its pixels.
    if (current->isMaskSelected()) return source->mask();
    return source->pixelSurface();
}

ImageSurface* CloneTool::cloneStroke(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                     ImageSurface* selectionMask, const StepRect& region,
                                     const ImageSurface* source, int dx, int dy, int blendMode, float opacity)
{
    // Without an output, layer or stroke buffer, out is returned unchanged.
    if (!out || !layerPixels || !strokeBuffer) return out;
    const QRect area = region.rect & strokeBuffer->rect();
    if (area.isEmpty()) return out;
    const StepRect walk(area, region.step);
    // Only every step-th pixel of the aligned rectangle is computed, starting at its top-left
    // corner.
    const QRect aligned = walk.alignToStep();
    if (aligned.isEmpty()) return out;
    const int step = walk.effectiveStep();
    ImageSurface clone(aligned);
    if (clone.isEmpty()) return out; // no memory for the clone pixels: the layer stays as it is
    // Zero-filled so that pixels that are skipped or have no stroke coverage stay transparent.
    clone.fill(0u);
    for (int y = aligned.top(); y <= aligned.bottom(); y += step) {
        const unsigned int* stroke = strokeBuffer->scanLine(y);
        unsigned int* row = clone.scanLine(y);
        for (int x = aligned.left(); x <= aligned.right(); x += step) {
            // Only the top byte (alpha) of the stroke pixel is used; the row is indexed relative
            // to the buffer's own left edge.
            const unsigned int a = stroke[x - strokeBuffer->x] >> 24;
            if (a == 0 || !source) continue;
            const unsigned int s = source->pixel(shifted(x, dx), shifted(y, dy));
            // Stroke alpha 128 over a source alpha of 255 gives 128; over a source alpha of 100 it
            // gives 128 × 100 / 255 = 50.
            const unsigned int alpha = (a * (s >> 24)) / 255u;
            row[x - aligned.left()] = (alpha << 24) | (s & 0x00ffffffu);
        }
    }
    // The blend op walks the same stepped region, so it reads only the pixels filled above.
    createBlendOp(blendMode)->compositeMasked(out, layerPixels, &clone, selectionMask, walk, opacity);
    return out;
}

ImageSurface* CloneTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                      ImageSurface* selectionMask, const StepRect& region)
{
    // Reads the atomics on every call, so the preview follows the current offset and source.
    return cloneStroke(out, layerPixels, strokeBuffer, selectionMask, region, m_source.load(), m_offsetX.load(),
                       m_offsetY.load(), settings()->blendMode(), settings()->opacity());
}

StrokeCompositor* CloneTool::createStrokeCompositor() const
{
    // The offset and source are captured once, so the copy and the compositor agree even if a
    // press changes them.
    const int dx = m_offsetX.load(), dy = m_offsetY.load();
    const ImageSurface* source = m_source.load();
    ImageSurface* copy = nullptr;
    Project* p = project();
    const QRect dirty = stroke().dirtyRect();
    if (source && !dirty.isEmpty()) {
        // The pixels the stroke will read, copied under the project lock with the source's edge rule.
        const QRect read = dirty.translated(dx, dy);
        copy = new ImageSurface(read);
        // When the copy cannot be allocated, the compositor gets no source and clones transparent
        // pixels.
        if (copy->isEmpty()) {
            delete copy;
            copy = nullptr;
        } else {
            std::unique_ptr<QMutexLocker<QRecursiveMutex>> lock;
            // The lock is taken only when the tool has a project.
            if (p) lock = std::make_unique<QMutexLocker<QRecursiveMutex>>(&p->mutex());
            for (int y = read.top(); y <= read.bottom(); ++y) {
                unsigned int* row = copy->scanLine(y);
                for (int x = read.left(); x <= read.right(); ++x)
                    row[x - read.left()] = source->pixel(x, y);
            }
            copy->setOutsideColour(source->outsideColour());
        }
    }
    return new CloneStrokeCompositor(copy, dx, dy, settings()->blendMode(), settings()->opacity());
}

QPoint CloneTool::targetPosition() const
{
    // Once the offset is fixed, the target follows the pointer moved by the offset; before that,
    // it sits on the sample point.
    if (m_offsetSet) return QPoint(int(m_pointer.x) + m_offsetX.load(), int(m_pointer.y) + m_offsetY.load());
    return m_samplePoint;
}

void CloneTool::mousePressed(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    if (!layer || !layer->paintSurface()) {
        showErrorTip(QCoreApplication::translate("BrushTool", "Please select a Bitmap Layer to paint on"));
        return;
    }
    m_pointer = pos;
    // The sample point is set only for a click inside the canvas; a click outside keeps the choice
    // armed and paints nothing.
    if (m_choosingSource || m_modifierHeld) {
        const int x = int(pos.x), y = int(pos.y);
        if (pos.x >= 0.0f && pos.y >= 0.0f && x < project->width() && y < project->height()) {
            m_samplePoint = QPoint(x, y);
            project->setCloneSourceLayer(layer);
            // Frees the offset so that the next painting press fixes a new one against this sample
            // point.
            m_offsetSet = false;
            m_source.store(sourceSurface(project));
            m_choosingSource = false;
            m_modifierHeld = false;
            setCursorIndex(Blank);
        }
        return;
    }
    // Looked up at every press, so a change of current layer or mask selection takes effect.
    m_source.store(sourceSurface(project));
    if (!m_source.load()) {
        showStatusTip(QCoreApplication::translate("CloneTool", "Alt left click to set the clone source"));
        return;
    }
    if (!m_offsetSet) {
        // Offset = sample − press. With sample (100, 50) and press (30, 40), the offset is (70,
        // 10), so pixel (30, 40) copies from (100, 50).
        m_offsetX.store(m_samplePoint.x() - int(pos.x));
        m_offsetY.store(m_samplePoint.y() - int(pos.y));
        m_offsetSet = true;
    }
    BrushTool::mousePressed(canvas, project, pos, pressure);
}

void CloneTool::mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f& pos, float pressure)
{
    // The base class advances the stroke first and may end it at the release.
    BrushTool::mouseMoved(canvas, project, pos, pressure);
    if (m_source.load()) {
        m_pointer = pos;
        const QPoint m = targetPosition();
        // Marker half-size in image pixels is the pixmap width / zoom: 32 at zoom 2 gives 16, a
        // box 32 wide. The old and new boxes are repainted together.
        const float zoom = canvas && canvas->zoom() > 0.0f ? canvas->zoom() : 1.0f;
        if (m_targetImage.isNull()) m_targetImage = QPixmap(QStringLiteral(":/UI/Qml/Images/Target.png"));
        const float c = float(m_targetImage.width()) / zoom;
        const QRect rect(int(float(m.x()) - c), int(float(m.y()) - c), int(2.0f * c), int(2.0f * c));
        Q_EMIT repaintRequired(QRectF(m_targetRect | rect));
        m_targetRect = rect;
    }
    // Pressure 0 is the release; with keepSamplePoint the offset is freed, so the next stroke
    // starts at the sample point again.
    if (pressure == 0.0f && m_keepSamplePoint) m_offsetSet = false;
}

bool CloneTool::keyPressed(ImageCanvas* canvas, Project* project, QKeyEvent* event)
{
    // Holding Alt or Ctrl arms the choice of a sample point and consumes the key.
    if (event->key() == Qt::Key_Alt || event->key() == Qt::Key_Control) {
        m_modifierHeld = true;
        setCursorIndex(CrossCursor);
        Q_EMIT repaintRequired(QRectF());
        return true;
    }
    return BrushTool::keyPressed(canvas, project, event);
}

bool CloneTool::keyReleased(ImageCanvas*, Project*, QKeyEvent* event)
{
    // Other keys are left unhandled and return false.
    if (event->key() != Qt::Key_Alt && event->key() != Qt::Key_Control) return false;
    m_modifierHeld = false;
    setCursorIndex(Blank);
    Q_EMIT repaintRequired(QRectF());
    return true;
}

void CloneTool::paintOverlay(QPainter* painter, ImageCanvas* canvas)
{
    // The marker shows only with a source and outside sample choosing.
    if (m_source.load() && !m_choosingSource && !m_modifierHeld && canvas) {
        if (m_targetImage.isNull()) m_targetImage = QPixmap(QStringLiteral(":/UI/Qml/Images/Target.png"));
        const QPoint m = targetPosition();
        // Image position to view position; the pixmap is drawn centred on it.
        const QPointF v = canvas->imageToView(float(m.x()), float(m.y()));
        if (!m_targetImage.isNull())
            painter->drawPixmap(QPointF(v.x() - m_targetImage.width() / 2.0, v.y() - m_targetImage.height() / 2.0),
                                m_targetImage);
    }
    BrushTool::paintOverlay(painter, canvas);
}

void CloneTool::paintCursor(QPainter* painter, ImageCanvas* canvas, const QPoint& pointerPos)
{
    if (canvas && canvas->zoom() > 0.0f) {
        const QPointF origin = canvas->imageToView(0.0f, 0.0f);
        const float zoom = canvas->zoom();
        // View to image position: pointer x 300, origin 100 and zoom 2 give 100. Kept for
        // targetPosition.
        m_pointer = Vec2f(float((pointerPos.x() - origin.x()) / zoom), float((pointerPos.y() - origin.y()) / zoom));
    }
    // While a sample point is being chosen, the cross cursor shows without the brush outline.
    if (m_choosingSource || m_modifierHeld) return;
    BrushTool::paintCursor(painter, canvas, pointerPos);
}
