#pragma once

#include "document/commands/HistoryCommand.h"
#include "imaging/ImageSurface.h"

#include <QRect>
#include <QSize>

// The base of every command that changes pixels in place. It keeps one copy of the target's pixels
// over dirtyRegion and swaps it with the surface on undo and redo: before the change after
// beginSnapshot and after redo, after the change after undo.
class BitmapCommand : public HistoryCommand
{
    Q_OBJECT
    Q_PROPERTY(QRect dirtyRegion READ dirtyRegion WRITE setDirtyRegion)
public:
    BitmapCommand();
    explicit BitmapCommand(const QString& name);
    ~BitmapCommand() override;

    QRect dirtyRegion() const { return m_dirtyRegion; }
    void setDirtyRegion(const QRect& rect) { m_dirtyRegion = rect; }
    QRect savedBounds() const { return m_savedBounds; }
    // Not owned; must outlive the command.
    ImageSurface* target() const { return m_target; }
    const ImageSurface* saved() const { return m_saved; }

    // Grows the target to take the dirty rectangle, limited to the canvas (it never shrinks; parts it
    // already had outside the canvas stay), then clips the dirty rectangle to the target.
    void extendTargetSurface(Project* project, ImageSurface* target);
    void extendTargetSurface(const QSize& canvas, ImageSurface* target);
    // Saves the target's pixels over dirtyRegion and its bounds; nothing for an empty dirty region.
    void beginSnapshot(ImageSurface* target);

    void undo() override;
    void redo() override;

private:
    void swap(bool isUndo);

    QRect m_dirtyRegion;
    QRect m_savedBounds;
    ImageSurface* m_target = nullptr;
    ImageSurface* m_saved = nullptr;
};
