/*
 * Builds the popover's rows once, in the constructor, and from then on rewrites them from the
 * model: changed() runs refresh(), which copies the model's state into the rows and ends in
 * refit(), which measures the stack and reports a new size. Clicks travel the other way, as calls
 * on the model; the handlers touch no row themselves, so a row changes when the model next emits
 * changed(). The model is held by reference and has to outlive the view. Sizes are reported from
 * the first show on.
 */
#include "safari-extension/ui/SafariPopupView.h"

#include "safari-extension/SafariPopupModel.h"
#include "safari-extension/ui/PopupPrimaryAction.h"
#include "safari-extension/ui/PopupWidgets.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace safariextension::ui {

namespace {

const QString popupFallbackText = QStringLiteral("Automatically capture visible player area if needed");

// The note under the switch for the application's screenshot fallback mode.
QString popupFallbackNote(bool connected, const std::optional<QString> &mode)
{
    if (mode == u"ask")
        return QStringLiteral("Ask before capturing.");
    if (mode == u"never")
        return QStringLiteral("Screenshots are disabled. Turn on to allow automatic capture.");
    // An absent mode equals neither string above, so it gets here. Disconnected without a mode,
    // "automatic" and any unlisted mode all end in an empty string, and refresh() hides the note
    // for that.
    if (connected && !mode)
        return QStringLiteral("Update Quillmote to change this setting.");
    return {};
}

QVBoxLayout *popupColumn(QWidget *owner, int spacing)
{
    // Constructing the layout on `owner` installs it there and gives it to `owner`, which must not
    // have a layout yet. refit() finds it again through row->layout().
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

} // namespace

SafariPopupView::SafariPopupView(SafariPopupModel &model, std::function<void(QSize)> sizeChanged, QWidget *parent)
    : QWidget(parent), m_model(model), m_sizeChanged(std::move(sizeChanged)), m_stack(new QVBoxLayout(this)),
      m_capture(new PopupPrimaryAction(this)), m_open(new PopupPrimaryAction(this)), m_status(new PopupStatusRow(this)),
      m_offer(new QWidget(this)), m_screenshot(nullptr), m_setting(new QWidget(this)), m_switch(nullptr),
      m_note(nullptr)
{
    m_stack->setContentsMargins(padding, padding, padding, padding);
    m_stack->setSpacing(spacing);

    m_capture->setSymbol(QStringLiteral("camera"));
    m_capture->setText(QStringLiteral("Capture Frame"));
    // False asks for a direct capture; the offer's button below passes true for a screenshot.
    connect(m_capture, &QAbstractButton::clicked, this, [this] { m_model.captureFromPopup(false); });
    m_open->setSymbol(QStringLiteral("arrow.up.forward.app"));
    m_open->setText(QStringLiteral("Open Quillmote"));
    m_open->setCentred(true);
    connect(m_open, &QAbstractButton::clicked, this, [this] { m_model.openApp(); });
    m_stack->addWidget(m_capture);
    m_stack->addWidget(m_open);

    m_stack->addWidget(m_status);

    QVBoxLayout *offer = popupColumn(m_offer, 8);
    offer->addWidget(
        popupLabel(QStringLiteral("Direct capture isn’t available"), popupSemiboldFont(font()), false, m_offer));
    offer->addWidget(popupLabel(QStringLiteral("Capture the visible player area instead. Controls may appear."),
                                popupCaptionFont(font()), true, m_offer));
    m_screenshot = new QPushButton(QStringLiteral("Take Screenshot"), m_offer);
    // Without auto-default a focused QPushButton does not take Return as its own click, so the key
    // can go on to keyPressEvent() and run the primary action.
    m_screenshot->setAutoDefault(false);
    connect(m_screenshot, &QAbstractButton::clicked, this, [this] { m_model.captureFromPopup(true); });
    offer->addWidget(m_screenshot, 0, Qt::AlignLeading);
    m_stack->addWidget(m_offer);

    m_stack->addWidget(new PopupDivider(this));

    QVBoxLayout *setting = popupColumn(m_setting, 8);
    auto *switchRow = new QHBoxLayout;
    switchRow->setContentsMargins(0, 0, 0, 0);
    switchRow->setSpacing(12);
    QLabel *switchText = popupLabel(popupFallbackText, popupCaptionFont(font()), false, m_setting);
    switchRow->addWidget(switchText, 1, Qt::AlignVCenter);
    m_switch = new PopupSwitch(popupFallbackText, m_setting);
    switchText->setBuddy(m_switch);
    connect(m_switch, &PopupSwitch::toggleRequested, this, [this](bool on) { m_model.setAutomaticFallback(on); });
    switchRow->addWidget(m_switch, 0, Qt::AlignVCenter);
    setting->addLayout(switchRow);
    m_note = popupLabel(QString(), popupCaptionFont(font()), true, m_setting);
    setting->addWidget(m_note);
    m_stack->addWidget(m_setting);

    setFixedWidth(contentWidth);
    connect(&m_model, &SafariPopupModel::changed, this, &SafariPopupView::refresh);
    // Has to come last: refresh() uses the button, switch and note that the initialiser list left
    // null. Nothing is reported yet, because m_shown is still false.
    refresh();
}

PopupPrimaryAction *SafariPopupView::primaryAction() const
{
    // isHidden() gives the button's own setVisible() state. isVisible() is also false while the
    // window is not shown, and would then pick m_open even when connected.
    return m_capture->isHidden() ? m_open : m_capture;
}

void SafariPopupView::refresh()
{
    const bool connected = m_model.connected();
    const bool busy = m_model.busy();
    const QString status = m_model.status();
    const bool offer = m_model.hasScreenshotOffer();
    const std::optional<QString> mode = m_model.fallbackMode();

    m_capture->setVisible(connected);
    m_open->setVisible(!connected);
    m_capture->setText(busy ? QStringLiteral("Saving…") : QStringLiteral("Capture Frame"));
    m_capture->setTrailingText(m_model.shortcut());
    m_capture->setEnabled(m_model.canCapture());

    // An idle offer replaces the status line; a running capture shows it.
    m_status->setText(status);
    m_status->setBusy(busy);
    // An empty status hides the row even while busy, and the progress indicator with it.
    m_status->setVisible(!status.isEmpty() && (busy || !offer));

    m_offer->setVisible(offer && !busy);
    // The offer can stay on view after the connection is lost; its button is then disabled.
    m_screenshot->setEnabled(!busy && connected);

    m_switch->setChecked(mode == u"automatic");
    // "ask", "never" and an absent mode all show the switch as off, but an absent mode also
    // disables it, since there is no known value to change.
    m_switch->setEnabled(connected && mode && !m_model.updatingFallback() && !busy);
    const QString note = popupFallbackNote(connected, mode);
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());

