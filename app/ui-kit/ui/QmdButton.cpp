/*
 * Draws two custom push buttons, a capsule whose highlight can fade and a round one with a
 * chevron. In the capsule, pointer, enabled and pressed changes lead to stateChanged(), which
 * works out the new overlay opacity and either animates towards it or sets it at once. The
 * animation writes m_overlayOpacity and requests a repaint, and paintEvent() reads it. The round
 * button keeps no highlight state and reads isDown() and hasFocus() while painting. Both limit
 * clicks to the outline they draw.
 */
#include "app/ui-kit/ui/QmdButton.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace kit {

namespace {

QFont mediumBodyFont(QFont font)
{
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

QmdButton::QmdButton(QmdButtonVariant variant, Role role, bool reducedMotion, const QString &text, QWidget *parent)
    : QAbstractButton(parent), m_style{variant, reducedMotion}, m_role(role), m_animation(new QVariantAnimation(this))
{
    setText(text);
    setFont(mediumBodyFont(font()));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    m_animation->setEasingCurve(easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_overlayOpacity = value.toReal();
        update();
    });
}

QmdButtonState QmdButton::buttonState() const
{
    return {isEnabled(), isDown(), m_hovering};
}

void QmdButton::stateChanged()
{
    const QmdButtonState state = buttonState();
    const qreal target = QmdButtonStyle::overlayOpacity(state);
    const bool highlighted = QmdButtonStyle::highlighted(state);
    const bool flagChanged = highlighted != m_highlighted;
    m_highlighted = highlighted;
    // Stopping leaves m_overlayOpacity where the fade had got to, so a new fade starts from the
    // opacity on screen: a pointer that leaves halfway through fades out from there rather than
    // from full strength.
    m_animation->stop();
    // No duration means no fade. The comparison below adds 1 to both opacities because
    // qFuzzyCompare cannot usefully compare with 0, and 0 is a possible opacity here.
    const AnimationDuration duration = m_style.highlightAnimation(DesktopAppearance::shared().reduceMotion());
    // Only a change of the highlight flag animates: hover to press while the
    // pointer stays over the button is immediate.
    if (flagChanged && duration && !qFuzzyCompare(1 + target, 1 + m_overlayOpacity)) {
        m_animation->setDuration(*duration);
        m_animation->setStartValue(m_overlayOpacity);
        m_animation->setEndValue(target);
        m_animation->start();
    } else {
        m_overlayOpacity = target;
    }
    update();
}

QSize QmdButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return {text.width(), std::max(text.height(), int(QmdButtonStyle::minimumHeight))};
}

QSize QmdButton::minimumSizeHint() const
{
    // A zero width lets a layout squeeze the button narrower than its text; the height stays at
    // the hint.
    return {0, sizeHint().height()};
}

void QmdButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF bounds = rect();
    const KitShape capsule = KitShape::capsule();
    const QmdButtonLook look = m_style.look(buttonState(), kitColors(this));
    fillShape(painter, capsule, bounds, look.background);
    painter.setPen(look.foreground);
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
    QColor overlay = look.overlay;
    // The style gives the overlay's colour, while the alpha comes from the running fade. Drawn
    // after the text, the overlay tints the label too.
    overlay.setAlphaF(float(m_overlayOpacity));
    fillShape(painter, capsule, bounds, overlay);
}

void QmdButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    stateChanged();
    QAbstractButton::enterEvent(event);
}

void QmdButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    stateChanged();
    QAbstractButton::leaveEvent(event);
}

void QmdButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        stateChanged();
    QAbstractButton::changeEvent(event);
}

bool QmdButton::hitButton(const QPoint &pos) const
{
    // Tests the pixel's centre, so pixel (0, 0) is checked at (0.5, 0.5). In a 100 × 36 button
    // that point lies in the cut-off corner and does not count as a hit.
    return KitShape::capsule().path(rect()).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

bool QmdButton::event(QEvent *event)
{
    // The pressed state changes in mouse and key handling, not always with a
    // signal (a release outside the button emits none).
    const bool wasDown = isDown();
    const bool result = QAbstractButton::event(event);
    if (isDown() != wasDown)
        stateChanged();
    return result;
}

// The back button.

namespace {
constexpr int backLabelSide = 24;
constexpr int backBezel = 4;
} // namespace

QmdBackButton::QmdBackButton(QWidget *parent) : QAbstractButton(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    // No text of its own: what assistive technologies read is the chevron's description.
    setAccessibleName(QStringLiteral("Back"));
}

QSize QmdBackButton::sizeHint() const
{
    // 24 plus 4 on both sides makes a 32 × 32 button.
    return {backLabelSide + 2 * backBezel, backLabelSide + 2 * backBezel};
}

void QmdBackButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KitColors colours = kitColors(this);
    const KitShape circle = KitShape::circle();
    const QRectF bounds = rect();
    fillShape(painter, circle, bounds, colours.buttonFace);
    if (isDown())
        fillShape(painter, circle, bounds, withOpacity(colours.label, 0.12));
    strokeShapeInside(painter, circle, bounds, withOpacity(colours.label, 0.15), 1);
    // Drawn after the thin border so that the focus ring covers it.
    if (hasFocus())
        strokeShapeInside(painter, circle, bounds, colours.accent, 2);

    // The chevron, centred in its 24 × 24 frame.
    QRectF frame(0, 0, backLabelSide, backLabelSide);
    frame.moveCenter(bounds.center());
    const QPointF c = frame.center();
    QPainterPath chevron;
    // In a 32 × 32 button the centre is (16, 16), so the line runs from (19, 9.5) to the tip at
    // (12.5, 16) and back to (19, 22.5).
    chevron.moveTo(c + QPointF(3, -6.5));
    chevron.lineTo(c + QPointF(-3.5, 0));
    chevron.lineTo(c + QPointF(3, 6.5));
    painter.setPen(QPen(withOpacity(colours.label, isEnabled() ? 0.85 : 0.35), 2, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.drawPath(chevron);
}

bool QmdBackButton::hitButton(const QPoint &pos) const
{
    return KitShape::circle().path(rect()).contains(QPointF(pos) + QPointF(0.5, 0.5));
}

} // namespace kit
