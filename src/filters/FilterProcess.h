#pragma once

#include "filters/Filter.h"

#include <QRect>
#include <QSize>

#include <atomic>
#include <vector>

class Project;

// One work item of a filter pass. Kept by value in the per-pass vectors; the pool thread that runs
// it (one thread per item) updates its row counters in place while the GUI thread reads them for
// progress.
class FilterProcess
{
public:
    FilterProcess(Project* project, Filter* filter, const ImageSurface* source, const ImageSurface* input,
                  ImageSurface* output, const StepRect& region, int runMode, int pass, const QRect& work);
    FilterProcess(const FilterProcess& other);
    FilterProcess& operator=(const FilterProcess& other);

    // Row-loop contract of processTile: beginRows(total) before the first row, then nextRow() at the
    // start of each row (or column); stop at once when it returns false.
    void beginRows(int total)
    {
        rowsTotal.store(total, std::memory_order_relaxed);
        rowsDone.store(0, std::memory_order_relaxed);
    }
    bool nextRow()
    {
        // One thread runs an item, so the count is its own: a plain load and store, not a locked add,
        // which would make the thread wait at every row until the row's stores have left its buffers.
        rowsDone.store(rowsDone.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return !stopRequested();
    }
    bool stopRequested() const
    {
        return filter->aborted.load(std::memory_order_relaxed) ||
               (runMode != 0 && filter->cancelled.load(std::memory_order_relaxed));
    }
    // Rows of the region at its step: (bottom - top + 1) / step, at least 0.
    int rowSteps() const;
    int columnSteps() const;

    template <typename T> const T* state() const { return static_cast<const T*>(passState.get()); }

    // Canvas width and height of a project; the document library installs the function once. Without
    // it (or without a project) the canvas bounds are the pass input's rectangle.
    using CanvasSizeFunction = QSize (*)(const Project*);
    static void setCanvasSizeFunction(CanvasSizeFunction fn);

    Project* project;
    Filter* filter;
    const ImageSurface* source;
    const ImageSurface* input;
    ImageSurface* output;
    QRect canvasBounds;
    StepRect region;
    // The pass's whole work rectangle: every item's region lies in it.
    QRect work;
    // Where an earlier pass may write beyond the work rectangle what a later pass reads there (null:
    // nowhere). Filter::run sets it.
    QRect writable;
    int runMode;
    int pass;
    // The counters the running thread writes at every row start a cache line of their own (the item
    // is aligned to a line): the neighbouring items in the pass's vector, run by other threads, share
    // no line with them.
    alignas(64) std::atomic<int> rowsDone{0};
    std::atomic<int> rowsTotal{1};
    float weight;
    // The immutable state of this item's pass (Filter::beginPass).
    FilterPassStatePtr passState;
};

// The map function of a pass: processTile of the item's filter with (output, input, item).
void runFilterProcess(FilterProcess& item);

// Work items of one pass over the work rectangle: split mode 0 tiles of 512 x 512, 1 strips of 128
// rows, 2 strips of 128 columns (row-major order), each span aligned to the work step.
std::vector<FilterProcess> splitWork(Project* project, Filter* filter, const ImageSurface* source,
                                     const ImageSurface* input, ImageSurface* output, const StepRect& work,
                                     int splitMode, int runMode, int pass);
