#include "document/commands/SelectionCommands.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "filters/BlurFilter.h"
#include "filters/FilterProcess.h"
#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"
#include "imaging/Paint16Surface.h"
#include "imaging/blocks/RegionPasses.h"

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The canvas-sized working surface of the shape and move commands: the project's stroke buffer (its
// base plane), or a transparent surface of the canvas while the project has no working surfaces.
class WorkBuffer
{
public:
    explicit WorkBuffer(Project* project)
    {
        ImageSurface* stroke = project->strokeBuffer();
        if (stroke && stroke->rect().contains(project->canvasRect())) {
            m_surface = stroke;
        } else {
            m_own = std::make_unique<ImageSurface>(project->canvasRect());
            m_surface = m_own.get();
        }
    }
    ImageSurface* surface() const { return m_surface; }

private:
    ImageSurface* m_surface = nullptr;
    std::unique_ptr<ImageSurface> m_own;
};

// Integer bounds covering every pixel whose centre the polygon can contain; null for no points or
// coordinates that are not finite or do not fit.
QRect coveringBounds(const QPolygonF& points)
{
    if (points.isEmpty()) return QRect();
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (const QPointF& p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return QRect();
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
    }
    constexpr double limit = 1 << 28;
    if (minX < -limit || minY < -limit || maxX > limit || maxY > limit) return QRect();
    return QRect(QPoint(int(std::floor(minX)), int(std::floor(minY))),
                 QPoint(int(std::ceil(maxX)), int(std::ceil(maxY))));
}

const int OpaqueFixed = blendOpacityToFixed(1.0f);

// The mask composited with the opaque grey (v, v, v, 255) over r (inside the mask) by the Normal
// row kernel: what compositing a surface holding that grey over r gives.
void compositeGrey(ImageSurface* mask, const QRect& r, int grey)
{
    const QRect area = r & mask->rect();
    if (area.isEmpty()) return;
    const unsigned int v = unsigned(qBound(0, grey, 255));
    const std::vector<unsigned int> top(size_t(area.width()), 0xff000000u | v << 16 | v << 8 | v);
    const BlendRowKernel normal = blendRow(BlendIndex_Normal, false);
    forEachPiece(area.height(), 16, qint64(area.width()) * area.height(), true, [&](int b, int e) {
        for (int y = area.top() + b; y < area.top() + e; ++y) {
            unsigned int* row = mask->pixelAddress(area.left(), y);
            normal(row, row, top.data(), nullptr, area.width(), OpaqueFixed);
        }
    });
}

// Composites the drawn shape in w over the mask within d (Normal, full opacity) and clears what was
// drawn within used (which holds d) again. Only runs of drawn (non-zero) pixels are touched: a clear
// pixel of w leaves the mask as it is, so this equals compositing over d and clearing used.
void compositeAndClear(ImageSurface* mask, ImageSurface* w, const QRect& d, const QRect& used)
{
    if (used.isEmpty()) return;
    const QRect over = d.isEmpty() ? QRect() : (d & mask->rect() & w->rect());
    const BlendRowKernel normal = blendRow(BlendIndex_Normal, false);
    forEachPiece(used.height(), 16, qint64(used.width()) * used.height(), true, [&](int b, int e) {
        for (int y = used.top() + b; y < used.top() + e; ++y) {
            unsigned int* wrow = w->scanLine(y) - w->x;
            const bool rowOver = y >= over.top() && y <= over.bottom();
            int x = used.left();
            while (x <= used.right()) {
                while (x <= used.right() && wrow[x] == 0) ++x;
                const int start = x;
                while (x <= used.right() && wrow[x] != 0) ++x;
                if (x == start) break;
                const int a = std::max(start, over.left()), z = std::min(x - 1, over.right());
                if (rowOver && a <= z) {
                    unsigned int* mrow = mask->pixelAddress(a, y);
                    normal(mrow, mrow, wrow + a, nullptr, z - a + 1, OpaqueFixed);
                }
                std::fill(wrow + start, wrow + x, 0u);
            }
        }
    });
    w->invalidatePng();
}

} // namespace

// ---- SelectionCommand ----

SelectionCommand::SelectionCommand(const QString& name) : BitmapCommand(name) {}

