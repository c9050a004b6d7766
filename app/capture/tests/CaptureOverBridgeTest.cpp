// The coordinator over a real bridge, with a native host connected from this
// test that answers every capture request at once: what an extension sees of
// the captures it triggers.
#include "BridgeTestFixture.h"
#include "CoordinatorFixture.h"

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using capturetest::BridgeMessage;
using capturetest::Host;

constexpr const char *pressedTrigger = "5B0C2B9E-3D4A-4F6E-8A1B-2C3D4E5F6A70";
constexpr const char *pressedAgainTrigger = "5B0C2B9E-3D4A-4F6E-8A1B-2C3D4E5F6A71";

class CaptureOverBridge : public capturetest::RoutingFixture
{
protected:
    // The host's reader: records every message and answers each capture
    // request with a frame.
    void listen(Host &host)
    {
        m_reader = std::thread([this, host]() mutable {
            for (;;) {
                std::optional<BridgeMessage> message;
                try {
                    message = host.connection->receive();
                } catch (const std::exception &) {
                }
                if (!message)
                    return;
                if (message->type == "capture" && message->id)
                    deliverWhole(host, *message->id);
                const std::lock_guard lock(m_mutex);
                m_received.push_back(*message);
            }
        });
    }

    void TearDown() override
    {
        if (m_reader.joinable())
            m_reader.join();
        capturetest::RoutingFixture::TearDown();
    }

    // The answer the extension got for its trigger ("saved" or "failure").
    std::optional<BridgeMessage> answer(const std::string &id)
    {
        const std::lock_guard lock(m_mutex);
        for (const auto &message : m_received)
            if (message.id == id && (message.type == "saved" || message.type == "failure"))
                return message;
        return std::nullopt;
    }

    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<BridgeMessage> m_received;
};

// The extension's shortcut pressed again while the first save's post-save
// actions still run (the file manager takes its time to show the new file):
// the second trigger is taken and its frame saved too.
TEST_F(CaptureOverBridge, ATriggerDuringTheFirstSavesTailCaptures)
{
    std::optional<Host> host;
    int reveals = 0;
    coordinatortest::World world([&](capture::CaptureCoordinator::Options &options) {
        options.bridge = &bridge();
        options.captureFrame = {};
        options.captureFallback = {};
        options.completeSave = {};
        options.desktop.reveal = [&](const QString &) {
            if (reveals++ > 0)
                return;
            host->send(BridgeMessage{.type = "trigger", .id = pressedAgainTrigger, .windowID = 1, .tabID = 7});
            // As long as the file manager's answer over the session bus may take.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        };
    });
    world.preferences.setRevealCapture(true);
    world.coordinator->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.polls > 0; })) << "the coordinator has taken the bridge's triggers";
    host = greet(capturetest::profileA);
    listen(*host);

    host->send(BridgeMessage{.type = "trigger", .id = pressedTrigger, .windowID = 1, .tabID = 7});
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer(pressedTrigger) && answer(pressedAgainTrigger); }, 20000));
    testsupport::waitFor(world.coordinator->idle());
    host->connection->close();

    const auto first = answer(pressedTrigger);
    const auto second = answer(pressedAgainTrigger);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->type, "saved");
    EXPECT_EQ(second->type, "saved") << second->error.value_or("") << ": " << second->detail.value_or("");
    EXPECT_EQ(world.savedFiles().size(), 2);
    EXPECT_EQ(reveals, 2);
}

} // namespace
