#pragma once

#include "app/onboarding/OnboardingCoordinator.h"
#include "app/shell/ui/Controllers.h"

#include "app/capture/CaptureCoordinator.h"

namespace shell {

// The onboarding coordinator as the shell's start-up task, menus and usage
// setup state see it. The coordinator is not owned.
class OnboardingCoordinatorControl final : public OnboardingControl
{
public:
    explicit OnboardingCoordinatorControl(onboarding::OnboardingCoordinator &coordinator)
        : m_coordinator(coordinator)
    {
    }

    bool stepShown() const override { return m_coordinator.stepShown(); }
    OnboardingProgress progress() const override { return m_coordinator.progress(); }
    void start() override { m_coordinator.start(); }
    void resume() override { m_coordinator.resume(); }
    bool canResume() const override { return true; }

    onboarding::OnboardingCoordinator &coordinator() const { return m_coordinator; }

private:
    onboarding::OnboardingCoordinator &m_coordinator;
};

// What the onboarding coordinator reads of the application's capture.
class CaptureControlState final : public onboarding::CaptureState
{
public:
    explicit CaptureControlState(CaptureControl &capture) : m_capture(capture) {}

    bool hasLastSavedFrame() const override
    {
        const capture::CaptureCoordinator *coordinator = m_capture.coordinator();
        return coordinator && coordinator->lastSavedFrame();
    }

private:
    CaptureControl &m_capture;
};

} // namespace shell
