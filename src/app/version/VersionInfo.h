#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What the maker's version endpoint says about the latest release, and what this build does with it.
// Pure functions: the reply is untrusted text.
struct VersionInfo
{
    bool found = false;
    int major = 0;
    int minor = 0;
    int bugfix = 0;
    bool important = false;
    QStringList features{QStringLiteral("Enhanced Filters"), QStringLiteral("Improved UI"),
                         QStringLiteral("Many Optimisations & bugfixes")};
};

// The running version.
inline constexpr const char* RunningVersion = "1.6.0";
// The largest reply read; a longer one is dropped.
inline constexpr qint64 MaxVersionReply = 64 * 1024;

// Reads every "version" element of the reply (the last one wins). A parse error ends the reading with
// what was read so far; numbers that are missing or not numbers count as 0.
VersionInfo parseVersionInfo(const QByteArray& reply);
// Newer than the running 1.6.0: a major above 1, 1.7 and up, or an important 1.6 bug-fix release.
bool shouldAnnounce(const VersionInfo& info);

// A network interface as the client id sees it.
struct MachineInterface
{
    bool isLoopBack = false;
    QString hardwareAddress;
};
// The hardware address of the first interface that is not the loop-back ("Unknown" when none is).
QString machineText(const QList<MachineInterface>& interfaces);
// The low 30 bits of the text's hash, the two upper bits 01.
quint32 clientId(const QString& machineText);
// The query on the endpoint's base address ("https://host/path/"): "versioninfo.php?req=<id in
// lower-case hex>&vers=1.6.0".
QString versionQuery(const QString& baseAddress, quint32 id);

// The rich text of the announcement. Feature texts are shown as plain text (escaped, at most 200
// characters each); the link goes to the site's download page, and is left out without a site.
QString announcementText(const VersionInfo& info, const QString& siteAddress);
