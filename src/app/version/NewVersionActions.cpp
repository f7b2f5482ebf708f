// The window's announcement of a newer release.
#include "app/DialogHost.h"
#include "app/Morvanta.h"
#include "app/version/NewVersionController.h"

#include <QDialog>

#ifndef MORVANTA_WEBSITE
// An empty site address has no https host, so announcementText leaves out every download link.
#define MORVANTA_WEBSITE ""
#endif

void Morvanta::showNewVersion(const VersionInfo& info)
{
    NewVersionController controller(info, QStringLiteral(MORVANTA_WEBSITE));
    QDialog* dialog = createDialog(this, qmlUrl(QStringLiteral("Qml/DialogView.qml")), &controller, false);
    runModalDialog(dialog);
    // The dialog is deleted before the stack-held controller it was given goes out of scope.
    delete dialog;
}
