#pragma once

#include "app/analytics/UsageConfiguration.h"
#include "app/analytics/UsageDelivery.h"
#include "app/analytics/UsageEnvelope.h"
#include "app/analytics/UsageEvent.h"
#include "app/analytics/UsageStoredState.h"
#include "app/analytics/UsageValues.h"

#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

namespace analytics {

// One user operation: the events of a capture, a move, a feedback send …
// Created by the recorder, held by the controller that performs it.
class UsageOperation
{
public:
    UsageOperation(QUuid generation, std::int64_t session, platform::Clock &clock);

    const QUuid &id() const { return m_id; }
    const QUuid &generation() const { return m_generation; }
    std::int64_t session() const { return m_session; }
    bool isTerminal() const { return m_terminal; }
    // The time since the operation began, as a bucket.
    UsageDuration duration() const;

private:
    friend class UsageAnalytics;

    QUuid m_id = QUuid::createUuid();
    QUuid m_generation;
    std::int64_t m_session;
    platform::Clock::MonotonicTime m_started;
    QPointer<platform::Clock> m_clock;
    std::set<std::string> m_emitted;
    bool m_terminal = false;
    std::optional<std::pair<UsageReuseAction, std::int64_t>> m_reuseTarget;
};

using UsageOperationHandle = std::shared_ptr<UsageOperation>;

// The one object through which the application reports usage: sessions,
// operations and events, the stored queue and its upload. Main thread only.
class UsageAnalytics final : public QObject
{
    Q_OBJECT

public:
    using ContextProvider = std::function<UsageContext()>;
    using SetupStateProvider = std::function<UsageSetupState()>;

    explicit UsageAnalytics(std::optional<QString> explicitStateURL = std::nullopt, bool memoryOnly = false,
                            platform::Clock &clock = platform::Clock::system(),
                            UsageDelivery::Transport transport = {}, QObject *parent = nullptr);
    ~UsageAnalytics() override;

    // The application's recorder; a fixture process keeps its state in memory only.
    static UsageAnalytics &shared();

    void configure(bool enabled, std::optional<UsageConfiguration> configuration, ContextProvider context,
                   SetupStateProvider setupState);
    void setEnabled(bool enabled);
    void activity(UsageEntry entry);
    UsageOperationHandle beginOperation(UsageEntry entry);
    void record(const UsageEvent &event, const UsageOperationHandle &operation);
    void recordUser(const UsageEvent &event, UsageEntry entry);
    std::optional<std::pair<QUuid, UsageSetupMode>> setupFlow(bool help);
    void endSetupFlow();

    const QUuid &generation() const { return m_generation; }
    const std::optional<UsageStoredState> &state() const { return m_state; }
    const std::optional<UsageConfiguration> &configuration() const { return m_configuration; }
    bool enabled() const { return m_enabled; }
    bool paused() const { return m_paused; }
    bool isActive() const;
    // Upload bookkeeping, for inspection.
    int batchLimit() const { return m_batchLimit; }
    int retryCount() const { return m_retryCount; }
    bool isUploading() const { return m_upload.has_value(); }
    bool isWaiting() const { return m_wake.has_value(); }
    const std::optional<QString> &stateURL() const { return m_stateURL; }

Q_SIGNALS:
    // Every report of user activity, whether or not it starts a session.
    void activityReported(analytics::UsageEntry entry);

private:
    static QCoro::Task<> runWake(QPointer<UsageAnalytics> self, std::chrono::milliseconds delay,
                                 std::stop_token token);
    static QCoro::Task<> runUpload(QPointer<UsageAnalytics> self, QUuid generation, std::stop_token token);
    static QCoro::Task<> flush(QPointer<UsageAnalytics> self, std::stop_token token);

    void retire();
    void load();
    void enqueue(const UsageEvent &event, std::int64_t session, const std::optional<QUuid> &operation);
    void prune();
    void persist();
    void schedule();
    void startUpload();
    void backoff(std::optional<double> retryAfter);
    void settle(const UsageDelivery::Response &response, const std::set<std::string> &sent,
                std::size_t batchSize);
    void shrinkBatch(const std::set<std::string> &sent, std::size_t batchSize);
    std::string destinationSignature() const;
    double wallSeconds() const;
    double monotonicSeconds() const;

    QUuid m_generation = QUuid::createUuid();
    std::optional<UsageStoredState> m_state;
    // The state's encoding from the last prune, used by the persist that follows it.
    std::optional<std::string> m_pruned;
    std::optional<UsageConfiguration> m_configuration;
    bool m_enabled = false;
    bool m_paused = false;
    std::optional<std::int64_t> m_session;
    std::optional<double> m_lastInput;
    bool m_loaded = false;
    std::optional<std::stop_source> m_wake;
    std::optional<std::stop_source> m_upload;
    int m_retryCount = 0;
    int m_batchLimit = 10;
    double m_nextAttempt = 0;
    ContextProvider m_context;
    SetupStateProvider m_setupState;
    std::optional<QString> m_stateURL;
    std::optional<QString> m_explicitStateURL;
    bool m_memoryOnly;
    platform::Clock &m_clock;
    UsageDelivery::Transport m_transport;
};

} // namespace analytics
