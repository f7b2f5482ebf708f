#pragma once

#include "document/commands/HistoryCommand.h"
#include "imaging/ImageSurface.h"

#include <QRect>
#include <QSize>

#include <memory>

// The base of every command that changes pixels in place. It keeps one copy of the target's pixels
// over dirtyRegion and swaps it with the surface on undo and redo: before the change after
// beginSnapshot and after redo, after the change after undo. A saved region whose pixels all have one
// value keeps just that value; a copy the size of the region is swapped with the surface in place when
// the swap leaves the surface's rectangle as it is.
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
    // The saved pixels over their rectangle (the dirty region within the target when saved), and
    // whether they are all one value (then held as that value only).
    QRect savedRect() const { return m_saved.rect; }
    bool savedIsUniform() const { return !m_saved.pixels; }

    // Grows the target to take the dirty rectangle, limited to the canvas (it never shrinks; parts it
    // already had outside the canvas stay), then clips the dirty rectangle to the target.
    void extendTargetSurface(Project* project, ImageSurface* target);
    void extendTargetSurface(const QSize& canvas, ImageSurface* target);
    // Saves the target's pixels over dirtyRegion and its bounds; nothing for an empty dirty region.
    void beginSnapshot(ImageSurface* target);
    // The same when the caller knows every pixel of the target over the dirty region is value: nothing
    // is read.
    void beginUniformSnapshot(ImageSurface* target, unsigned int value);
    // The same with the saved pixels handed in (a buffer the target gave up, say): saved holds the
    // target's pixels over a rectangle within the dirty region, whose other pixels are saved's outside
    // colour; savedBounds is the target's rectangle they were saved from.
    void beginSnapshotFrom(ImageSurface* target, std::unique_ptr<ImageSurface> saved, const QRect& savedBounds);

    void undo() override;
    void redo() override;

private:
    struct Saved
    {
        QRect rect;
        // Null: every pixel is value. Smaller than rect: the rest is its outside colour.
        std::unique_ptr<ImageSurface> pixels;
        unsigned int value = 0;
    };
    void swap(bool isUndo);
    static Saved capture(const ImageSurface* target, const QRect& region);

    QRect m_dirtyRegion;
    QRect m_savedBounds;
    ImageSurface* m_target = nullptr;
    Saved m_saved;
    bool m_hasSaved = false;
};
