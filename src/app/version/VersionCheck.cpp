/*
 * Sends one GET for the latest release and emits newVersionAvailable when the reply should be
 * announced. The address joins the endpoint, a client id hashed from a hardware address, and the
 * running version. requestVersionInfo checks the address, creates the network manager on first use
 * and aborts oversized downloads. onVersionInfoReceived then parses whatever the manager finishes.
 * finished is emitted on every path, including when no request is sent.
 */
#include "app/version/VersionCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

#ifndef MORVANTA_VERSION_ENDPOINT
#define MORVANTA_VERSION_ENDPOINT ""
#endif

QList<MachineInterface> systemInterfaces()
{
    QList<MachineInterface> out;
    // Only the loop-back flag and the hardware address of each interface are kept.
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        out.append({i.flags().testFlag(QNetworkInterface::IsLoopBack), i.hardwareAddress()});
    return out;
}

VersionCheck::VersionCheck(QObject* parent)
    : QObject(parent), m_endpoint(QStringLiteral(MORVANTA_VERSION_ENDPOINT)), m_interfaces(&systemInterfaces)
{
}

QString VersionCheck::requestAddress() const
{
    const QUrl base(m_endpoint);
    // Anything but an https URL with a host gives no address, so the default empty endpoint never
    // sends a request.
    if (m_endpoint.isEmpty() || !base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty())
        return QString();
    return versionQuery(m_endpoint, clientId(machineText(m_interfaces())));
}

void VersionCheck::requestVersionInfo()
{
    const QString address = requestAddress();
    if (address.isEmpty()) {
        // finished is still emitted, so a caller waiting for the check sees it end even when
        // nothing was sent.
        Q_EMIT finished();
        return;
    }
    // The manager is made on first use and then reused; its finished signal routes every reply to
    // onVersionInfoReceived.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        connect(m_network, &QNetworkAccessManager::finished, this, &VersionCheck::onVersionInfoReceived);
    }
    QNetworkRequest request{QUrl(address)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(m_timeoutMs);
    if (!m_caCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(m_caCertificates);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = m_network->get(request);
    // A reply larger than any real answer is dropped as it arrives.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // Either the bytes so far or the announced total past the limit aborts the reply, which
        // then finishes with an error and is dropped by onVersionInfoReceived.
        if (received > MaxVersionReply || total > MaxVersionReply) reply->abort();
    });
}

void VersionCheck::onVersionInfoReceived(QNetworkReply* reply)
{
    // deleteLater, since a reply must not be deleted directly inside the manager's finished
    // signal.
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() <= MaxVersionReply) {
        // Reading one byte past the limit lets parseVersionInfo see an over-long body and reject
        // it.
        const VersionInfo info = parseVersionInfo(reply->read(MaxVersionReply + 1));
        if (shouldAnnounce(info)) Q_EMIT newVersionAvailable(info);
    }
    Q_EMIT finished();
}
