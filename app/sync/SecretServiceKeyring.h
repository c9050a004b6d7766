#pragma once

#include "app/sync/SyncKeyring.h"

#include <QString>

namespace favoritesync {

// The freedesktop Secret Service (org.freedesktop.secrets) over QtDBus on the
// session bus that the session names (kit::sessionBus()): never a bus of its
// own, never an unlock prompt. Entries carry the attributes
// {application: "Quillmote", server, user} and live in the default collection.
// Use it on a thread with an event loop (the main thread); every call is
// asynchronous.
class SecretServiceKeyring final : public SyncKeyring
{
public:
    // `serviceName` is the bus name of the service; tests name one that is absent.
    explicit SecretServiceKeyring(QString serviceName = QStringLiteral("org.freedesktop.secrets"));

    QCoro::Task<void> storePassword(QString server, QString user, QString password) override;
    QCoro::Task<std::optional<QString>> lookUpPassword(QString server, QString user) override;
    QCoro::Task<void> deletePassword(QString server, QString user) override;

    // The value of the "application" attribute of every entry.
    static QString applicationAttribute();

private:
    QString m_serviceName;
};

} // namespace favoritesync
