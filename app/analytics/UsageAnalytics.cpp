/*
 * Records usage events, keeps them in a stored queue and uploads them in batches. An event passes
 * from record() or activity() to enqueue(), which wraps it in a validated envelope, saves the
 * state and calls schedule(); that either uploads at once or sets a timed wake. flush() sends the
 * oldest events and settle() removes what the server has dealt with, while failures lead to a
 * back-off, a smaller batch or a pause. The generation ties operations and running uploads to the
 * current state: retire() changes it, so whatever was begun earlier no longer has any effect. At
 * most one wake and one upload are pending for the current generation.
 */
#include "app/analytics/UsageAnalytics.h"

#include "app/analytics/UsageValidation.h"

#include "platform/Json.h"
#include "platform/MainThread.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace analytics {
namespace {

// The initial value of m_batchLimit in the header repeats this number; keep the two equal.
constexpr int defaultBatchLimit = 10;
// The eleventh step, 5 * 2^10 = 5120 s, is the first above the one-hour cap, so counting further
// would change nothing.
constexpr int highestRetryCount = 11;
constexpr double sessionIdleSeconds = 1'800;
constexpr double wakeDelaySeconds = 30;
constexpr double shortestWakeSeconds = 0.1;
constexpr double firstBackoffSeconds = 5;
constexpr double largestBackoffSeconds = 3'600;
// Three days, the longest delay accepted from the server; it may exceed the cap on our own
// back-off.
constexpr double largestRetryAfterSeconds = 259'200;
constexpr qsizetype maxBodyBytes = 65'536;
constexpr std::size_t maxEnvelopeBytes = 4'096;
// Kept below this bound, whole seconds times 1000 still fit in a signed 64-bit integer.
constexpr double largestWallSeconds = 9'223'372'036'854'776.0;

double seconds(auto duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The emission key: the name, plus action and surface or the reuse stage for
// the two kinds that may occur more than once in an operation.
std::string emissionKey(const UsageEvent &event)
{
    std::string key(event.name());
    if (const auto *fallback = event.as<usage::ScreenshotFallback>())
        key.append(":").append(toString(fallback->action)).append(":").append(toString(fallback->surface));
    else if (const auto *reuse = event.as<usage::FrameReuse>())
        key.append(":").append(toString(reuse->stage));
    return key;
}

// Tells whether an event closes its operation. A request, a fallback action and an initiated reuse
// leave it open for what follows; other operation-bound events end it.
bool makesTerminal(const UsageEvent &event)
{
    if (const auto *reuse = event.as<usage::FrameReuse>())
        return reuse->stage != UsageReuseStage::initiated;
    return event.isOperationBound() && !event.as<usage::CaptureRequested>()
           && !event.as<usage::ScreenshotFallback>();
}

UsageValue nullable(const std::optional<std::string> &text)
{
    return text ? UsageValue(*text) : UsageValue::null();
}

} // namespace

UsageOperation::UsageOperation(QUuid generation, std::int64_t session, platform::Clock &clock)
    : m_generation(generation), m_session(session), m_started(clock.now()), m_clock(&clock)
{
}

UsageDuration UsageOperation::duration() const
{
    // The guarded pointer turns null if the clock is destroyed before the last handle to this
    // operation.
    if (!m_clock)
        return UsageDuration::unknown;
    return usageDuration(seconds(m_clock->now() - m_started));
}

// Members are initialised in the order of their declaration, and m_stateURL comes before
// m_explicitStateURL. The path is therefore copied before it is moved; swapping the declarations
// would break this.
UsageAnalytics::UsageAnalytics(std::optional<QString> explicitStateURL, bool memoryOnly, platform::Clock &clock,
                               UsageDelivery::Transport transport, QObject *parent)
    : QObject(parent)
    , m_context([] { return UsageContext::current(platform::Bundle::main()); })
    , m_setupState([] { return UsageSetupState::fresh; })
    , m_stateURL(memoryOnly ? std::nullopt : explicitStateURL)
    , m_explicitStateURL(std::move(explicitStateURL))
    , m_memoryOnly(memoryOnly)
    , m_clock(clock)
    , m_transport(transport ? std::move(transport)
                            : UsageDelivery::Transport([](QUrl endpoint, QByteArray body) {
                                  return UsageDelivery::send(std::move(endpoint), std::move(body));
                              }))
{
}

UsageAnalytics::~UsageAnalytics()
{
    // Suspended coroutines hold only a guarded pointer to the recorder; the stop request lets them
    // end early.
    if (m_wake)
        m_wake->request_stop();
    if (m_upload)
        m_upload->request_stop();
}

UsageAnalytics &UsageAnalytics::shared()
{
    // Never deleted, so the recorder stays usable while other static objects are being destroyed
    // at exit.
    static auto *recorder = new UsageAnalytics(std::nullopt, UsageConfiguration::isFixtureProcess());
    return *recorder;
}

bool UsageAnalytics::isActive() const
{
    return m_enabled && m_configuration && m_configuration->collectionPermitted;
}

double UsageAnalytics::wallSeconds() const
{
    return seconds(m_clock.wallNow().time_since_epoch());
}

double UsageAnalytics::monotonicSeconds() const
{
    return seconds(m_clock.now().time_since_epoch());
}

// Identifies where the stored events are meant to go. load() passes it along when reading, so that
// the state is tied to one endpoint, environment and notice version.
std::string UsageAnalytics::destinationSignature() const
{
    if (!m_configuration)
        return {};
    return m_configuration->endpoint.toString(QUrl::FullyEncoded).toStdString() + "|" + m_configuration->environment
           + "|" + m_configuration->noticeVersion;
}

void UsageAnalytics::configure(bool enabled, std::optional<UsageConfiguration> configuration, ContextProvider context,
                               SetupStateProvider setupState)
{
    platform::assertMainThread("UsageAnalytics::configure");
    if (configuration != m_configuration) {
        // Must run before m_stateURL changes, because retire() deletes the file that this path
        // names.
        if (m_loaded)
            retire();
        m_configuration = std::move(configuration);
        m_paused = false;
        if (!m_memoryOnly) {
            if (m_explicitStateURL)
                m_stateURL = m_explicitStateURL;
            else if (m_configuration) {
                const auto &bundle = platform::Bundle::main();
                m_stateURL = UsageStateFile::defaultStateURL(m_configuration->environment,
                                                             bundle ? bundle->identifier() : QString());
            } else {
                m_stateURL.reset();
            }
        }
    }
    m_context = std::move(context);
    m_setupState = std::move(setupState);
    // Comes last: loading the state and starting a session need the new configuration and
    // providers.
    setEnabled(enabled);
}

void UsageAnalytics::setEnabled(bool enabled)
{
    platform::assertMainThread("UsageAnalytics::setEnabled");
    m_enabled = enabled;
    // Turning reporting off, or losing permission to collect, discards the queue and its file
    // instead of merely stopping the upload.
    if (!isActive()) {
        retire();
        return;
    }
    // Runs once until the next retire(), so enabling twice does not replace the state in memory by
    // the one on disk.
    if (!m_loaded) {
        m_loaded = true;
        load();
        std::erase_if(m_state->queue, [](const UsageEnvelope &e) { return !UsageValidation::valid(e); });
        prune();
        persist();
    }
    schedule();
}

void UsageAnalytics::retire()
{
    // Operations handed out earlier carry the old value, so record() ignores them; a running
    // upload compares it before touching the state.
    m_generation = QUuid::createUuid();
    if (m_upload)
        m_upload->request_stop();
    if (m_wake)
        m_wake->request_stop();
    m_upload.reset();
    m_wake.reset();
    m_state.reset();
    m_pruned.reset();
    m_loaded = false;
    m_session.reset();
    m_lastInput.reset();
    m_paused = false;
    m_retryCount = 0;
    m_nextAttempt = 0;
    m_batchLimit = defaultBatchLimit;
    if (m_stateURL)
        QFile::remove(*m_stateURL);
}

void UsageAnalytics::load()
{
    const std::string destination = destinationSignature();
    std::optional<UsageStoredState> stored;
    if (m_stateURL)
        stored = UsageStateFile::read(*m_stateURL, destination);
    m_state = stored ? std::move(*stored) : UsageStoredState::fresh(destination);
}

void UsageAnalytics::prune()
{
    if (m_state)
        m_pruned = UsageStateFile::prune(*m_state, wallSeconds());
}

// The encoding is taken out of m_pruned even when nothing is written, so that an outdated one
// cannot be saved later. For the same reason a prune() must be followed directly by persist(),
// with no change to the state in between.
void UsageAnalytics::persist()
{
    // The encoding of a prune just before, when there was one, is the state's.
    std::optional<std::string> encoded = std::exchange(m_pruned, std::nullopt);
    if (!isActive() || !m_state || !m_stateURL)
        return;
    if (encoded)
        UsageStateFile::write(*m_stateURL, *encoded);
    else
        UsageStateFile::write(*m_stateURL, *m_state);
}

void UsageAnalytics::activity(UsageEntry entry)
{
    platform::assertMainThread("UsageAnalytics::activity");
    // Emitted even while reporting is off. A directly connected slot runs right here and may
    // change the recorder, so its state is checked only afterwards.
    Q_EMIT activityReported(entry);
    if (!isActive() || !m_state)
        return;
    const double now = monotonicSeconds();
    if (m_session && *m_session != -1) {
        // Within the idle limit input merely extends the session: with events at 0, 1000 and 2500
        // s the gaps are 1000 and 1500 s, and one session covers them all.
        if (!m_lastInput || !(now - *m_lastInput >= sessionIdleSeconds)) {
            m_lastInput = now;
            return;
        }
    }
    const double milliseconds = wallSeconds() * 1000;
    // A session is identified by its start in milliseconds; -1 stands for no usable number. While
    // m_session is -1, the next activity tries again instead of extending it.
    std::int64_t id = -1;
    if (std::isfinite(milliseconds) && milliseconds > 0 && milliseconds < 9'223'372'036'854'775'808.0)
        id = std::int64_t(milliseconds);
    // The same millisecond as the last session would give two sessions one id.
    if (id == m_state->lastSession) {
        m_session = -1;
    } else {
        m_session = id;
        if (id > 0)
            m_state->lastSession = id;
    }
    enqueue(usage::SessionStarted{entry, m_setupState ? m_setupState() : UsageSetupState::fresh}, *m_session,
            std::nullopt);
    m_lastInput = now;
}

UsageOperationHandle UsageAnalytics::beginOperation(UsageEntry entry)
{
    platform::assertMainThread("UsageAnalytics::beginOperation");
    if (!isActive())
        return nullptr;
    activity(entry);
    // activity() may leave no session, for instance if a slot switched reporting off meanwhile.
    if (!m_session || !m_state)
        return nullptr;
    return std::make_shared<UsageOperation>(m_generation, *m_session, m_clock);
}

void UsageAnalytics::recordUser(const UsageEvent &event, UsageEntry entry)
{
    record(event, beginOperation(entry));
}

// Applies the rules of an operation before anything is queued: it must belong to this generation,
// a closed one takes no more operation-bound events, and each emission key counts once. A null
// handle, as beginOperation() returns while inactive, is accepted and ignored.
void UsageAnalytics::record(const UsageEvent &event, const UsageOperationHandle &operation)
{
    platform::assertMainThread("UsageAnalytics::record");
    if (!isActive() || !operation || operation->m_generation != m_generation)
        return;
    if (operation->m_terminal && event.isOperationBound())
        return;
    const std::string key = emissionKey(event);
    if (operation->m_emitted.contains(key))
        return;
    if (!event.properties(operation->m_id))
        return;
    if (event.as<usage::CaptureFinished>() || event.as<usage::ScreenshotFallback>()) {
        // The end of a capture or a fallback action counts only if the request was recorded under
        // the same operation.
        if (!operation->m_emitted.contains("capture_requested"))
            return;
    } else if (const auto *reuse = event.as<usage::FrameReuse>()) {
        const std::pair target{reuse->action, reuse->count};
        // The initiated stage fixes action and count; later stages must match them. If 3 frames
        // were announced, a completion for 2 is dropped.
        if (reuse->stage == UsageReuseStage::initiated)
            operation->m_reuseTarget = target;
        else if (operation->m_reuseTarget != target)
            return;
    }
    // Marked before queuing, so an event that enqueue() turns down is still not accepted a second
    // time.
    operation->m_emitted.insert(key);
    if (makesTerminal(event))
        operation->m_terminal = true;
    enqueue(event, operation->m_session, operation->m_id);
}

void UsageAnalytics::enqueue(const UsageEvent &event, std::int64_t session, const std::optional<QUuid> &operation)
{
    if (!isActive())
        return;
    auto properties = event.properties(operation);
    if (!properties || !m_state || m_state->sequence > UsageStateFile::maxStoredSequence)
        return;
    const UsageContext context = m_context ? m_context() : UsageContext{};
    const double wall = wallSeconds();
    if (!context.valid() || !std::isfinite(wall) || wall <= 0 || wall >= largestWallSeconds)
        return;
    // Stored in the state only once the envelope has passed all checks, so a rejected event leaves
    // no gap in the sequence.
    const std::int64_t sequence = m_state->sequence + 1;
    UsageEnvelope envelope;
    envelope.schema_version = 2;
    envelope.event_id = platform::lowercaseUuidString(QUuid::createUuid()).toStdString();
    envelope.event_sequence = sequence;
    envelope.event_name = std::string(event.name());
    // Rounded down to the whole second: 1700000000.9 s becomes 1700000000000 ms.
    envelope.occurred_at_ms = std::int64_t(std::floor(wall)) * 1000;
    envelope.installation_id = m_state->installation;
    envelope.session_id = session;
    envelope.app_version = context.appVersion;
    envelope.app_build = context.appBuild;
    envelope.release_channel = m_configuration->releaseChannel;
    envelope.macos_version = context.osVersion;
    envelope.hardware_model = nullable(context.hardwareModel);
    envelope.cpu_architecture = context.architecture;
    envelope.preferred_language = nullable(context.preferredLanguage);
    envelope.locale = nullable(context.locale);
    envelope.privacy_notice_version = m_configuration->noticeVersion;
    envelope.properties = std::move(*properties);
    if (!UsageValidation::valid(envelope))
        return;
    try {
        if (envelope.encoded().size() > maxEnvelopeBytes)
            return;
    } catch (const std::exception &) {
        return;
    }
    m_state->sequence = sequence;
    m_state->queue.push_back(std::move(envelope));
    prune();
    persist();
    schedule();
}

std::optional<std::pair<QUuid, UsageSetupMode>> UsageAnalytics::setupFlow(bool help)
{
    platform::assertMainThread("UsageAnalytics::setupFlow");
    if (!isActive() || !m_state)
        return std::nullopt;
    // Help always starts a new flow, while ordinary setup continues a stored one. A stored flow
    // without a mode is reported as resumed.
    if (help || !m_state->setupFlow) {
        m_state->setupFlow = QUuid::createUuid();
        m_state->setupMode = help ? UsageSetupMode::help : UsageSetupMode::initial;
        persist();
    }
    return std::pair{*m_state->setupFlow, m_state->setupMode.value_or(UsageSetupMode::resumed)};
}

void UsageAnalytics::endSetupFlow()
{
    platform::assertMainThread("UsageAnalytics::endSetupFlow");
    if (m_state) {
        m_state->setupFlow.reset();
        m_state->setupMode.reset();
    }
    persist();
}

// Upload ----------------------------------------------------------------------

void UsageAnalytics::schedule()
{
    // A running upload calls this again when it ends, so nothing has to be arranged meanwhile. A
    // pause lasts until retire() or a changed configuration.
    if (!isActive() || m_paused || m_upload || !m_state || m_state->queue.empty())
        return;
    // A full batch goes out at once, unless a back-off is running; fewer events wait for the wake
    // so that they travel together.
    if (m_state->queue.size() >= std::size_t(m_batchLimit) && monotonicSeconds() >= m_nextAttempt) {
        startUpload();
        return;
    }
    if (m_wake)
        return;
    double delay = wakeDelaySeconds;
    if (monotonicSeconds() < m_nextAttempt)
        delay = m_nextAttempt - monotonicSeconds();
    delay = std::max(delay, shortestWakeSeconds);
    m_wake.emplace();
    // Rounded up so that the wake does not come before m_nextAttempt: 4.2501 s becomes 4251 ms.
    runWake(this, std::chrono::milliseconds(std::int64_t(std::ceil(delay * 1000))), m_wake->get_token());
}

QCoro::Task<> UsageAnalytics::runWake(QPointer<UsageAnalytics> self, std::chrono::milliseconds delay,
                                      std::stop_token token)
{
    platform::Clock &clock = self->m_clock;
    const bool slept = co_await clock.sleep(delay, token);
    // The recorder may have been destroyed or retired during the sleep, so the pointer is checked
    // before any use.
    if (!slept || !self || token.stop_requested())
        co_return;
    // Cleared first; otherwise startUpload() would take this finished wake for a pending one.
    self->m_wake.reset();
    self->startUpload();
}

void UsageAnalytics::startUpload()
{
    if (m_upload)
        return;
    // A pending wake is superseded: the upload's end schedules the next one,
    // so a back-off is counted from this attempt and not from an older wake.
    if (m_wake) {
        m_wake->request_stop();
        m_wake.reset();
    }
    // Set before the call, because the coroutine starts running at once and may reach its end,
    // where it resets m_upload, before the call returns.
    m_upload.emplace();
    runUpload(this, m_generation, m_upload->get_token());
}

QCoro::Task<> UsageAnalytics::runUpload(QPointer<UsageAnalytics> self, QUuid generation, std::stop_token token)
{
    if (!self)
        co_return;
    co_await flush(self, token);
    // After a retire() m_upload may already belong to a newer upload, which this one must not
    // clear.
    if (!self || self->m_generation != generation || token.stop_requested())
        co_return;
    self->m_upload.reset();
    self->schedule();
}

QCoro::Task<> UsageAnalytics::flush(QPointer<UsageAnalytics> self, std::stop_token token)
{
    UsageAnalytics *r = self.data();
    if (!r->isActive() || r->m_paused || r->monotonicSeconds() < r->m_nextAttempt)
        co_return;
    // Endpoint, generation and transport are copied, since the recorder may be reconfigured or
    // destroyed while the request is under way.
    const QUrl endpoint = r->m_configuration->endpoint;
    std::erase_if(r->m_state->queue, [](const UsageEnvelope &e) { return !UsageValidation::valid(e); });
    r->prune();
    r->persist();
    auto &queue = r->m_state->queue;
    const std::size_t batchSize = std::min(queue.size(), std::size_t(r->m_batchLimit));
    if (batchSize == 0)
        co_return;
    nlohmann::ordered_json events = nlohmann::ordered_json::array();
    // The ids, not the positions, identify what was sent: the queue can grow or be pruned before
    // the answer arrives.
    std::set<std::string> sent;
    for (std::size_t i = 0; i < batchSize; ++i) {
        events.push_back(queue[i].toJson());
        sent.insert(queue[i].event_id);
    }
    QByteArray body;
    try {
        body = QByteArray::fromStdString(platform::json::encode(nlohmann::ordered_json{{"events", std::move(events)}}));
    } catch (const std::exception &) {
        co_return;
    }
    if (body.size() > maxBodyBytes) {
        // Never sent; handled as the server's "too large" so that the queue moves on.
        r->shrinkBatch(sent, batchSize);
        r->persist();
        co_return;
    }
    const QUuid generation = r->m_generation;
    const UsageDelivery::Transport transport = r->m_transport;

    std::optional<UsageDelivery::Response> response;
    try {
        auto exchange = transport(endpoint, body);
        response = co_await std::move(exchange);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    r = self.data();
    // An answer to a stopped upload or an earlier generation must not alter the present queue or
    // its back-off.
    const bool current = r->isActive() && r->m_generation == generation && !token.stop_requested();
    if (!response) {
        if (current)
            r->backoff(std::nullopt);
        co_return;
    }
    if (!current)
        co_return;
    r->settle(*response, sent, batchSize);
    r->persist();
}

// Halves the batch and lets the next attempt follow without delay: 10 becomes 5, then 2, then 1. A
// single event that is still too large is dropped, as it would block the queue forever.
void UsageAnalytics::shrinkBatch(const std::set<std::string> &sent, std::size_t batchSize)
{
    if (batchSize == 1)
        std::erase_if(m_state->queue, [&](const UsageEnvelope &e) { return sent.contains(e.event_id); });
    else
        m_batchLimit = int(batchSize / 2);
    m_nextAttempt = 0;
}

void UsageAnalytics::settle(const UsageDelivery::Response &response, const std::set<std::string> &sent,
                            std::size_t batchSize)
{
    const int status = response.status;
    std::set<std::string> settled;
    // Only ids from this batch count, whatever else the answer lists. A 503 may still have
    // accepted some events; these are removed before backing off.
    if (status == 200 || status == 503)
        std::ranges::set_intersection(response.accepted, sent, std::inserter(settled, settled.end()));
    std::set<std::string> invalid;
    if (status == 200 || status == 503 || status == 400)
        std::ranges::set_intersection(response.invalid, sent, std::inserter(invalid, invalid.end()));
    settled.insert(invalid.begin(), invalid.end());
    std::erase_if(m_state->queue, [&](const UsageEnvelope &e) { return settled.contains(e.event_id); });

    if (status == 413) {
        shrinkBatch(sent, batchSize);
    } else if (status == 200) {
        // Rejected events are settled too: 8 accepted and 2 invalid complete a batch of 10. Only
        // then does the batch size return to its default; a partial result backs off instead.
        if (settled.size() == batchSize) {
            m_retryCount = 0;
            m_nextAttempt = 0;
            m_batchLimit = defaultBatchLimit;
        } else {
            backoff(response.retryAfter);
        }
    } else if (status == 400) {
        // With the invalid events removed, the rest can be tried again at once. A 400 that names
        // none of them would only repeat itself, so uploading pauses.
        if (!invalid.empty())
            m_nextAttempt = 0;
        else
            m_paused = true;
    } else if (status == 429 || status >= 500) {
        backoff(response.retryAfter);
    } else {
        m_paused = true;
    }
}

void UsageAnalytics::backoff(std::optional<double> retryAfter)
{
    m_retryCount = std::min(m_retryCount + 1, highestRetryCount);
    // Doubles from 5 s with each failure: 5, 10, 20 and so on up to 3600 s.
    const double base = std::min(firstBackoffSeconds * std::pow(2.0, m_retryCount - 1), largestBackoffSeconds);
    const double now = monotonicSeconds();
    // Spreads clients between 80 and 120 percent of the base, so that they do not all return
    // together; a base of 20 s gives 16 to 24 s.
    const double factor = 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
    const double delay = std::min(base * factor, largestBackoffSeconds);
    const double advised = retryAfter ? std::min(*retryAfter, largestRetryAfterSeconds) : 0.0;
    // The server's advice can lengthen the delay but not shorten it: 60 s advised against 16 s
    // computed waits 60 s.
    m_nextAttempt = now + (delay <= advised ? advised : delay);
}

} // namespace analytics
