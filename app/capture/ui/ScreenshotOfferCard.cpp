/*
 * Builds the card that offers a screenshot and the plain text toast. The card turns clicks and
 * keys into calls of one callback, passing the chosen action and the state of the checkbox. Key
 * handling is split: an event filter sees keys sent to the buttons, and keyPressEvent() gets what
 * the children leave unhandled. Both widgets return their rounded outline as a path, so that it
 * can be matched outside them.
 */
#include "app/capture/ui/ScreenshotOfferCard.h"

#include "app/preferences/SettingValues.h"

#include "app/ui-kit/ui/CompatibleAppearance.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace capture {

namespace {

// Makes a wrapping label whose font size is a multiple of the inherited one: 10 pt at 0.85 gives
// 8.5 pt. Plain text is forced because QLabel would otherwise guess, and could read a message
// containing tags as markup. Secondary text borrows the palette's placeholder colour, so it
// follows the theme in use when the label is made.
QLabel *label(const QString &text, QWidget *parent, bool secondary, qreal pointScale = 1.0, bool bold = false)
{
    auto *result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    QFont font = result->font();
    font.setPointSizeF(font.pointSizeF() * pointScale);
    font.setBold(bold);
    result->setFont(font);
    if (secondary) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
        result->setPalette(palette);
    }
    return result;
}

} // namespace

// The callback is invoked without a check, so it must not be empty.
ScreenshotOfferCard::ScreenshotOfferCard(std::function<void(ScreenshotOffer::Action, bool)> onAction,
                                         QWidget *parent)
    : QWidget(parent)
    , m_onAction(std::move(onAction))
{
    setFixedWidth(400);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto *title = label(QStringLiteral("Capture a screenshot instead?"), this, false, 1.0, true);
    title->setAccessibleName(title->text());
    texts->addWidget(title);
    texts->addWidget(label(QStringLiteral("This video’s frame couldn’t be captured directly. A screenshot saves the "
                                          "visible player and may include controls."),
                           this, true, 0.95));
    column->addLayout(texts);

    auto *choice = new QVBoxLayout;
    choice->setSpacing(8);
    m_remember = new QCheckBox(QStringLiteral("Remember my choice"), this);
    choice->addWidget(m_remember);
    m_hint = label(QStringLiteral("You can change this anytime in Settings → Capture."), this, true, 0.85);
    m_hint->setVisible(false);
    choice->addWidget(m_hint);
    column->addLayout(choice);
    // The hint names a settings page only when the window has it.
    const bool pageShown = preferences::settingsPageAvailable(preferences::SettingsDestination::capture);
    // Showing or hiding the hint changes the height the layout needs, so the card is resized with
    // it; the width stays at 400.
    connect(m_remember, &QCheckBox::toggled, this, [this, pageShown](bool on) {
        m_hint->setVisible(on && pageShown);
        adjustSize();
    });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_capture = new QPushButton(QStringLiteral("Capture Screenshot"), this);
    kit::compatibleGlassButton(m_cancel, false);
    kit::compatibleGlassButton(m_capture, true);
    for (QPushButton *button : {m_cancel, m_capture}) {
        // With both flags off, QPushButton doesn't act on Return by itself. The event filter
        // installed here supplies that, for the focused button.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(this);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    // The checkbox is read at the click, so a ticked box is reported with Cancel too: the callback
    // gets cancel and true.
    connect(m_cancel, &QPushButton::clicked, this,
            [this] { m_onAction(ScreenshotOffer::Action::cancel, m_remember->isChecked()); });
    connect(m_capture, &QPushButton::clicked, this,
            [this] { m_onAction(ScreenshotOffer::Action::capture, m_remember->isChecked()); });

    setTabOrder(m_remember, m_cancel);
    setTabOrder(m_cancel, m_capture);
    kit::compatibleGlass(this, kit::KitShape::roundedRectangle(20), false);
    adjustSize();
}

// Runs before the button sees the event. A handled Return is consumed here, so it doesn't travel
// on to keyPressEvent() of the card.
bool ScreenshotOfferCard::eventFilter(QObject *watched, QEvent *event)
{
    // Return acts on the focused button; nothing is a default button.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            if (auto *button = qobject_cast<QPushButton *>(watched)) {
                button->click();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScreenshotOfferCard::keyPressEvent(QKeyEvent *event)
{
    // Escape reports false whatever the checkbox shows, so a dismissal never carries a choice to
    // remember.
    if (event->key() == Qt::Key_Escape) {
        m_onAction(ScreenshotOffer::Action::dismiss, false);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept(); // not passed on: the card has no default button
        return;
    }
    QWidget::keyPressEvent(event);
}

QPainterPath ScreenshotOfferCard::surfaceShape() const
{
    // The radius repeats the one given to compatibleGlass() in the constructor; change both
    // together.
    return kit::KitShape::roundedRectangle(20).path(QRectF(rect()));
}

void ScreenshotOfferCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Puts the keyboard at the start of the tab order set in the constructor, and gives Escape a
    // focused child to arrive through.
    m_remember->setFocus(Qt::OtherFocusReason);
}

CaptureTextToast::CaptureTextToast(const QString &message, QWidget *parent)
    : QWidget(parent)
{
    // With margins of 18 on each side, the message has 404 × 52 to wrap in.
    setFixedSize(440, 88);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    auto *text = label(message, this, false, 0.95);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
}

QPainterPath CaptureTextToast::surfaceShape() const
{
    // paintEvent() fills this same path, so the painted toast and the outline it reports agree;
    // the corners outside it stay unpainted.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    return path;
}

void CaptureTextToast::paintEvent(QPaintEvent *)
{
    // The regular material; on an opaque panel it lands on the window colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(surfaceShape(), kit::regularMaterial(kit::kitColors(this)));
}

} // namespace capture
