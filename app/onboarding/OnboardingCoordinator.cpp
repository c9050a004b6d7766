/*
 * Drives the setup steps and keeps three things in line: the step on show, the stored progress and
 * the usage records. The constructor reads the progress, start() picks the first step, and the
 * user's actions then move between steps. The view reports which step is visible through
 * reportVisibleStep, which opens the usage flow; completions are recorded only against that
 * visible step. Progress is written when setup completes, while the step is stored only as long as
 * progress is fresh.
 */
#include "app/onboarding/OnboardingCoordinator.h"

#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

namespace onboarding {

using analytics::UsageSetupStep;

OnboardingCoordinator::OnboardingCoordinator(platform::UserDefaults &defaults, analytics::UsageAnalytics &analytics,
                                             QObject *parent)
    : QObject(parent), m_defaults(defaults), m_analytics(analytics)
{
    // A stored progress that parses wins. Without one, either older boolean being true counts as
    // deferred, so such a user does not get the sequence at launch.
    std::optional<OnboardingProgress> stored;
    if (const auto text = m_defaults.stringValue(progressKey))
        stored = progressFromString(*text);
    if (stored)
        m_progress = *stored;
    else if (m_defaults.boolValue(legacySetupSeenKey).value_or(false)
             || m_defaults.boolValue(legacyCompleteKey).value_or(false))
        m_progress = OnboardingProgress::deferred;
    else
        m_progress = OnboardingProgress::fresh;
    m_consentEligibleThisLaunch = m_progress != OnboardingProgress::fresh;
}

std::optional<UsageSetupStep> OnboardingCoordinator::currentUsageStep() const
{
    // Without a capture state this counts as no saved frame.
    return usageStepForRoute(route(), m_capture && m_capture->hasLastSavedFrame());
}

void OnboardingCoordinator::start()
{
    platform::assertMainThread("OnboardingCoordinator::start");
    if (m_started)
        return;
    // Set before the progress check, so the first call uses up the launch's only start even when
    // it shows nothing.
    m_started = true;
    if (m_progress != OnboardingProgress::fresh)
        return;
    std::optional<OnboardingStep> stored;
    if (const auto text = m_defaults.stringValue(stepKey))
        stored = stepFromString(*text);
    // Only these two steps are picked up again; another stored value, or none, begins at the
    // welcome step.
    if (stored == OnboardingStep::chrome || stored == OnboardingStep::capture)
        setStep(stored);
    else
        setStep(OnboardingStep::welcome);
}

void OnboardingCoordinator::resume()
{
    platform::assertMainThread("OnboardingCoordinator::resume");
    m_usageFlow = m_analytics.setupFlow(true);
    // Forgetting the visible step makes the next report count as a new view, even if it names the
    // same step.
    m_visibleUsageStep.reset();
    setStep(OnboardingStep::chrome);
}

void OnboardingCoordinator::continueFromWelcome()
{
    // Recorded before the move: the step change can lead to a report of the next visible step,
    // after which usageComplete would ignore this one.
    usageComplete(UsageSetupStep::welcome, std::nullopt);
    move(OnboardingStep::chrome);
}

void OnboardingCoordinator::continueFromBrowser(analytics::UsageBrowser browser)
{
    usageComplete(UsageSetupStep::browser, browser);
    move(OnboardingStep::capture);
}

void OnboardingCoordinator::returnToBrowser()
{
    move(OnboardingStep::chrome);
}

void OnboardingCoordinator::finishSetup(bool connectionReady)
{
    if (m_step != OnboardingStep::capture || !connectionReady)
        return;
    usageComplete(UsageSetupStep::shortcutIntro, std::nullopt);
    // Taken before the progress is overwritten, so that going through a resumed sequence after
    // completion does not record a second one.
    const bool wasCompleted = m_progress == OnboardingProgress::completed;
    setProgress(OnboardingProgress::completed);
    setStep(std::nullopt);
    persist();
    if (!wasCompleted) {
        const std::optional<QUuid> flow = m_usageFlow ? std::optional(m_usageFlow->first) : std::nullopt;
        m_analytics.record(analytics::usage::SetupCompleted{flow, analytics::UsageSetupCompletion::continue_},
                           m_viewUsage);
    }
    endUsageFlow();
}

// A saved frame completes setup from whatever progress it finds. Later saves do nothing unless the
// sequence is open again, when they only rewrite the stored progress and advance the step.
void OnboardingCoordinator::didSaveFrame(const analytics::UsageOperationHandle &usage)
{
    if (m_progress == OnboardingProgress::completed && !m_step)
        return;
    if (m_progress == OnboardingProgress::completed) {
        persist();
    } else {
        setProgress(OnboardingProgress::completed);
        persist();
        const std::optional<QUuid> flow = m_usageFlow ? std::optional(m_usageFlow->first) : std::nullopt;
        m_analytics.record(analytics::usage::SetupCompleted{flow, analytics::UsageSetupCompletion::captureSaved},
                           usage);
    }
    // From the browser or shortcut step the sheet goes on to success. On the welcome step it stays
    // put, and with no step shown none is opened.
    if (m_step == OnboardingStep::capture || m_step == OnboardingStep::chrome)
        setStep(OnboardingStep::success);
}

// Progress is left alone: closing the sheet does not by itself complete setup.
void OnboardingCoordinator::finish()
{
    setStep(std::nullopt);
    endUsageFlow();
}

// Records a view each time a different step becomes visible. None, as when the application
// resigns, clears the step and its operation, so coming back to the same step counts as a new
// view.
void OnboardingCoordinator::usageStepVisible(std::optional<UsageSetupStep> step)
{
    if (!step) {
        if (m_visibleUsageStep) {
            m_visibleUsageStep.reset();
            m_viewUsage.reset();
        }
        return;
    }
    if (step == m_visibleUsageStep)
        return;
    m_visibleUsageStep = step;
    // A flow is kept only while the previous view's operation exists and belongs to the current
    // generation; otherwise it is asked for again below.
    if (!m_viewUsage || m_viewUsage->generation() != m_analytics.generation())
        m_usageFlow.reset();
    m_viewUsage = m_analytics.beginOperation(analytics::UsageEntry::appAction);
    // Without an operation nothing is recorded for this view, and the flow is dropped so that
    // usageComplete stays silent too.
    if (!m_viewUsage) {
        m_usageFlow.reset();
        return;
    }
    if (!m_usageFlow)
        m_usageFlow = m_analytics.setupFlow(false);
    if (m_usageFlow)
        m_analytics.record(analytics::usage::SetupViewed{m_usageFlow->first, m_usageFlow->second, *step},
                           m_viewUsage);
}

void OnboardingCoordinator::reportVisibleStep(bool applicationActive)
{
    usageStepVisible(applicationActive ? currentUsageStep() : std::nullopt);
}

void OnboardingCoordinator::setStep(std::optional<OnboardingStep> step)
{
    if (m_step == step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}

void OnboardingCoordinator::setProgress(OnboardingProgress progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void OnboardingCoordinator::move(OnboardingStep step)
{
    setStep(step);
    // The stored step serves only to continue an unfinished first run, since start() reads it only
    // while progress is fresh.
    if (m_progress == OnboardingProgress::fresh)
        m_defaults.setValue(stepKey, toString(step));
}

void OnboardingCoordinator::persist()
{
    m_defaults.setValue(progressKey, toString(m_progress));
    // Past fresh the stored step has no reader, so it is removed.
    if (m_progress != OnboardingProgress::fresh)
        m_defaults.remove(stepKey);
}

void OnboardingCoordinator::usageComplete(UsageSetupStep step, std::optional<analytics::UsageBrowser> browser)
{
    // A completion counts only for the step last reported visible and within a flow, so each one
    // follows a view of the same step.
    if (step != m_visibleUsageStep || !m_usageFlow)
        return;
    m_analytics.record(analytics::usage::SetupStepCompleted{m_usageFlow->first, m_usageFlow->second, step, browser},
                       m_viewUsage);
}

void OnboardingCoordinator::endUsageFlow()
{
    // The stored flow ends with the sequence; the recorder writes its state.
    m_analytics.endSetupFlow();
}

} // namespace onboarding
