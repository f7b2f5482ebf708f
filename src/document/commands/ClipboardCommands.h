#pragma once

#include "document/commands/ClipboardAccess.h"
#include "document/commands/HistoryCommand.h"
#include "imaging/ImageSurface.h"

#include <QRect>

class BitmapLayer;
class ClearSelectionCommand;
class Layer;

// Copies the selected pixels of source (each pixel's alpha scaled by its selection coverage; the
// whole surface, also outside the canvas, when the selection is clear) to the clipboard as a straight
// ARGB32 image and records the rectangle they came from as the main window's copied rectangle. With no
// source, or a selection that misses it, nothing is copied and the copied rectangle becomes null.
// Returns the copied rectangle.
QRect copyToClipboard(Project* project, const ImageSurface* source);

// Copies the selected pixels of the current layer's paint surface; not kept in the history.
class CopyCommand : public Command
{
    Q_OBJECT
public:
    CopyCommand();
    void run(Project* project) override;
};

// Copies the selected pixels of the merged image; needs no current layer. Not kept in the history.
class CopyMergedCommand : public Command
{
    Q_OBJECT
public:
    CopyMergedCommand();
    void run(Project* project) override;
};

// Copies like CopyCommand, then clears the selected pixels (the whole layer without a selection) to
// transparency, as one step. Discarded when nothing was copied.
class CutCommand : public HistoryCommand
{
    Q_OBJECT
public:
    CutCommand();
    ~CutCommand() override;

    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    ClearSelectionCommand* m_clear = nullptr;
};

// Adds the clipboard image as a new bitmap layer above the current layer: at the copied rectangle when
// the image has its size and the rectangle lies inside the canvas, else centred. Discarded silently
// when the clipboard holds no image; an image beyond the surface limits or one that does not decode is
// refused with an error status tip.
class PasteCommand : public HistoryCommand
{
    Q_OBJECT
public:
    // Reads the clipboard when prepared, on the calling thread.
    PasteCommand();
    // Pastes what was read from the clipboard before (off the GUI thread: see ClipboardReading).
    explicit PasteCommand(const ClipboardImage& offered);
    ~PasteCommand() override;

    void prepare(Project* project) override;
    void undo() override;
    void redo() override;

    BitmapLayer* layer() const { return m_layer; }

    // Why an image read from the clipboard cannot be pasted, for the user (too large, unreadable and
    // the read's reason); empty when it can be, or when there was no image at all.
    static QString refusal(const ClipboardImage& offered);

Q_SIGNALS:
    // Emitted on prepare's thread when the image offered is not pasted after all (no memory for its
    // layer), with why, for the user; the command is then discarded.
    void refused(const QString& why);

private:
    void refuse(const QString& tip);

    ClipboardImage m_offered;
    bool m_read = false; // m_offered holds what was read
    Project* m_project = nullptr;
    BitmapLayer* m_layer = nullptr;
    Layer* m_reference = nullptr;
    bool m_inserted = false;
};
