/*
 * Answers the recorder's requests inside the process: each send is parsed and logged in calls,
 * then answered by the front entry of script, or accepted whole if script is empty. Logging comes
 * before the wait and the throw, so held and failed calls are on record too.
 */
#include "app/analytics/tests/UsageRecorderTesting.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorosignal.h>

namespace analytics::testing {

QCoro::Task<UsageDelivery::Response> FakeTransport::send(QUrl endpoint, QByteArray body)
{
    Call call{endpoint, {}, {}, body.toStdString(), m_clock.now()};
    const auto batch = nlohmann::json::parse(call.body);
    for (const auto &event : batch["events"]) {
        call.ids.push_back(event["event_id"]);
        call.envelopes.push_back(UsageEnvelope::fromJson(nlohmann::ordered_json::parse(event.dump())));
    }
    // Copied before the move below, because the reply still needs the ids once calls owns the
    // Call.
    const std::vector<std::string> ids = call.ids;
    calls.push_back(std::move(call));
    Reply reply = acceptingAll();
    if (!script.empty()) {
        reply = script.front();
        script.pop_front();
    }
    if (reply.hold)
        co_await qCoro(this, &FakeTransport::released);
    if (reply.fail)
        throw UsageDelivery::TransportError("no network");
    if (reply.acceptAll)
        reply.response.accepted.insert(ids.begin(), ids.end());
    for (int i = 0; i < reply.acceptFirst && i < int(ids.size()); ++i)
        reply.response.accepted.insert(ids[std::size_t(i)]);
    // A position outside the batch throws here, while acceptFirst just stops at the batch's end.
    for (const std::size_t i : reply.invalidAt)
        reply.response.invalid.insert(ids.at(i));
    reply.response.accepted.insert(reply.strangers.begin(), reply.strangers.end());
    co_return reply.response;
}

} // namespace analytics::testing
