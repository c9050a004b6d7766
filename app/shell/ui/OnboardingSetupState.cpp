/*
 * Gives usage analytics a callback that, at each call, locks the onboarding and maps its current
 * progress to a setup state.
 */
#include "app/shell/ui/OnboardingSetupState.h"

namespace shell {

analytics::UsageAnalytics::SetupStateProvider onboardingSetupState(std::weak_ptr<const OnboardingControl> onboarding)
{
    return [onboarding = std::move(onboarding)] {
        const auto coordinator = onboarding.lock();
        if (!coordinator)
            return analytics::UsageSetupState::fresh;
        return ::onboarding::usageSetupState(coordinator->progress());
    };
}

} // namespace shell
