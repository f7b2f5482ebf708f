/*
 * Builds the announcement text and the dotted latest-version string once, at construction; the
 * getters only return them.
 */
#include "app/version/NewVersionController.h"

NewVersionController::NewVersionController(const VersionInfo& info, const QString& siteAddress, QObject* parent)
    : QObject(parent),
      m_info(announcementText(info, siteAddress)),
      m_latest(QStringLiteral("%1.%2.%3").arg(info.major).arg(info.minor).arg(info.bugfix))
{
}
