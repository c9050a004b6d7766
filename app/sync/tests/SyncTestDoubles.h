/*
 * Scripts a sync account for tests of the code that uses it. One AccountScript holds the answers,
 * counters and gate; scriptedFactory makes accounts that refer to it, so a test can change an
 * answer while an account is in use. The databases come from the script as well: its container if
 * one is set, otherwise a ZoneDatabase that knows only whether its zone exists. Closing the gate
 * holds status checks open, which lets a test act while one is pending.
 */
#pragma once

#include "app/sync/FavoriteSyncAccount.h"

#include "platform/cloud/ChangeToken.h"
#include "platform/cloud/Database.h"

#include <QObject>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <memory>
#include <optional>

namespace synctest {

// Holds async answers until opened; open by default.
class Gate : public QObject
{
    Q_OBJECT

public:
    void close() { m_open = false; }
    void open()
    {
        // Set before the signal, so a waiter that resumes and passes again at once isn't held by a
        // gate still marked closed.
        m_open = true;
        Q_EMIT opened();
    }
    QCoro::Task<void> pass()
    {
        // Checked once and not in a loop: whoever was waiting when the gate opened goes through,
        // even if it is closed again right after.
        if (!m_open)
            co_await qCoro(this, &Gate::opened);
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = true;
};

// A database whose zone exists or not and whose other calls answer empty.
class ZoneDatabase final : public platform::cloud::Database
{
public:
    bool zoneExists = true;
    int zoneFetches = 0;
    int zoneSaves = 0;
    std::optional<platform::cloud::CloudError> zoneFailure;

    QCoro::Task<platform::cloud::AccountStatus> accountStatus() override
    {
        co_return platform::cloud::AccountStatus::available;
    }
    QCoro::Task<QString> userRecordName() override { co_return QStringLiteral("user"); }
    QCoro::Task<platform::cloud::RecordZone> fetchZone(platform::cloud::ZoneID zoneID) override
    {
        // Counted before the outcome is decided, so failed fetches count too. A set zoneFailure
        // wins over a missing zone.
        ++zoneFetches;
        if (zoneFailure)
            throw *zoneFailure;
        if (!zoneExists)
            throw platform::cloud::CloudError(platform::cloud::ErrorCode::zoneNotFound, QStringLiteral("Zone not found."));
        co_return platform::cloud::RecordZone{zoneID, QStringLiteral("one")};
    }
    QCoro::Task<platform::cloud::RecordZone> saveZone(platform::cloud::ZoneID zoneID) override
    {
        ++zoneSaves;
        // Saving makes the zone exist for later fetches; zoneFailure has no effect here, so a test
        // can fail fetches alone.
        zoneExists = true;
        co_return platform::cloud::RecordZone{zoneID, QStringLiteral("one")};
    }
    QCoro::Task<void> deleteZone(platform::cloud::ZoneID) override
    {
        // Deleting a zone that is already gone succeeds as well.
        zoneExists = false;
        co_return;
    }
    QCoro::Task<QList<platform::cloud::RecordSaveResult>> saveRecords(QList<platform::cloud::CloudRecord>) override
    {
        // Empty even when records were passed in: no record is confirmed as saved.
        co_return {};
    }
    QCoro::Task<platform::cloud::ZoneChangesPage> recordZoneChanges(platform::cloud::ZoneID, std::optional<QByteArray>,
                                                                    int) override
    {
        // A page without changes but with a well-formed token. The token is the same whatever the
        // caller sent, so asking again brings nothing new.
        platform::cloud::ZoneChangesPage page;
        page.changeToken = platform::cloud::ServerChangeToken{1, QStringLiteral("one"), QStringLiteral("s"), 0}.archive();
        co_return page;
    }
};

// The account as tests script it: status, user, and a gate before answers.
struct AccountScript
{
    platform::cloud::AccountStatus status = platform::cloud::AccountStatus::available;
    QString recordName = QStringLiteral("_user-one");
    QString accountNamespace = QStringLiteral("iCloud.test\nProduction");
    // Called after the gate. If it returns without throwing, the scripted status is still given.
    std::function<void()> statusFailure; // throws when set
    std::shared_ptr<ZoneDatabase> database = std::make_shared<ZoneDatabase>();
    // The database handed out; the zone database when none is set.
    std::shared_ptr<platform::cloud::Database> container;
    // Being a QObject, the gate makes the script impossible to copy, which is why accounts and
    // factory hold references to it.
    Gate gate;
    int statusCalls = 0;
    int factoryCalls = 0;
};

class ScriptedAccount final : public favoritesync::FavoriteSyncAccount
{
public:
    explicit ScriptedAccount(AccountScript &script)
        : m_script(script)
    {
    }

    QCoro::Task<platform::cloud::AccountStatus> accountStatus() override
    {
        // Counted before the gate, so a test can tell that a check has begun while its answer is
        // still held back.
        ++m_script.statusCalls;
        co_await m_script.gate.pass();
        if (m_script.statusFailure)
            m_script.statusFailure();
        co_return m_script.status;
    }
    QCoro::Task<QString> userRecordID() override
    {
        // A set container answers instead of recordName, and its errors pass through. This call
        // doesn't wait at the gate.
        if (m_script.container) {
            const QString name = co_await m_script.container->userRecordName();
            co_return name;
        }
        const QString name = m_script.recordName; // co_return of a member would move it out
        co_return name;
    }
    QString accountNamespace() const override { return m_script.accountNamespace; }
    std::shared_ptr<platform::cloud::Database> container() override
    {
        if (m_script.container)
            return m_script.container;
        return m_script.database;
    }

private:
    AccountScript &m_script;
};

// The factory and every account it makes refer to script, which has to outlive them all. They also
// share its counters, so factoryCalls tells how many accounts were made in total.
inline favoritesync::FavoriteSyncAccountFactory scriptedFactory(AccountScript &script)
{
    return [&script]() -> std::unique_ptr<favoritesync::FavoriteSyncAccount> {
        ++script.factoryCalls;
        return std::make_unique<ScriptedAccount>(script);
    };
}

} // namespace synctest
