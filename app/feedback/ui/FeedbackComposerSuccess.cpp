/*
 * Shows the confirmation page, centred by stretches on all sides, and reports its two buttons as
 * signals. It changes no feedback data itself; whoever owns the page acts on newMessage and done.
 * Return reaches it through handleKey, which the owner calls with key presses, and takes the same
 * path as a click on Done.
 */
#include "app/feedback/ui/FeedbackComposerSuccess.h"

#include "app/feedback/ui/FeedbackComposerActions.h"
#include "app/feedback/ui/FeedbackSymbols.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace feedback::ui {

namespace {

constexpr int successSpacing = 16;
constexpr int successPadding = 32;
constexpr qreal checkmarkPoints = 42;
constexpr int successButtonWidth = 132;

class SuccessCheckmark : public QWidget
{
public:
    explicit SuccessCheckmark(QWidget *parent) : QWidget(parent)
    {
        // Sized from the pixels the font really resolves to, so the mark scales with the text; 8
        // is added as room around it. A font of 56 pixels gives a square of 64.
        const int side = QFontInfo(feedbackFont(checkmarkPoints)).pixelSize() + 8;
        setFixedSize(side, side);
        // The mark only decorates; the heading below says the same in words.
        kit::setAccessibilityHidden(this, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintFeedbackSymbol(painter, QStringLiteral("checkmark.circle"), rect(), QColor(0x34, 0xc7, 0x59), 1.2);
    }
};

} // namespace

FeedbackComposerSuccess::FeedbackComposerSuccess(bool reducedMotion, QWidget *parent)
    : QWidget(parent)
    , m_heading(new QLabel(QStringLiteral("Thanks for your feedback"), this))
    , m_newMessage(new kit::QmdButton(kit::QmdButtonVariant::secondary, std::nullopt, reducedMotion,
                                      QStringLiteral("New Message"), this))
    , m_done(new kit::QmdButton(kit::QmdButtonVariant::primary, std::nullopt, reducedMotion, QStringLiteral("Done"),
                                this))
{
    setObjectName(QStringLiteral("feedback.received"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(successPadding, successPadding, successPadding, successPadding);
    layout->setSpacing(successSpacing);
    layout->addStretch();
    layout->addWidget(new SuccessCheckmark(this), 0, Qt::AlignHCenter);

    m_heading->setFont(feedbackFont(title2Points, QFont::Bold));
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setAlignment(Qt::AlignCenter);
    kit::setAccessibilityHeading(m_heading);
    layout->addWidget(m_heading);

    auto *received = new QLabel(QStringLiteral("Your feedback has been received."), this);
    received->setTextFormat(Qt::PlainText);
    received->setAlignment(Qt::AlignCenter);
    received->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(received);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    // A fixed, equal width keeps the pair symmetrical although their texts differ in length.
    for (auto *button : {m_newMessage, m_done}) {
        button->setFixedWidth(successButtonWidth);
        button->setAccessibleName(button->text());
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();

    connect(m_newMessage, &QAbstractButton::clicked, this, &FeedbackComposerSuccess::newMessage);
    connect(m_done, &QAbstractButton::clicked, this, &FeedbackComposerSuccess::done);
}

bool FeedbackComposerSuccess::handleKey(const QKeyEvent &event)
{
    if (!isDefaultKey(event))
        return false;
    // Repeats are swallowed without a click, so a Return still held down from the form does not
    // dismiss the page before it is seen. The key counts as handled even when Done is disabled and
    // nothing happens.
    if (!event.isAutoRepeat() && m_done->isEnabled())
        m_done->click();
    return true;
}

} // namespace feedback::ui
