// The application's bridge, run alone: tests place this program as the
// "Quillmote" executable of a test bundle, so that the bundle's real native
// host connects to it and passes the peer check.
//
// It reports on stdout, one JSON object a line: {"event":"listening"} or
// {"event":"failed","issue":…}, then {"event":"status",…} for every
// published status. An extension's trigger is reported as {"event":"trigger"}
// and captured at once; its end as {"event":"capture","frame":…,"error":…}. Commands come on stdin, one JSON object a line:
//   {"status": true}   report the current status
//   {"quit": true}     exit
#include "app/capture/ExtensionCaptureBridge.h"
#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex outputMutex;

void report(const nlohmann::json &record)
{
    std::lock_guard lock(outputMutex);
    std::cout << record.dump() << std::endl;
}

nlohmann::json describe(const capture::CaptureBridgeStatus &status)
{
    nlohmann::json profiles = nlohmann::json::array();
    for (const auto &profile : status.profiles)
        profiles.push_back({{"id", profile.id}, {"name", profile.name}, {"browser", profile.browser}});
    return {{"event", "status"},
            {"state", status.state},
            {"profiles", profiles},
            {"chromeConnected", status.chromeConnected},
            {"setupIssue", status.setupIssue ? int(*status.setupIssue) : -1}};
}

} // namespace

int main()
{
    bridge::BridgeWire::ignoreSigpipe();
    capture::ExtensionCaptureBridge bridge;
    const auto started = bridge.runAndWait([&] {
        bridge.startNow();
        bridge.setOnChangeNow([](const capture::CaptureBridgeStatus &status) { report(describe(status)); });
        bridge.setOnTriggerNow([&bridge](const std::string &id) {
            report({{"event", "trigger"}, {"id", id}});
            bridge.executor().post([&bridge, id] {
                bridge.captureReportedNow(id, std::nullopt, [](capture::ExtensionCaptureBridge::CaptureOutcome outcome) {
                    nlohmann::json record{{"event", "capture"}, {"frame", false}};
                    if (std::holds_alternative<bridge::ChromeFrame>(outcome)) {
                        record["frame"] = true;
                    } else {
                        try {
                            std::rethrow_exception(std::get<std::exception_ptr>(outcome));
                        } catch (const bridge::CaptureTransportFailure &failure) {
                            if (const auto code = failure.underlyingCode())
                                record["error"] = std::string(bridge::toString(*code));
                        } catch (...) {
                        }
                    }
                    report(record);
                });
            });
        });
        return bridge.statusNow();
    });
    if (started.setupIssue)
        report({{"event", "failed"}, {"issue", int(*started.setupIssue)}});
    else
        report({{"event", "listening"}});

    std::string line;
    while (std::getline(std::cin, line)) {
        const auto command = nlohmann::json::parse(line, nullptr, false);
        if (command.is_discarded() || command.contains("quit"))
            break;
        if (command.contains("status"))
            report(describe(bridge.runAndWait([&] { return bridge.statusNow(); })));
    }
    return 0;
}
