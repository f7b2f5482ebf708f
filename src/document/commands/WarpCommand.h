#pragma once

#include "document/commands/BitmapCommand.h"
#include "imaging/transform/Warp.h"

#include <memory>

class Selection;

// One warp of the current layer's paint surface (its pixels, or its mask while the mask is selected),
// as one undoable step. With a selection only the selected content moves and the selection becomes the
// coverage of the moved content; undo restores both. It runs on the GUI thread inside the project's
// command execution; the work is cut into strips of 256 rows on the worker pool, and the stroke buffer
// the live preview wrote is cleared.
class WarpCommand : public BitmapCommand
{
    Q_OBJECT
public:
    static constexpr int StripRows = 256;

    explicit WarpCommand(const WarpOp& op = WarpOp());
    ~WarpCommand() override;

    const WarpOp& operation() const { return m_op; }

    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    WarpOp m_op;
    Selection* m_selection = nullptr;
    std::unique_ptr<BitmapCommand> m_maskCommand;
};
