/*
 * Builds the shortcut screen once and then keeps it in step with a snapshot of the capture state.
 * shortcutScreenState reads the coordinator into an OnboardingShortcutState; the view's
 * constructor makes the widgets and refresh() writes the snapshot into them, as it does again when
 * setState brings a different one. The shortcut row stays outside that path: it works on the
 * ShortcutStore directly and is replaced when the keyboard layout changes. Leaving the screen, by
 * hiding or destroying it, ends a recording in progress.
 */
#include "app/onboarding/ui/OnboardingShortcutView.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/onboarding/ui/OnboardingCard.h"
#include "app/onboarding/ui/OnboardingShortcutIllustration.h"
#include "app/shortcuts/ShortcutStore.h"
#include "app/shortcuts/ui/ShortcutSettingsList.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/ControlHover.h"
#include "app/ui-kit/ui/KitAccessibility.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "app/ui-kit/ui/QmdButton.h"
#include "app/window/ui/WindowSymbols.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace onboarding::ui {
namespace {

// The "exclamationmark.circle" symbol in the secondary style, at the callout's size.
QLabel *shortcutNoticeSymbol(QWidget *parent)
{
    // The side is the line height of the 12-point notice font, so the symbol is as tall as one
    // line of the text beside it. Colour and pixel ratio are read from the parent once, when the
    // label is made.
    auto *symbol = new QLabel(parent);
    const int side = QFontMetrics(onboardingFont(12)).height();
    const QColor colour = parent->palette().color(QPalette::PlaceholderText);
    symbol->setPixmap(window::ui::symbolIcon(QStringLiteral("exclamationmark.circle"), colour, side)
                          .pixmap(QSize(side, side), parent->devicePixelRatioF()));
    symbol->setFixedSize(side, side);
    kit::setAccessibilityHidden(symbol, true);
    return symbol;
}

// The rounded, faintly filled backdrop of the shortcut row.
class ShortcutRowBackdrop : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Looked up at every paint instead of being stored, so a repaint uses the colours of that
        // moment. The fill's opacity works out at 0.18 × 0.4 = 0.072.
        const kit::KitColors colours = kit::kitColors(this);
        // The quaternary fill of the label colour, at 0.4.
        kit::fillShape(painter, kit::KitShape::roundedRectangle(12), rect(), kit::withOpacity(colours.label, 0.18 * 0.4));
    }
};

// The back button sits on the illustration, which is always light.
QPalette lightBackButtonPalette(QPalette palette)
{
    // All three groups get the same values, so the button keeps its light look when the window
    // loses focus or the button is disabled. An alpha of 217 out of 255 is black at about 85%.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(246, 246, 246));
        palette.setColor(group, QPalette::Button, QColor(255, 255, 255));
        palette.setColor(group, QPalette::WindowText, QColor(0, 0, 0, 217));
        palette.setColor(group, QPalette::ButtonText, QColor(0, 0, 0, 217));
    }
    return palette;
}

// The state's own cause wins; the general sentence also serves a command that merely has no chord,
// where no cause is set.
QString unavailableNoticeText(const OnboardingShortcutState &state)
{
    return state.shortcutUnavailableCause.value_or(QStringLiteral(
        "The capture shortcut is unavailable. Choose another shortcut or use the extension\u2019s Capture button."));
}

} // namespace

// Takes a snapshot that does not follow the coordinator: the caller has to read again and pass the
// result to setState after a change.
OnboardingShortcutState shortcutScreenState(const capture::CaptureCoordinator &capture)
{
    OnboardingShortcutState state;
    // The cause is read only when the shortcut is refused. An accepted command without bindings
    // leaves both `shortcut` and the cause empty, and refresh() shows the notice for that case
    // too.
    if (!capture.shortcutUnavailable()) {
        const QList<preferences::ShortcutChord> chords = capture.shortcuts().bindings(shortcuts::ShortcutCommand::capture);
        if (!chords.isEmpty())
            state.shortcut = chords.front();
    } else {
        state.shortcutUnavailableCause = capture.shortcutUnavailableCause();
    }
    state.connected = capture.chromeConnected() || capture.safariConnected();
    const std::optional<QString> readiness = capture.captureReadinessMessage();
    state.ready = !readiness;
    // A readiness message means capture cannot start, so it goes before the message of the last
    // operation. With no readiness message, `ready` is true and captureError can still be set: the
    // error line then shows while "Go to Library" stays enabled.
    state.captureError = readiness ? readiness : capture.captureOperationMessage();
    return state;
}

