#pragma once

#include "app/analytics/UsageAnalytics.h"
#include "app/shell/ui/Controllers.h"

#include <memory>

namespace shell {

// The setup state usage analytics reports, read from the onboarding progress
// each time it is asked. The onboarding is held weakly: once it is gone the
// state is "fresh".
analytics::UsageAnalytics::SetupStateProvider onboardingSetupState(std::weak_ptr<const OnboardingControl> onboarding);

} // namespace shell
