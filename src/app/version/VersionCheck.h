#pragma once

#include "app/version/VersionInfo.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the maker's version endpoint, once, whether a newer release exists. Only an https base address
// is asked (none is, by default); certificate errors end the request, redirects stay on the origin,
// the transfer times out, and a reply over 64 KiB is dropped. Every failure is silent. GUI thread.
class VersionCheck : public QObject
{
    Q_OBJECT
public:
    explicit VersionCheck(QObject* parent = nullptr);

    // The endpoint's base address (the build's by default).
    void setEndpoint(const QString& baseAddress) { m_endpoint = baseAddress; }
    QString endpoint() const { return m_endpoint; }
    // Certificates trusted instead of the system's (tests).
    void setCaCertificates(const QList<QSslCertificate>& certificates) { m_caCertificates = certificates; }
    void setTransferTimeout(int ms) { m_timeoutMs = ms; }
    // The interfaces the client id is made from (the system's by default).
    void setInterfaceSource(std::function<QList<MachineInterface>()> source) { m_interfaces = std::move(source); }

    // The address asked, or an empty string when none would be.
    QString requestAddress() const;
    // Sends the request; nothing when the address is not https. Never waits.
    void requestVersionInfo();

Q_SIGNALS:
    // A reply announced a newer release.
    void newVersionAvailable(const VersionInfo& info);
    // The request ended, with or without an announcement (tests).
    void finished();

private Q_SLOTS:
    void onVersionInfoReceived(QNetworkReply* reply);

private:
    QNetworkAccessManager* m_network = nullptr;
    QString m_endpoint;
    QList<QSslCertificate> m_caCertificates;
    int m_timeoutMs = 15000;
    std::function<QList<MachineInterface>()> m_interfaces;
};

// The running system's interfaces, in the order the system gives them.
QList<MachineInterface> systemInterfaces();
