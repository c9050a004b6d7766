/*
 * Builds the small widgets and fonts that inspector panels are put together from. Text goes in as
 * plain text, and values pass through InspectorValue::setValue, which decides whether a change
 * fades in. The fade is a temporary opacity effect that removes itself when it ends. Rows and
 * headers embed such a value, so later changes made through them follow the same rule.
 */
#include "app/viewer/ui/InspectorBlocks.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QVBoxLayout>

namespace viewer::ui {

QFont inspectorCaptionFont(const QFont &base, bool medium)
{
    QFont font = base;
    // pointSizeF() is -1 for a font sized in pixels, so scaling it would give an invalid size; 9
    // points stand in. A 10 point base gives 8.5.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
    if (medium)
        font.setWeight(QFont::Medium);
    return font;
}

QFont inspectorCalloutFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.95 : 10);
    return font;
}

QLabel *inspectorNote(const QString &text, QWidget *parent)
{
    auto *note = new QLabel(parent);
    // Set before the text, so that characters that look like markup are shown literally.
    note->setTextFormat(Qt::PlainText);
    note->setText(text);
    note->setWordWrap(true);
    note->setFont(inspectorCaptionFont(note->font(), false));
    note->setForegroundRole(QPalette::PlaceholderText);
    return note;
}

InspectorValue::InspectorValue(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setFocusPolicy(Qt::NoFocus);
}

void InspectorValue::setValue(const QString &value, std::optional<double> number)
{
    // An unchanged value returns early and leaves a running fade alone. m_set lets the first call
    // through even when its text is empty.
    if (m_set && value == m_value && number == m_number)
        return;
    // Worked out before m_value is overwritten, since it compares old with new. The first value, a
    // hidden widget and a change of the number alone do not fade.
    const bool animate = m_set && !reducedMotion && value != m_value && isVisible();
    m_set = true;
    m_value = value;
    m_number = number;
    setText(value);
    setAccessibleName(value);
    if (animate)
        inspectorFadeIn(this);
}

void inspectorFadeIn(QWidget *widget)
{
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0);
    // The widget takes ownership and deletes its previous effect. The animation is a child of its
    // effect, so a new fade replaces one still running.
    widget->setGraphicsEffect(effect);
    auto *fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(200);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(fade, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    fade->start();
}

InspectorRow::InspectorRow(const QString &label, QWidget *parent, int spacing) : QWidget(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(spacing);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(label);
    m_label->setFont(inspectorCaptionFont(m_label->font(), true));
    m_label->setForegroundRole(QPalette::PlaceholderText);
    m_value = new InspectorValue(this);
    m_column->addWidget(m_label);
    m_column->addWidget(m_value);
}

InspectorHeader::InspectorHeader(const QString &title, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_title = new InspectorValue(this);
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    // The first value of the title appears without a fade; a later setTitle may fade.
    m_title->setValue(title);
    m_title->setAccessibleDescription(QStringLiteral("heading"));
    row->addWidget(m_title, 1);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("inspectorClose"));
    m_close->setAutoRaise(true);
    m_close->setFixedSize(closeSide, closeSide);
    m_close->setText(QStringLiteral("✕"));
    m_close->setToolTip(QStringLiteral("Close info (Esc)"));
    m_close->setAccessibleName(QStringLiteral("Close info"));
    m_close->setFocusPolicy(Qt::NoFocus);
    // The button owns its callback, and an empty one makes the click do nothing.
    connect(m_close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    row->addWidget(m_close, 0, Qt::AlignVCenter);
}

} // namespace viewer::ui