void SelectionCommand::undo()
{
    BitmapCommand::undo();
    if (m_selection) m_selection->updateBoundsWithin(dirtyRegion());
}

void SelectionCommand::redo()
{
    BitmapCommand::redo();
    if (m_selection) m_selection->updateBoundsWithin(dirtyRegion());
}

// ---- MoveSelectionCommand ----

MoveSelectionCommand::MoveSelectionCommand() : SelectionCommand(tr("Move Selection")) {}

void MoveSelectionCommand::apply(Project* project)
{
    if (!project) {
        setDiscarded(true);
        return;
    }
    m_selection = project->selection();
    ImageSurface* mask = m_selection->mask();
    WorkBuffer work(project);
    ImageSurface* w = work.surface();
    const QRect canvas = project->canvasRect();
    // The mask before the move is saved whole: the move changes it anywhere.
    setDirtyRegion(canvas & mask->rect());
    beginSnapshot(mask);
    const QRect d = dirtyRegion();
    // Beyond a canvas width or height the mask leaves the canvas entirely; the limit keeps the
    // coordinates from overflowing.
    const QPoint offset(qBound(-canvas.width(), m_offset.x(), canvas.width()),
                        qBound(-canvas.height(), m_offset.y(), canvas.height()));
    mask->setPos(offset);
    w->copyFrom(mask);
    mask->setPos(0, 0);
    mask->fill(Selection::Unselected);
    if (!d.isEmpty()) {
        BlendNormal().composite(mask, mask, w, StepRect(d, 1), 1.0f);
        w->clearRect(StepRect(d, 1));
    }
    mask->invalidatePng();
    m_selection->updateBounds();
}

// ---- SelectionToolCommand ----

SelectionToolCommand::SelectionToolCommand(const QString& name) : SelectionCommand(name) {}

void SelectionToolCommand::apply(Project* project)
{
    if (!project) {
        setDiscarded(true);
        return;
    }
    m_selection = project->selection();
    ImageSurface* mask = m_selection->mask();
    const QRect canvas = project->canvasRect();
    const int feather = qBound(0, m_featherSize, int(maxBlurRadius));
    // An unfeathered box needs no drawing: its pixels go onto the mask as the drawn ones would.
    const bool direct = feather == 0 && isPlainRectangle();
    std::unique_ptr<WorkBuffer> work;
    ImageSurface* w = nullptr;
    if (!direct) {
        work = std::make_unique<WorkBuffer>(project);
        w = work->surface();
    }

    QRect d = dirtyRegion();
    // Replacing empties the whole mask: what was selected before is saved too.
    if (m_combineMode == Replace) d |= m_selection->bounds();
    const QRect shape = rasteriseShape(w);
    if (shape.isValid()) d |= shape;

    BlurFilter blur;
    if (feather > 0 && !d.isEmpty()) {
        blur.setBlurSize(float(feather));
        d = blur.inputRect(d);
    }
    d &= canvas;
    setDirtyRegion(d);
    beginSnapshot(mask);

    if (feather > 0 && !d.isEmpty()) {
        FilterProcess item(project, &blur, w, w, w, StepRect(d, 1), 1, 0, QRect());
        blur.runTile(w, w, &item);
    }
    if (m_combineMode == Replace) fillRegion(mask, Selection::Unselected, mask->rect(), true);
    if (direct) {
        if (shape.isValid() && !d.isEmpty()) compositeGrey(mask, shape & d, shapeGrey());
    } else {
        // The shape's antialiased rim may touch the pixels around its rectangle.
        QRect used = d;
        if (shape.isValid()) used |= shape.adjusted(-1, -1, 1, 1);
        compositeAndClear(mask, w, d, used & w->rect());
    }
    mask->invalidatePng();
    m_selection->updateBoundsWithin(d);
}

// ---- Shapes ----

SelectBoxCommand::SelectBoxCommand() : SelectionToolCommand(tr("Select Box")) {}

SelectBoxCommand::SelectBoxCommand(const QString& name) : SelectionToolCommand(name) {}

QRect SelectBoxCommand::rasteriseShape(ImageSurface* surface)
{
    if (surface) surface->paintMaskRect(m_bound, shapeGrey());
    return m_bound;
}

