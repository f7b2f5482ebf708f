/*
 * Builds each dialog as a QDialog holding a DialogView whose root context carries the shared
 * objects and the controller. It also routes modal runs and file dialogs through hooks that tests
 * can replace. dialogController later reads the controller back from that same context.
 * runModalDialog, getOpenFileNames and getSaveFileName call an installed function when one is set,
 * else the Qt default. The runner and the hooks live in function-local statics made on first use.
 */
#include "app/DialogHost.h"

#include "app/DialogView.h"
#include "filters/MainWindow.h"

#include <QDialog>
#include <QPalette>
#include <QFileDialog>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QVBoxLayout>
#include <QtQml>

namespace {

ModalDialogRunner& modalRunner()
{
    static ModalDialogRunner runner;
    return runner;
}

FileDialogHooks& fileHooks()
{
    static FileDialogHooks hooks;
    return hooks;
}

void registerDialogTypes()
{
    // Registration runs only for the first dialog built; later calls return at once.
    static bool done = false;
    if (done) return;
    done = true;
    qmlRegisterUncreatableType<DialogView>("Morvanta", 1, 0, "DialogView", QString());
}

} // namespace

QUrl qmlUrl(const QString& path)
{
    return QUrl(QStringLiteral("qrc:///%1").arg(path));
}

QDialog* createDialog(QWidget* parent, const QUrl& document, QObject* controller, bool frameless)
{
    registerDialogTypes();
    // A dialog window with a title and a close button only: no minimise or maximise buttons.
    auto* dialog = new QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    if (frameless) {
        // A frameless dialog replaces every flag set above and gets a see-through background, so
        // only the document's own drawing shows.
        dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        dialog->setStyleSheet(QStringLiteral("background:transparent;"));
        dialog->setAttribute(Qt::WA_TranslucentBackground);
    }
    auto* view = new DialogView(dialog);
    // Until its first frame is drawn (a slow one for a document full of previews) and while the
    // panel opens, the window shows the panel's own colour, never a white page.
    view->setClearColor(frameless ? QColor(Qt::transparent) : QColor(0x40, 0x40, 0x40));
    if (!frameless) {
        QPalette palette = dialog->palette();
        palette.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
        dialog->setPalette(palette);
    }

    // With no main window, or one that is not a QObject, both "app" and "project" are null in the
    // context.
    QObject* app = dynamic_cast<QObject*>(mainWindow);
    QObject* project = app ? app->property("project").value<QObject*>() : nullptr;
    QQmlContext* context = view->rootContext();
    context->setContextProperty(QStringLiteral("app"), app);
    context->setContextProperty(QStringLiteral("project"), project);
    context->setContextProperty(QStringLiteral("dialog"), view);
    context->setContextProperty(QStringLiteral("view"), view);
    context->setContextProperty(QStringLiteral("controller"), controller);
    // The engine never takes ownership of the controller, so it does not delete it; the caller
    // keeps it alive while the dialog exists.
    if (controller) QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);

    QString buttonBar;
    // A controller without a buttonBarControls property, or one returning an empty string, gets
    // the OK/Cancel bar.
    if (controller && controller->metaObject()->indexOfProperty("buttonBarControls") >= 0)
        buttonBar = controller->property("buttonBarControls").toString();
    if (buttonBar.isEmpty()) buttonBar = QStringLiteral("Dialogs/OkCancelButtons.qml");
    context->setContextProperty(QStringLiteral("buttonBarQml"), buttonBar);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view);
    // The source is set last, once the context holds every property the document reads while
    // loading.
    view->setSource(document);
    return dialog;
}

void centreOverParent(QWidget* dialog)
{
    if (!dialog) return;
    // The parent's top-level window is used, so a dialog parented to an inner widget centres over
    // the whole window.
    QWidget* parent = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    QRect area;
    if (parent && parent->isVisible()) {
        area = parent->frameGeometry();
    } else if (QScreen* screen = dialog->screen()) {
        area = screen->availableGeometry();
    }
    // With no visible parent and no screen the area stays empty and the dialog is not moved.
    if (area.isEmpty()) return;
    // Example: a 400x300 dialog over an area centred at (960,540) moves to (760,390).
    dialog->move(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

QObject* dialogController(QDialog* dialog)
{
    auto* view = dialog ? dialog->findChild<DialogView*>() : nullptr;
    return view ? view->rootContext()->contextProperty(QStringLiteral("controller")).value<QObject*>()
                : nullptr;
}

int runModalDialog(QDialog* dialog)
{
    // A null dialog gives 0, the Reject result.
    if (!dialog) return 0;
    // An installed runner answers in place of exec, so the dialog is not run here.
    if (modalRunner()) return modalRunner()(dialog);
    return dialog->exec();
}

void setModalDialogRunner(ModalDialogRunner runner)
{
    modalRunner() = std::move(runner);
}

void setFileDialogHooks(const FileDialogHooks& hooks)
{
    fileHooks() = hooks;
}

QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                             const QString& filters, const QString& selectedFilter)
{
    if (fileHooks().openFiles) return fileHooks().openFiles(parent, caption, folder, filters, selectedFilter);
    QString selected = selectedFilter;
    // QFileDialog takes the selected filter by pointer; a local copy receives the user's choice
    // and leaves the caller's string unchanged.
    return QFileDialog::getOpenFileNames(parent, caption, folder, filters, &selected);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                        const QString& filters, const QString& selectedFilter)
{
    if (fileHooks().saveFile) return fileHooks().saveFile(parent, caption, proposed, filters, selectedFilter);
    QString selected = selectedFilter;
    // An empty preselection passes null, so QFileDialog chooses the filter itself.
    return QFileDialog::getSaveFileName(parent, caption, proposed, filters,
                                        selected.isEmpty() ? nullptr : &selected);
}
