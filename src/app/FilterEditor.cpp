#include "app/FilterEditor.h"

#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/MainView.h"
#include "app/Morvanta.h"
#include "document/layers/AdjustmentLayer.h"
#include "document/commands/EditAdjustmentCommand.h"
#include "document/layers/Layer.h"
#include "document/commands/NewAdjustmentLayerCommand.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "filters/Filter.h"
#include "filters/FilterCompute.h"
#include "items/ImageCanvasItem.h"

#include <QDialog>
#include <QSettings>
#include <QTimer>

namespace {
const QString DialogPositionKey = QStringLiteral("FilterDialogPosition");
const QString DialogDocument = QStringLiteral("Qml/DialogView.qml");

// The points a filter is steered by on the canvas (a light, a centre, a gradient's ends), in image
// coordinates.
QList<QPoint> canvasHandles(const Filter* filter)
{
    QList<QPoint> points;
    for (const char* name : {"lightPos", "centre", "startPos", "endPos"}) {
        const QVariant v = filter->property(name);
        if (v.isValid() && v.canConvert<QPoint>()) points << v.toPoint();
    }
    return points;
}

// Moves a dialog sideways off the points the user is to click or drag on the canvas, staying
// within the window: to the right of a covered point when there is room, else to its left.
void keepClearOfHandles(QDialog* dialog, const Filter* filter, Morvanta* window)
{
    ImageCanvasItem* canvas = window->canvas();
    MainView* view = window->mainView();
    if (!canvas || !view) return;
    const QRect area = window->frameGeometry();
    constexpr int Margin = 120; // about the bright core of a light at the usual zoom
    for (const QPoint& p : canvasHandles(filter)) {
        const QPointF inView = canvas->mapToScene(canvas->imageToView(float(p.x()), float(p.y())));
        const QPoint g = view->mapToGlobal(inView.toPoint());
        if (!area.contains(g)) continue;
        QRect r = dialog->frameGeometry();
        if (!r.adjusted(-Margin, -Margin, Margin, Margin).contains(g)) continue;
        if (g.x() + Margin + r.width() <= area.right())
            r.moveLeft(g.x() + Margin);
        else if (g.x() - Margin - r.width() >= area.left())
            r.moveRight(g.x() - Margin);
        else
            continue;
        dialog->move(r.topLeft());
    }
}
} // namespace

FilterEditor::FilterEditor(Morvanta* window) : QObject(window), m_window(window) {}

FilterEditor::~FilterEditor()
{
    delete m_compute;
}

void FilterEditor::onFilterTriggered(Filter* filter)
{
    if (m_compute || m_filter || !filter) return;
    if (m_window->mainView()) m_window->mainView()->setColourDropping(false);
    Project* project = m_window->project();
    if (!project) return;
    // The edit reads the layer from its start (the preview, and at once the result of a filter
    // without controls): strokes still queued are steps made before it and land first.
    project->flushCommands();

    m_filter = filter;
    m_adjustment = false;
    Q_EMIT editingChanged();

    ImageSurface* target = nullptr;
    if (filter->isSelectionFilter()) {
        target = project->selection() ? project->selection()->mask() : nullptr;
    } else if (Layer* layer = project->currentLayer()) {
        if (layer->isMaskSelected() && layer->mask()) {
            QRect r = project->canvasRect();
            if (ImageSurface* pixels = layer->pixelSurface()) r |= pixels->rect();
            layer->mask()->resizeTo(r);
        }
        target = layer->paintSurface();
    }
    if (!target) {
        // Nothing to edit: the edit ends before it began, and the interface hears of it.
        m_filter = nullptr;
        Q_EMIT editingChanged();
        return;
    }

    m_savedParams = filter->getParams();
    m_compute = new FilterCompute(filter, target, project);
    filter->setTarget(project, target);
    connect(filter, &Filter::showSelectionMaskChanged, this, &FilterEditor::onShowFilterSelectionMaskChanged);

    if (filter->controls().isEmpty()) {
        completeFilter();
        return;
    }
    ImageCanvasItem* canvas = m_window->canvas();
    if (filter->isSelectionFilter() && canvas) canvas->setShowSelection(filter->showSelectionMask());
    project->setActiveFilter(filter);
    // Clicks, keys and the cursor over the canvas belong to the filter until the edit ends: the tool
    // (the move tool's arrow keys, say) must not change the layer under the preview.
    if (canvas) canvas->setEditedFilter(filter);
    Q_EMIT lockActions(true);
    filter->setShowPreview(true);

    QDialog* dialog = createDialog(m_window, qmlUrl(DialogDocument), filter, false);
    connect(dialog, &QDialog::accepted, this, &FilterEditor::onFilterAccepted);
    connect(dialog, &QDialog::rejected, this, &FilterEditor::onFilterAccepted);
    m_dialog = dialog;
    showDialog(dialog);
}

void FilterEditor::showDialog(QDialog* dialog)
{
    QSettings settings;
    if (settings.contains(DialogPositionKey))
        dialog->move(settings.value(DialogPositionKey).toPoint());
    else
        dialog->move(m_window->frameGeometry().topLeft() + QPoint(100, 100));
    if (m_filter) keepClearOfHandles(dialog, m_filter, m_window);
    dialog->setVisible(true);
}