SelectEllipseCommand::SelectEllipseCommand() : SelectBoxCommand(tr("Select Ellipse")) {}

QRect SelectEllipseCommand::rasteriseShape(ImageSurface* surface)
{
    if (surface) surface->paintMaskEllipse(m_bound, shapeGrey(), true);
    return m_bound;
}

SelectLassoCommand::SelectLassoCommand() : SelectionToolCommand(tr("Lasso Select")) {}

QVariantList SelectLassoCommand::verts() const
{
    QVariantList list;
    list.reserve(m_points.size());
    for (const QPointF& p : m_points)
        list.append(QVariant::fromValue(p));
    return list;
}

void SelectLassoCommand::setVerts(const QVariantList& verts)
{
    m_points.clear();
    for (const QVariant& v : verts)
        m_points.append(v.toPointF());
}

void SelectLassoCommand::setPoints(const QPolygonF& points, const QRect& bound)
{
    m_points = points;
    m_pointBound = bound;
}

QRect SelectLassoCommand::rasteriseShape(ImageSurface* surface)
{
    const QRect cover = coveringBounds(m_points);
    // Points that are not finite or far outside any canvas are not drawn.
    if (cover.isNull()) return m_pointBound;
    if (surface) surface->paintMaskPolygon(m_points, shapeGrey());
    return m_pointBound | cover;
}

// ---- Select all / none ----

SelectAllCommand::SelectAllCommand() : SelectAllCommand(tr("Select All"), Selection::Selected) {}

SelectAllCommand::SelectAllCommand(const QString& name, unsigned int fill)
    : SelectionCommand(name), m_fill(fill)
{
}

void SelectAllCommand::apply(Project* project)
{
    if (!project) {
        setDiscarded(true);
        return;
    }
    m_selection = project->selection();
    if (m_selection->isFilledWith(m_fill)) {
        setDiscarded(true);
        return;
    }
    // A mask allocated only now holds nothing selected: nothing to read for the snapshot.
    const bool hadMask = m_selection->hasMask();
    ImageSurface* mask = m_selection->mask();
    setDirtyRegion(project->canvasRect());
    if (hadMask)
        beginSnapshot(mask);
    else
        beginUniformSnapshot(mask, Selection::Unselected);
    fillRegion(mask, m_fill, mask->rect(), true);
    mask->invalidatePng();
    m_selection->updateBoundsFilled(m_fill);
}

SelectNoneCommand::SelectNoneCommand() : SelectAllCommand(tr("Select None"), Selection::Unselected) {}

// ---- Load selection from a layer ----

LoadSelectionFromLayerCommand::LoadSelectionFromLayerCommand() : SelectionCommand(tr("Load Selection")) {}

LoadSelectionFromLayerCommand::LoadSelectionFromLayerCommand(int layerIdx, bool useMask)
    : SelectionCommand(tr("Load Selection")), m_layerIdx(layerIdx), m_useMask(useMask)
{
}

void LoadSelectionFromLayerCommand::prepare(Project* project)
{
    if (!project) return;
    if (m_layerIdx >= 0 && m_layerIdx < project->layers().size()) m_source = project->layers().at(m_layerIdx);
    m_selection = project->selection();
}

void LoadSelectionFromLayerCommand::apply(Project* project)
{
    if (!project || !m_source || !m_selection) {
        setDiscarded(true);
        return;
    }
    ImageSurface* source = m_useMask ? m_source->mask() : m_source->pixelSurface();
    if (!source) {
        setDiscarded(true);
        return;
    }
    ImageSurface* mask = m_selection->mask();
    setDirtyRegion(project->canvasRect());
    beginSnapshot(mask);
    mask->fill(m_useMask ? source->outsideColour() : Selection::Unselected);
    if (m_useMask) {
        mask->copyFrom(source);
    } else {
        const QRect r = mask->rect() & source->rect();
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const unsigned int* in = source->pixelAddress(r.left(), y);
            unsigned int* out = mask->pixelAddress(r.left(), y);
            for (int i = 0; i < r.width(); ++i) {
                const unsigned int a = in[i] >> 24;
                out[i] = 0xff000000u | a << 16 | a << 8 | a;
            }
        }
    }
    mask->invalidatePng();
    m_selection->updateBounds();
}
