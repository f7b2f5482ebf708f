// The main window's dialog slots: Fill Selection, the image and canvas size, Grid Options and About.
#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"
#include "app/dialogs/ResizeControllers.h"
#include "app/dialogs/SmallDialogControllers.h"
#include "document/Project.h"
#include "document/commands/CanvasCommands.h"
#include "document/commands/ClearSelectionCommand.h"

#include <QDialog>

namespace {

// Shows a controller's document in the shared dialog frame and runs it modally; 1 for Ok.
int runControllerDialog(Morvanta* window, QObject* controller)
{
    QDialog* dialog = createDialog(window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), controller, false);
    const int result = runModalDialog(dialog);
    delete dialog;
    return result;
}

} // namespace

void Morvanta::installDialogHandlers()
{
    setActionHandler(QStringLiteral("actionClear_Selection"), [this] { onClearSelection(); });
    setActionHandler(QStringLiteral("actionResize_Image"), [this] { onResizeImage(); });
    setActionHandler(QStringLiteral("actionResize_Canvas"), [this] { onResizeCanvas(); });
    setActionHandler(QStringLiteral("actionGrid_Options"), [this] { showGridOptions(m_canvas, this); });
    setActionHandler(QStringLiteral("actionAbout_Morvanta"), [this] { onShowAboutBox(); });
    setActionHandler(QStringLiteral("actionPrint"), [this] { onPrint(); });
}

void Morvanta::onClearSelection()
{
    if (!m_project) return;
    // The dialog asks how to fill the selection the user sees.
    commitSelectionShape();
    ClearSelectionController controller;
    if (runControllerDialog(this, &controller) != DialogView::Accept) return;
    controller.storeSettings();
    runCommand(new ClearSelectionCommand(controller.fillColour()), nullptr);
}

void Morvanta::onResizeImage()
{
    if (!m_project) return;
    ResizeImageController controller(m_project);
    if (runControllerDialog(this, &controller) != DialogView::Accept || !m_project) return;
    // The dialog's Ok refuses a size the document refuses (acceptError); an Accept that came another way
    // still changes nothing.
    const QRect bound = controller.imageRect();
    const QString error = Project::canvasSizeError(bound.width(), bound.height());
    if (!error.isEmpty()) {
        showMessage(tr("Resize Image"), error);
        return;
    }
    runCommand(new ResizeImageCommand(bound, controller.projectDpi()), nullptr);
}

void Morvanta::onResizeCanvas()
{
    if (!m_project) return;
    ResizeCanvasController controller(m_project);
    if (runControllerDialog(this, &controller) != DialogView::Accept || !m_project) return;
    const QRect bound = controller.canvasRect();
    const QString error = Project::canvasSizeError(bound.width(), bound.height());
    if (!error.isEmpty()) {
        showMessage(tr("Resize Canvas"), error);
        return;
    }
    runCommand(new ResizeCanvasCommand(bound, false), nullptr);
}

void Morvanta::onShowAboutBox()
{
    AboutController controller;
    runControllerDialog(this, &controller);
}
