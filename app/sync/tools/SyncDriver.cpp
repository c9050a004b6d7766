// quillmote-sync-driver: one device of favorites sync, made of the real store,
// settings, keyring and WebDAV account, for tests that run several devices
// as processes.
//
//   quillmote-sync-driver [--sign-in <server address> <user name>]
//
// With --sign-in, the first input line is the password; otherwise the account
// signed in before is used. Sync is switched on and the controller started.
// Then each input line is one command, answered by one JSON line:
//   favorite <key> | unfavorite <key>   sets the flag in the active scope
//   sync                                Sync Now, answered when it has ended
//   dump                                the active scope's favorites and outbox,
//                                       and the engine's number of pending saves
//   restore                             rebuilds the deleted zone from here
//   quit                                (also at the end of the input)
// Once signed in and started, it writes {"command":"ready"}. Every answer
// holds "ok", and "error" when the command failed; sync, dump and restore
// also give the controller's status, error ("syncError") and recovery flag.
// A failed sign-in ends the process with status 1.
#include "app/sync/FavoriteSyncController.h"
#include "app/sync/FavoriteSyncFailures.h"
#include "app/sync/FavoriteSyncSignIn.h"
#include "app/sync/WebDavFavoriteSyncAccount.h"

#include "app/storage/PersonalStateStore.h"

#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>

#include <unistd.h>

namespace {

using favoritesync::FavoriteSyncController;

nlohmann::json driverInfo()
{
    return {{"QuillmoteCloudKitContainer", "iCloud.com.quillmote.favorites"},
            {"QuillmoteCloudEnvironment", "Production"}};
}

QJsonObject succeeded()
{
    QJsonObject answer;
    answer.insert(QStringLiteral("ok"), true);
    return answer;
}

QJsonObject failed(const QString &error)
{
    QJsonObject answer;
    answer.insert(QStringLiteral("ok"), false);
    answer.insert(QStringLiteral("error"), error);
    return answer;
}

class SyncDriver final : public QObject
{
public:
    SyncDriver(std::optional<QStringList> signIn, QObject *parent = nullptr)
        : QObject(parent)
        , m_signIn(std::move(signIn))
        , m_store(storage::PersonalStateStore::directory() + QStringLiteral("/library.sqlite"), true, false)
        , m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_input, &QSocketNotifier::activated, this, [this] { readInput(); });
        // Without --sign-in the controller starts at once, not at the first command.
        if (!m_signIn) {
            m_lines.push_back(QString());
            QTimer::singleShot(0, this, [this] {
                if (!m_draining) {
                    auto task = drain(QPointer(this));
                    Q_UNUSED(task);
                }
            });
        }
    }

    ~SyncDriver() override { m_controller.reset(); }

