/*
 * Four undoable mask commands: create, delete, apply and enable a layer's mask. Each finds its
 * layer in prepare (the one given, else the project's current layer) and discards itself when
 * there is nothing to do. The redo and undo of create, delete and enable only set the mask pointer
 * and flags. Ownership follows m_applied: a mask surface that is off the layer belongs to the
 * command and is deleted with it. Apply alone works in apply: it keeps a copy of the unmasked
 * pixels, which undo and redo trade with the layer's own.
 */
#include "document/commands/LayerMaskCommands.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/WaitCursor.h"
#include "imaging/BlendOp.h"

namespace {

// Selection comes back only together with enabling, so a disabled mask is never left selected.
void restoreMaskFlags(Layer* layer, bool enabled, bool selected)
{
    layer->setIsMaskEnabled(enabled);
    layer->setIsMaskSelected(enabled && selected);
}

} // namespace

// ---- CreateLayerMaskCommand ----

CreateLayerMaskCommand::CreateLayerMaskCommand(bool createFromSelection, bool invert, Layer* layer)
    : HistoryCommand(tr("Add Layer Mask")), m_fromSelection(createFromSelection), m_invert(invert),
      m_layer(layer)
{
}

// Before redo, or after undo, the new mask is not on the layer and belongs to the command.
CreateLayerMaskCommand::~CreateLayerMaskCommand()
{
    if (!m_applied) delete m_mask;
}

void CreateLayerMaskCommand::prepare(Project* project)
{
    if (!m_layer && project) m_layer = project->currentLayer();
    // Without a layer or project, or when the layer already has a mask, the step does nothing.
    if (!m_layer || m_layer->hasMask() || !project) {
        setDiscarded(true);
        return;
    }
    if (m_fromSelection) {
        const ImageSurface* s = project->selection()->mask();
        m_mask = new ImageSurface(s->rect());
        m_mask->setMono(true);
        if (!m_invert) {
            m_mask->setOutsideColour(Selection::Unselected);
            m_mask->copyFrom(s);
        } else {
            m_mask->setOutsideColour(Selection::Selected);
            // Inverted: each pixel becomes 255 minus the selection's blue channel as opaque grey
            // (0x40 gives 0xbf). The outside colour is flipped to match.
            const qsizetype n = m_mask->pixelCount();
            const unsigned int* in = s->constBits();
            unsigned int* out = m_mask->bits();
            for (qsizetype i = 0; i < n; ++i) {
                const unsigned int v = 255u - (in[i] & 0xffu);
                out[i] = 0xff000000u | v << 16 | v << 8 | v;
            }
        }
        m_mask->cropToContent();
    } else {
        // Without a selection the mask has no pixels, so the outside colour alone decides:
        // Selected shows the whole layer and Unselected (inverted) hides it.
        m_mask = new ImageSurface(0, 0);
        m_mask->setMono(true);
        m_mask->setOutsideColour(m_invert ? Selection::Unselected : Selection::Selected);
    }
}

void CreateLayerMaskCommand::redo()
{
    if (!m_layer || !m_mask) return;
    m_layer->setMask(m_mask);
    m_applied = true;
}

// The mask is taken off but kept, so a later redo can put back the same surface.
void CreateLayerMaskCommand::undo()
{
    if (!m_layer || !m_mask) return;
    m_layer->setMask(nullptr);
    m_applied = false;
}

// ---- DeleteLayerMaskCommand ----

DeleteLayerMaskCommand::DeleteLayerMaskCommand() : HistoryCommand(tr("Delete Layer Mask")) {}

// Only while the delete is done does the command hold the removed mask.
DeleteLayerMaskCommand::~DeleteLayerMaskCommand()
{
    if (m_applied) delete m_mask;
}

void DeleteLayerMaskCommand::prepare(Project* project)
{
    m_layer = project ? project->currentLayer() : nullptr;
    m_mask = m_layer ? m_layer->mask() : nullptr;
    if (!m_mask) {
        setDiscarded(true);
        return;
    }
    // These are saved so that undo can restore them along with the mask.
    m_wasEnabled = m_layer->isMaskEnabled();
    m_wasSelected = m_layer->isMaskSelected();
}

