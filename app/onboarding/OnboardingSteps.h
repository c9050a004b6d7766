#pragma once

#include "app/analytics/UsageValues.h"

#include <QString>

#include <optional>

namespace onboarding {

// The step the onboarding sheet shows.
enum class OnboardingStep { welcome, chrome, capture, success };

// How far the user got with the first-run setup; persisted.
enum class OnboardingProgress { fresh, deferred, completed };

// Which screen the sheet shows; no route, no sheet.
enum class OnboardingPresentationRoute { welcome, browser, shortcut, savedFrame };

QString toString(OnboardingStep step);
QString toString(OnboardingProgress progress);
// Nothing for a text that is no raw value.
std::optional<OnboardingStep> stepFromString(const QString &text);
std::optional<OnboardingProgress> progressFromString(const QString &text);

std::optional<OnboardingPresentationRoute> routeForStep(std::optional<OnboardingStep> step);

// The step analytics sees as visible on a route. The saved-frame route shows
// the shortcut screen until the capture coordinator has a saved frame.
std::optional<analytics::UsageSetupStep> usageStepForRoute(std::optional<OnboardingPresentationRoute> route,
                                                           bool hasSavedFrame);

// The browser reported with "Continue": the one connected, else unknown.
analytics::UsageBrowser connectedUsageBrowser(bool chromeConnected, bool safariConnected);

// The setup state analytics reports for a progress.
analytics::UsageSetupState usageSetupState(OnboardingProgress progress);

} // namespace onboarding
