#pragma once

// The model behind the feedback window: the report being composed, the files
// read into it off the main thread, the send through a client with an
// idempotent retry of an unchanged draft, and what the window shows. Main
// thread only; one per process. Nothing of the draft is kept on disk.

#include "app/feedback/FeedbackAttachmentReader.h"
#include "app/feedback/FeedbackContext.h"
#include "app/feedback/FeedbackDraft.h"
#include "app/feedback/FeedbackEntry.h"

#include <QObject>
#include <QPointer>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace feedback {

class FeedbackServing;
struct FeedbackSubmission;

class FeedbackController final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(bool isReadingAttachments READ isReadingAttachments NOTIFY isReadingAttachmentsChanged)
    Q_PROPERTY(bool received READ received NOTIFY receivedChanged)
    Q_PROPERTY(bool isVisible READ isVisible NOTIFY isVisibleChanged)

public:
    using SendCompletion = std::function<void(FeedbackSendOutcome)>;
    struct Options
    {
        // Whether the build has an endpoint to send to.
        bool serviceAvailable = false;
        // The privacy policy the window links to.
        QUrl privacyURL;
        FeedbackContext context;
        FeedbackDiagnostics diagnostics;
        std::shared_ptr<FeedbackServing> client;
        // How one picked or dropped file is read; the attachment reader unless given.
        FeedbackReadFile readFile;
    };

    static inline const QString cancellationSentence = QStringLiteral(
        "Sending stopped. The service may already have received your feedback. Retrying an unchanged draft checks "
        "the same submission.");

    explicit FeedbackController(Options options, QObject *parent = nullptr);
    ~FeedbackController() override;

    const FeedbackDraft &draft() const { return m_draft; }
    // The composer's fields edit the draft directly; nothing is validated while typing.
    void setDraft(const FeedbackDraft &draft);
    void setMessage(const QString &message);
    void setName(const QString &name);
    void setEmail(const QString &email);

    bool isSending() const { return m_sendToken.has_value(); }
    bool isReadingAttachments() const { return m_attachmentToken.has_value(); }
    bool received() const { return m_received; }
    bool isVisible() const { return m_visible; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // The window sets it too, when its file picker fails.
    void setErrorMessage(std::optional<QString> message);

    bool serviceAvailable() const { return m_options.serviceAvailable; }
    const QUrl &privacyURL() const { return m_options.privacyURL; }
    bool canSend() const;
    bool isRetry() const;
    std::optional<QString> validationMessage() const;
    const FeedbackContext &context() const { return m_options.context; }
    const FeedbackDiagnostics &diagnostics() const { return m_options.diagnostics; }
    // The submission of the last send attempt, kept for an idempotent retry.
    const FeedbackSubmission *submission() const { return m_submission.get(); }

    // Files picked or dropped on the window.
    void addAttachments(const QList<QUrl> &urls);
    void removeAttachment(const QUuid &id);
    void send();
    void cancelSending();
    void discard();

    // The window observer: once per opening, and when it closes.
    void didOpen();
    void didClose();

    // The surface that last asked for the window; reported by the next didOpen().
    FeedbackEntry pendingEntry() const { return m_pendingEntry; }
    void setPendingEntry(FeedbackEntry entry) { m_pendingEntry = entry; }

    // Usage hooks, filled by the usage bridge.
    std::function<void(FeedbackEntry)> onOpened = [](FeedbackEntry) {};
    std::function<SendCompletion()> onBeginSend = [] { return SendCompletion([](FeedbackSendOutcome) {}); };

Q_SIGNALS:
    void draftChanged();
    void isSendingChanged();
    void isReadingAttachmentsChanged();
    void receivedChanged();
    void isVisibleChanged();
    void errorMessageChanged();

private:
    static QCoro::Task<void> runSend(QPointer<FeedbackController> controller, std::shared_ptr<FeedbackServing> client,
                                     std::shared_ptr<const FeedbackSubmission> submission, std::stop_token stop,
                                     QUuid token);
    static QCoro::Task<void> runReading(QPointer<FeedbackController> controller, QList<QUrl> urls,
                                        std::int64_t budget, qsizetype slots, FeedbackReadFile readFile,
                                        std::stop_source stop, QUuid token);
    void setReceived(bool received);
    void finishSending(FeedbackSendOutcome outcome);
    void finishReading();
    void sendSucceeded(const QUuid &token);
    void sendFailed(const QUuid &token, std::optional<FeedbackClientError> error, bool cancelled);
    void applyReadResult(const QUuid &token, FeedbackReadBatch result);

    Options m_options;
    FeedbackDraft m_draft;
    bool m_received = false;
    bool m_visible = false;
    std::optional<QString> m_errorMessage;
    std::shared_ptr<const FeedbackSubmission> m_submission;
    std::optional<QUuid> m_sendToken;
    std::optional<QUuid> m_attachmentToken;
    std::optional<std::stop_source> m_sendStop;
    std::optional<std::stop_source> m_attachmentStop;
    SendCompletion m_completion;
    FeedbackEntry m_pendingEntry = FeedbackEntry::help;
};

} // namespace feedback
