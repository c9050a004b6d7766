/*
 * Holds the feedback draft and drives two asynchronous jobs on it, sending and reading
 * attachments. Starting a job stores a fresh token and a stop source, then launches a coroutine
 * that reports back with that token. A result is applied only if its token is still the stored
 * one, so cancelling just clears the token and need not wait for the coroutine. The draft is
 * changed through setDraft, which signals real changes, and the submission built from it is kept
 * so that a retry can reuse it.
 */
#include "app/feedback/FeedbackController.h"

#include "app/feedback/FeedbackCancelled.h"
#include "app/feedback/FeedbackServing.h"
#include "app/feedback/FeedbackSubmission.h"


#include <qcoro/qcorofuture.h>

namespace feedback {
namespace {

// A draft that validates, or nothing (any failure).
std::optional<FeedbackDraft> validDraft(const FeedbackDraft &draft)
{
    try {
        return draft.validated();
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

FeedbackController::FeedbackController(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
}

FeedbackController::~FeedbackController()
{
    // The coroutines are asked to stop but not awaited. They hold a QPointer to this object and
    // test it after resuming, so they may finish after it is gone.
    if (m_attachmentStop)
        m_attachmentStop->request_stop();
    if (m_sendStop)
        m_sendStop->request_stop();
}

void FeedbackController::setDraft(const FeedbackDraft &draft)
{
    // Setting an equal draft emits nothing, so a view that writes back the value it has just
    // received does not start a signal loop.
    if (draft == m_draft)
        return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void FeedbackController::setMessage(const QString &message)
{
    FeedbackDraft draft = m_draft;
    draft.message = message;
    setDraft(draft);
}

void FeedbackController::setName(const QString &name)
{
    FeedbackDraft draft = m_draft;
    draft.name = name;
    setDraft(draft);
}

void FeedbackController::setEmail(const QString &email)
{
    FeedbackDraft draft = m_draft;
    draft.email = email;
    setDraft(draft);
}

bool FeedbackController::canSend() const
{
    return !isSending() && !isReadingAttachments() && !m_received && serviceAvailable() && validDraft(m_draft);
}

bool FeedbackController::isRetry() const
{
    if (m_received || !m_submission)
        return false;
    // The stored submission holds a validated draft, so the current one is validated before
    // comparing; comparing the raw draft could miss a match.
    const std::optional<FeedbackDraft> valid = validDraft(m_draft);
    return valid && *valid == m_submission->draft;
}

std::optional<QString> FeedbackController::validationMessage() const
{
    // A draft without content gives no message even if it would fail validation; canSend is what
    // reports that it cannot go out.
    if (!m_draft.hasContent())
        return std::nullopt;
    try {
        m_draft.validated();
    } catch (const FeedbackValidationFailure &failure) {
        return description(failure.error());
    } catch (...) {
    }
    return std::nullopt;
}

void FeedbackController::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

void FeedbackController::setReceived(bool received)
{
    if (received == m_received)
        return;
    m_received = received;
    Q_EMIT receivedChanged();
}

// --- sending -----------------------------------------------------------------

void FeedbackController::send()
{
    if (isSending() || isReadingAttachments() || m_received)
        return;
    if (!serviceAvailable()) {
        setErrorMessage(description(FeedbackClientError::notConfigured));
        return;
    }
    // Validation failures keep their own sentence. Anything else thrown while preparing the
    // submission, including a client failure, is shown as an invalid request.
    const auto fail = [this](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const FeedbackValidationFailure &failure) {
            setErrorMessage(description(failure.error()));
        } catch (...) {
            setErrorMessage(description(FeedbackClientError::invalidRequest));
        }
    };
    FeedbackDraft valid;
    try {
        valid = m_draft.validated();
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // An unchanged draft re-sends the same submission, so that the service
    // recognises a report it may already have.
    if (!m_submission || m_submission->draft != valid) {
        try {
            // A changed draft gets a new id. If construction throws, the assignment does not
            // happen and the previous submission stays in place.
            m_submission = std::make_shared<const FeedbackSubmission>(QUuid::createUuid(), valid, m_options.context,
                                                                      m_options.diagnostics);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
    }
    const QUuid token = QUuid::createUuid();
    m_sendToken = token;
    m_sendStop.emplace();
    Q_EMIT isSendingChanged();
    setErrorMessage(std::nullopt);
    // The completion, like the token and stop source, must be in place before runSend is called. A
    // QCoro task runs at once up to its first suspension, so with a null client sendFailed and the
    // completion run before the call returns.
    m_completion = onBeginSend();
    auto task = runSend(QPointer(this), m_options.client, m_submission, m_sendStop->get_token(), token);
    // Dropping the task does not end the coroutine, which carries on detached.
    Q_UNUSED(task);
}

// Parameters are taken by value so that the client and the submission stay alive in the coroutine
// frame while it is suspended, even if the controller is destroyed or discards its own references.
QCoro::Task<void> FeedbackController::runSend(QPointer<FeedbackController> controller,
                                              std::shared_ptr<FeedbackServing> client,
                                              std::shared_ptr<const FeedbackSubmission> submission,
                                              std::stop_token stop, QUuid token)
{
    std::optional<FeedbackClientError> error;
    bool cancelled = false;
    try {
        if (!client)
            throw FeedbackClientFailure(FeedbackClientError::notConfigured);
        const FeedbackReceipt receipt = co_await client->send(*submission, stop);
        // Success needs both the matching id and the exact status: a receipt with the right id but
        // the status "queued" counts as an invalid response.
        if (receipt.submissionID != submission->id || receipt.status != QLatin1String("received"))
            error = FeedbackClientError::invalidResponse;
    } catch (const FeedbackClientFailure &failure) {
        error = failure.error();
    } catch (const FeedbackCancelled &) {
        cancelled = true;
    } catch (...) {
        // An unrecognised exception says nothing about whether the report arrived, so it becomes
        // the "could not be confirmed" case, which invites a retry.
        error = FeedbackClientError::network;
    }
    // The controller may have been destroyed while the send was suspended, so nothing of it may be
    // touched before this test.
    if (!controller)
        co_return;
    if (error || cancelled)
        controller->sendFailed(token, error, cancelled);
    else
        controller->sendSucceeded(token);
}

void FeedbackController::sendSucceeded(const QUuid &token)
{
    // After cancelSending the stored token is empty, and after a new send it differs; either way a
    // late success is ignored.
    if (m_sendToken != token)
        return;
    // Set before finishSending so that listeners to isSendingChanged and the completion already
    // see the report as received.
    setReceived(true);
    finishSending(FeedbackSendOutcome::succeeded());
}

void FeedbackController::sendFailed(const QUuid &token, std::optional<FeedbackClientError> error, bool cancelled)
{
    if (m_sendToken != token)
        return;
    if (cancelled) {
        setErrorMessage(cancellationSentence);
        finishSending(FeedbackSendOutcome::cancelled());
        return;
    }
    const FeedbackClientError reason = error.value_or(FeedbackClientError::network);
    setErrorMessage(description(reason));
    finishSending(FeedbackSendOutcome::failed(reason));
}

void FeedbackController::finishSending(FeedbackSendOutcome outcome)
{
    // The token and stop source are cleared before the signal and the completion, so code reacting
    // to either finds the send already over.
    m_sendToken.reset();
    m_sendStop.reset();
    Q_EMIT isSendingChanged();
    // The member is emptied before the call, so the completion runs once and may start another
    // send that installs its own.
    if (SendCompletion completion = std::exchange(m_completion, nullptr))
        completion(outcome);
}

void FeedbackController::cancelSending()
{
    if (!isSending())
        return;
    // The send ends here for the user without waiting for the client. When the coroutine later
    // reports, its token no longer matches, so the completion is not called twice.
    m_sendStop->request_stop();
    setErrorMessage(cancellationSentence);
    finishSending(FeedbackSendOutcome::cancelled());
}

// --- attachments -------------------------------------------------------------

void FeedbackController::addAttachments(const QList<QUrl> &urls)
{
    if (isSending() || m_received || isReadingAttachments() || urls.isEmpty())
        return;
    // The remaining room is measured once, before reading starts. With two files attached, for
    // instance, slots is maxAttachments minus two.
    const std::int64_t budget = maxAttachmentBytes - m_draft.attachmentBytes();
    const qsizetype slots = maxAttachments - qsizetype(m_draft.attachments.size());
    const QUuid token = QUuid::createUuid();
    m_attachmentToken = token;
    m_attachmentStop.emplace();
    Q_EMIT isReadingAttachmentsChanged();
    setErrorMessage(std::nullopt);
    FeedbackReadFile readFile = m_options.readFile ? m_options.readFile : FeedbackReadFile(FeedbackAttachmentReader::read);
    // The copied stop source shares its state with m_attachmentStop, so a stop requested on the
    // member reaches the running job even after the member is reset.
    auto task = runReading(QPointer(this), urls, budget, slots, std::move(readFile), *m_attachmentStop, token);
    Q_UNUSED(task);
}

QCoro::Task<void> FeedbackController::runReading(QPointer<FeedbackController> controller, QList<QUrl> urls,
                                                 std::int64_t budget, qsizetype slots, FeedbackReadFile readFile,
                                                 std::stop_source stop, QUuid token)
{
    QFuture<FeedbackReadBatch> job =
        startReadingAttachments(std::move(urls), budget, slots, stop.get_token(), std::move(readFile));
    FeedbackReadBatch result = co_await job;
    if (controller)
        controller->applyReadResult(token, std::move(result));
}

void FeedbackController::applyReadResult(const QUuid &token, FeedbackReadBatch result)
{
    if (m_attachmentToken != token)
        return;
    // A cancelled batch is dropped whole, including files already read, and the current error
    // message is left alone.
    if (result.cancelled) {
        finishReading();
        return;
    }
    if (!result.attachments.empty()) {
        // The batch is added to one copy, so listeners get a single draftChanged however many
        // files arrived.
        FeedbackDraft draft = m_draft;
        for (FeedbackAttachment &attachment : result.attachments)
            draft.attachments.push_back(std::move(attachment));
        setDraft(draft);
    }
    finishReading();
    // Partial success is possible: the readable files were added above while the failures appear
    // here, one per line.
    setErrorMessage(result.errorLines.isEmpty() ? std::nullopt
                                                : std::optional(result.errorLines.join(QLatin1Char('\n'))));
}

void FeedbackController::finishReading()
{
    // Doing nothing when no reading is active lets discard and didClose call this unconditionally
    // without a spurious signal.
    if (!m_attachmentToken)
        return;
    m_attachmentToken.reset();
    m_attachmentStop.reset();
    Q_EMIT isReadingAttachmentsChanged();
}

void FeedbackController::removeAttachment(const QUuid &id)
{
    if (isSending() || isReadingAttachments())
        return;
    FeedbackDraft draft = m_draft;
    // An unknown id removes nothing, so setDraft sees an equal draft and stays silent; the error
    // message is still cleared.
    std::erase_if(draft.attachments, [&](const FeedbackAttachment &attachment) { return attachment.id == id; });
    setDraft(draft);
    setErrorMessage(std::nullopt);
}

void FeedbackController::discard()
{
    if (isSending())
        return;
    if (m_attachmentStop)
        m_attachmentStop->request_stop();
    // Clearing the token before the draft is emptied means a batch that arrives late cannot put
    // files back into it.
    finishReading();
    setDraft(FeedbackDraft{});
    // Without this, typing the same text again would reuse the old id and count as a retry of the
    // earlier report.
    m_submission.reset();
    setReceived(false);
    setErrorMessage(std::nullopt);
}

// --- the window --------------------------------------------------------------

void FeedbackController::didOpen()
{
    if (m_visible)
        return;
    m_visible = true;
    Q_EMIT isVisibleChanged();
    onOpened(m_pendingEntry);
}

void FeedbackController::didClose()
{
    if (!m_visible)
        return;
    m_visible = false;
    Q_EMIT isVisibleChanged();
    // This comes before discard, which returns early while a send is active.
    cancelSending();
    if (m_attachmentStop)
        m_attachmentStop->request_stop();
    finishReading();
    // An unsent draft, with its submission, survives closing; only a received report is cleared,
    // which also lets send work again.
    if (m_received)
        discard();
}

} // namespace feedback
