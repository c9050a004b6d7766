/*
 * Measures, paints and animates a capsule-shaped push button. Hover and enabled changes both lead
 * to retarget(), which moves m_brightness to its new goal, through the animation or at once, and
 * paintEvent() adds that amount to the fill. labelSize() measures the same row that paintEvent()
 * lays out, from the same constants, so a change of spacing in one has to be made in the other.
 */
#include "safari-extension/ui/PopupPrimaryAction.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/KitMotion.h"
#include "safari-extension/ui/PopupSymbols.h"
#include "safari-extension/ui/PopupWidgets.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace safariextension::ui {

namespace {

// Around the label, the large control's bezel.
constexpr int primaryBezelHorizontal = 6;
constexpr int primaryBezelVertical = 3;
constexpr int primarySymbolSize = 16;
constexpr int primarySymbolSpacing = 6;
constexpr int primaryTrailingSpacing = 8;

// Brightness as an amount added to each colour channel.
QColor primaryBrightened(const QColor &color, qreal amount)
{
    if (amount <= 0)
        return color;
    const QColor rgb = color.toRgb();
    // Each channel stops at 1: 0.97 brightened by 0.07 gives 1, not 1.04. Alpha passes through
    // unchanged.
    return QColor::fromRgbF(float(std::min(1.0, rgb.redF() + amount)), float(std::min(1.0, rgb.greenF() + amount)),
                            float(std::min(1.0, rgb.blueF() + amount)), rgb.alphaF());
}

} // namespace

PopupPrimaryAction::PopupPrimaryAction(QWidget *parent) : QPushButton(parent), m_animation(new QVariantAnimation(this))
{
    setDefault(true);
    setAutoDefault(false);
    // Makes Qt send the HoverEnter and HoverLeave events that event() relies on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(popupSemiboldFont(font()));
    m_animation->setEasingCurve(kit::easeOut());
    m_animation->setDuration(hoverMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_brightness = value.toReal();
        update();
    });
}

// A symbol widens the label by 22 pixels, 16 for the drawing and 6 for the gap, so the layout must
// ask for the size again. An empty name removes the icon.
void PopupPrimaryAction::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    m_icon = symbol.isEmpty() ? QIcon() : popupSymbol(symbol);
    updateGeometry();
    update();
}

void PopupPrimaryAction::setTrailingText(const QString &text)
{
    if (text == m_trailing)
        return;
    m_trailing = text;
    updateGeometry();
    update();
}

// Needs a repaint only, since the size hint does not depend on this flag.
void PopupPrimaryAction::setCentred(bool centred)
{
    m_centred = centred;
    update();
}

bool PopupPrimaryAction::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
        m_hovering = true;
        retarget();
        break;
    case QEvent::HoverLeave:
        m_hovering = false;
        retarget();
        break;
    default:
        break;
    }
    // Hover events still go on to the base class, which does its own handling of them.
    return QPushButton::event(event);
}

void PopupPrimaryAction::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    // No hover event comes when the enabled state flips under a resting pointer, so the target is
    // worked out again here.
    if (event->type() == QEvent::EnabledChange)
        retarget();
}

// A new run starts at the current brightness, so turning back midway does not jump: leaving at
// 0.03 fades from 0.03 to 0.
void PopupPrimaryAction::retarget()
{
    const qreal target = m_hovering && isEnabled() ? hoverBrightness : 0.0;
    m_animation->stop();
    // qFuzzyCompare is relative and of no use against zero, hence the 1 added to both sides.
    if (qFuzzyCompare(1 + target, 1 + m_brightness)) {
        m_brightness = target;
        return;
    }
    if (kit::DesktopAppearance::shared().reduceMotion()) {
        m_brightness = target;
        // No valueChanged signal comes on this path, so the repaint has to be asked for here.
        update();
        return;
    }
    m_animation->setStartValue(m_brightness);
    m_animation->setEndValue(target);
    m_animation->start();
}