void FilterEditor::storeDialogPosition()
{
    if (m_dialog) QSettings().setValue(DialogPositionKey, m_dialog->frameGeometry().topLeft());
}

void FilterEditor::onFilterAccepted()
{
    // The completion may run a modal progress dialog and deletes the computation: it runs after the
    // dialog's own close handling has returned.
    QTimer::singleShot(1, this, &FilterEditor::completeFilter);
}

void FilterEditor::completeFilter()
{
    if (!m_compute || !m_filter) return;
    Filter* filter = m_filter;
    if (m_dialog && m_dialog->result() != DialogView::Accept) m_compute->abort();
    m_compute->commit();
    disconnect(filter, &Filter::showSelectionMaskChanged, this,
               &FilterEditor::onShowFilterSelectionMaskChanged);
    if (filter->cancelled) filter->setParams(m_savedParams);

    Project* project = m_window->project();
    if (filter->isSelectionFilter()) {
        if (ImageCanvasItem* canvas = m_window->canvas()) canvas->setShowSelection(false);
        if (project && project->selection()) project->selection()->updateBounds();
    }
    if (project) project->setActiveFilter(nullptr);
    storeDialogPosition();

    delete m_compute;
    m_compute = nullptr;
    endEdit();
}

void FilterEditor::endEdit()
{
    if (ImageCanvasItem* canvas = m_window->canvas()) canvas->setEditedFilter(nullptr);
    if (m_dialog) {
        m_dialog->disconnect(this);
        m_dialog->deleteLater();
    }
    m_dialog = nullptr;
    m_filter = nullptr;
    m_adjustment = false;
    Q_EMIT editingChanged();
    Q_EMIT lockActions(false);
}

void FilterEditor::onShowFilterSelectionMaskChanged()
{
    if (!m_filter || !m_filter->isSelectionFilter()) return;
    if (ImageCanvasItem* canvas = m_window->canvas()) canvas->setShowSelection(m_filter->showSelectionMask());
}

void FilterEditor::onAddAdjustmentLayer(const QString& filterName)
{
    if (!m_window->project() || m_filter) return;
    m_window->runCommand(new NewAdjustmentLayerCommand(filterName), nullptr);
    editAdjustmentLayer();
}

void FilterEditor::editAdjustmentLayer()
{
    Project* project = m_window->project();
    if (!project || m_filter) return;
    auto* layer = qobject_cast<AdjustmentLayer*>(project->currentLayer());
    if (!layer || layer->layerType() != Layer::LayerType_Adjustment || !layer->filter()) return;
    Filter* filter = layer->filter();
    if (filter->controls().isEmpty()) {
        layer->setAccepted(true);
        return;
    }
    // Its dialog reads the layers below (histograms, colour pickers) from its start.
    project->flushCommands();
    m_filter = filter;
    m_adjustment = true;
    Q_EMIT editingChanged();
    m_savedParams = filter->getParams();
    connect(filter, &Filter::showSelectionMaskChanged, this, &FilterEditor::onShowFilterSelectionMaskChanged);
    filter->setShowPreview(true);

    // Presses on the canvas go to the adjustment's filter while its dialog is open (colour pickers).
    if (ImageCanvasItem* canvas = m_window->canvas()) canvas->setEditedFilter(filter);
    QDialog* dialog = createDialog(m_window, qmlUrl(DialogDocument), filter, false);
    connect(dialog, &QDialog::finished, this, &FilterEditor::onCompleteEditingAdjustment);
    m_dialog = dialog;
    Q_EMIT lockActions(true);
    project->filterParamChanged();
    showDialog(dialog);
}

void FilterEditor::onCompleteEditingAdjustment(int result)
{
    if (!m_filter || !m_adjustment) return;
    Filter* filter = m_filter;
    disconnect(filter, &Filter::showSelectionMaskChanged, this,
               &FilterEditor::onShowFilterSelectionMaskChanged);
    Project* project = m_window->project();
    auto* layer = project ? qobject_cast<AdjustmentLayer*>(project->currentLayer()) : nullptr;
    if (layer && layer->filter() != filter) layer = nullptr;

    if (result == DialogView::Accept) {
        m_window->runCommand(new EditAdjustmentCommand(filter, filter->getParams(), m_savedParams), nullptr);
        if (layer) layer->setAccepted(true);
    } else if (layer && !layer->isAccepted()) {
        // The layer was added for this edit: the step that created it is undone.
        project->undo();
    } else {
        filter->setParams(m_savedParams);
        if (project) project->recomposite();
    }
    storeDialogPosition();
    endEdit();
}

void FilterEditor::cancelEdit()
{
    if (!m_filter) return;
    if (m_dialog) {
        m_dialog->disconnect(this);
        m_dialog->setResult(DialogView::Reject);
        m_dialog->hide();
    }
    if (m_adjustment)
        onCompleteEditingAdjustment(DialogView::Reject);
    else
        completeFilter();
}
