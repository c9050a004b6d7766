/*
 * Builds the editing form from its child widgets and stands between them and the composer. Data
 * comes in through setState, which hands each part of the state to the widget that shows it; edits
 * and button presses leave as signals wired up in the constructor. Of the state, only the error
 * message is kept, because its line breaks depend on the width and have to be worked out again
 * after a resize. Some label colours are set by hand, so they are renewed whenever the palette
 * changes.
 */
#include "app/feedback/ui/FeedbackComposerForm.h"

#include "app/feedback/ui/FeedbackComposerActions.h"
#include "app/feedback/ui/FeedbackComposerAttachments.h"
#include "app/feedback/ui/FeedbackComposerMessageField.h"
#include "app/feedback/ui/FeedbackSymbols.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/ui-kit/ui/QmdTextField.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

namespace feedback::ui {

namespace {

constexpr int contentSpacing = 12;
constexpr int headerSpacing = 5;
constexpr int senderHeight = 42;

QLabel *formLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps QLabel from detecting markup in the string and rendering it as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

} // namespace

FeedbackComposerForm::FeedbackComposerForm(QUrl privacyURL, bool reducedMotion, QWidget *parent)
    : QWidget(parent)
    , m_privacyURL(std::move(privacyURL))
    , m_privacy(new QPushButton(QStringLiteral("Privacy Policy"), this))
    , m_name(new kit::QmdTextField({QStringLiteral("Name (optional)"), QStringLiteral("feedback.name"), false, false,
                                    false, reducedMotion, senderHeight},
                                   this))
    , m_email(new kit::QmdTextField({QStringLiteral("Email (optional)"), QStringLiteral("feedback.email"), false,
                                     false, true, reducedMotion, senderHeight},
                                    this))
    , m_senderRow(new QWidget(this))
    , m_message(new FeedbackComposerMessageField(this))
    , m_attachments(new FeedbackComposerAttachments(reducedMotion, this))
    , m_error(new QLabel(this))
    , m_actions(new FeedbackComposerActions(reducedMotion, this))
{
    // The outer layout has no margins of its own: the content and the actions each bring theirs,
    // and the stretch between them holds the actions at the bottom however short the content is.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *content = new QVBoxLayout;
    // The side margins of 24 and 24 are the 48 that refreshErrorLine takes off the form's width,
    // so the two have to change together.
    content->setContentsMargins(24, 24, 24, 16);
    content->setSpacing(contentSpacing);
    outer->addLayout(content);

    // Header: the title and the privacy link on one baseline, the subtitle under them.
    auto *header = new QVBoxLayout;
    header->setSpacing(headerSpacing);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto *title = formLabel(QStringLiteral("Send Feedback"), feedbackFont(title2Points, QFont::Bold), this);
    kit::setAccessibilityHeading(title);
    titleRow->addWidget(title, 0, Qt::AlignBottom);
    titleRow->addStretch();
    m_privacy->setObjectName(QStringLiteral("feedback.privacy"));
    m_privacy->setFlat(true);
    m_privacy->setFont(feedbackFont(captionPoints));
    m_privacy->setCursor(Qt::PointingHandCursor);
    m_privacy->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"
                                            "QPushButton:hover { text-decoration: underline; }"));
    // Reads the member, since the constructor's argument has been moved from by now.
    m_privacy->setToolTip(kit::plainToolTip(m_privacyURL.toDisplayString()));
    titleRow->addWidget(m_privacy, 0, Qt::AlignBottom);
    header->addLayout(titleRow);
    auto *subtitle = formLabel(QStringLiteral("Share an idea or tell us what went wrong."), font(), this);
    // A colour role follows the palette by itself, which is why the subtitle has no part in
    // refreshColours.
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(subtitle);
    content->addLayout(header);

    // Name and e-mail address; Return in them sends nothing.
    auto *sender = new QHBoxLayout(m_senderRow);
    sender->setContentsMargins(0, 0, 0, 0);
    sender->setSpacing(12);
    sender->addWidget(m_name);
    sender->addWidget(m_email);
    m_email->setToolTip(QStringLiteral("Add an email if you would like a reply."));
    // The row is a widget rather than a bare layout so that setState can disable both fields with
    // one call.
    content->addWidget(m_senderRow);

    content->addWidget(m_message);
    content->addWidget(m_attachments);

    m_note = formLabel(
        QStringLiteral(
            "App and Linux versions, device details, and language settings are included to help us troubleshoot."),
        feedbackFont(captionPoints, QFont::Light), this);
    m_note->setWordWrap(true);
    content->addWidget(m_note);

    m_error->setObjectName(QStringLiteral("feedback.error"));
    // Plain text shows the message literally and keeps the line breaks that errorLineText puts
    // into it.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setFont(feedbackFont(calloutPoints));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to come after m_note is created, because refreshColours reads its palette without a null
    // check.
    refreshColours();
    // Starts hidden to match the empty m_errorMessage: setState touches the label only when the
    // message differs from the stored one.
    m_error->hide();
    content->addWidget(m_error);

    outer->addStretch();
    auto *actions = new QVBoxLayout;
    actions->setContentsMargins(24, 12, 24, 20);
    actions->addWidget(m_actions);
    outer->addLayout(actions);

    // Only the privacy link is handled here; the other signals are passed on unchanged to whoever
    // owns the form.
    connect(m_privacy, &QPushButton::clicked, this, &FeedbackComposerForm::openPrivacyPolicy);
    connect(m_name, &kit::QmdTextField::textChanged, this, &FeedbackComposerForm::nameEdited);
    connect(m_email, &kit::QmdTextField::textChanged, this, &FeedbackComposerForm::emailEdited);
    connect(m_message, &FeedbackComposerMessageField::messageEdited, this, &FeedbackComposerForm::messageEdited);
    connect(m_attachments, &FeedbackComposerAttachments::chooseFiles, this, &FeedbackComposerForm::chooseFiles);
    connect(m_attachments, &FeedbackComposerAttachments::removeAttachment, this,
            &FeedbackComposerForm::removeAttachment);
    connect(m_actions, &FeedbackComposerActions::send, this, &FeedbackComposerForm::send);
    connect(m_actions, &FeedbackComposerActions::cancelSending, this, &FeedbackComposerForm::cancelSending);
    connect(m_actions, &FeedbackComposerActions::dismiss, this, &FeedbackComposerForm::dismiss);
}

