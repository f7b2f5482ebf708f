/*
 * Turns a press, drag and release into a flood fill whose tolerance is the drag length. The press
 * checks for a paint surface and a stroke buffer, copies the merged image when sampling all
 * layers, and starts InteractiveFloodFillPreview with the stroke buffer's low plane as its map.
 * Moves with pressure turn the view-space distance from the press into a tolerance for the
 * preview; the zero-pressure move stops the preview and runs a FloodFillCommand. m_previewActive
 * is atomic because render threads read it in applyToLayer, where it decides between the preview
 * and the plain Tool path.
 */
#include "tools/fill/FloodFillTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/commands/FillCommands.h"
#include "filters/ImageCanvas.h"
#include "filters/MainWindow.h"
#include "imaging/Paint16Surface.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <cmath>

namespace {

// A copy of the merged image with the same rectangle and pixels; null when it cannot be had.
std::unique_ptr<ImageSurface> copyMerged(Project* project)
{
    ImageSurface* merged = project->mergedSurface();
    if (!merged) return nullptr;
    auto copy = std::make_unique<ImageSurface>(merged->rect());
    // An empty copy of a non-empty image means the surface could not be allocated, so null tells
    // the caller to report running out of memory.
    if (copy->isEmpty() && !merged->isEmpty()) return nullptr;
    copy->copyFrom(merged);
    return copy;
}

} // namespace

FloodFillTool::FloodFillTool(QObject* parent) : Tool(parent)
{
    setShortcut(QKeySequence(Qt::Key_F));
}

FloodFillTool::~FloodFillTool()
{
    m_previewActive = false;
}

QString FloodFillTool::toolName() const
{
    return tr("Flood Fill");
}

void FloodFillTool::setAntialias(bool v)
{
    if (v == m_antialias) return;
    m_antialias = v;
    Q_EMIT antialiasChanged();
}

void FloodFillTool::setContiguous(bool v)
{
    if (v == m_contiguous) return;
    m_contiguous = v;
    Q_EMIT contiguousChanged();
}

void FloodFillTool::setSampleAllLayers(bool v)
{
    if (v == m_sampleAllLayers) return;
    m_sampleAllLayers = v;
    Q_EMIT sampleAllLayersChanged();
}

void FloodFillTool::setFillColour(const QColor& c)
{
    if (c == m_fillColour) return;
    m_fillColour = c;
    Q_EMIT fillColourChanged();
}

void FloodFillTool::setOpacity(float o)
{
    if (o == m_opacity) return;
    m_opacity = o;
    Q_EMIT opacityChanged();
}

void FloodFillTool::setBlendMode(int mode)
{
    if (mode == m_blendMode) return;
    m_blendMode = mode;
    Q_EMIT blendModeChanged();
}

float FloodFillTool::toleranceForDrag(const QPoint& a, const QPoint& b)
{
    // Measured in view pixels and capped at MaxDragLength before dividing: a drag of (3, 4) gives
    // 5 / 400 = 0.0125, and any drag of 400 or more gives 1.
    const double d = std::hypot(double(b.x() - a.x()), double(b.y() - a.y()));
    return float(std::min(d, double(MaxDragLength)) / double(MaxDragLength));
}

ImageSurface* FloodFillTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                          ImageSurface* selectionMask, const StepRect& region)
{
    // Without a preview the base Tool path composites the layer.
    if (!m_previewActive.load()) return Tool::applyToLayer(out, layerPixels, strokeBuffer, selectionMask, region);
    return m_preview.applyToLayer(out, layerPixels, strokeBuffer, selectionMask, region);
}

void FloodFillTool::paintOverlay(QPainter* painter, ImageCanvas*)
{
    if (m_previewActive.load()) m_preview.paintOverlay(painter, MaxDragLength, m_currentView);
}

