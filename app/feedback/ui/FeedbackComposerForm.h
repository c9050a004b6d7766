#pragma once

#include "app/feedback/FeedbackDraft.h"

#include <QUrl>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace kit {
class QmdTextField;
}

namespace feedback::ui {

class FeedbackComposerActions;
class FeedbackComposerAttachments;
class FeedbackComposerMessageField;

// The editing face of the feedback window: the header with the privacy link,
// name and e-mail address, the message and its counter, the attachments, the
// diagnostics note, the error line and the actions. It holds no state: the
// composer gives it everything to show, and every edit and button goes back
// as a signal.
class FeedbackComposerForm : public QWidget
{
    Q_OBJECT

public:
    struct State
    {
        bool isSending = false;
        bool isReadingAttachments = false;
        bool isRetry = false;
        bool canSend = false;
        bool serviceAvailable = false;
        std::optional<QString> errorMessage;
        std::vector<FeedbackAttachment> attachments;
        QString name;
        QString email;
        QString message;
    };

    static constexpr int errorLineLimit = 3;

    FeedbackComposerForm(QUrl privacyURL, bool reducedMotion, QWidget *parent = nullptr);

    void setState(const State &state);

    kit::QmdTextField *nameField() const { return m_name; }
    kit::QmdTextField *emailField() const { return m_email; }
    FeedbackComposerMessageField *messageField() const { return m_message; }
    FeedbackComposerAttachments *attachments() const { return m_attachments; }
    FeedbackComposerActions *actions() const { return m_actions; }
    QPushButton *privacyLink() const { return m_privacy; }
    QLabel *errorLine() const { return m_error; }
    // The error line's text as shown: at most three lines, elided.
    static QString errorLineText(const QString &message, const QFont &font, int width);

Q_SIGNALS:
    void nameEdited(const QString &name);
    void emailEdited(const QString &email);
    void messageEdited(const QString &message);
    void chooseFiles();
    void removeAttachment(const QUuid &id);
    void send();
    void cancelSending();
    void dismiss();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshColours();
    void openPrivacyPolicy();
    void refreshErrorLine();

    QUrl m_privacyURL;
    QPushButton *m_privacy;
    kit::QmdTextField *m_name;
    kit::QmdTextField *m_email;
    QWidget *m_senderRow;
    FeedbackComposerMessageField *m_message;
    FeedbackComposerAttachments *m_attachments;
    QLabel *m_note = nullptr;
    QLabel *m_error;
    FeedbackComposerActions *m_actions;
    std::optional<QString> m_errorMessage;
};

} // namespace feedback::ui
