/*
 * Describes one work item of a filter pass and cuts a work area into such items. Each item carries
 * its surfaces, region, pass and run mode, a shared pass state, atomic row counters, and a weight
 * that progress uses. runFilterProcess is the per-item function mapped over the thread pool.
 */
#include "filters/FilterProcess.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<FilterProcess::CanvasSizeFunction> canvasSizeFunction{nullptr};

qint64 inclusiveArea(const QRect& r)
{
    // 64-bit sizes avoid overflow on huge rectangles; an empty or inverted rect counts as 0.
    const qint64 w = qint64(r.right()) - r.left() + 1, h = qint64(r.bottom()) - r.top() + 1;
    return (w > 0 && h > 0) ? w * h : 0;
}
} // namespace

void FilterProcess::setCanvasSizeFunction(CanvasSizeFunction fn)
{
    canvasSizeFunction.store(fn);
}

FilterProcess::FilterProcess(Project* project, Filter* filter, const ImageSurface* source,
                             const ImageSurface* input, ImageSurface* output, const StepRect& region,
                             int runMode, int pass, const QRect& work)
    : project(project), filter(filter), source(source), input(input), output(output), region(region),
      work(work), runMode(runMode), pass(pass)
{
    const CanvasSizeFunction fn = canvasSizeFunction.load();
    // The canvas comes from the installed function when there is a project, else from the input
    // surface; with neither, canvasBounds stays null.
    if (project && fn) {
        const QSize size = fn(project);
        canvasBounds = QRect(0, 0, size.width(), size.height());
    } else if (input) {
        canvasBounds = input->rect();
    }
    const qint64 workArea = inclusiveArea(work);
    // The item's share of the work area: a 512 x 512 tile of a 1024 x 1024 area weighs 0.25; an
    // empty work area gives 0.
    weight = workArea > 0 ? float(double(inclusiveArea(region.rect)) / double(workArea)) : 0.0f;
}

// Written out because std::atomic members cannot be copied; the row counters are copied by value,
// so a copy starts from the original's progress.
FilterProcess::FilterProcess(const FilterProcess& o)
    : project(o.project), filter(o.filter), source(o.source), input(o.input), output(o.output),
      canvasBounds(o.canvasBounds), region(o.region), work(o.work), writable(o.writable), runMode(o.runMode),
      pass(o.pass), rowsDone(o.rowsDone.load()), rowsTotal(o.rowsTotal.load()), weight(o.weight),
      passState(o.passState)
{
}

FilterProcess& FilterProcess::operator=(const FilterProcess& o)
{
    project = o.project;
    filter = o.filter;
    source = o.source;
    input = o.input;
    output = o.output;
    canvasBounds = o.canvasBounds;
    region = o.region;
    work = o.work;
    writable = o.writable;
    runMode = o.runMode;
    pass = o.pass;
    rowsDone.store(o.rowsDone.load());
    rowsTotal.store(o.rowsTotal.load());
    weight = o.weight;
    passState = o.passState;
    return *this;
}

int FilterProcess::rowSteps() const
{
    const int s = region.effectiveStep();
    // Counts whole steps only: 10 rows at step 4 give 2; an inverted rect gives 0.
    return std::max(0, (region.rect.bottom() - region.rect.top() + 1) / s);
}

int FilterProcess::columnSteps() const
{
    const int s = region.effectiveStep();
    return std::max(0, (region.rect.right() - region.rect.left() + 1) / s);
}

void runFilterProcess(FilterProcess& item)
{
    item.filter->processTile(item.output, item.input, &item);
}

std::vector<FilterProcess> splitWork(Project* project, Filter* filter, const ImageSurface* source,
                                     const ImageSurface* input, ImageSurface* output, const StepRect& work,
                                     int splitMode, int runMode, int pass)
{
    std::vector<FilterProcess> items;
    const QRect& w = work.rect;
    const int step = work.effectiveStep();
    // qint64 keeps tx + size from overflowing near the int limit.
    const qint64 x1 = w.left(), y1 = w.top(), x2 = w.right(), y2 = w.bottom();
    // Each half-open span [a, b) becomes the inclusive region aligned inwards to the step grid.
    auto add = [&](qint64 ax, qint64 bx, qint64 ay, qint64 by) {
        const QRect span(QPoint(int(ax), int(ay)), QPoint(int(bx - 1), int(by - 1)));
        const QRect region = step == 1 ? span : StepRect::alignToStep(span, step);
        items.emplace_back(project, filter, source, input, output, StepRect(region, step), runMode, pass, w);
    };
    // Pieces start on the step grid and span whole cells, so a cell never straddles two pieces (one
    // that did would belong to neither once each piece is aligned inwards). At step 1 the pieces start
    // at the work area's corner as they always did.
    const auto gridStart = [step](qint64 v) { return v >= 0 ? v / step * step : -((-v + step - 1) / step) * step; };
    // gridStart floors to the step grid, also below zero (step 4: -5 goes to -8); cells rounds a
    // size up to whole steps (step 3: 512 becomes 514).
    const auto cells = [step](qint64 size) { return (size + step - 1) / step * step; };
    const qint64 gx = gridStart(x1), gy = gridStart(y1);
    switch (splitMode) {
    case 0: {
        const qint64 size = cells(512);
        // Example at step 1: a work area from (0, 0) to (1023, 700) gives tiles at x 0 and 512 and
        // y 0 and 512, the lower two clipped to 189 rows.
        for (qint64 ty = gy; ty <= y2; ty += size)
            for (qint64 tx = gx; tx <= x2; tx += size)
                add(std::max(tx, x1), std::min(tx + size, x2 + 1), std::max(ty, y1), std::min(ty + size, y2 + 1));
        break;
    }
    case 1: {
        const qint64 size = cells(128);
        for (qint64 ty = gy; ty <= y2; ty += size)
            add(x1, x2 + 1, std::max(ty, y1), std::min(ty + size, y2 + 1));
        break;
    }
    case 2: {
        const qint64 size = cells(128);
        for (qint64 tx = gx; tx <= x2; tx += size)
            add(std::max(tx, x1), std::min(tx + size, x2 + 1), y1, y2 + 1);
        break;
    }
    // Any other split mode yields no items, so the pass does nothing.
    default:
        break;
    }
    return items;
}
