#pragma once

// The controller's test bench: a manual clock, the extension's defaults in a
// temporary file, a scripted browser as the process's browser, a transport
// that records what the extension sends (and can fail or take time), and a
// capture flow that only records its runs.

#include "safari-extension/SafariCaptureController.h"
#include "SafariChannelTesting.h"

#include "bridge/CaptureError.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "platform/safari/ScriptedSafari.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace controllertesting {

using namespace std::chrono_literals;
using bridge::BridgeMessage;
using bridge::ChromeCaptureError;
using platform::safari::ScriptedBrowser;
using safariextension::SafariCaptureController;

// Records every message the controller hands to the transport.
class FakeTransport
{
public:
    explicit FakeTransport(platform::Clock &clock) : m_clock(clock) {}

    std::vector<BridgeMessage> sent;
    // The failure of every send from now on (nothing: they succeed).
    std::optional<ChromeCaptureError> failure;
    // How long each send takes on the clock.
    std::chrono::milliseconds delay{0};
    int streams = 0;
    int openAppCalls = 0;
    bool openAppFails = false;

    QCoro::Task<void> deliver(BridgeMessage message)
    {
        sent.push_back(message);
        const auto failing = failure;
        const auto wait = delay;
        if (wait.count() > 0)
            co_await m_clock.sleep(wait);
        if (failing)
            throw bridge::CaptureError(*failing);
    }

    QCoro::Task<void> deliverAll(std::vector<BridgeMessage> messages)
    {
        ++streams;
        for (auto &message : messages)
            sent.push_back(message);
        const auto failing = failure;
        const auto wait = delay;
        if (wait.count() > 0)
            co_await m_clock.sleep(wait);
        if (failing)
            throw bridge::CaptureError(*failing);
    }

    QCoro::Task<void> launch()
    {
        ++openAppCalls;
        if (openAppFails)
            throw safariextension::SafariAppLaunchError(QStringLiteral("no such application"));
        co_return;
    }

    std::vector<BridgeMessage> ofType(const std::string &type) const
    {
        std::vector<BridgeMessage> found;
        for (const auto &message : sent)
            if (message.type == type)
                found.push_back(message);
        return found;
    }
    std::vector<std::string> types() const
    {
        std::vector<std::string> found;
        for (const auto &message : sent)
            found.push_back(message.type);
        return found;
    }

private:
    platform::Clock &m_clock;
};

// A capture flow that records its runs; the test ends them.
struct FakeFlow
{
    struct Run
    {
        BridgeMessage request;
        std::string id;
        std::stop_source stop;
    };
    std::vector<Run> runs;
};

class UnusedScreenshots final : public safariextension::SafariScreenshotStage
{
public:
    QCoro::Task<bridge::ChromeFrame> take(safariextension::SafariCaptureHost &, safariextension::SafariScreenshotInput,
                                          std::stop_token) override
    {
        ADD_FAILURE() << "no screenshot expected";
        co_return bridge::ChromeFrame{};
    }
};

// Runs posted main-thread work until nothing is left.
inline void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

class ControllerTest : public ::testing::Test
{
protected:
    ControllerTest()
    {
        platform::safari::SafariApplication::setBrowser(browser);
    }
    ~ControllerTest() override
    {
        controller.reset();
        settle();
        platform::safari::SafariApplication::setBrowser(nullptr);
    }

    safariextension::SafariControllerDependencies dependencies()
    {
        safariextension::SafariControllerDependencies d;
        d.clock = &clock;
        d.defaults = defaults.get();
        d.send = [this](BridgeMessage message) { return transport.deliver(std::move(message)); };
        d.stream = [this](std::vector<BridgeMessage> messages, platform::Clock::BootTime, std::stop_token) {
            return transport.deliverAll(std::move(messages));
        };
        d.openApp = [this] { return transport.launch(); };
        d.runCapture = [this](safariextension::SafariCaptureHost &, safariextension::SafariScreenshotStage &,
                              BridgeMessage request, std::string id, std::stop_source stop) -> QCoro::Task<void> {
            flow.runs.push_back({std::move(request), std::move(id), std::move(stop)});
            return recordedRun();
        };
        d.screenshots = std::make_shared<UnusedScreenshots>();
        d.shortVersion = "1.4.2";
        d.bundleVersion = "512";
        d.refreshLoop = false;
        return d;
    }

    static QCoro::Task<void> recordedRun() { co_return; }

    SafariCaptureController &make()
    {
        controller = std::make_unique<SafariCaptureController>(dependencies());
        return *controller;
    }

    // A message of the application addressed to this extension.
    BridgeMessage fromApp(std::string type) const
    {
        BridgeMessage message;
        message.type = std::move(type);
        message.profileID = controller->profileID();
        message.sessionID = controller->sessionID();
        return message;
    }
    void receive(const BridgeMessage &message)
    {
        controller->receive(message);
        settle();
    }
    void connect(std::optional<std::string> mode = std::string("ask"))
    {
        BridgeMessage status = fromApp("status");
        status.state = "ready";
        status.safariFallbackMode = std::move(mode);
        receive(status);
    }
    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        settle();
    }

    // Runs a controller operation to its end (within the clock's present).
    // The outcome is shared with the running operation, which may end later.
    template<typename T>
    std::shared_ptr<channeltesting::Outcome<T>> run(QCoro::Task<T> task)
    {
        auto outcome = std::make_shared<channeltesting::Outcome<T>>();
        channeltesting::record(std::move(task), *outcome);
        settle();
        return outcome;
    }
    std::shared_ptr<channeltesting::Outcome<std::monostate>> runVoid(QCoro::Task<void> task)
    {
        auto outcome = std::make_shared<channeltesting::Outcome<std::monostate>>();
        recordVoid(std::move(task), *outcome);
        settle();
        return outcome;
    }
    static QCoro::Task<void> recordVoid(QCoro::Task<void> task, channeltesting::Outcome<std::monostate> &outcome)
    {
        try {
            co_await std::move(task);
            outcome.value = std::monostate{};
        } catch (...) {
            outcome.error = std::current_exception();
        }
        ++outcome.resumed;
    }

    // The target of the opened window's page, resolved by the controller.
    safariextension::SafariTarget resolve(const ScriptedBrowser::Opened &opened)
    {
        auto outcome = run(controller->target(opened.windowHandle(), {}));
        EXPECT_TRUE(outcome->value.has_value());
        return outcome->value.value_or(safariextension::SafariTarget{});
    }

    platform::ManualClock clock;
    channeltesting::DrainEvents drain; // after the controller, before the clock
    QTemporaryDir folder;
    std::unique_ptr<platform::UserDefaults> defaults =
        std::make_unique<platform::UserDefaults>(folder.filePath(QStringLiteral("extension.json")));
    std::shared_ptr<ScriptedBrowser> browser = std::make_shared<ScriptedBrowser>();
    FakeTransport transport{clock};
    FakeFlow flow;
    std::unique_ptr<SafariCaptureController> controller;
};

} // namespace controllertesting
