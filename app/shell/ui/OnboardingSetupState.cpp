#include "app/shell/ui/OnboardingSetupState.h"

namespace shell {

analytics::UsageAnalytics::SetupStateProvider onboardingSetupState(std::weak_ptr<const OnboardingControl> onboarding)
{
    return [onboarding = std::move(onboarding)] {
        const auto coordinator = onboarding.lock();
        if (!coordinator)
            return analytics::UsageSetupState::fresh;
        switch (coordinator->progress()) {
        case OnboardingProgress::fresh:
            return analytics::UsageSetupState::fresh;
        case OnboardingProgress::deferred:
            return analytics::UsageSetupState::deferred;
        case OnboardingProgress::completed:
            return analytics::UsageSetupState::completed;
        }
        return analytics::UsageSetupState::fresh;
    };
}

} // namespace shell
