/*
 * Builds sample inputs for feedback tests and replaces the network client with one whose replies
 * the test gives by hand. ScriptedClient::send() stores each submission with an open promise and
 * suspends; confirm() or fail() takes the oldest stored call, finishes its promise and runs the
 * event loop so that the waiting coroutine can go on. A send must therefore have started before it
 * can be answered.
 */
#pragma once

// Attachments as the reader makes them and a client answered by the test,
// for the feedback tests.

#include "app/feedback/FeedbackClientError.h"
#include "app/feedback/FeedbackContext.h"
#include "app/feedback/FeedbackDraft.h"
#include "app/feedback/FeedbackServing.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFuture>
#include <QPromise>
#include <QRandomGenerator>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace feedbacktest {

// Each call draws a new id, so two attachments with the same data still differ. The digest is
// computed from the data and always matches it.
inline feedback::FeedbackAttachment makeAttachment(const QByteArray &data,
                                                   const QString &filename = QStringLiteral("shot.png"),
                                                   const QString &mimeType = QStringLiteral("image/png"))
{
    return {.id = QUuid::createUuid(),
            .filename = filename,
            .mimeType = mimeType,
            .data = data,
            .sha256 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())};
}

// Reproducible bytes of every value, CR and LF included.
inline QByteArray noiseBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

inline feedback::FeedbackContext sampleContext()
{
    return {.appVersion = QStringLiteral("1.4.0"),
            .appBuild = QStringLiteral("140"),
            .releaseChannel = QStringLiteral("beta"),
            .macOSVersion = QStringLiteral("12.0.0")};
}

inline feedback::FeedbackDiagnostics sampleDiagnostics()
{
    // Two fields stay empty, so a report built from this has both present and absent values.
    return {.hardwareModel = std::nullopt,
            .cpuArchitecture = QStringLiteral("x86_64"),
            .locale = QStringLiteral("de-DE"),
            .preferredLanguage = std::nullopt};
}

// A client whose every send waits until the test answers it.
class ScriptedClient final : public feedback::FeedbackServing
{
public:
    struct Call
    {
        feedback::FeedbackSubmission submission;
        std::shared_ptr<QPromise<feedback::FeedbackReceipt>> answer;
    };

    QCoro::Task<feedback::FeedbackReceipt> send(feedback::FeedbackSubmission submission, std::stop_token stop) override
    {
        Q_UNUSED(stop);
        // QPromise cannot be copied, but next() returns a copy of the Call, so both share one
        // promise.
        auto promise = std::make_shared<QPromise<feedback::FeedbackReceipt>>();
        promise->start();
        QFuture<feedback::FeedbackReceipt> future = promise->future();
        calls.push_back({submission, promise});
        co_return co_await future;
    }

    // Answers the oldest unanswered call.
    void confirm(std::optional<QUuid> id = std::nullopt, const QString &status = QStringLiteral("received"))
    {
        Call call = next();
        // By default the receipt echoes the submission's id; passing another id imitates a receipt
        // for a different submission.
        call.answer->addResult(feedback::FeedbackReceipt{id.value_or(call.submission.id), status});
        call.answer->finish();
        settle();
    }
    void fail(std::exception_ptr error)
    {
        Call call = next();
        call.answer->setException(error);
        call.answer->finish();
        settle();
    }
    void fail(feedback::FeedbackClientError error)
    {
        fail(std::make_exception_ptr(feedback::FeedbackClientFailure(error)));
    }

    static void settle()
    {
        // Resuming one coroutine can post further events, hence several passes. The count is
        // fixed, so this does not wait for slow work.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    std::vector<Call> calls;
    std::size_t answered = 0;

private:
    // After two sends and one answer, answered is 1 and the next answer goes to calls[1].
    // Answering more calls than were sent throws std::out_of_range.
    Call next() { return calls.at(answered++); }
};

} // namespace feedbacktest
