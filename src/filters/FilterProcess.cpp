#include "filters/FilterProcess.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<FilterProcess::CanvasSizeFunction> canvasSizeFunction{nullptr};

qint64 inclusiveArea(const QRect& r)
{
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
      runMode(runMode), pass(pass)
{
    const CanvasSizeFunction fn = canvasSizeFunction.load();
    if (project && fn) {
        const QSize size = fn(project);
        canvasBounds = QRect(0, 0, size.width(), size.height());
    } else if (input) {
        canvasBounds = input->rect();
    }
    const qint64 workArea = inclusiveArea(work);
    weight = workArea > 0 ? float(double(inclusiveArea(region.rect)) / double(workArea)) : 0.0f;
}

FilterProcess::FilterProcess(const FilterProcess& o)
    : project(o.project), filter(o.filter), source(o.source), input(o.input), output(o.output),
      canvasBounds(o.canvasBounds), region(o.region), runMode(o.runMode), pass(o.pass),
      rowsDone(o.rowsDone.load()), rowsTotal(o.rowsTotal.load()), weight(o.weight), passState(o.passState)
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
    const qint64 x1 = w.left(), y1 = w.top(), x2 = w.right(), y2 = w.bottom();
    // Each half-open span [a, b) becomes the inclusive region aligned inwards to the step grid.
    auto add = [&](qint64 ax, qint64 bx, qint64 ay, qint64 by) {
        const QRect span(QPoint(int(ax), int(ay)), QPoint(int(bx - 1), int(by - 1)));
        const QRect region = step == 1 ? span : StepRect::alignToStep(span, step);
        items.emplace_back(project, filter, source, input, output, StepRect(region, step), runMode, pass, w);
    };
    switch (splitMode) {
    case 0:
        for (qint64 ty = y1; ty <= y2; ty += 512)
            for (qint64 tx = x1; tx <= x2; tx += 512)
                add(tx, std::min(tx + 512, x2 + 1), ty, std::min(ty + 512, y2 + 1));
        break;
    case 1:
        for (qint64 ty = y1; ty <= y2; ty += 128)
            add(x1, x2 + 1, ty, std::min(ty + 128, y2 + 1));
        break;
    case 2:
        for (qint64 tx = x1; tx <= x2; tx += 128)
            add(tx, std::min(tx + 128, x2 + 1), y1, y2 + 1);
        break;
    default:
        break;
    }
    return items;
}
