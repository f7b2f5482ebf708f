#include "document/commands/SelectionCommands.h"

#include "document/layers/Layer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "filters/BlurFilter.h"
#include "filters/FilterProcess.h"
#include "imaging/BlendOp.h"
#include "imaging/Paint16Surface.h"

#include <QPointF>

#include <cmath>
#include <limits>
#include <memory>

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

} // namespace

// ---- SelectionCommand ----

SelectionCommand::SelectionCommand(const QString& name) : BitmapCommand(name) {}

void SelectionCommand::undo()
{
    BitmapCommand::undo();
    if (m_selection) m_selection->updateBounds();
}

void SelectionCommand::redo()
{
    BitmapCommand::redo();
    if (m_selection) m_selection->updateBounds();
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
    WorkBuffer work(project);
    ImageSurface* w = work.surface();
    const QRect canvas = project->canvasRect();

    QRect d = dirtyRegion();
    // Replacing empties the whole mask: what was selected before is saved too.
    if (m_combineMode == Replace) d |= m_selection->bounds();
    const QRect shape = rasteriseShape(w);
    if (shape.isValid()) d |= shape;

    BlurFilter blur;
    const int feather = qBound(0, m_featherSize, int(maxBlurRadius));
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
    if (m_combineMode == Replace) mask->fill(Selection::Unselected);
    if (!d.isEmpty()) BlendNormal().composite(mask, mask, w, StepRect(d, 1), 1.0f);
    // The shape's antialiased rim may touch the pixels around its rectangle.
    QRect used = d;
    if (shape.isValid()) used |= shape.adjusted(-1, -1, 1, 1);
    used &= w->rect();
    if (!used.isEmpty()) w->clearRect(StepRect(used, 1));
    mask->invalidatePng();
    m_selection->updateBounds();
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
    if (surface) surface->paintMaskEllipse(m_bound, shapeGrey());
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
    ImageSurface* mask = m_selection->mask();
    setDirtyRegion(project->canvasRect());
    beginSnapshot(mask);
    mask->fill(m_fill);
    mask->invalidatePng();
    m_selection->updateBounds();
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
