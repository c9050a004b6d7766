/*
 * Combines a text area with a length counter that appears only near the limit. Each change of the
 * text recounts it, updates the counter and then goes out as messageEdited; text set from outside
 * passes through setMessage.
 */
#include "app/feedback/ui/FeedbackComposerMessageField.h"

#include "app/feedback/FeedbackText.h"
#include "app/feedback/ui/FeedbackSymbols.h"
#include "app/ui-kit/ui/QmdTextArea.h"

#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace feedback::ui {

namespace {

constexpr int messageHeight = 168;
constexpr int messageSpacing = 5;

} // namespace

FeedbackComposerMessageField::FeedbackComposerMessageField(QWidget *parent)
    : QWidget(parent)
    , m_area(new kit::QmdTextArea(QStringLiteral("Describe the bug or idea…"), QStringLiteral("feedback.message"),
                                  QStringLiteral("Describe the bug or idea, required"), messageHeight, this))
    , m_counter(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(messageSpacing);
    layout->addWidget(m_area);
    QFont font = feedbackFont(captionPoints);
    m_counter->setFont(font);
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setObjectName(QStringLiteral("feedback.messageCount"));
    layout->addWidget(m_counter, 0, Qt::AlignRight);
    // An empty message is below the threshold, and nothing refreshes the counter until the text or
    // the palette changes.
    m_counter->hide();
    connect(m_area, &kit::QmdTextArea::textChanged, this, [this](const QString &text) {
        // The counter comes first, so that receivers of messageEdited find it up to date.
        refreshCounter();
        Q_EMIT messageEdited(text);
    });
}

qsizetype FeedbackComposerMessageField::messageCount(const QString &message)
{
    return text::scalarCount(text::trimmed(message));
}

QString FeedbackComposerMessageField::counterText(qsizetype count)
{
    // The locale is fixed so that the count matches the written-out limit: 9500 gives
    // "9,500/10,000" in every language. The suffix does not follow the limit constant.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(count)) + QStringLiteral("/10,000");
}

QString FeedbackComposerMessageField::message() const
{
    return m_area->text();
}

void FeedbackComposerMessageField::setMessage(const QString &message)
{
    if (m_area->text() != message)
        m_area->setText(message);
}

void FeedbackComposerMessageField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The counter's colour is set explicitly and would otherwise keep its old value.
    if (event->type() == QEvent::PaletteChange)
        refreshCounter();
}

void FeedbackComposerMessageField::refreshCounter()
{
    const qsizetype count = messageCount(m_area->text());
    // Absent below the threshold, not empty.
    m_counter->setVisible(count >= counterThreshold);
    if (count < counterThreshold)
        return;
    // Exactly 10,000 is still allowed; 10,001 is the first count shown in red.
    m_overLimit = count > limit;
    m_counter->setText(counterText(count));
    QPalette colours = m_counter->palette();
    colours.setColor(QPalette::WindowText, m_overLimit ? QColor(0xff, 0x3b, 0x30)
                                                       : palette().color(QPalette::PlaceholderText));
    m_counter->setPalette(colours);
}

} // namespace feedback::ui
