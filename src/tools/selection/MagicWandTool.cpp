/*
 * Runs the magic wand: a press seeds an interactive flood-fill preview, drags set its tolerance
 * from the view distance to the press point, and the release stops the preview and commits a
 * flood-fill selection built with the same seed, tolerance and options. m_previewActive is atomic
 * because applyToLayer and paintOverlay read it during compositing and painting, and the preview
 * is always stopped before the merged copy it reads is replaced or freed. A Ctrl-drag never
 * reaches shapePressed, so it moves the existing selection without starting a preview.
 */
#include "tools/selection/MagicWandTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/commands/FillCommands.h"
#include "filters/ImageCanvas.h"
#include "imaging/Paint16Surface.h"
#include "tools/fill/FloodFillTool.h"

MagicWandTool::MagicWandTool(QObject* parent) : SelectionToolBase(parent)
{
    setShortcut(QKeySequence(Qt::Key_U));
}

MagicWandTool::~MagicWandTool()
{
    // Once this is false, applyToLayer and paintOverlay leave the preview alone.
    m_previewActive = false;
}

QString MagicWandTool::toolName() const
{
    return tr("Magic Wand");
}

void MagicWandTool::setContiguous(bool v)
{
    if (v == m_contiguous) return;
    m_contiguous = v;
    Q_EMIT contiguousChanged();
}

void MagicWandTool::setSampleAllLayers(bool v)
{
    if (v == m_sampleAllLayers) return;
    m_sampleAllLayers = v;
    Q_EMIT sampleAllLayersChanged();
}

void MagicWandTool::setLumaOnly(bool v)
{
    if (v == m_lumaOnly) return;
    m_lumaOnly = v;
    Q_EMIT lumaOnlyChanged();
}

quint32 MagicWandTool::tintFor(quint32 c)
{
    // The weights 77, 150 and 29 sum to 256, and 33023 is 128 × 256 + 255, so the test asks
    // whether the rounded weighted average is above 128. Example: white gives 65408 and the
    // light-seed tint; grey 128 gives 32896 and the dark-seed tint; grey 129 gives 33152 and the
    // light-seed tint.
    const int r = int((c >> 16) & 0xff), g = int((c >> 8) & 0xff), b = int(c & 0xff);
    return r * 77 + g * 150 + b * 29 + 128 > 33023 ? LightSeedTint : DarkSeedTint;
}

bool MagicWandTool::samplesMerged(Project* project) const
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    // A null project counts as merged, so sampleSurface never dereferences it.
    return m_sampleAllLayers || !layer || layer->layerType() != Layer::LayerType_Paint || !layer->pixelSurface();
}

const ImageSurface* MagicWandTool::sampleSurface(Project* project) const
{
    // The merged copy may be null when no press has prepared one.
    if (samplesMerged(project)) return m_mergedCopy.get();
    return project->currentLayer()->pixelSurface();
}

ImageSurface* MagicWandTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                          ImageSurface* selectionMask, const StepRect& region)
{
    // With no preview running, the output surface passes through unchanged.
    if (!m_previewActive.load()) return out;
    return m_preview.applyToLayer(out, layerPixels, strokeBuffer, selectionMask, region);
}

void MagicWandTool::paintOverlay(QPainter* painter, ImageCanvas*)
{
    if (m_previewActive.load()) m_preview.paintOverlay(painter, MaxDragLength, m_currentView);
}

