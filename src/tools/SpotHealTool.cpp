/*
 * Previews a spot-heal stroke and heals on release. While painting, applyToLayer composites the
 * stroke buffer over the layer in DifferenceMode. At the release SpotHealCommand::apply turns the
 * stroke buffer's coverage, scaled by any selection, into a one-byte-per-pixel mask for the
 * clipped dirty region. It snapshots the current layer's surface, runs SpotHeal::heal with the
 * shared heal generator, and then clears the stroke. Strokes with no partly covered pixel, or
 * covering a single pixel, clear the stroke and are discarded, so they leave no undo step.
 */
#include "tools/SpotHealTool.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"
#include "tools/SpotHeal.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

#include <new>
#include <vector>

namespace {
// The blend mode index handed to createBlendOp for the stroke preview.
constexpr int DifferenceMode = 11;
}

// A white brush at full flow with no smudge, so the preview in DifferenceMode shows the painted
// coverage over the layer; brush size is capped at 100.
SpotHealTool::SpotHealTool(QObject* parent) : BrushTool(parent)
{
    setShortcut(QKeySequence(Qt::Key_H));
    BrushSettings* s = settings();
    s->setBrush(QUuid());
    s->setHardness(0.9f);
    s->setSpacing(0.15f);
    s->setFlow(1.0f);
    s->setSmudge(0.0f);
    s->setBaseCol(QColor(255, 255, 255, 255));
    s->setMaximumSize(100.0f);
}

QString SpotHealTool::toolName() const
{
    return QCoreApplication::translate("BrushTool", "Spot Heal Tool");
}

ImageSurface* SpotHealTool::applyToLayer(ImageSurface* out, ImageSurface* layerPixels, Paint16Surface* strokeBuffer,
                                         ImageSurface* selectionMask, const StepRect& region)
{
    // Any missing surface leaves out as it was.
    if (!out || !layerPixels || !strokeBuffer) return out;
    createBlendOp(DifferenceMode)
        ->compositeMasked(out, layerPixels, strokeBuffer, selectionMask, region, settings()->opacity());
    return out;
}

StrokeCommand* SpotHealTool::createStrokeCommand()
{
    return new SpotHealCommand(this);
}

SpotHealCommand::SpotHealCommand(SpotHealTool* tool) : StrokeCommand(tool), m_tool(tool) {}

void SpotHealCommand::apply(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    ImageSurface* target = layer ? layer->paintSurface() : nullptr;
    Paint16Surface* strokeBuffer = project ? project->strokeBuffer() : nullptr;
    // Clipped to the canvas; a missing project gives an empty rectangle and the command is
    // discarded.
    QRect region = dirtyRegion() & QRect(0, 0, project ? project->width() : 0, project ? project->height() : 0);
    if (!target || !strokeBuffer || region.isEmpty()) {
        setDiscarded(true);
        return;
    }
    // Keeps every row read by scanLine, and every column index x - strokeBuffer->x, inside the
    // stroke buffer.
    region &= strokeBuffer->rect();

    // The heal mask: the stroke's coverage, limited by the selection.
    Selection* selection = project->selection();
    const ImageSurface* selectionMask = (selection && !selection->isClear()) ? selection->mask() : nullptr;
    std::vector<std::uint8_t> mask;
    bool hasRing = false;
    // A failed allocation leaves the mask empty, so hasRing stays false and the stroke is
    // discarded below without touching the layer.
    try {
        mask.resize(size_t(region.width()) * size_t(region.height()));
    } catch (const std::bad_alloc&) {
        mask.clear();
    }
    if (!mask.empty()) {
        size_t i = 0;
        for (int y = region.top(); y <= region.bottom(); ++y) {
            const unsigned int* row = strokeBuffer->scanLine(y);
            for (int x = region.left(); x <= region.right(); ++x, ++i) {
                // The top byte of a stroke pixel is its coverage. The selection's low byte scales
                // it: coverage 200 under selection 128 gives 200 * 128 / 255 = 100.
                unsigned int m = row[x - strokeBuffer->x] >> 24;
                if (selectionMask) m = (m * (selectionMask->pixel(x, y) & 0xffu)) / 255u;
                mask[i] = std::uint8_t(m);
                hasRing = hasRing || (m >= 1 && m <= 254);
            }
        }
    }
    const StepRect whole(region, 1);
    // Nothing to match along the edge (or a single pixel): no step, the stroke is just removed.
    if (!hasRing || region.width() * region.height() < 2) {
        strokeBuffer->clearRect(whole);
        setDiscarded(true);
        return;
    }

    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The target may grow here, so the dirty region is reclipped to its new rect. The heal runs
    // only when the whole region still lies inside the target, which heal requires; otherwise only
    // the snapshot is taken.
    extendTargetSurface(project, target);
    setDirtyRegion(region & target->rect());
    beginSnapshot(target);
    if (dirtyRegion() == region) {
        SpotHeal::heal(target, region, mask, SpotHeal::generator(), &m_offset);
    }
    // The stroke is cleared whether or not the heal ran.
    strokeBuffer->clearRect(whole);
    target->cropToContent();
    target->invalidatePng();
    target->markChanged();
    if (app) QGuiApplication::restoreOverrideCursor();
}