void FloodFillTool::mousePressed(ImageCanvas* canvas, Project* project, const Vec2f&, float)
{
    if (!project) return;
    Layer* layer = project->currentLayer();
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    if (!target) {
        showErrorTip(QCoreApplication::translate("FloodFillTool", "Please select a Bitmap Layer to paint on"));
        return;
    }
    const QPoint seed = canvas ? canvas->mousePos() : QPoint();
    // A press outside the canvas starts nothing.
    if (!project->canvasRect().contains(seed)) return;
    Paint16Surface* strokeBuffer = project->strokeBuffer();
    if (!strokeBuffer) {
        reportFillOutOfMemory();
        return;
    }
    const ImageSurface* sample = target;
    // A computation still running from a press whose release never came reads the merged copy: it
    // stops before the copy goes.
    if (m_previewActive.exchange(false)) m_preview.stop();
    // The previous merged copy is freed only after the computation that might read it has stopped.
    m_mergedCopy.reset();
    if (m_sampleAllLayers) {
        m_mergedCopy = copyMerged(project);
        if (!m_mergedCopy) {
            reportFillOutOfMemory();
            return;
        }
        sample = m_mergedCopy.get();
    }
    // An invalid fill colour shows in the preview as opaque black.
    const QColor c = m_fillColour.isValid() ? m_fillColour : QColor(0, 0, 0);
    m_preview.start(canvas, project, QPointF(seed), strokeBuffer->lowPlane(), sample, m_opacity, c.rgba(), m_blendMode,
                    m_contiguous, false);
    m_tolerance = 0.0f;
    m_pressPoint = seed;
    // The press in view coordinates is the drag origin, which keeps the tolerance independent of
    // zoom.
    m_pressView = m_currentView = canvas ? canvas->imageToView(float(seed.x()), float(seed.y())).toPoint() : QPoint();
    // Set only after start has filled and published the map, so render threads never take the
    // preview path before it is ready.
    m_previewActive = true;
    project->recomposite();
}

void FloodFillTool::mouseMoved(ImageCanvas* canvas, Project* project, const Vec2f&, float pressure)
{
    // Pressure above zero is a drag; zero is the release.
    if (pressure > 0.0f) {
        if (!m_previewActive.load() || !canvas) return;
        const QPoint mp = canvas->mousePos();
        m_currentView = canvas->imageToView(float(mp.x()), float(mp.y())).toPoint();
        m_tolerance = toleranceForDrag(m_pressView, m_currentView);
        m_preview.setTolerance(m_tolerance);
        // Repaints the tolerance handle; the layer itself follows from the preview's repaint
        // timer.
        canvas->redrawAll();
        return;
    }
    if (!m_previewActive.load()) return;
    // Cleared before stop so render threads go back to the plain path while the stroke buffer is
    // being cleared.
    m_previewActive = false;
    m_preview.stop();
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    if (!project || !target) {
        m_mergedCopy.reset();
        return;
    }
    // With sampleAllLayers the merged copy is released from the tool and handed to the command;
    // otherwise the command samples the target. The reset then frees a copy left over when the
    // setting was turned off mid-drag.
    ImageSurface* sample = m_sampleAllLayers && m_mergedCopy ? m_mergedCopy.release() : target;
    m_mergedCopy.reset();
    // The command uses the settings as they are at the release, which may differ from those at the
    // press.
    auto* command = new FloodFillCommand(target, sample, m_pressPoint);
    command->setColour(m_fillColour);
    command->setTolerance(m_tolerance);
    command->setAntialias(m_antialias);
    command->setOpacity(m_opacity);
    command->setContiguous(m_contiguous);
    command->setBlendMode(m_blendMode);
    if (mainWindow)
        mainWindow->runCommand(command, this);
    else
        delete command;
    if (canvas) canvas->redrawAll();
}

void FloodFillTool::activated(Project*)
{
    // Clearing the flag keeps the layer on the plain path until the first press.
    m_previewActive = false;
}

void FloodFillTool::deactivated(Project*)
{
    // Leaving the tool mid-drag stops the preview and frees the merged copy without running a
    // command.
    m_previewActive = false;
    m_preview.stop();
    m_mergedCopy.reset();
}
