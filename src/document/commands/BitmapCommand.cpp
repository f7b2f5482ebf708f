/*
 * Saves the pixels a command changes and restores them by trading them with the live surface. A
 * caller sizes the target with extendTargetSurface and saves it with a begin call before changing
 * pixels. Undo and redo then call swap, which leaves the other state's pixels saved for the next
 * step.
 */
#include "document/commands/BitmapCommand.h"

#include "document/Project.h"
#include "imaging/blocks/RegionPasses.h"

BitmapCommand::BitmapCommand() = default;

BitmapCommand::BitmapCommand(const QString& name) : HistoryCommand(name) {}

BitmapCommand::~BitmapCommand() = default;

void BitmapCommand::extendTargetSurface(Project* project, ImageSurface* target)
{
    // A null project leaves the target and the dirty region untouched.
    if (project) extendTargetSurface(QSize(project->width(), project->height()), target);
}

void BitmapCommand::extendTargetSurface(const QSize& canvas, ImageSurface* target)
{
    if (!target) return;
    const int W = canvas.width(), H = canvas.height();
    const QRect d = m_dirtyRegion;
    // An empty target starts from the dirty rectangle within the canvas, so it never grows outside.
    const QRect start = target->isEmpty() ? (d & QRect(0, 0, W, H)) : target->rect();
    int left = start.left(), top = start.top();
    int right = start.left() + start.width(), bottom = start.top() + start.height();
    // Each edge still inside the canvas moves out to the dirty edge, clamped to the canvas. Canvas
    // 100x100, target (10,10) 20x20, dirty (0,25) 40x10: left 10→0, top stays 10, right 30→40,
    // bottom 30→35, giving (0,10) 40x25.
    if (!d.isEmpty()) {
        if (left > 0) left = qMax(0, qMin(left, d.left()));
        if (top > 0) top = qMax(0, qMin(top, d.top()));
        if (right < W) right = qMax(right, qMin(d.right() + 1, W));
        if (bottom < H) bottom = qMax(bottom, qMin(d.bottom() + 1, H));
    }
    const QRect grown(left, top, qMax(0, right - left), qMax(0, bottom - top));
    // The target is resized only when it is empty or gets wider or taller.
    if (!grown.isEmpty() && grown != target->rect() &&
        (target->isEmpty() || grown.width() > target->width() || grown.height() > target->height()))
        target->resizeTo(grown);
    m_dirtyRegion = d & target->rect();
}

BitmapCommand::Saved BitmapCommand::capture(const ImageSurface* target, const QRect& region)
{
    Saved saved;
    saved.rect = region;
    const QRect inside = region & target->rect();
    const unsigned int outside = target->outsideColour();
    // Beyond the target the region reads as its outside colour.
    unsigned int value = outside;
    // Only the value is kept when the inside is uniform and either covers the whole region or
    // equals the outside colour, so the part beyond the target reads the same.
    if (inside.isEmpty() || (isUniformRegion(target, inside, value) && (inside == region || value == outside))) {
        saved.value = value;
        return saved;
    }
    // Uninitialised is enough: the fill and the copy below write every pixel of region.
    auto copy = std::make_unique<ImageSurface>(ImageSurface::Uninitialised{}, region);
    if (copy->rect() != region) {
        // Out of memory: a cleared copy of the usual kind, or nothing.
        copy = std::make_unique<ImageSurface>(region);
        if (copy->rect() != region) return saved;
    }
    copy->setOutsideColour(outside);
    if (inside != region) fillRegion(copy.get(), outside, region, true);
    copyRegion(copy.get(), target, inside, true);
    saved.pixels = std::move(copy);
    return saved;
}

void BitmapCommand::beginSnapshot(ImageSurface* target)
{
    // Call before the pixels change; an empty dirty region saves nothing, and undo and redo then
    // do nothing.
    if (!target || m_dirtyRegion.isEmpty()) return;
    m_savedBounds = target->rect();
    m_saved = capture(target, m_dirtyRegion & target->rect());
    m_hasSaved = true;
    m_target = target;
}

void BitmapCommand::beginUniformSnapshot(ImageSurface* target, unsigned int value)
{
    if (!target || m_dirtyRegion.isEmpty()) return;
    m_savedBounds = target->rect();
    m_saved = Saved();
    m_saved.rect = m_dirtyRegion & target->rect();
    m_saved.value = value;
    m_hasSaved = true;
    m_target = target;
}

void BitmapCommand::beginSnapshotFrom(ImageSurface* target, std::unique_ptr<ImageSurface> saved,
                                      const QRect& savedBounds)
{
    if (!target || !saved || m_dirtyRegion.isEmpty()) return;
    m_savedBounds = savedBounds;
    m_saved = Saved();
    // The handed-in pixels may be smaller than rect; swap fills the rest with their outside
    // colour.
    m_saved.rect = m_dirtyRegion & savedBounds;
    m_saved.pixels = std::move(saved);
    m_hasSaved = true;
    m_target = target;
}

void BitmapCommand::undo()
{
    swap(true);
}

void BitmapCommand::redo()
{
    swap(false);
}

void BitmapCommand::swap(bool isUndo)
{
    if (!m_hasSaved || !m_target) return;
    ImageSurface* target = m_target;
    // Undo returns to the bounds saved before the change; redo to those bounds united with the
    // dirty region.
    const QRect bounds = isUndo ? m_savedBounds : (m_savedBounds | m_dirtyRegion);
    const bool keepsRect = bounds == target->rect() || !target->isResizable();
    // The in-place trade needs a copy covering exactly the dirty region, and a target whose
    // rectangle stays and contains it.
    if (m_saved.pixels && keepsRect && m_saved.rect == m_dirtyRegion && m_saved.pixels->rect() == m_dirtyRegion &&
        target->rect().contains(m_dirtyRegion)) {
        // The saved copy and the surface trade their pixels; the copy then holds the surface's.
        swapRegion(target, m_saved.pixels.get(), m_dirtyRegion, true);
        m_saved.pixels->setOutsideColour(target->outsideColour());
    } else {
        // The current pixels are captured before the resize and writes overwrite them, and become
        // the saved state for the next swap.
        Saved current = capture(target, m_dirtyRegion);
        target->resizeTo(bounds);
        if (m_saved.pixels) {
            if (m_saved.pixels->rect() != m_saved.rect)
                fillRegion(target, m_saved.pixels->outsideColour(), m_saved.rect, true);
            copyRegion(target, m_saved.pixels.get(), m_saved.rect, true);
        } else
            fillRegion(target, m_saved.value, m_saved.rect, true);
        target->invalidatePng();
        m_saved = std::move(current);
    }
    target->cropToContent();
    target->markChanged();
}
