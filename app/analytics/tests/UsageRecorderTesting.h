#pragma once

// A recorder over a manual clock, a scripted transport and a state file in a
// temporary folder.
#include "app/analytics/UsageAnalytics.h"

#include "tests/support/TemporaryDirectory.h"

#include <QCoreApplication>

#include <deque>
#include <map>

namespace analytics::testing {

// The recorder's transport in tests: records each call and answers from a
// script; an empty script accepts the whole batch with 200.
class FakeTransport : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        UsageDelivery::Response response{200, {}, {}, {}};
        bool acceptAll = false;
        // Ids of the batch named in the reply by position, and ids never sent.
        int acceptFirst = 0;
        std::vector<std::size_t> invalidAt;
        std::vector<std::string> strangers;
        bool fail = false;
        bool hold = false;
    };
    struct Call
    {
        QUrl endpoint;
        std::vector<std::string> ids;
        std::vector<UsageEnvelope> envelopes;
        std::string body;
        platform::Clock::MonotonicTime at;
    };

    explicit FakeTransport(platform::Clock &clock) : m_clock(clock) {}

    UsageDelivery::Transport function()
    {
        return [this](QUrl endpoint, QByteArray body) { return send(std::move(endpoint), std::move(body)); };
    }

    static Reply status(int code, std::optional<double> retryAfter = {})
    {
        Reply reply;
        reply.response.status = code;
        reply.response.retryAfter = retryAfter;
        return reply;
    }
    static Reply acceptingAll()
    {
        Reply reply;
        reply.acceptAll = true;
        return reply;
    }
    static Reply failing()
    {
        Reply reply;
        reply.fail = true;
        return reply;
    }
    static Reply held()
    {
        Reply reply = acceptingAll();
        reply.hold = true;
        return reply;
    }

    std::deque<Reply> script;
    std::vector<Call> calls;

    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();

private:
    QCoro::Task<UsageDelivery::Response> send(QUrl endpoint, QByteArray body);

    platform::Clock &m_clock;
};

inline UsageContext validContext()
{
    return {"1.4.2", "42", "12.0.0", std::nullopt, "x86_64", "en-US", "en-US"};
}

inline UsageConfiguration collectingConfiguration()
{
    return {QUrl(QStringLiteral("https://collector.example/v1/events")), "production", "2026-01", "beta", true};
}

struct RecorderHarness
{
    testsupport::TemporaryDirectory folder;
    platform::ManualClock clock;
    FakeTransport transport{clock};
    QString statePath = folder.filePath(QStringLiteral("Analytics/release-production/state.json"));
    std::unique_ptr<UsageAnalytics> recorder;

    RecorderHarness() { relaunch(); }
    ~RecorderHarness()
    {
        recorder.reset();
        transport.release();
        QCoreApplication::processEvents();
    }

    // A new recorder over the same state file, as after a relaunch.
    void relaunch(bool enabled = true, std::optional<UsageConfiguration> configuration = collectingConfiguration())
    {
        recorder.reset();
        QCoreApplication::processEvents();
        recorder = std::make_unique<UsageAnalytics>(statePath, false, clock, transport.function());
        recorder->configure(enabled, std::move(configuration), validContext, [] { return UsageSetupState::fresh; });
    }

    // One-shot events, each a favourite change.
    void recordEvents(int count)
    {
        for (int i = 0; i < count; ++i)
            recorder->recordUser(usage::FavoriteChanged{true, 1}, UsageEntry::appAction);
    }

    // Every envelope recorded so far, sent or still queued, in sequence order.
    std::vector<UsageEnvelope> recorded() const
    {
        std::map<std::int64_t, UsageEnvelope> bySequence;
        for (const auto &call : transport.calls)
            for (const auto &e : call.envelopes)
                bySequence.emplace(e.event_sequence, e);
        if (recorder->state())
            for (const auto &e : recorder->state()->queue)
                bySequence.emplace(e.event_sequence, e);
        std::vector<UsageEnvelope> result;
        for (auto &[sequence, e] : bySequence)
            result.push_back(std::move(e));
        return result;
    }

    std::vector<std::string> queuedNames() const
    {
        std::vector<std::string> names;
        for (const auto &e : recorded())
            names.push_back(e.event_name);
        return names;
    }
};

} // namespace analytics::testing
