#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QDialog;
class QObject;
class QWidget;

// The shared host of every dialog: a QDialog around a DialogView showing a declarative document with
// a controller object. Results are DialogView::Reject (0), Accept (1) and Discard (2).

// "qrc:///" followed by the path.
QUrl qmlUrl(const QString& path);

// Builds the dialog (not shown): root-context properties "app", "project", "dialog", "view",
// "controller" and "buttonBarQml" (the controller's buttonBarControls, else
// "Dialogs/OkCancelButtons.qml"). The caller shows or runs it and decides when to delete it.
QDialog* createDialog(QWidget* parent, const QUrl& document, QObject* controller, bool frameless);

// Places a dialog window centred over its parent's window (over the screen without a visible parent).
// Dialogs made by createDialog do this when they are shown and whenever their content resizes them,
// until the user drags them.
void centreOverParent(QWidget* dialog);

// The controller a dialog made by createDialog was given (null for none).
QObject* dialogController(QDialog* dialog);

// Runs a dialog modally and returns its result. Every modal dialog of the shell goes through here,
// so a test can answer it (or drive the real dialog) with a runner.
int runModalDialog(QDialog* dialog);
using ModalDialogRunner = std::function<int(QDialog* dialog)>;
// Replaces the default runner (QDialog::exec); an empty function restores it.
void setModalDialogRunner(ModalDialogRunner runner);

// The file dialogs of the shell, answerable by tests in the same way.
struct FileDialogHooks
{
    // (parent, caption, folder, filters joined by ";;", preselected filter) -> chosen files
    std::function<QStringList(QWidget*, const QString&, const QString&, const QString&, const QString&)>
        openFiles;
    // (parent, caption, proposed file, filters, preselected filter) -> chosen file or empty
    std::function<QString(QWidget*, const QString&, const QString&, const QString&, const QString&)> saveFile;
};
void setFileDialogHooks(const FileDialogHooks& hooks);
QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                             const QString& filters, const QString& selectedFilter);
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposed,
                        const QString& filters, const QString& selectedFilter);
