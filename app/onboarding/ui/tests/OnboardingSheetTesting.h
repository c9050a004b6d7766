#pragma once

// The sheet's world: a capture coordinator over a temporary library and
// scripted bridge answers, and an onboarding coordinator over its own defaults
// file and analytics recorder that reads the capture coordinator's saved frame.

#include "app/capture/tests/CoordinatorFixture.h"
#include "app/onboarding/tests/OnboardingTesting.h"

namespace onboarding::ui::testing {

struct CoordinatorSavedFrame final : CaptureState
{
    const capture::CaptureCoordinator *capture = nullptr;
    bool hasLastSavedFrame() const override { return capture && capture->lastSavedFrame(); }
};

class SheetFixture : public onboarding::testing::OnboardingFixture
{
protected:
    coordinatortest::World world;
    CoordinatorSavedFrame savedFrame;

    SheetFixture()
    {
        savedFrame.capture = world.coordinator.get();
        coordinator->setCaptureState(&savedFrame);
    }

    // The bridge answers the next check with these browsers connected.
    void connect(bool chrome, bool safari)
    {
        world.polled.chromeConnected = chrome;
        world.polled.safariConnected = safari;
        world.polled.state = chrome || safari ? "Ready" : "Not Connected";
        testsupport::waitFor(world.coordinator->refreshAccess());
    }
};

} // namespace onboarding::ui::testing