void DeleteLayerMaskCommand::redo()
{
    if (!m_mask) return;
    m_layer->setMask(nullptr);
    m_applied = true;
}

void DeleteLayerMaskCommand::undo()
{
    if (!m_mask) return;
    m_layer->setMask(m_mask);
    restoreMaskFlags(m_layer, m_wasEnabled, m_wasSelected);
    m_applied = false;
}

// ---- ApplyLayerMaskCommand ----

ApplyLayerMaskCommand::ApplyLayerMaskCommand(Layer* layer)
    : HistoryCommand(tr("Apply Layer Mask")), m_layer(layer)
{
}

// m_saved always belongs to the command; the mask belongs to it only while it is off the layer.
ApplyLayerMaskCommand::~ApplyLayerMaskCommand()
{
    delete m_saved;
    if (m_applied) delete m_mask;
}

void ApplyLayerMaskCommand::prepare(Project* project)
{
    if (!m_layer && project) m_layer = project->currentLayer();
    if (!m_layer || !m_layer->mask() || !m_layer->pixelSurface()) {
        setDiscarded(true);
        return;
    }
    m_mask = m_layer->mask();
    m_wasEnabled = m_layer->isMaskEnabled();
    m_wasSelected = m_layer->isMaskSelected();
}

void ApplyLayerMaskCommand::apply(Project*)
{
    if (isDiscarded() || !m_layer || !m_mask) return;
    ImageSurface* pixels = m_layer->pixelSurface();
    if (!pixels) return;
    WaitCursor wait;
    delete m_saved;
    // Any earlier copy is dropped first. The new copy keeps the unmasked pixels with their rect
    // and outside colour, for undo.
    m_saved = new ImageSurface(pixels->rect());
    m_saved->setOutsideColour(pixels->outsideColour());
    m_saved->copyFrom(pixels);
    // The mask is composited onto the pixels in place with the blue-channel stencil op, over the
    // pixels' rect at full opacity. An empty surface is skipped.
    if (!pixels->isEmpty())
        BlendStencilBlue().composite(pixels, pixels, m_mask, StepRect(pixels->rect(), 1), 1.0f);
    pixels->cropToContent();
    pixels->markChanged();
    m_layer->setMask(nullptr);
    m_applied = true;
}

// Exchanges the layer's pixels with m_saved. Undo and redo both call it: each call leaves the
// other state in m_saved.
void ApplyLayerMaskCommand::swapPixels()
{
    ImageSurface* pixels = m_layer->pixelSurface();
    if (!pixels || !m_saved) return;
    auto* current = new ImageSurface(pixels->rect());
    current->setOutsideColour(pixels->outsideColour());
    current->copyFrom(pixels);
    pixels->resizeTo(m_saved->rect());
    pixels->copyFrom(m_saved);
    pixels->markChanged();
    delete m_saved;
    m_saved = current;
}

void ApplyLayerMaskCommand::undo()
{
    if (!m_saved || !m_layer) return;
    swapPixels();
    m_layer->setMask(m_mask);
    restoreMaskFlags(m_layer, m_wasEnabled, m_wasSelected);
    m_applied = false;
}

// Brings back the masked pixels kept by the last undo and takes the mask off again.
void ApplyLayerMaskCommand::redo()
{
    if (!m_saved || !m_layer) return;
    swapPixels();
    m_layer->setMask(nullptr);
    m_applied = true;
}

// ---- EnableLayerMaskCommand ----

EnableLayerMaskCommand::EnableLayerMaskCommand(bool enable, Layer* layer)
    : HistoryCommand(enable ? tr("Enable Layer Mask") : tr("Disable Layer Mask")), m_enable(enable),
      m_layer(layer)
{
}

void EnableLayerMaskCommand::prepare(Project* project)
{
    if (!m_layer && project) m_layer = project->currentLayer();
    // Discarding when the mask is already as wanted keeps undo's !m_enable equal to the state
    // before.
    if (!m_layer || !m_layer->hasMask() || m_layer->isMaskEnabled() == m_enable) setDiscarded(true);
}

void EnableLayerMaskCommand::redo()
{
    if (m_layer) m_layer->setIsMaskEnabled(m_enable);
}

void EnableLayerMaskCommand::undo()
{
    if (m_layer) m_layer->setIsMaskEnabled(!m_enable);
}
