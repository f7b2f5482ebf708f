#include "document/commands/BitmapCommand.h"

#include "document/Project.h"

BitmapCommand::BitmapCommand() = default;

BitmapCommand::BitmapCommand(const QString& name) : HistoryCommand(name) {}

BitmapCommand::~BitmapCommand()
{
    delete m_saved;
}

void BitmapCommand::extendTargetSurface(Project* project, ImageSurface* target)
{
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
    if (!d.isEmpty()) {
        if (left > 0) left = qMax(0, qMin(left, d.left()));
        if (top > 0) top = qMax(0, qMin(top, d.top()));
        if (right < W) right = qMax(right, qMin(d.right() + 1, W));
        if (bottom < H) bottom = qMax(bottom, qMin(d.bottom() + 1, H));
    }
    const QRect grown(left, top, qMax(0, right - left), qMax(0, bottom - top));
    if (!grown.isEmpty() && grown != target->rect() &&
        (target->isEmpty() || grown.width() > target->width() || grown.height() > target->height()))
        target->resizeTo(grown);
    m_dirtyRegion = d & target->rect();
}

void BitmapCommand::beginSnapshot(ImageSurface* target)
{
    if (!target || m_dirtyRegion.isEmpty()) return;
    delete m_saved;
    m_savedBounds = target->rect();
    m_saved = new ImageSurface(m_dirtyRegion & target->rect());
    m_saved->setOutsideColour(target->outsideColour());
    m_saved->copyFrom(target);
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
    if (!m_saved || !m_target) return;
    auto* current = new ImageSurface(m_dirtyRegion);
    current->setOutsideColour(m_target->outsideColour());
    current->fill(m_target->outsideColour());
    current->copyFrom(m_target);
    m_target->resizeTo(isUndo ? m_savedBounds : (m_savedBounds | m_dirtyRegion));
    m_target->copyFrom(m_saved);
    m_target->cropToContent();
    m_target->markChanged();
    delete m_saved;
    m_saved = current;
}
