/*
 * Runs the Preferences dialog modally, and its controller applies a new interface scale to the
 * window while the dialog is open. A scale change closes the dialog, and the loop in
 * showPreferencesDialog builds it again at the new scale. The two namespace variables pass this
 * between setUiScale and the loop. When the last pass ends other than by Accept, the scale from
 * before the first pass comes back.
 */
#include "app/dialogs/PreferencesController.h"

#include "app/DialogHost.h"
#include "app/DialogView.h"
#include "app/Morvanta.h"

#include <QDialog>
#include <QPointer>

namespace {
// The Preferences dialog while it is open, and whether a scale change asked to build it again.
QPointer<QDialog> openDialog;
bool reopen = false;
} // namespace

PreferencesController::PreferencesController(Morvanta* window, QObject* parent)
    : QObject(parent), m_window(window)
{
    // Forwarding the window's signal lets the dialog re-read uiScale whenever the scale changes,
    // whoever changes it.
    connect(window, &Morvanta::uiScaleChanged, this, &PreferencesController::uiScaleChanged);
}

float PreferencesController::uiScale() const
{
    return m_window->uiScale();
}

void PreferencesController::setUiScale(float scale)
{
    // An unchanged scale returns here, so it neither closes nor rebuilds the dialog.
    if (scale == m_window->uiScale()) return;
    m_window->setUiScale(scale);
    if (openDialog) {
        // Set before accept(), because accept() ends runModalDialog and the loop tests reopen
        // straight after.
        reopen = true;
        openDialog->accept();
    }
}

int showPreferencesDialog(Morvanta* window)
{
    // Taken once, before any pass, so Cancel after two rebuilds still restores the first scale and
    // not the last.
    const float before = window->uiScale();
    PreferencesController controller(window);
    int result = 0;
    do {
        reopen = false;
        QDialog* dialog = createDialog(window, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
        openDialog = dialog;
        result = runModalDialog(dialog);
        openDialog = nullptr;
        delete dialog;
    } while (reopen);
    // Only the result of the pass that ended without a scale change counts here.
    if (result != DialogView::Accept) window->setUiScale(before);
    return result;
}

void Morvanta::onShowPreferences()
{
    showPreferencesDialog(this);
}
