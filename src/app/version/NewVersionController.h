/*
 * Exposes one announcement to QML as constant properties: the dialog's content and button-bar
 * files, the escaped rich text and both version strings. Every value is fixed when the object is
 * built, so no change signal is needed.
 */
#pragma once

#include "app/version/VersionInfo.h"

#include <QObject>
#include <QString>

// The controller of the "New Version Available" dialog ("Dialogs/NewVersionDialog.qml" with the Ok
// bar). Built for one announcement; GUI thread only.
class NewVersionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString controls READ controls CONSTANT)
    Q_PROPERTY(QString buttonBarControls READ buttonBarControls CONSTANT)
    Q_PROPERTY(QString infoStr READ infoStr CONSTANT)
    Q_PROPERTY(QString yourVersion READ yourVersion CONSTANT)
    Q_PROPERTY(QString latestVersion READ latestVersion CONSTANT)
public:
    NewVersionController(const VersionInfo& info, const QString& siteAddress, QObject* parent = nullptr);

    QString controls() const { return QStringLiteral("Dialogs/NewVersionDialog.qml"); }
    QString buttonBarControls() const { return QStringLiteral("Dialogs/OkButtons.qml"); }
    QString infoStr() const { return m_info; }
    // The build's own version, not the announced one.
    QString yourVersion() const { return QLatin1String(RunningVersion); }
    QString latestVersion() const { return m_latest; }

private:
    QString m_info;
    QString m_latest;
};
