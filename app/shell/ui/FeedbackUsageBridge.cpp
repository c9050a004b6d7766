/*
 * Turns what happens in the feedback window into usage analytics records. connect installs two
 * hooks on the control: one records an opening at once, the other starts an operation when a send
 * begins and returns the function that records how it ended. Two switch helpers translate the
 * feedback enums into the analytics ones. The recorder is held through a QPointer, so hooks that
 * outlive it do nothing.
 */
#include "app/shell/ui/FeedbackUsageBridge.h"

#include "app/analytics/UsageAnalytics.h"

#include <QPointer>

namespace shell::FeedbackUsageBridge {
namespace {

using analytics::UsageFeedbackEntry;
using analytics::UsageReason;

UsageFeedbackEntry usageEntry(FeedbackEntry entry)
{
    switch (entry) {
    case FeedbackEntry::help:
        return UsageFeedbackEntry::help;
    case FeedbackEntry::about:
        return UsageFeedbackEntry::about;
    case FeedbackEntry::toolbar:
        return UsageFeedbackEntry::mainWindow;
    case FeedbackEntry::keyboard:
        return UsageFeedbackEntry::keyboard;
    }
    // Reached only by a value outside the named cases. Leaving out a default label lets the
    // compiler warn when an entry is added without a mapping.
    return UsageFeedbackEntry::help;
}

// Several errors share one reason, so the record is coarser than the error: rateLimited and
// idempotencyConflict both become serviceRejected.
UsageReason failureReason(FeedbackClientError error)
{
    switch (error) {
    case FeedbackClientError::notConfigured:
        return UsageReason::unknown;
    case FeedbackClientError::network:
        return UsageReason::networkError;
    case FeedbackClientError::invalidResponse:
        return UsageReason::invalidResponse;
    case FeedbackClientError::payloadTooLarge:
        return UsageReason::tooLarge;
    case FeedbackClientError::invalidRequest:
    case FeedbackClientError::unsupportedAttachment:
    case FeedbackClientError::idempotencyConflict:
    case FeedbackClientError::submissionInProgress:
    case FeedbackClientError::rateLimited:
    case FeedbackClientError::serviceUnavailable:
        return UsageReason::serviceRejected;
    }
    return UsageReason::serviceRejected;
}

} // namespace

void connect(FeedbackControl &feedback, analytics::UsageAnalytics &recorder)
{
    const QPointer<analytics::UsageAnalytics> analytics(&recorder);
    feedback.onOpened = [analytics](FeedbackEntry entry) {
        if (analytics)
            analytics->recordUser(analytics::usage::FeedbackOpened{usageEntry(entry)}, analytics::UsageEntry::appAction);
    };
    feedback.onBeginSend = [analytics]() -> FeedbackControl::SendCompletion {
        if (!analytics)
            return [](FeedbackSendOutcome) {};
        // No operation while usage statistics are off.
        const analytics::UsageOperationHandle operation = analytics->beginOperation(analytics::UsageEntry::appAction);
        // The operation is captured by value to live until the send ends, and the recorder is
        // checked again because it may have gone in the meantime.
        return [analytics, operation](FeedbackSendOutcome outcome) {
            if (!analytics || outcome.kind == FeedbackSendOutcome::Kind::cancelled)
                return;
            // The error counts only for a failure. A network failure is recorded as failed with
            // networkError and the operation's duration, or an unknown duration when there is no
            // operation.
            const bool succeeded = outcome.kind == FeedbackSendOutcome::Kind::succeeded;
            const analytics::usage::FeedbackSendFinished event{
                succeeded ? analytics::UsageResult::succeeded : analytics::UsageResult::failed,
                succeeded ? UsageReason::none : failureReason(outcome.error),
                operation ? operation->duration() : analytics::UsageDuration::unknown};
            analytics->record(event, operation);
        };
    };
}

} // namespace shell::FeedbackUsageBridge
