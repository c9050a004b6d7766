#pragma once

#include "app/shell/ui/Controllers.h"
#include "bridge/BridgeLocations.h"

#include <QStringList>

#include <functional>

namespace shortcuts {
class GlobalCaptureShortcut;
}

namespace shell {

// Whether the launch arguments ask for a fixture library, whatever follows
// them: capture stays off for the whole process.
bool isFixtureLaunch(const QStringList &arguments);

// The capture of an application built without a capture coordinator (the
// widget tests): it owns starting the global hot key and the bridge's server,
// keeps the places derived from the bridge configuration, and reports no
// capture ever running.
class ShellCapture final : public CaptureControl
{
public:
    ShellCapture(shortcuts::ShortcutStore &shortcuts, shortcuts::GlobalCaptureShortcut &hotKey,
                 std::function<void()> startBridge, bool fixtureLaunch,
                 const std::optional<bridge::BridgeConfiguration> &configuration = std::nullopt);

    bool busy() const override { return false; }
    bool storageOperationRunning() const override { return false; }
    void start() override;
    void captureFromMenu() override;
    void prepareForUpdate(std::function<void(bool)> done) override;
    bool preparingForUpdate() const override { return m_preparingForUpdate; }
    void setPreparingForUpdate(bool value) override { m_preparingForUpdate = value; }
    shortcuts::ShortcutStore &shortcuts() override { return m_shortcuts; }

    bool started() const override { return m_started; }
    const bridge::BridgeLocations &bridgeLocations() const { return m_bridgeLocations; }

private:
    shortcuts::ShortcutStore &m_shortcuts;
    shortcuts::GlobalCaptureShortcut &m_hotKey;
    std::function<void()> m_startBridge;
    bool m_fixtureLaunch;
    bool m_started = false;
    bool m_preparingForUpdate = false;
    bridge::BridgeLocations m_bridgeLocations;
};

// The onboarding of a fixture launch: it never shows a step, and Help ▸
// Getting Started has no sequence to resume.
class InertOnboarding final : public OnboardingControl
{
public:
    bool stepShown() const override { return false; }
    OnboardingProgress progress() const override { return m_progress; }
    void start() override { ++m_startCalls; }
    void resume() override {}
    bool canResume() const override { return false; }

    void setProgress(OnboardingProgress progress) { m_progress = progress; }
    int startCalls() const { return m_startCalls; }

private:
    OnboardingProgress m_progress = OnboardingProgress::fresh;
    int m_startCalls = 0;
};

} // namespace shell
