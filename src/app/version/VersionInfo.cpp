/*
 * Turns the endpoint's XML reply into a VersionInfo and decides, against the running 1.6.0,
 * whether to announce it. It also builds the request address with its client id and writes the
 * announcement's rich text. Nothing here keeps state. Reply numbers pass through toInt, and reply
 * texts are HTML-escaped before they reach the announcement.
 */
#include "app/version/VersionInfo.h"

#include <QCoreApplication>
#include <QHash>
#include <QUrl>
#include <QXmlStreamReader>

namespace {
int number(const QXmlStreamAttributes& attributes, const char* name)
{
    bool ok = false;
    // Parsed in base 10: "12a", an empty value or a missing attribute all give 0.
    const int v = attributes.value(QLatin1String(name)).toString().toInt(&ok, 10);
    return ok ? v : 0;
}

QString tr(const char* text)
{
    // Translated under the "NewVersionController" context, so the dialog's translations cover
    // these strings.
    return QCoreApplication::translate("NewVersionController", text);
}
} // namespace

VersionInfo parseVersionInfo(const QByteArray& reply)
{
    VersionInfo info;
    // Over the limit nothing is parsed and found stays false, so shouldAnnounce refuses it.
    if (reply.size() > MaxVersionReply) return info;
    QXmlStreamReader xml(reply);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name() != QLatin1String("version")) continue;
        const QXmlStreamAttributes a = xml.attributes();
        info.major = number(a, "major");
        info.minor = number(a, "minor");
        info.bugfix = number(a, "bugfix");
        // Only "true" in any letter case counts; "1" or "yes" do not.
        info.important = a.value(QLatin1String("important")).toString().toLower() == QLatin1String("true");
        static const char* const keys[] = {"feature1", "feature2", "feature3"};
        for (int i = 0; i < 3; ++i)
            if (a.hasAttribute(QLatin1String(keys[i]))) info.features[i] = a.value(QLatin1String(keys[i])).toString();
        info.found = true;
    }
    return info;
}

bool shouldAnnounce(const VersionInfo& info)
{
    // Examples: 2.0.0 or 1.7.0 are announced; 1.6.3 only when important; 1.6.0 and 1.5.9 never,
    // important or not.
    if (!info.found) return false;
    if (info.major > 1) return true;
    if (info.major == 1 && info.minor > 6) return true;
    return info.important && info.major == 1 && info.minor == 6 && info.bugfix > 0;
}

QString machineText(const QList<MachineInterface>& interfaces)
{
    for (const MachineInterface& i : interfaces)
        if (!i.isLoopBack) return i.hardwareAddress;
    return QStringLiteral("Unknown");
}

quint32 clientId(const QString& text)
{
    // The result always lies between 0x40000000 and 0x7FFFFFFF, whatever the hash.
    return (quint32(qHash(text, 0)) & 0x3fffffffu) | 0x40000000u;
}

QString versionQuery(const QString& baseAddress, quint32 id)
{
    // Exactly one slash joins the base and the query, whether or not the base ends with one.
    const QString base = baseAddress.endsWith(QLatin1Char('/')) ? baseAddress : baseAddress + QLatin1Char('/');
    return base + QStringLiteral("versioninfo.php?req=") + QString::number(id, 16) +
           QStringLiteral("&vers=") + QLatin1String(RunningVersion);
}

QString announcementText(const VersionInfo& info, const QString& siteAddress)
{
    const QString latest = QStringLiteral("%1.%2.%3").arg(info.major).arg(info.minor).arg(info.bugfix);
    const QUrl site(siteAddress);
    // A site that is not an https URL with a host gives no link at all.
    const bool hasSite = site.isValid() && site.scheme() == QLatin1String("https") && !site.host().isEmpty();
    const QString host = site.host().toHtmlEscaped();
    auto link = [&](const QString& path) {
        const QString base = siteAddress.endsWith(QLatin1Char('/')) ? siteAddress : siteAddress + QLatin1Char('/');
        const QString target = base + path;
        // Both the target and the shown host are escaped; the visible link text is the host alone.
        return QStringLiteral("<a href=\"%1\">%2</a>").arg(target.toHtmlEscaped(), host);
    };
    QString s = QStringLiteral("<html><style type='text/css'>a:link { color:'#c0c0f0' }</style>");
    // Releases below major 2 list their features; a major 2 or later gets the generic message.
    if (info.major < 2) {
        s += tr("<b>New in Version %1 of Morvanta:</b>").arg(latest);
        s += QStringLiteral("<ul>");
        for (const QString& feature : info.features)
            s += QStringLiteral("<li>%1</li>").arg(feature.left(200).toHtmlEscaped());
        s += QStringLiteral("</ul>");
        if (hasSite) s += tr("Download it from %1").arg(link(QStringLiteral("download/")));
    } else {
        s += tr("There is a major new version of Morvanta");
        if (hasSite) s += QStringLiteral("<br/>") + tr("Visit %1 to upgrade").arg(link(QString()));
    }
    s += QStringLiteral("</html>");
    return s;
}