// Both callbacks may be empty. The store is held through a QPointer, so the view can outlive it;
// the row is then no longer rebuilt and there is no recording to stop.
OnboardingShortcutView::OnboardingShortcutView(shortcuts::ShortcutStore &shortcuts,
                                               const OnboardingShortcutState &state, bool reduceMotion,
                                               std::function<void()> onBack, std::function<void()> onFinish,
                                               platform::Clock *clock, QWidget *parent)
    : QWidget(parent)
    , m_shortcuts(&shortcuts)
    , m_state(state)
    , m_onBack(std::move(onBack))
    , m_onFinish(std::move(onFinish))
{
    setObjectName(QStringLiteral("onboarding.shortcut"));
    // Shared by the back button and "Reconnect". The check is needed because calling an empty
    // std::function throws.
    const auto back = [this] {
        if (m_onBack)
            m_onBack();
    };

    // Header: the illustration, the back button over its top leading corner.
    auto *header = new QWidget;
    auto *headerLayout = new QGridLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; adding it to the layout hands it to `header`, which owns it from then
    // on.
    m_illustration = new OnboardingShortcutIllustration(state.shortcut, reduceMotion, clock);
    headerLayout->addWidget(m_illustration, 0, 0);
    auto *backHolder = new QWidget;
    auto *backLayout = new QVBoxLayout(backHolder);
    backLayout->setContentsMargins(24, 24, 24, 24);
    m_back = new kit::QmdBackButton;
    m_back->setObjectName(QStringLiteral("onboarding.back"));
    // Starts from the button's own palette, so the roles that are not replaced keep their values.
    m_back->setPalette(lightBackButtonPalette(m_back->palette()));
    m_back->setToolTip(QStringLiteral("Back to browser setup"));
    m_back->setAccessibleName(QStringLiteral("Back to browser setup"));
    backLayout->addWidget(m_back);
    // Goes into the same grid cell as the illustration. It is added later and therefore stacks
    // above it; the holder's 24-pixel margins keep the button off the corner.
    headerLayout->addWidget(backHolder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    connect(m_back, &QAbstractButton::clicked, this, back);

    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(16);
    QLabel *title = onboardingLabel(QStringLiteral("Capture with a shortcut"), onboardingFont(17, QFont::Bold),
                                        false, content);
    kit::setAccessibilityHeading(title);
    contentLayout->addWidget(title);

    m_rowBackdrop = new ShortcutRowBackdrop(content);
    auto *rowLayout = new QVBoxLayout(m_rowBackdrop);
    rowLayout->setContentsMargins(16, 16, 16, 16);
    contentLayout->addWidget(m_rowBackdrop);
    // Needs m_rowBackdrop and its layout, so it has to come after both are made.
    rebuildShortcutRow();

    m_unavailable = onboardingLabel(unavailableNoticeText(state), onboardingFont(12), true, content);
    m_unavailable->setObjectName(QStringLiteral("onboarding.shortcutUnavailable"));
    contentLayout->addWidget(m_unavailable);

    m_disconnected = new QWidget(content);
    m_disconnected->setObjectName(QStringLiteral("onboarding.disconnected"));
    auto *disconnectedLayout = new QHBoxLayout(m_disconnected);
    disconnectedLayout->setContentsMargins(0, 0, 0, 0);
    disconnectedLayout->setSpacing(6);
    disconnectedLayout->addWidget(shortcutNoticeSymbol(m_disconnected));
    QLabel *disconnectedText =
        onboardingLabel(QStringLiteral("Browser disconnected"), onboardingFont(12), true, m_disconnected);
    disconnectedText->setWordWrap(false);
    disconnectedLayout->addWidget(disconnectedText);
    // The stretch takes the spare width and pushes "Reconnect" to the far end of the line.
    disconnectedLayout->addStretch(1);
    m_reconnect = new QPushButton(QStringLiteral("Reconnect"), m_disconnected);
    m_reconnect->setObjectName(QStringLiteral("onboarding.reconnect"));
    m_reconnect->setFlat(true);
    // In a dialog, a focused auto-default button takes over Return; switching that off leaves
    // Return to the default button set below.
    m_reconnect->setAutoDefault(false);
    m_reconnect->setFont(onboardingFont(12));
    // A borderless button: its label in the accent colour.
    QPalette reconnectPalette = m_reconnect->palette();
    // The disabled group is left out, so a disabled button keeps its own text colour instead of
    // the accent.
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        reconnectPalette.setColor(group, QPalette::ButtonText, reconnectPalette.color(group, QPalette::Highlight));
    m_reconnect->setPalette(reconnectPalette);
    kit::controlHover(m_reconnect, kit::KitShape::capsule(), true, reduceMotion);
    disconnectedLayout->addWidget(m_reconnect);
    connect(m_reconnect, &QAbstractButton::clicked, this, back);
    contentLayout->addWidget(m_disconnected);

    m_error = new QWidget(content);
    m_error->setObjectName(QStringLiteral("onboarding.captureError"));
    auto *errorLayout = new QHBoxLayout(m_error);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    // The error text can wrap over several lines; aligned to the top, the symbol stays beside the
    // first one.
    errorLayout->addWidget(shortcutNoticeSymbol(m_error), 0, Qt::AlignTop);
    m_errorText = onboardingLabel(QString(), onboardingFont(12), true, m_error);
    errorLayout->addWidget(m_errorText, 1);
    contentLayout->addWidget(m_error);
    contentLayout->addStretch(1);

    m_finish = new kit::QmdButton(kit::QmdButtonVariant::primary, std::nullopt, reduceMotion,
                                  QStringLiteral("Go to Library"));
    m_finish->setObjectName(QStringLiteral("onboarding.finish"));
    connect(m_finish, &QAbstractButton::clicked, this, [this] {
        if (m_onFinish)
            m_onFinish();
    });

    m_card = new OnboardingCard(OnboardingLayout::headerHeight, true, header, content, m_finish, this);
    setDefaultButton(this, m_finish);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    // A new keyboard layout renames the keys in the row and the illustration.
    connect(&shortcuts, &shortcuts::ShortcutStore::layoutRevisionChanged, this, [this] {
        // The row is replaced, not updated, so a pointer taken earlier from shortcutRow() is
        // invalid after a layout change.
        rebuildShortcutRow();
        m_illustration->refreshKeys();
    });
    // Comes last because it writes to nearly every widget made above; until here the notices have
    // not been shown or hidden to match the state.
    refresh();
}

// Needed besides hideEvent: once this destructor has finished, a hide from the QWidget destructor
// no longer reaches the override.
OnboardingShortcutView::~OnboardingShortcutView()
{
    stopRecording();
}

void OnboardingShortcutView::setState(const OnboardingShortcutState &state)
{
    // The comparison covers every field, so a repeated snapshot costs no widget updates.
    if (state == m_state)
        return;
    m_state = state;
    refresh();
}

void OnboardingShortcutView::setReduceMotion(bool reduceMotion)
{
    m_illustration->setReduceMotion(reduceMotion);
    m_finish->setReducedMotion(reduceMotion);
    // The hover effect is looked up among the button's children because no pointer to it is kept;
    // without one there is nothing to switch.
    if (auto *hover = m_reconnect->findChild<kit::ControlHover *>())
        hover->setReducedMotion(reduceMotion);
}

// Writes the whole of m_state each time, so calling it again with the same state gives the same
// screen. Any new state field that should be visible has to be applied here.
void OnboardingShortcutView::refresh()
{
    m_illustration->setChord(m_state.shortcut);
    m_unavailable->setText(unavailableNoticeText(m_state));
    m_unavailable->setVisible(!m_state.shortcut);
    m_disconnected->setVisible(!m_state.connected);
    m_error->setVisible(m_state.captureError.has_value());
    m_errorText->setText(m_state.captureError.value_or(QString()));
    m_finish->setEnabled(m_state.connected && m_state.ready);
}

void OnboardingShortcutView::rebuildShortcutRow()
{
    // The QPointer is null once the store is destroyed, and the row needs a live store by
    // reference.
    if (!m_shortcuts)
        return;
    // On the first call m_row is null and the delete does nothing. Later it also takes the old row
    // out of the backdrop's layout, so the new row is the single item there.
    delete m_row;
    m_row = new shortcuts::ShortcutSettingRow(shortcuts::ShortcutCommand::capture, *m_shortcuts, nullptr, true,
                                              m_rowBackdrop);
    m_row->setObjectName(QStringLiteral("onboarding.shortcutRow"));
    m_rowBackdrop->layout()->addWidget(m_row);
}

// Ends whatever recording the store holds, without asking which row began it; does nothing when
// the store is gone or idle.
void OnboardingShortcutView::stopRecording()
{
    if (m_shortcuts && m_shortcuts->recording())
        m_shortcuts->setRecording(std::nullopt);
}

void OnboardingShortcutView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    stopRecording();
}

} // namespace onboarding::ui