private:
    void readInput()
    {
        char chunk[4096];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        const bool ended = count <= 0;
        if (ended) {
            m_input.setEnabled(false);
            if (!m_buffer.isEmpty())
                m_buffer.append('\n');
        } else {
            m_buffer.append(chunk, count);
        }
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            QString line = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            m_lines.push_back(line);
        }
        if (ended)
            m_lines.push_back(QStringLiteral("quit"));
        if (!m_draining) {
            auto task = drain(QPointer(this));
            Q_UNUSED(task);
        }
    }

    static QCoro::Task<void> drain(QPointer<SyncDriver> driver)
    {
        driver->m_draining = true;
        while (driver && !driver->m_lines.empty() && !driver->m_quitting) {
            const QString line = driver->m_lines.front();
            driver->m_lines.pop_front();
            const bool starting = !driver->m_controller;
            QJsonObject answer;
            try {
                answer = co_await driver->perform(line);
            } catch (...) {
                answer = failed(favoritesync::describeFailure(std::current_exception()));
            }
            if (!driver)
                co_return;
            answer.insert(QStringLiteral("command"),
                          starting ? QStringLiteral("ready") : line.section(QLatin1Char(' '), 0, 0));
            std::fputs(QJsonDocument(answer).toJson(QJsonDocument::Compact).constData(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (driver)
            driver->m_draining = false;
    }

    QCoro::Task<QJsonObject> perform(QString line)
    {
        if (!m_controller) {
            // The first line: the password of --sign-in, or the start marker.
            if (m_signIn) {
                favoritesync::FavoriteSyncSignIn signIn(favoritesync::FavoriteSyncAccountServices::standard());
                const QStringList arguments = *m_signIn;
                m_signIn.reset();
                try {
                    co_await signIn.signIn(QUrl::fromUserInput(arguments.at(0)), arguments.at(1), line);
                } catch (...) {
                    line.fill(QLatin1Char(' '));
                    m_quitting = true;
                    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
                    throw;
                }
                line.fill(QLatin1Char(' '));
            }
            co_await startController();
            co_return controllerState();
        }
        const QString command = line.section(QLatin1Char(' '), 0, 0);
        const QString argument = line.section(QLatin1Char(' '), 1).trimmed();
        if (command == QLatin1String("favorite") || command == QLatin1String("unfavorite")) {
            QMap<QString, bool> values;
            values.insert(argument, command == QLatin1String("favorite"));
            const storage::FavoriteMutation mutation = co_await m_store.setFavorites(values);
            QJsonObject answer = succeeded();
            if (!mutation.records.isEmpty())
                answer.insert(QStringLiteral("version"), versionJson(mutation.records.first().version));
            co_return answer;
        }
        if (command == QLatin1String("sync")) {
            co_await m_controller->syncNow();
            co_await settle();
            co_return controllerState();
        }
        if (command == QLatin1String("restore")) {
            co_await m_controller->restoreCloudFromThisMac();
            co_await settle();
            co_return controllerState();
        }
        if (command == QLatin1String("dump"))
            co_return co_await dump();
        if (command == QLatin1String("quit")) {
            m_quitting = true;
            m_controller.reset();
            platform::UserDefaults::standard().flush();
            // The retired engine's operations end on the event loop.
            QTimer::singleShot(200, qApp, [] { QCoreApplication::quit(); });
            co_return succeeded();
        }
        co_return failed(QStringLiteral("unknown command: ") + command);
    }

    // Work that a request leaves behind (a pause's checkpoint, its sentence)
    // goes through the store: let it finish before answering.
    QCoro::Task<void> settle()
    {
        for (int round = 0; round < 3; ++round) {
            co_await m_store.activeScope();
            co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        }
    }

    QCoro::Task<void> startController()
    {
        co_await m_store.prepare();
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        defaults.setValue(FavoriteSyncController::enabledKey, true);
        defaults.flush();
        m_controller = std::make_unique<FavoriteSyncController>(m_store, defaults, [] {
            return std::make_unique<favoritesync::WebDavFavoriteSyncAccount>(
                driverInfo(), favoritesync::FavoriteSyncAccountServices::standard());
        });
        const QString initialStatus = m_controller->status();
        m_controller->start();
        // Ready once the start has come to a status, which the answer gives.
        const QPointer<FavoriteSyncController> controller(m_controller.get());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (controller && controller->status() == initialStatus && std::chrono::steady_clock::now() < deadline)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }

    static QJsonObject versionJson(const storage::FavoriteVersion &version)
    {
        return {{QStringLiteral("explicit"), version.isExplicit},
                {QStringLiteral("counter"), qint64(version.counter)},
                {QStringLiteral("device"), version.device}};
    }

    QJsonObject controllerState() const
    {
        QJsonObject state = succeeded();
        state.insert(QStringLiteral("status"), m_controller->status());
        state.insert(QStringLiteral("needsZoneRecovery"), m_controller->needsZoneRecovery());
        state.insert(QStringLiteral("syncing"), m_controller->isSyncing());
        state.insert(QStringLiteral("syncError"),
                     m_controller->error() ? QJsonValue(*m_controller->error()) : QJsonValue());
        return state;
    }

    QCoro::Task<QJsonObject> dump()
    {
        const QString scope = co_await m_store.activeScope();
        const QMap<QString, storage::FavoriteRecord> favorites = co_await m_store.favorites(scope, std::nullopt);
        const QList<storage::FavoriteRecord> outbox = co_await m_store.pending(scope);
        QJsonObject records;
        for (const storage::FavoriteRecord &record : favorites) {
            QJsonObject entry = versionJson(record.version);
            entry.insert(QStringLiteral("value"), record.value);
            records.insert(record.key, entry);
        }
        QJsonArray outboxKeys;
        for (const storage::FavoriteRecord &record : outbox)
            outboxKeys.append(record.key);
        QJsonObject answer = controllerState();
        answer.insert(QStringLiteral("scope"), scope);
        answer.insert(QStringLiteral("device"), co_await m_store.deviceID());
        answer.insert(QStringLiteral("favorites"), records);
        answer.insert(QStringLiteral("outbox"), outboxKeys);
        answer.insert(QStringLiteral("enginePending"),
                      m_controller->engine() ? qint64(m_controller->engine()->pendingRecordZoneChanges().size()) : 0);
        co_return answer;
    }

    std::optional<QStringList> m_signIn;
    storage::PersonalStateStore m_store;
    std::unique_ptr<FavoriteSyncController> m_controller;
    QSocketNotifier m_input;
    QByteArray m_buffer;
    std::deque<QString> m_lines;
    bool m_draining = false;
    bool m_quitting = false;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::log::setSubsystem(QStringLiteral("com.quillmote.sync-driver"));
    const QStringList arguments = app.arguments().mid(1);
    std::optional<QStringList> signIn;
    if (arguments.size() == 3 && arguments.first() == QLatin1String("--sign-in")) {
        signIn = arguments.mid(1);
    } else if (!arguments.isEmpty()) {
        std::fputs("usage: quillmote-sync-driver [--sign-in <server address> <user name>]\n", stderr);
        return 2;
    }
    int status = 0;
    {
        SyncDriver driver(std::move(signIn));
        status = app.exec();
    }
    platform::UserDefaults::standard().flush();
    return status;
}