void FeedbackComposerForm::setState(const State &state)
{
    // An edit goes out as a signal and can come straight back in the next state. Comparing first
    // leaves the field being typed in alone; setMessage makes the same check for the message.
    if (m_name->text() != state.name)
        m_name->setText(state.name);
    if (m_email->text() != state.email)
        m_email->setText(state.email);
    m_message->setMessage(state.message);
    m_senderRow->setEnabled(!state.isSending);
    m_message->setEnabled(!state.isSending);
    // Attachments and actions are told about the sending instead of being disabled from here,
    // since the actions still have to offer cancelling.
    m_attachments->setState({state.attachments, state.isSending, state.isReadingAttachments});
    m_actions->setState({state.isSending, state.isRetry, state.canSend, state.serviceAvailable});
    // States arrive far more often than the error changes, so the text is laid out again only for
    // a different message.
    if (m_errorMessage != state.errorMessage) {
        m_errorMessage = state.errorMessage;
        refreshErrorLine();
    }
}

// Does nothing, and reports nothing, unless the address is valid, uses https and names a host; a
// plain http address is ignored.
void FeedbackComposerForm::openPrivacyPolicy()
{
    // Only a web page: the link never opens a file or another handler.
    if (m_privacyURL.isValid() && m_privacyURL.scheme() == QLatin1String("https") && !m_privacyURL.host().isEmpty())
        QDesktopServices::openUrl(m_privacyURL);
}

// Breaks the message into lines by hand because a word-wrapping QLabel can neither limit its lines
// nor elide the last one. With a limit of three, a message that would wrap to five lines gives two
// wrapped lines and a third that holds the remaining text, cut off with an ellipsis.
QString FeedbackComposerForm::errorLineText(const QString &message, const QFont &font, int width)
{
    // Before the form has a usable width there is nothing to wrap to, so the message is returned
    // whole; the next resize lays it out again.
    if (width <= 0)
        return message;
    QTextLayout layout(message, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line ends, so it must be set before textLength is read
        // below.
        line.setLineWidth(width);
        // With two lines stored, this is the third. The rest is taken from the message itself, not
        // from this line, and simplified() turns its line breaks into spaces so that it stays on
        // one line. A rest that fits the width is not elided.
        if (lines.size() == errorLineLimit - 1) {
            // The last line takes the rest, elided.
            const QString rest = message.mid(line.textStart()).simplified();
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << message.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

void FeedbackComposerForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Palette changes can arrive while the constructor is still running, and m_note is null until
    // its body creates it.
    if (event->type() == QEvent::PaletteChange && m_note)
        refreshColours();
}

// A colour set on a child's palette no longer follows the form's, hence the renewal from
// changeEvent. Setting it sends PaletteChange to the child, not to the form, so this does not call
// itself again.
void FeedbackComposerForm::refreshColours()
{
    // The note in the tertiary label colour, the error line in red; both
    // follow the window's light or dark palette.
    QPalette tertiary = m_note->palette();
    tertiary.setColor(QPalette::WindowText, kit::withOpacity(palette().color(QPalette::WindowText), 0.3));
    m_note->setPalette(tertiary);
    QPalette link = m_privacy->palette();
    link.setColor(QPalette::ButtonText, palette().color(QPalette::PlaceholderText));
    m_privacy->setPalette(link);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
    m_error->setPalette(red);
}

void FeedbackComposerForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The line breaks are part of the label's text, so a new width needs a new text.
    refreshErrorLine();
}

void FeedbackComposerForm::refreshErrorLine()
{
    m_error->setVisible(m_errorMessage.has_value());
    if (!m_errorMessage) {
        m_error->clear();
        m_error->setToolTip(QString());
        return;
    }
    const int width = this->width() - 48;
    m_error->setText(errorLineText(*m_errorMessage, m_error->font(), width));
    m_error->setToolTip(kit::plainToolTip(*m_errorMessage));
    // The label may show a shortened text; the tooltip and the accessible name carry the full
    // message.
    m_error->setAccessibleName(*m_errorMessage);
}

} // namespace feedback::ui
