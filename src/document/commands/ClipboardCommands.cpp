#include "document/commands/ClipboardCommands.h"

#include "document/Project.h"
#include "document/Selection.h"
#include "document/commands/ClearSelectionCommand.h"
#include "document/commands/ClipboardAccess.h"
#include "document/layers/BitmapLayer.h"
#include "filters/MainWindow.h"
#include "imaging/BlendOp.h"
#include "imaging/BlendRow.h"
#include "imaging/blocks/RegionPasses.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

QRect recordCopied(const QRect& rect)
{
    if (mainWindow) mainWindow->setCopiedRect(rect);
    return rect;
}

// Normal at full opacity over a clear pixel gives the source pixel itself, or 0 where the source's
// alpha is 0 (its colour goes): that, for n pixels, the output streamed past the caches.
void copyVisible(unsigned int* out, const unsigned int* src, int n)
{
    int i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(out + i) & 15); ++i)
        out[i] = (src[i] >> 24) ? src[i] : 0u;
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u)), zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i clearAlpha = _mm_cmpeq_epi32(_mm_and_si128(v, alpha), zero);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), _mm_andnot_si128(clearAlpha, v));
    }
    for (; i < n; ++i)
        out[i] = (src[i] >> 24) ? src[i] : 0u;
}

// A surface buffer lent to a QImage, given back when the last copy of the image goes.
struct LentBuffer
{
    unsigned int* pixels;
    int width, height;
};

void giveBack(void* info)
{
    auto* lent = static_cast<LentBuffer*>(info);
    ImageSurface::freeBuffer(lent->pixels, lent->width, lent->height);
    delete lent;
}

// The pixels of source over r composited onto transparency with Normal at full opacity (through the
// coverage of mask when given), written straight into a new image's buffer: what compositing over a
// cleared surface and copying it out gives, without the clearing or the copy. Null when the memory
// cannot be had.
QImage compositeOntoTransparency(const ImageSurface* source, const ImageSurface* mask, const QRect& r)
{
    unsigned int* pixels = ImageSurface::allocBuffer(r.width(), r.height());
    if (!pixels) return QImage();
    const QImage image(reinterpret_cast<uchar*>(pixels), r.width(), r.height(), qsizetype(r.width()) * 4,
                       QImage::Format_ARGB32, giveBack, new LentBuffer{pixels, r.width(), r.height()});
    const BlendRowKernel kernel = blendRow(BlendIndex_Normal, mask != nullptr);
    const int o = blendOpacityToFixed(1.0f);
    static const unsigned int clear[1024] = {};
    forEachPiece(r.height(), 16, qint64(r.width()) * r.height(), true, [&](int b, int e) {
        for (int y = b; y < e; ++y) {
            unsigned int* out = pixels + qsizetype(y) * r.width();
            const unsigned int* top = source->pixelAddress(r.left(), r.top() + y);
            if (!mask) {
                copyVisible(out, top, r.width());
                continue;
            }
            const unsigned int* m = mask->pixelAddress(r.left(), r.top() + y);
            for (int x = 0; x < r.width(); x += 1024) {
                const int n = std::min(1024, r.width() - x);
                kernel(out + x, clear, top + x, m + x, n, o);
            }
        }
        // The streamed rows are visible to other threads once the piece is done.
        _mm_sfence();
    });
    return image;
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
    // pixel's coverage. The mask covers the canvas, and r lies within the selection's bounds.
    const QImage image = compositeOntoTransparency(source, clear ? nullptr : selection->mask(), r);
    if (image.isNull()) return recordCopied(QRect()); // out of memory
    clipboardAccess()->setImage(image);
    return recordCopied(r);
}

CopyCommand::CopyCommand() : Command(tr("Copy")) {}

void CopyCommand::run(Project* project)
{
    if (!project) return;
    // A stroke still queued for the command thread was made before the copy (and would be written
    // into the pixels while they are read).
    project->flushCommands();
    Layer* layer = project->currentLayer();
    if (!layer) return;
    copyToClipboard(project, layer->paintSurface());
}

CopyMergedCommand::CopyMergedCommand() : Command(tr("Copy Merged")) {}

void CopyMergedCommand::run(Project* project)
{
    if (!project) return;
    project->flushCommands();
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

PasteCommand::PasteCommand(const ClipboardImage& offered)
    : HistoryCommand(tr("Paste")), m_offered(offered), m_read(true)
{
}

PasteCommand::~PasteCommand()
{
    if (!m_inserted) delete m_layer;
}

void PasteCommand::refuse(const QString& tip)
{
    if (mainWindow) mainWindow->showStatusTip(tip, true);
    setDiscarded(true);
    Q_EMIT refused(tip);
}

QString PasteCommand::refusal(const ClipboardImage& offered)
{
    if (offered.status == ClipboardImage::None || offered.status == ClipboardImage::Cancelled)
        return QString();
    const QSize size = offered.status == ClipboardImage::TooLarge ? offered.size : offered.image.size();
    if (offered.status == ClipboardImage::TooLarge || size.width() > Project::MaxCanvasSide ||
        size.height() > Project::MaxCanvasSide ||
        qint64(size.width()) * qint64(size.height()) > Project::MaxCanvasPixels)
        return tr("The image on the clipboard (%1 x %2 pixels) is too large to paste: at most %3 pixels a "
                  "side and %4 million pixels.")
            .arg(size.width())
            .arg(size.height())
            .arg(Project::MaxCanvasSide)
            .arg(Project::MaxCanvasPixels / 1000000);
    if (offered.status != ClipboardImage::Decoded || offered.image.isNull() || size.isEmpty())
        return offered.reason.isEmpty()
                   ? tr("The image on the clipboard could not be read.")
                   : tr("The image on the clipboard could not be read: %1.").arg(offered.reason);
    return QString();
}

void PasteCommand::prepare(Project* project)
{
    m_project = project;
    m_reference = project ? project->currentLayer() : nullptr;
    if (!project) {
        setDiscarded(true);
        return;
    }
    const ClipboardImage offered =
        m_read ? std::exchange(m_offered, ClipboardImage()) : clipboardAccess()->image();
    if (offered.status == ClipboardImage::None || offered.status == ClipboardImage::Cancelled) {
        setDiscarded(true);
        return;
    }
    if (const QString why = refusal(offered); !why.isEmpty()) {
        refuse(why);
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
    // Every pixel is copied over, so the layer's buffer is not cleared first.
    auto* pixels = new ImageSurface(ImageSurface::Uninitialised{}, QRect(QPoint(0, 0), image.size()));
    if (pixels->size() != image.size()) {
        delete pixels;
        refuse(tr("There is not enough memory to paste the image on the clipboard."));
        return;
    }
    copyFromImage(pixels, image, true);
    m_layer = new BitmapLayer(project, pixels);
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
