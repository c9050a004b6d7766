// libFuzzer harness: message sequences of two Safari sessions into the
// bridge's dispatcher, with captures, foreground changes and time passing in
// between. Whatever arrives, every capture ends exactly once and leaves no
// state behind.
//
// Input: lines. "c<id>" starts a capture (request id <id> when given), "a<n>"
// lets n × 100 ms pass, "s" / "g" / "o" bring Safari, Chrome or another
// application to the front; any other line is a message (JSON) of session 1,
// or of session 2 when it starts with "2".
#include "app/capture/ExtensionCaptureBridge.h"
#include "bridge/BridgeMessage.h"
#include "platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

class QuietSafari final : public platform::safari::SafariPort
{
public:
    bool installed() const override { return true; }
    std::optional<QString> version() const override { return QStringLiteral("18.4"); }
    bool running() const override { return true; }
    QCoro::Task<bool> extensionEnabled(const std::string &) override { co_return true; }
    void showSettings(const std::string &, std::function<void(std::optional<platform::safari::SafariError>)>) override {}
    void dispatchMessage(const std::string &, const std::string &, const nlohmann::json &userInfo,
                         std::function<void(std::optional<platform::safari::SafariError>)> completion) override
    {
        // Every third delivery fails, as Safari may report.
        if (completion && userInfo.dump().size() % 3 == 0)
            completion(platform::safari::SafariError{"fuzz", 1});
    }
};

constexpr const char *profile = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char *sessions[] = {"5A5A5A5A-0000-4000-8000-00000000000A", "5B5B5B5B-0000-4000-8000-00000000000B"};

void setUpOnce()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // A private runtime folder for the bridge's socket.
    char folder[] = "/tmp/quillmote-fuzz-XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    setUpOnce();
    static QuietSafari safari;
    capture::ManualBridgeTimers timers;
    auto config = bridge::BridgeConfiguration{};
    config.hostName = "com.quillmote.capture.fuzz";
    config.extensionID = "fuzz";
    config.appGroup = "QUILLFUZZ1.com.quillmote";
    int captures = 0;
    auto ended = std::make_shared<int>(0);
    {
        capture::ExtensionCaptureBridge bridge({.configuration = config, .safari = &safari, .timers = &timers});
        bridge.runAndWait([&] {
            bridge.setOnTriggerNow([](const std::string &) {});
            bridge.setFallbackLifecycleNow([](const capture::CaptureFallbackLifecycle &) {});
            bridge.setChangeSafariFallbackNow([](const std::string &, std::function<void()> done) { done(); });
        });
        const std::string_view input(reinterpret_cast<const char *>(data), size);
        std::size_t at = 0;
        while (at <= input.size()) {
            std::size_t end = input.find('\n', at);
            if (end == std::string_view::npos)
                end = input.size();
            const std::string_view line = input.substr(at, end - at);
            at = end + 1;
            if (line.empty())
                continue;
            switch (line.front()) {
            case 'c': {
                ++captures;
                std::optional<std::string> id;
                if (line.size() > 1)
                    id = std::string(line.substr(1));
                bridge.runAndWait([&, ended] {
                    bridge.captureReportedNow(id, std::nullopt, [ended](capture::ExtensionCaptureBridge::CaptureOutcome) {
                        ++*ended;
                    });
                });
                continue;
            }
            case 'a':
                timers.advance(std::chrono::milliseconds(100 * (line.size() > 1 ? std::uint8_t(line[1]) : 1)));
                bridge.runAndWait([] {});
                continue;
            case 's':
            case 'g':
            case 'o':
                bridge.runAndWait([&, c = line.front()] {
                    bridge.applicationActivatedNow(c == 's'   ? std::optional<std::string>("com.apple.Safari")
                                                   : c == 'g' ? std::optional<std::string>("com.google.Chrome")
                                                              : std::nullopt);
                });
                continue;
            default:
                break;
            }
            const bool second = line.front() == '2';
            bridge::BridgeMessage message;
            try {
                message = bridge::BridgeMessage::decode(second ? line.substr(1) : line);
            } catch (const std::exception &) {
                continue;
            }
            message.profileID = profile;
            message.sessionID = sessions[second ? 1 : 0];
            message.nativeProfileID = second ? std::string(sessions[0]) : std::string("default");
            bridge.runAndWait([&] { bridge.receiveSafariNow(message); });
        }
        // Every deadline passes: nothing may still wait.
        timers.advance(std::chrono::minutes(2));
        bridge.runAndWait([&] {
            if (bridge.hasPendingCaptureNow() || bridge.resolvingNow() || bridge.openProbesNow() != 0
                || !bridge.fallbackHandlesNow().empty())
                std::abort();
        });
    }
    if (*ended != captures)
        std::abort();
    return 0;
}
