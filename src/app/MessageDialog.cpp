/*
 * Builds modal message boxes whose QML view reads the title, text, button bar, button labels and
 * icon from this object's constant properties. The static helpers each build a box on the stack,
 * picking a button bar document and the warning or info icon. They then call exec, which creates
 * the dialog, runs it modally and deletes it before returning the result.
 */
#include "app/MessageDialog.h"

#include "app/DialogHost.h"
#include "filters/MainWindow.h"

#include <QDialog>
#include <QWidget>

const char* const MessageDialog::InfoIcon = "../Images/Icons/DialogInfo.png";
const char* const MessageDialog::WarningIcon = "../Images/Icons/DialogWarn.png";

MessageDialog::MessageDialog(const QString& title, const QString& text, const QString& buttonBar,
                             const QString& okText, const QString& cancelText, const QString& icon)
    : m_title(title), m_text(text), m_buttonBar(buttonBar), m_okText(okText), m_cancelText(cancelText),
      m_icon(icon)
{
}

int MessageDialog::exec(QWidget* parent)
{
    // The box itself is the dialog's controller, so it must outlive the dialog; deleting the
    // dialog before returning keeps that true.
    QDialog* dialog = createDialog(parent ? parent : dynamic_cast<QWidget*>(mainWindow),
                                   qmlUrl(QStringLiteral("Qml/DialogView.qml")), this, false);
    const int result = runModalDialog(dialog);
    delete dialog;
    return result;
}

void MessageDialog::showMessage(const QString& title, const QString& text)
{
    // A plain message is a non-warning box over the main window.
    showWarning(title, text, false);
}

void MessageDialog::showWarning(const QString& title, const QString& text, bool warning, QWidget* parent)
{
    MessageDialog box(title, text, QStringLiteral("Dialogs/OkButtons.qml"), tr("Ok"), tr("Cancel"),
                      QLatin1String(warning ? WarningIcon : InfoIcon));
    box.exec(parent);
}

int MessageDialog::askConfirm(const QString& title, const QString& text, const QString& okText,
                              const QString& cancelText, bool warning)
{
    MessageDialog box(title, text, QStringLiteral("Dialogs/OkCancelButtons.qml"), okText, cancelText,
                      QLatin1String(warning ? WarningIcon : InfoIcon));
    return box.exec();
}
