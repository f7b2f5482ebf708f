#include "app/dialogs/Printing.h"

#include "app/DocumentFiles.h"
#include "app/MessageDialog.h"
#include "app/Morvanta.h"
#include "document/Project.h"
#include "imaging/ImageSurface.h"

#include <QImage>
#include <QMutexLocker>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <new>

namespace {

PrintDialogHook& printHook()
{
    static PrintDialogHook hook;
    return hook;
}

} // namespace

void setPrintDialogHook(PrintDialogHook hook)
{
    printHook() = std::move(hook);
}

bool runPrintDialog(QPrinter* printer, QWidget* parent)
{
    if (!printer) return false;
    if (printHook()) return printHook()(printer, parent);
    QPrintDialog dialog(printer, parent);
    return dialog.exec() == QDialog::Accepted;
}

QRect printTargetRect(const QSize& image, const QRect& viewport)
{
    if (image.isEmpty() || viewport.isEmpty()) return QRect();
    QSize size = image;
    size.scale(viewport.size(), Qt::KeepAspectRatio);
    return QRect(viewport.topLeft(), size);
}

bool printProject(Project* project, QPrinter* printer)
{
    if (!project || !printer) return false;
    // A copy of the composite taken under the project lock: a render pass may not replace it while the
    // printer reads it, and the lock is not held while painting.
    // Strokes still queued are part of the document (queue lock, then project lock, as the command
    // thread would run them).
    project->flushCommands();
    QImage image;
    {
        QMutexLocker lock(&project->mutex());
        const ImageSurface* merged = project->mergedSurface();
        if (!merged || merged->width() <= 0 || merged->height() <= 0) return false;
        image = merged->toImage().convertToFormat(QImage::Format_ARGB32);
    }
    if (image.isNull()) return false;
    QPainter painter;
    if (!painter.begin(printer)) return false;
    const QRect target = printTargetRect(image.size(), painter.viewport());
    if (target.isEmpty()) return false;
    painter.setViewport(target);
    painter.setWindow(0, 0, image.width(), image.height());
    painter.drawImage(0, 0, image);
    return painter.end();
}

void Morvanta::onPrint()
{
    if (!m_project) return;
    QPrinter printer(QPrinter::HighResolution);
    if (!runPrintDialog(&printer, this)) return;
    const QString tip = tr("Printing %1").arg(m_project->name());
    showStatusTip(tip, false);
    // The page is painted on a thread of its own (the print engine compresses the full-resolution
    // composite), with the input held so that the document stays as it was printed.
    Project* project = m_project;
    try {
        writeDocumentHeld([project, &printer] { printProject(project, &printer); }, tip,
                          QStringLiteral("printingProgress"));
    } catch (const std::bad_alloc&) {
        // The wait could not be set up (its work has ended by now): nothing was printed.
        MessageDialog::showWarning(tr("Error Printing"),
                                   tr("There is not enough memory to print %1.").arg(project->name()), true);
    }
}
