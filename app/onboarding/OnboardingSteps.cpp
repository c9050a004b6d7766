/*
 * Translates the onboarding enums into the texts they are stored under and back, into the screen
 * to show, and into the values reported to analytics. A step leads to a route through
 * routeForStep, and the route, with whether a frame is saved, leads to the analytics step through
 * usageStepForRoute. The functions hold no state and depend on their arguments alone.
 */
#include "app/onboarding/OnboardingSteps.h"

#include "platform/RawValue.h"

#include <array>

namespace onboarding {

QString toString(OnboardingStep step)
{
    // With no default label, a compiler that checks switches can point out an enumerator added
    // without a case. The return after the switch only serves values outside the enum.
    switch (step) {
    case OnboardingStep::welcome:
        return QStringLiteral("welcome");
    case OnboardingStep::chrome:
        return QStringLiteral("chrome");
    case OnboardingStep::capture:
        return QStringLiteral("capture");
    case OnboardingStep::success:
        return QStringLiteral("success");
    }
    return {};
}

QString toString(OnboardingProgress progress)
{
    // These texts are stored between launches, so changing one would leave saved progress
    // unreadable under the new text.
    switch (progress) {
    case OnboardingProgress::fresh:
        return QStringLiteral("fresh");
    case OnboardingProgress::deferred:
        return QStringLiteral("deferred");
    case OnboardingProgress::completed:
        return QStringLiteral("completed");
    }
    return {};
}

std::optional<OnboardingStep> stepFromString(const QString &text)
{
    // The array is kept by hand: a new step has to be added here as well as in toString, and the
    // compiler does not notice if it is left out.
    static constexpr std::array steps{OnboardingStep::welcome, OnboardingStep::chrome, OnboardingStep::capture,
                                      OnboardingStep::success};
    return platform::caseForRawValue(steps, text);
}

std::optional<OnboardingProgress> progressFromString(const QString &text)
{
    static constexpr std::array progresses{OnboardingProgress::fresh, OnboardingProgress::deferred,
                                           OnboardingProgress::completed};
    return platform::caseForRawValue(progresses, text);
}

std::optional<OnboardingPresentationRoute> routeForStep(std::optional<OnboardingStep> step)
{
    // No step means no route, which in turn means no sheet and no analytics step.
    if (!step)
        return std::nullopt;
    switch (*step) {
    case OnboardingStep::welcome:
        return OnboardingPresentationRoute::welcome;
    case OnboardingStep::chrome:
        return OnboardingPresentationRoute::browser;
    case OnboardingStep::capture:
        return OnboardingPresentationRoute::shortcut;
    case OnboardingStep::success:
        return OnboardingPresentationRoute::savedFrame;
    }
    return std::nullopt;
}

std::optional<analytics::UsageSetupStep> usageStepForRoute(std::optional<OnboardingPresentationRoute> route,
                                                           bool hasSavedFrame)
{
    using analytics::UsageSetupStep;
    if (!route)
        return std::nullopt;
    switch (*route) {
    case OnboardingPresentationRoute::welcome:
        return UsageSetupStep::welcome;
    case OnboardingPresentationRoute::browser:
        return UsageSetupStep::browser;
    case OnboardingPresentationRoute::shortcut:
        return UsageSetupStep::shortcutIntro;
    case OnboardingPresentationRoute::savedFrame:
        // The route alone does not decide the step: right after a frame is saved this gives
        // success, and if the frame goes away the same route gives shortcutIntro again.
        return hasSavedFrame ? UsageSetupStep::success : UsageSetupStep::shortcutIntro;
    }
    return std::nullopt;
}

analytics::UsageBrowser connectedUsageBrowser(bool chromeConnected, bool safariConnected)
{
    if (chromeConnected && !safariConnected)
        return analytics::UsageBrowser::chrome;
    if (safariConnected && !chromeConnected)
        return analytics::UsageBrowser::safari;
    // Reached with both browsers connected as well as with none.
    return analytics::UsageBrowser::unknown;
}

analytics::UsageSetupState usageSetupState(OnboardingProgress progress)
{
    switch (progress) {
    case OnboardingProgress::fresh:
        return analytics::UsageSetupState::fresh;
    case OnboardingProgress::deferred:
        return analytics::UsageSetupState::deferred;
    case OnboardingProgress::completed:
        return analytics::UsageSetupState::completed;
    }
    // A value outside the enum is reported as fresh, since this function has no empty result to
    // give.
    return analytics::UsageSetupState::fresh;
}

} // namespace onboarding