void MagicWandTool::shapePressed(ImageCanvas* canvas, Project* project, const Vec2f&, Qt::KeyboardModifiers)
{
    if (!project) return;
    // The seed is the canvas's mouse position rather than pos, and a press off the image returns
    // with no preview running.
    const QPoint seed = canvas ? canvas->mousePos() : QPoint();
    if (!project->canvasRect().contains(seed)) return;
    Paint16Surface* strokeBuffer = project->strokeBuffer();
    if (!strokeBuffer) {
        reportFillOutOfMemory();
        return;
    }
    // A computation still running from a press whose release never came reads the merged copy: it
    // stops before the copy goes.
    if (m_previewActive.exchange(false)) m_preview.stop();
    // m_mergedCopy is cleared first, so a failed allocation leaves it null and the press reports
    // out of memory.
    if (samplesMerged(project)) {
        m_mergedCopy.reset();
        ImageSurface* merged = project->mergedSurface();
        if (merged) {
            auto copy = std::make_unique<ImageSurface>(merged->rect());
            // A copy that comes out empty while the merged image is not empty is taken as a failed
            // allocation.
            if (!copy->isEmpty() || merged->isEmpty()) {
                copy->copyFrom(merged);
                m_mergedCopy = std::move(copy);
            }
        }
        if (!m_mergedCopy) {
            reportFillOutOfMemory();
            return;
        }
    }
    ImageSurface* merged = project->mergedSurface();
    // The tint always follows the merged image's colour at the seed, even when the current layer
    // is the one sampled.
    const quint32 seedColour = merged ? merged->pixel(seed.x(), seed.y()) : 0u;
    m_preview.start(canvas, project, QPointF(seed), strokeBuffer->lowPlane(), sampleSurface(project), 0.75f,
                    tintFor(seedColour), 0, m_contiguous, m_lumaOnly);
    m_tolerance = 0.0f;
    m_pressPoint = seed;
    // The press and current points are kept in view pixels, so the drag distance, and with it the
    // tolerance, does not depend on zoom.
    m_pressView = m_currentView = canvas ? canvas->imageToView(float(seed.x()), float(seed.y())).toPoint() : QPoint();
    m_previewActive = true;
    // The recomposite lets the new preview tint show through applyToLayer.
    project->recomposite();
}

void MagicWandTool::shapeDragged(ImageCanvas* canvas, Project*, const Vec2f&, Qt::KeyboardModifiers)
{
    if (!m_previewActive.load() || !canvas) return;
    const QPoint mp = canvas->mousePos();
    m_currentView = canvas->imageToView(float(mp.x()), float(mp.y())).toPoint();
    m_tolerance = FloodFillTool::toleranceForDrag(m_pressView, m_currentView);
    m_preview.setTolerance(m_tolerance);
    canvas->redrawAll();
}

void MagicWandTool::shapeReleased(ImageCanvas*, Project* project, const Vec2f&, Qt::KeyboardModifiers)
{
    if (m_previewActive.load()) {
        m_previewActive = false;
        m_preview.stop();
        // The preview stops before commitShape, which reads the same sample surface for the final
        // selection.
        commit(project);
        return;
    }
    // The press was beside the image: the shape it opened is dropped and nothing runs.
    setDragState(Idle);
    setHasMadeSelection(false, true);
}

SelectionToolCommand* MagicWandTool::commitShape(Project* project)
{
    if (!project) return nullptr;
    const ImageSurface* sample = sampleSurface(project);
    // A null sample returns no command, and the base commit then runs nothing.
    if (!sample) return nullptr;
    auto* command = new FloodFillSelectionCommand(sample, m_pressPoint);
    command->setTolerance(m_tolerance);
    command->setContiguous(m_contiguous);
    command->setLumaOnly(m_lumaOnly);
    return command;
}

void MagicWandTool::activated(Project* project)
{
    SelectionToolBase::activated(project);
    m_previewActive = false;
}

// The base deactivation is not called: this clears the preview, commits a selection move in
// progress and resets the state itself.
void MagicWandTool::deactivated(Project* project)
{
    m_previewActive = false;
    m_preview.stop();
    // A Ctrl-drag in progress moved the selection: that move is committed as the other tools do.
    if (dragState() == MovingSelection) commit(project);
    setDragState(Idle);
    setHasMadeSelection(false, false);
    // The merged copy is freed so it takes no memory while another tool is active.
    m_mergedCopy.reset();
}
