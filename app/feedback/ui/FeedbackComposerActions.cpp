/*
 * Runs the form's two buttons from one State value. setState stores the state and derives labels,
 * object names, enabled flags and the spinner from it; the click handlers read the stored state to
 * choose which signal to emit. handleKey clicks the same buttons, so keyboard and mouse share one
 * path. The owner has to call setState when sending starts or ends, as nothing here changes the
 * state by itself.
 */
#include "app/feedback/ui/FeedbackComposerActions.h"

#include "app/feedback/ui/FeedbackActivityIndicator.h"
#include "app/ui-kit/ui/PlainText.h"
#include "app/ui-kit/ui/QmdButton.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace feedback::ui {

namespace {

constexpr int actionsSpacing = 10;
constexpr int indicatorGap = 8;

Qt::KeyboardModifiers plainModifiers(const QKeyEvent &event)
{
    // The keypad's Enter carries KeypadModifier, which would make the exact comparisons below
    // fail. The other modifiers stay, so Ctrl+Shift+Return is not a command return.
    return event.modifiers() & ~Qt::KeypadModifier;
}

bool isReturnKey(const QKeyEvent &event)
{
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

} // namespace

bool isCommandReturn(const QKeyEvent &event)
{
    return isReturnKey(event) && plainModifiers(event) == Qt::ControlModifier;
}

bool isCancelKey(const QKeyEvent &event)
{
    return event.key() == Qt::Key_Escape && plainModifiers(event) == Qt::NoModifier;
}

bool isDefaultKey(const QKeyEvent &event)
{
    return isReturnKey(event) && plainModifiers(event) == Qt::NoModifier;
}

FeedbackComposerActions::FeedbackComposerActions(bool reducedMotion, QWidget *parent)
    : QWidget(parent)
    , m_primary(new kit::QmdButton(kit::QmdButtonVariant::primary, std::nullopt, reducedMotion, QString(), this))
    , m_cancel(new kit::QmdButton(kit::QmdButtonVariant::quiet, std::nullopt, reducedMotion, QString(), this))
    , m_indicator(new FeedbackActivityIndicator(m_primary))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(actionsSpacing);
    layout->addWidget(m_primary);
    layout->addWidget(m_cancel);
    m_indicator->setForegroundRole(QPalette::HighlightedText);
    m_indicator->hide();
    // The spinner is a child of the primary button and outside the layout, so it has to be moved
    // by hand when that button is resized.
    m_primary->installEventFilter(this);
    connect(m_primary, &QAbstractButton::clicked, this, [this] {
        if (!m_state.isSending)
            Q_EMIT send();
    });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_state.isSending)
            Q_EMIT cancelSending();
        else
            Q_EMIT dismiss();
    });
    // Applies the default state, so both buttons have their labels before the owner's first call.
    setState(m_state);
}

void FeedbackComposerActions::setState(const State &state)
{
    m_state = state;
    if (state.isSending) {
        m_primary->setObjectName(QString());
        m_primary->setText(QStringLiteral("Sending…"));
        m_primary->setEnabled(false);
        m_primary->setToolTip(QString());
        m_cancel->setText(QStringLiteral("Cancel Sending"));
        m_cancel->setObjectName(QStringLiteral("feedback.cancelSend"));
    } else {
        m_primary->setObjectName(QStringLiteral("feedback.send"));
        m_primary->setText(state.isRetry ? QStringLiteral("Retry") : QStringLiteral("Send Feedback"));
        m_primary->setEnabled(state.canSend);
        m_primary->setToolTip(state.serviceAvailable ? QStringLiteral("Send feedback")
                                                     : QStringLiteral("Sending feedback is unavailable in this build."));
        m_cancel->setText(QStringLiteral("Cancel"));
        m_cancel->setObjectName(QString());
    }
    // These calls read the labels, so they come after both branches have set them; placeIndicator
    // also measures the new text.
    m_primary->setAccessibleName(m_primary->text());
    m_cancel->setAccessibleName(m_cancel->text());
    m_indicator->setVisible(state.isSending);
    placeIndicator();
}

bool FeedbackComposerActions::handleKey(const QKeyEvent &event)
{
    if (isCommandReturn(event)) {
        // Only Send Feedback and Retry have it; "Sending…" never sends twice.
        if (!m_state.isSending && m_primary->isEnabled() && !event.isAutoRepeat())
            m_primary->click();
        // The key counts as handled even if the button is disabled or the press is an auto-repeat,
        // so a held key clicks once and the caller doesn't pass it on.
        return true;
    }
    if (isCancelKey(event)) {
        if (m_cancel->isEnabled() && !event.isAutoRepeat())
            m_cancel->click();
        return true;
    }
    return false;
}

bool FeedbackComposerActions::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_primary && event->type() == QEvent::Resize)
        placeIndicator();
    // The event is only observed; the button still receives its resize.
    return QWidget::eventFilter(watched, event);
}

void FeedbackComposerActions::placeIndicator()
{
    // Left of the centred label, vertically centred.
    const QSize side = m_indicator->sizeHint();
    const int text = m_primary->fontMetrics().horizontalAdvance(m_primary->text());
    // A button 200 wide with an 80-wide label and a 16-wide spinner gives 60 - 8 - 16 = 36. At
    // width 120 the result is -4, which is raised to 0 below.
    const int x = (m_primary->width() - text) / 2 - indicatorGap - side.width();
    m_indicator->setGeometry(std::max(0, x), (m_primary->height() - side.height()) / 2, side.width(), side.height());
}

} // namespace feedback::ui
