#include "document/commands/ClipboardCommands.h"

#include "document/layers/BitmapLayer.h"
#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/ClearSelectionCommand.h"
#include "document/commands/ClipboardAccess.h"
#include "filters/MainWindow.h"
#include "imaging/BlendOp.h"

#include <memory>

namespace {

QRect recordCopied(const QRect& rect)
{
    if (mainWindow) mainWindow->setCopiedRect(rect);
    return rect;
}

} // namespace

QRect copyToClipboard(Project* project, const ImageSurface* source)
{
    if (!project) return QRect();
    if (!source || source->isEmpty()) return recordCopied(QRect());
    const Selection* selection = project->selection();
    const bool clear = selection->isClear();
    const QRect bounds = clear ? QRect() : selection->bounds();
    if (!bounds.isEmpty() && !bounds.intersects(source->rect())) return recordCopied(QRect());
    const QRect r = bounds.isEmpty() ? source->rect() : (bounds & source->rect());

    // The selected pixels composited onto transparency: a straight copy, or each alpha scaled by the
    // pixel's coverage.
    std::unique_ptr<ImageSurface> copy(new ImageSurface(r));
    if (copy->rect() != r) return recordCopied(QRect()); // out of memory
    BlendNormal normal;
    if (clear)
        normal.composite(copy.get(), copy.get(), source, StepRect(r, 1), 1.0f);
    else
        normal.compositeMasked(copy.get(), copy.get(), source, selection->mask(), StepRect(r, 1), 1.0f);
    const QImage image = copy->toImage();
    copy.reset();
    if (image.isNull()) return recordCopied(QRect());
    clipboardAccess()->setImage(image);
    return recordCopied(r);
}

CopyCommand::CopyCommand() : Command(tr("Copy")) {}

void CopyCommand::run(Project* project)
{
    if (!project) return;
    Layer* layer = project->currentLayer();
    if (!layer) return;
    copyToClipboard(project, layer->paintSurface());
}

CopyMergedCommand::CopyMergedCommand() : Command(tr("Copy Merged")) {}

void CopyMergedCommand::run(Project* project)
{
    if (!project) return;
    copyToClipboard(project, project->mergedSurface());
}

CutCommand::CutCommand() : HistoryCommand(tr("Cut")) {}

CutCommand::~CutCommand()
{
    delete m_clear;
}

void CutCommand::apply(Project* project)
{
    Layer* layer = project ? project->currentLayer() : nullptr;
    const QRect copied = copyToClipboard(project, layer ? layer->paintSurface() : nullptr);
    if (copied.isEmpty()) {
        setDiscarded(true);
        return;
    }
    m_clear = new ClearSelectionCommand(QColor(0, 0, 0, 0));
    m_clear->prepare(project);
    if (!m_clear->isDiscarded()) m_clear->apply(project);
    if (m_clear->isDiscarded()) setDiscarded(true);
}

void CutCommand::undo()
{
    if (m_clear) m_clear->undo();
}

void CutCommand::redo()
{
    if (m_clear) m_clear->redo();
}

PasteCommand::PasteCommand() : HistoryCommand(tr("Paste")) {}

PasteCommand::~PasteCommand()
{
    if (!m_inserted) delete m_layer;
}

void PasteCommand::refuse(const QString& tip)
{
    if (mainWindow) mainWindow->showStatusTip(tip, true);
    setDiscarded(true);
}

void PasteCommand::prepare(Project* project)
{
    m_project = project;
    m_reference = project ? project->currentLayer() : nullptr;
    if (!project) {
        setDiscarded(true);
        return;
    }
    const ClipboardImage offered = clipboardAccess()->image();
    if (offered.status == ClipboardImage::None) {
        setDiscarded(true);
        return;
    }
    const QSize size = offered.status == ClipboardImage::TooLarge ? offered.size : offered.image.size();
    if (offered.status == ClipboardImage::TooLarge || size.width() > Project::MaxCanvasSide ||
        size.height() > Project::MaxCanvasSide ||
        qint64(size.width()) * qint64(size.height()) > Project::MaxCanvasPixels) {
        refuse(tr("The image on the clipboard (%1 x %2 pixels) is too large to paste: at most %3 pixels a "
                  "side and %4 million pixels.")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(Project::MaxCanvasSide)
                   .arg(Project::MaxCanvasPixels / 1000000));
        return;
    }
    if (offered.status != ClipboardImage::Decoded || offered.image.isNull() || size.isEmpty()) {
        refuse(tr("The image on the clipboard could not be read."));
        return;
    }
    // Premultiplied, indexed, grey, 16-bit and floating-point images all become straight ARGB32.
    const QImage image = offered.image.format() == QImage::Format_ARGB32
                             ? offered.image
                             : offered.image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) {
        refuse(tr("There is not enough memory to paste the image on the clipboard."));
        return;
    }
    auto* layer = new BitmapLayer(project, image);
    if (layer->pixels()->size() != image.size()) {
        delete layer;
        refuse(tr("There is not enough memory to paste the image on the clipboard."));
        return;
    }
    m_layer = layer;
    const QRect copied = mainWindow ? mainWindow->copiedRect() : QRect();
    const QRect canvas = project->canvasRect();
    QPoint offset;
    if (image.size() == copied.size() && (canvas | copied) == canvas)
        offset = copied.topLeft();
    else
        offset = QPoint((project->width() - image.width()) / 2, (project->height() - image.height()) / 2);
    m_layer->moveBy(offset);
    m_layer->notifySurfacesChanged();
}

void PasteCommand::redo()
{
    if (!m_project || !m_layer) return;
    m_project->insertLayer(m_layer, m_reference);
    m_project->setCurrentLayer(m_layer);
    m_inserted = true;
}

void PasteCommand::undo()
{
    if (!m_project || !m_layer) return;
    m_project->removeLayer(m_layer);
    m_inserted = false;
}
