// The window's announcement of a newer release.
#include "app/DialogHost.h"
#include "app/Morvanta.h"
#include "app/version/NewVersionController.h"

#include <QDialog>

#ifndef MORVANTA_SITE_ADDRESS
#define MORVANTA_SITE_ADDRESS ""
#endif

void Morvanta::showNewVersion(const VersionInfo& info)
{
    NewVersionController controller(info, QStringLiteral(MORVANTA_SITE_ADDRESS));
    QDialog* dialog = createDialog(this, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
    runModalDialog(dialog);
    delete dialog;
}
