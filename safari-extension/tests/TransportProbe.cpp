// The extension's transport in a process of its own: tests place this program
// as "QuillmoteSafariExtension" in the extension plug-in of a test bundle, so
// that it finds its bundle, configuration and peer as the extension does.
//
// Commands on stdin, one JSON object a line; one JSON line on stdout for each,
// {"result": "ok"} or {"error": "<code>"} (a capture failure's name,
// "cancelled", "launchFailed" or "other"), with "elapsedMs". Deadlines are
// milliseconds from now on the boot clock (negative: already past).
// "cancelAfterMs" stops the caller's token after that long (0: before the call).
//   {"send": {...}}
//   {"stream": [{...}, ...], "deadlineMs": n, "cancelAfterMs": m}
//   {"open": true, "deadlineMs": n, "cancelAfterMs": m}   keeps the session
//   {"sessionSend": {...}, "cancelAfterMs": m}
//   {"release": true}                                     drops the session
//   {"openApp": true}
#include "bridge/CaptureError.h"
#include "bridge/BridgeWire.h"
#include "platform/BlockingWait.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "safari-extension/SafariNativeTransport.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <iostream>
#include <memory>
#include <stop_token>
#include <string>

namespace {

namespace transport = safariextension::SafariNativeTransport;
using bridge::BridgeMessage;
using nlohmann::json;

std::shared_ptr<transport::Session> probeSession;

platform::Clock::BootTime deadlineOf(const json &command)
{
    return platform::Clock::system().bootNow() + std::chrono::milliseconds(command.value("deadlineMs", 60'000));
}

QCoro::Task<void> run(const json &command, std::stop_token token)
{
    if (command.contains("send")) {
        co_await transport::send(BridgeMessage::fromJson(command["send"]));
    } else if (command.contains("stream")) {
        std::vector<BridgeMessage> messages;
        for (const auto &message : command["stream"])
            messages.push_back(BridgeMessage::fromJson(message));
        co_await transport::stream(std::move(messages), deadlineOf(command), token);
    } else if (command.contains("open")) {
        probeSession = co_await transport::Session::open(deadlineOf(command), token);
    } else if (command.contains("sessionSend")) {
        if (!probeSession)
            throw std::logic_error("no session");
        co_await probeSession->send(BridgeMessage::fromJson(command["sessionSend"]), token);
    } else if (command.contains("release")) {
        probeSession.reset();
    } else if (command.contains("openApp")) {
        co_await transport::openApp();
    } else {
        throw std::logic_error("unknown command");
    }
}

json perform(const json &command)
{
    std::stop_source stop;
    const int cancelAfter = command.value("cancelAfterMs", -1);
    if (cancelAfter == 0)
        stop.request_stop();
    else if (cancelAfter > 0)
        QTimer::singleShot(cancelAfter, [stop]() mutable { stop.request_stop(); });
    const auto started = std::chrono::steady_clock::now();
    json reply;
    try {
        platform::blockingWait(run(command, stop.get_token()));
        reply = {{"result", "ok"}};
    } catch (const bridge::CaptureError &error) {
        reply = {{"error", std::string(bridge::toString(error.code()))}};
    } catch (const safariextension::SafariTransportCancelled &) {
        reply = {{"error", "cancelled"}};
    } catch (const safariextension::SafariAppLaunchError &error) {
        reply = {{"error", "launchFailed"}, {"detail", error.what()}};
    } catch (const std::exception &error) {
        reply = {{"error", "other"}, {"detail", error.what()}};
    }
    reply["elapsedMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    return reply;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    platform::log::setSubsystem(QString::fromLatin1(bridge::BridgeWire::safariExtensionIdentifier));
    bridge::BridgeWire::ignoreSigpipe();
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto command = json::parse(line, nullptr, false);
        if (command.is_discarded())
            return 2;
        std::cout << perform(command).dump() << std::endl;
    }
    probeSession.reset();
    return 0;
}
