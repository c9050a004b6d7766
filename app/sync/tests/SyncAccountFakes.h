/*
 * Stands in for the keyring, the server connection and the database behind a sync account, so
 * sign-in and account code can run without a network or a secret service. A test sets a failure or
 * an answer on the public fields and then reads back what was stored or handed over.
 * FakeSyncServer gives out one shared FakeAccountDatabase, so a change to it reaches accounts that
 * already hold it. Set failures stay in force until the test clears them.
 */
#pragma once

#include "app/sync/SyncKeyring.h"
#include "app/sync/SyncServer.h"
#include "platform/cloud/CloudError.h"

#include <QMap>

#include <optional>
#include <utility>

namespace favoritesynctest {

// A keyring in memory that fails with a chosen kind when told to.
class FakeKeyring final : public favoritesync::SyncKeyring
{
public:
    QCoro::Task<void> storePassword(QString server, QString user, QString password) override
    {
        // Checked before the map is touched, so a store told to fail leaves the entries as they
        // were. The exception is thrown inside a coroutine and reaches the caller when it awaits
        // the task.
        failIfTold();
        // Adds the entry or replaces the password already kept for this server and user.
        entries[{server, user}] = password;
        co_return;
    }
    QCoro::Task<std::optional<QString>> lookUpPassword(QString server, QString user) override
    {
        failIfTold();
        const auto found = entries.constFind({server, user});
        if (found == entries.constEnd())
            co_return std::nullopt;
        co_return *found;
    }
    QCoro::Task<void> deletePassword(QString server, QString user) override
    {
        failIfTold();
        // Removing an entry that isn't there does nothing and is no error.
        entries.remove({server, user});
        co_return;
    }

    QMap<std::pair<QString, QString>, QString> entries;
    // One setting for storing, looking up and deleting alike; an empty value lets all three
    // succeed.
    std::optional<favoritesync::KeyringError::Kind> failure;

private:
    void failIfTold() const
    {
        if (failure)
            throw favoritesync::KeyringError::of(*failure, QStringLiteral("Told to fail."));
    }
};

// A database that answers only the account's questions.
class FakeAccountDatabase final : public platform::cloud::Database
{
public:
    QCoro::Task<platform::cloud::AccountStatus> accountStatus() override
    {
        if (error)
            throw *error;
        co_return status;
    }
    QCoro::Task<QString> userRecordName() override
    {
        if (error)
            throw *error;
        const QString name = recordName; // co_return of a member would move it out
        co_return name;
    }
    // Without co_await or co_return this is an ordinary function, so it throws at the call itself
    // and not when a task is awaited. The same holds for the other calls that are not the
    // account's.
    QCoro::Task<platform::cloud::RecordZone> fetchZone(platform::cloud::ZoneID) override { throw unused(); }
    QCoro::Task<platform::cloud::RecordZone> saveZone(platform::cloud::ZoneID) override { throw unused(); }
    QCoro::Task<void> deleteZone(platform::cloud::ZoneID) override { throw unused(); }
    QCoro::Task<QList<platform::cloud::RecordSaveResult>> saveRecords(QList<platform::cloud::CloudRecord>) override
    {
        throw unused();
    }
    QCoro::Task<platform::cloud::ZoneChangesPage> recordZoneChanges(platform::cloud::ZoneID, std::optional<QByteArray>,
                                                                    int) override
    {
        throw unused();
    }

    platform::cloud::AccountStatus status = platform::cloud::AccountStatus::available;
    QString recordName = QStringLiteral("R");
    // When set, both the status and the user's name fail with it, whatever the fields above hold.
    std::optional<platform::cloud::CloudError> error;

private:
    static platform::cloud::CloudError unused()
    {
        return {platform::cloud::ErrorCode::internalError, QStringLiteral("Not part of the account.")};
    }
};

// A server whose probe and databases the test sets up; it records what it was given.
class FakeSyncServer final : public favoritesync::SyncServerConnector
{
public:
    QCoro::Task<void> probe(platform::cloud::WebDavOptions options) override
    {
        // Recorded before the error is thrown, so a test can also inspect the options of a probe
        // that failed.
        probed.push_back(std::move(options));
        if (probeError)
            throw *probeError;
        co_return;
    }
    std::shared_ptr<platform::cloud::Database> makeDatabase(platform::cloud::WebDavOptions options) override
    {
        made.push_back(std::move(options));
        // Each call returns the same database, but its options are recorded separately, so made
        // shows how often and with which password one was asked for.
        return database;
    }

    std::optional<platform::cloud::CloudError> probeError;
    std::shared_ptr<FakeAccountDatabase> database = std::make_shared<FakeAccountDatabase>();
    std::vector<platform::cloud::WebDavOptions> probed;
    std::vector<platform::cloud::WebDavOptions> made;
};

} // namespace favoritesynctest
