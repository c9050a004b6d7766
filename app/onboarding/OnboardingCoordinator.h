#pragma once

#include "app/analytics/UsageAnalytics.h"
#include "app/onboarding/OnboardingSteps.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace platform {
class UserDefaults;
}

namespace onboarding {

// What the coordinator reads of the capture coordinator.
class CaptureState
{
public:
    virtual ~CaptureState() = default;
    // A capture has been saved by this process (the capture coordinator's lastSavedFrame).
    virtual bool hasLastSavedFrame() const = 0;
};

// The first-run setup sequence: which step the sheet shows, how far the user
// got (kept in the user defaults) and what the sequence reports to usage
// analytics. Main thread only; created once per process.
class OnboardingCoordinator final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool stepShown READ stepShown NOTIFY stepChanged)

public:
    static inline const QString progressKey = QStringLiteral("onboarding.progress");
    static inline const QString stepKey = QStringLiteral("onboarding.step");
    // Booleans of earlier versions: read at creation, never written.
    static inline const QString legacySetupSeenKey = QStringLiteral("chromeExtensionSetupSeen");
    static inline const QString legacyCompleteKey = QStringLiteral("onboardingComplete");

    // Reads the progress; writes nothing.
    explicit OnboardingCoordinator(platform::UserDefaults &defaults,
                                   analytics::UsageAnalytics &analytics = analytics::UsageAnalytics::shared(),
                                   QObject *parent = nullptr);

    std::optional<OnboardingStep> step() const { return m_step; }
    bool stepShown() const { return m_step.has_value(); }
    std::optional<OnboardingPresentationRoute> route() const { return routeForStep(m_step); }
    OnboardingProgress progress() const { return m_progress; }
    // Whether the progress was past "fresh" when this process began; fixed for the launch.
    bool consentEligibleThisLaunch() const { return m_consentEligibleThisLaunch; }
    bool started() const { return m_started; }

    // The capture state the saved-frame route depends on; none until set. Not owned.
    void setCaptureState(const CaptureState *capture) { m_capture = capture; }
    // The analytics step of the current route.
    std::optional<analytics::UsageSetupStep> currentUsageStep() const;

    // First appearance of the library window: shows the step a launch begins with.
    void start();
    // "Getting Started" and "Finish setup": the sequence again, at the browser step.
    void resume();
    // "Get Started" on the welcome screen.
    void continueFromWelcome();
    // "Continue" on the browser screen, once capture is ready.
    void continueFromBrowser(analytics::UsageBrowser browser);
    // The shortcut screen's back button.
    void returnToBrowser();
    // "Go to Library" on the shortcut screen; does nothing unless ready.
    void finishSetup(bool connectionReady);
    // A capture was saved, with its usage operation.
    void didSaveFrame(const analytics::UsageOperationHandle &usage);
    // Closes the sequence from the saved-frame route.
    void finish();
    // The analytics step now visible, or none.
    void usageStepVisible(std::optional<analytics::UsageSetupStep> step);
    // The sheet appeared, its route changed or the application became active
    // (applicationActive true) or it resigned (false).
    void reportVisibleStep(bool applicationActive);

Q_SIGNALS:
    void stepChanged();
    void progressChanged();

private:
    void setStep(std::optional<OnboardingStep> step);
    void setProgress(OnboardingProgress progress);
    void move(OnboardingStep step);
    void persist();
    void usageComplete(analytics::UsageSetupStep step, std::optional<analytics::UsageBrowser> browser);
    void endUsageFlow();

    platform::UserDefaults &m_defaults;
    analytics::UsageAnalytics &m_analytics;
    const CaptureState *m_capture = nullptr;
    std::optional<OnboardingStep> m_step;
    OnboardingProgress m_progress = OnboardingProgress::fresh;
    bool m_consentEligibleThisLaunch = false;
    bool m_started = false;
    std::optional<std::pair<QUuid, analytics::UsageSetupMode>> m_usageFlow;
    std::optional<analytics::UsageSetupStep> m_visibleUsageStep;
    analytics::UsageOperationHandle m_viewUsage;
};

} // namespace onboarding
