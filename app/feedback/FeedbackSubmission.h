#pragma once

// Stand-in for the submission format, which is built on its own branch: only
// what the client uses of it. The real header replaces this file at merge.

#include "app/feedback/FeedbackClientError.h"
#include "app/feedback/FeedbackDraft.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace feedback {

struct FeedbackSubmission
{
    QUuid id;
    FeedbackDraft draft;

    QByteArray multipart(const QString &) const { throw FeedbackClientFailure(FeedbackClientError::invalidRequest); }
};

} // namespace feedback