    refit();
}

void SafariPopupView::refit()
{
    // Nested rows announce new heights only on the next layout pass; ask now.
    for (QWidget *row : {static_cast<QWidget *>(m_status), m_offer, m_setting}) {
        // Inner layouts drop their cached heights first, then the stack; otherwise the stack would
        // be measured from the rows' old heights.
        if (row->layout())
            row->layout()->invalidate();
        row->updateGeometry();
    }
    m_stack->invalidate();
    // Wrapped text gets taller as it gets narrower, so the height must be asked for at the real
    // width. The total includes the margins: 340 less 20 on each side leaves 300 for the rows.
    const int height
        = m_stack->hasHeightForWidth() ? m_stack->totalHeightForWidth(contentWidth) : m_stack->totalSizeHint().height();
    setFixedSize(contentWidth, height);
    // m_reported starts as an invalid size, so the first refit after showing passes this test. It
    // is stored before the callback runs, so a refit started from inside the callback at the same
    // size reports nothing.
    if (m_shown && size() != m_reported) {
        m_reported = size();
        if (m_sizeChanged)
            m_sizeChanged(m_reported);
    }
}

void SafariPopupView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Never reset, so later size changes are reported even while the popover is hidden again.
    if (!m_shown) {
        m_shown = true;
        refit();
    }
}

void SafariPopupView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Both can change text heights without a changed() from the model.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        refit();
}

void SafariPopupView::triggerDefaultAction()
{
    PopupPrimaryAction *primary = primaryAction();
    if (primary->isEnabled())
        primary->click();
}

bool SafariPopupView::isDefaultActionKey(const QKeyEvent &event)
{
    // Enter on the numeric keypad arrives with KeypadModifier, which is masked out here.
    // Shift+Return keeps its bit and does not count.
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        && (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

void SafariPopupView::keyPressEvent(QKeyEvent *event)
{
    // Return is the popover's default action, wherever the focus is.
    if (isDefaultActionKey(*event)) {
        triggerDefaultAction();
        // Accepted even if the primary button was disabled. Passed on, the key would reach the
        // popup window, which answers Return with the same action.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace safariextension::ui
