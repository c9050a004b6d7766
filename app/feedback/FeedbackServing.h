#pragma once

#include "app/feedback/FeedbackSubmission.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <stop_token>

namespace feedback {

// The service's confirmation of one report.
struct FeedbackReceipt
{
    QUuid submissionID; // "submission_id"
    QString status;     // "status"

    friend bool operator==(const FeedbackReceipt &, const FeedbackReceipt &) = default;
};

// What the controller sends through.
class FeedbackServing
{
public:
    virtual ~FeedbackServing() = default;

    // Uploads the report; throws FeedbackClientFailure, FeedbackCancelled
    // once `stop` is requested, or the body builder's own error.
    virtual QCoro::Task<FeedbackReceipt> send(FeedbackSubmission submission, std::stop_token stop) = 0;
};

} // namespace feedback
