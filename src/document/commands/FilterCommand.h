#pragma once

#include "document/commands/BitmapCommand.h"

#include <QPointer>

class Filter;
class Selection;

// Applies a finished background filter result to its target (the current layer's paint surface, or
// the selection mask for a selection filter) as one history step; the replaced pixels are kept for
// undo. With a selection (and a filter that does not edit the selection) the result shows only inside
// it, blended by the mask at a feathered edge.
class FilterCommand : public BitmapCommand
{
    Q_OBJECT
public:
    // result belongs to the computation that made the command and is read only by the first apply.
    FilterCommand(Filter* filter, ImageSurface* result, ImageSurface* target);
    ~FilterCommand() override;

    void apply(Project* project) override;
    void undo() override;
    void redo() override;

private:
    void rescanSelection();

    QPointer<Filter> m_filter;
    ImageSurface* m_filterTarget;
    ImageSurface* m_result;
    Selection* m_selection = nullptr;
    bool m_isSelectionFilter = false;
};
