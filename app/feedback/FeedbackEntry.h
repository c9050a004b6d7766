#pragma once

#include "app/feedback/FeedbackClientError.h"

#include <QString>

#include <optional>

namespace feedback {

// Where the next opening of the feedback window came from.
enum class FeedbackEntry { help, about, toolbar, keyboard };

QString toString(FeedbackEntry entry);
// Nothing for an unknown text.
std::optional<FeedbackEntry> feedbackEntryFromString(const QString &text);

// How one send of the feedback form ended; `error` only for `failed`.
struct FeedbackSendOutcome
{
    enum class Kind { failed, succeeded, cancelled };

    Kind kind = Kind::succeeded;
    FeedbackClientError error = FeedbackClientError::notConfigured;

    static FeedbackSendOutcome failed(FeedbackClientError error) { return {Kind::failed, error}; }
    static FeedbackSendOutcome succeeded() { return {Kind::succeeded, {}}; }
    static FeedbackSendOutcome cancelled() { return {Kind::cancelled, {}}; }

    friend bool operator==(const FeedbackSendOutcome &a, const FeedbackSendOutcome &b)
    {
        return a.kind == b.kind && (a.kind != Kind::failed || a.error == b.error);
    }
};

} // namespace feedback