QSize PopupPrimaryAction::labelSize() const
{
    const QFontMetrics metrics = fontMetrics();
    int width = metrics.horizontalAdvance(text());
    if (!m_icon.isNull())
        width += primarySymbolSize + primarySymbolSpacing;
    if (!m_trailing.isEmpty())
        width += primaryTrailingSpacing + QFontMetrics(popupBodyFont(font())).horizontalAdvance(m_trailing);
    // With a font 17 pixels high the sum is 17 + 8 = 25, which the minimum raises to 26.
    const int height = std::max({metrics.height(), m_icon.isNull() ? 0 : primarySymbolSize});
    return {width + 2 * labelHorizontalPadding, std::max(height + 2 * labelVerticalPadding, int(labelMinimumHeight))};
}

// The bezel adds 12 pixels across and 6 down, so a label of the minimum height 26 makes a button
// 32 high.
QSize PopupPrimaryAction::sizeHint() const
{
    const QSize label = labelSize();
    return {label.width() + 2 * primaryBezelHorizontal, label.height() + 2 * primaryBezelVertical};
}

QSize PopupPrimaryAction::minimumSizeHint() const
{
    return sizeHint();
}

void PopupPrimaryAction::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = bounds.height() / 2;
    const QPalette &colors = palette();
    const bool enabled = isEnabled();

    // Colours are taken from the Active group by name, so the button looks the same when its
    // window is inactive.
    QColor fill;
    QColor label;
    QColor secondary;
    if (enabled) {
        fill = primaryBrightened(colors.color(QPalette::Active, QPalette::Highlight), m_brightness);
        // Applied after the brightening, so a press shows at full hover too; 115 divides the
        // colour's HSV value by 1.15.
        if (isDown())
            fill = fill.darker(115);
        label = colors.color(QPalette::Active, QPalette::HighlightedText);
        secondary = label;
        secondary.setAlphaF(0.7f);
    } else {
        fill = colors.color(QPalette::Active, QPalette::WindowText);
        fill.setAlphaF(0.1f);
        label = colors.color(QPalette::Active, QPalette::WindowText);
        label.setAlphaF(0.35f);
        secondary = label;
    }
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, fill);
    if (hasFocus() && enabled) {
        QColor ring = colors.color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.drawPath(capsule);
    }

    QRect content = rect().adjusted(primaryBezelHorizontal + labelHorizontalPadding, primaryBezelVertical,
                                    -(primaryBezelHorizontal + labelHorizontalPadding), -primaryBezelVertical);
    // Trailing text needs the right edge, so it overrides centring. The padding is taken off
    // because content already excludes it: 100 used of 200 moves the row 50 to the right.
    if (m_centred && m_trailing.isEmpty()) {
        const int used = labelSize().width() - 2 * labelHorizontalPadding;
        content.setLeft(content.left() + std::max(0, (content.width() - used) / 2));
    }
    if (!m_icon.isNull()) {
        // In a button 32 high, content covers rows 3 to 28 and center() rounds down to 15. Then 15
        // - 8 + 1 puts the symbol on rows 8 to 23, with 8 rows free above and below.
        const QRect symbolRect(content.left(), content.center().y() - primarySymbolSize / 2 + 1, primarySymbolSize,
                               primarySymbolSize);
        painter.drawPixmap(symbolRect.topLeft(),
                           popupSymbolPixmap(m_icon, primarySymbolSize, devicePixelRatioF(), label));
        // QRect::right() is the last column inside the rectangle, so 1 is added to get past it.
        content.setLeft(symbolRect.right() + 1 + primarySymbolSpacing);
    }
    // Takes its full width before the title is drawn; the title gets what is left and is the part
    // that is elided.
    if (!m_trailing.isEmpty()) {
        const QFont trailingFont = popupBodyFont(font());
        const int trailingWidth = QFontMetrics(trailingFont).horizontalAdvance(m_trailing);
        painter.setFont(trailingFont);
        painter.setPen(secondary);
        painter.drawText(QRect(content.right() + 1 - trailingWidth, content.top(), trailingWidth, content.height()),
                         Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, m_trailing);
        content.setRight(content.right() - trailingWidth - primaryTrailingSpacing);
    }
    painter.setFont(font());
    painter.setPen(label);
    painter.drawText(content, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, content.width()));
}

} // namespace safariextension::ui
