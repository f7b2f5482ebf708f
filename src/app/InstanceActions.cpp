// What the window does with the files a later launch hands over.
#include "app/DocumentFiles.h"
#include "app/Morvanta.h"
#include "imaging/ObjectModel.h"

#include <QApplication>
#include <QTimer>

void Morvanta::onAppMsgReceived(const QStringList& fileNames)
{
    // What a second launch hands over is shown at once: a stroke under way ends first, in its project.
    endCanvasPress();
    m_handedOverFiles << fileNames;
    m_handOffPending = true;
    openHandedOverFiles();
}

void Morvanta::openHandedOverFiles()
{
    if (!m_handOffPending || m_openingHandedOver) return;
    // A modal dialog or a filter edit applies its result to the current project when it ends: opening
    // a file now would make another project current under it. Try again shortly.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget() || isEditingAFilter() ||
        m_files->isBusy()) {
        QTimer::singleShot(100, this, &Morvanta::openHandedOverFiles);
        return;
    }
    m_openingHandedOver = true;
    while (!m_handedOverFiles.isEmpty())
        openProjectFile(m_handedOverFiles.takeFirst());
    m_handOffPending = false;
    m_openingHandedOver = false;
    if (openProjects()->objects().size() > 1) showProjectChooser();
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}
