/*
 * Provides the small parts of a popup: fonts derived from the body font, wrapped labels, a
 * divider, a spinner, a switch and a status row. The status row holds no copy of its state: its
 * text lives in the label and its busy flag is the spinner's hidden flag, and the accessibility
 * interface reads both through the row. The spinner starts and stops its animation on show and
 * hide events, so changing its visibility is all that setBusy() needs to do. The switch leaves its
 * checked state to its owner and only emits a request.
 */
#include "safari-extension/ui/PopupWidgets.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace safariextension::ui {

namespace {

// The desktop's text sizes relative to the body text.
QFont popupScaledFont(QFont font, qreal factor)
{
    // A font is sized in points or in pixels, and the unused one reads as -1. The floors keep
    // small text legible: a 9-point body gives a caption of 6.9 points, which is raised to 7.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * factor));
    else if (font.pixelSize() > 0)
        font.setPixelSize(std::max(9, int(std::lround(font.pixelSize() * factor))));
    return font;
}

// Both the number of spokes drawn and the number of steps in a turn; the modulo arithmetic needs
// them equal.
constexpr int popupSpokes = 8;

// Presents the row as a single static text without children, so the label and the spinner are not
// exposed through it as separate elements. The casts hold because the factory creates it for
// PopupStatusRow only.
class PopupStatusRowAccessible final : public QAccessibleWidget
{
public:
    explicit PopupStatusRowAccessible(PopupStatusRow *row) : QAccessibleWidget(row, QAccessible::StaticText) { }

    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<PopupStatusRow *>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.busy = static_cast<PopupStatusRow *>(widget())->busy();
        return state;
    }
};

// Qt calls this with class names of any object it wants an interface for; nullptr means not
// handled here and leaves the object to other factories.
QAccessibleInterface *popupAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String(PopupStatusRow::staticMetaObject.className()) && object && object->isWidgetType())
        return new PopupStatusRowAccessible(static_cast<PopupStatusRow *>(object));
    return nullptr;
}

} // namespace

QFont popupBodyFont(QFont font)
{
    return font;
}

QFont popupSemiboldFont(QFont font)
{
    font.setWeight(QFont::DemiBold);
    return font;
}

// With a 13-point body this gives 12 points, and the caption below gives 10.
QFont popupCalloutFont(QFont font)
{
    return popupScaledFont(std::move(font), 12.0 / 13.0);
}

QFont popupCaptionFont(QFont font)
{
    return popupScaledFont(std::move(font), 10.0 / 13.0);
}

QLabel *popupLabel(const QString &text, const QFont &font, bool secondary, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    // Markup in the text is shown as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Word wrap needs the layout to ask for the height at the given width.
    policy.setHeightForWidth(true);
    label->setSizePolicy(policy);
    label->setWordWrap(true);
    // A palette role, not a fixed colour, so the label follows a change of theme.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

PopupDivider::PopupDivider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PopupDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor line = palette().color(QPalette::WindowText);
    // Text colour at low opacity gives a faint line on light and dark backgrounds alike.
    line.setAlphaF(0.15f);
    painter.fillRect(rect(), line);
}

PopupProgressIndicator::PopupProgressIndicator(QWidget *parent) : QWidget(parent), m_turn(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(side, side);
    // Integer values from 0 to 8 over 800 ms make a step every 100 ms. The end value 8 wraps to 0
    // through the modulo, and comparing with m_step limits repaints to real steps.
    m_turn->setStartValue(0);
    m_turn->setEndValue(popupSpokes);
    m_turn->setDuration(800);
    // Runs without end; hideEvent() is what stops it, so a hidden spinner costs no timer ticks.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const int step = value.toInt() % popupSpokes;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

bool PopupProgressIndicator::spinning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void PopupProgressIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void PopupProgressIndicator::hideEvent(QHideEvent *event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void PopupProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(QRectF(rect()).center());
    QColor color = palette().color(QPalette::WindowText);
    const qreal inner = side * 0.22;
    const qreal outer = side * 0.46;
    for (int i = 0; i < popupSpokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade.
        const int age = (m_step - i + popupSpokes) % popupSpokes;
        // With m_step at 2, spoke 2 has age 0 and alpha 1, spoke 1 has age 1 and alpha 0.9, and
        // spoke 3 has age 7 and alpha 0.3. Adding popupSpokes before the modulo keeps the age from
        // going negative.
        color.setAlphaF(float(1.0 - 0.8 * age / popupSpokes));
        painter.setPen(QPen(color, side * 0.11, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn taken off puts spoke 0 at the top. As y grows downwards, higher spokes
        // follow clockwise.
        const qreal angle = 2 * M_PI * i / popupSpokes - M_PI / 2;
        painter.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}

PopupSwitch::PopupSwitch(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setText(label);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // nextCheckState() has left the state alone when clicked arrives, so isChecked() is still the
    // old value and its negation is the one asked for.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT toggleRequested(!isChecked()); });
}

void PopupSwitch::nextCheckState()
{
    // The value shown is the owner's; a click only asks for a change.
}

void PopupSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track keeps the size of the hint and is centred if the widget is larger.
    const QSize size = sizeHint();
    const QRectF track = QRectF(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size)
                             .adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette &colors = palette();
    if (!isEnabled())
        painter.setOpacity(0.45);
    QColor trackColor;
    if (isChecked()) {
        trackColor = colors.color(QPalette::Active, QPalette::Highlight);
    } else {
        trackColor = colors.color(QPalette::Active, QPalette::WindowText);
        trackColor.setAlphaF(0.15f);
    }
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, trackColor);
    // Leaves 1.5 pixels around the knob: a track 19 high gets a knob of 16.
    const qreal knob = track.height() - 3;
    const qreal knobX = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    const QRectF knobRect(knobX, track.top() + 1.5, knob, knob);
    QColor shadow = Qt::black;
    shadow.setAlphaF(0.18f);
    painter.setPen(QPen(shadow, 0.75));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knobRect);
    if (hasFocus()) {
        QColor ring = colors.color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule);
    }
}

PopupStatusRow::PopupStatusRow(QWidget *parent)
    : QWidget(parent), m_progress(new PopupProgressIndicator(this)),
      m_label(popupLabel(QString(), popupCalloutFont(font()), true, this))
{
    // A function-local static, so the factory is installed once, with the first row, however many
    // rows follow.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(popupAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_progress, 0, Qt::AlignTop);
    row->addWidget(m_label, 1, Qt::AlignTop);
    // An explicit hide, so the spinner stays hidden when the row is shown and busy() starts out
    // false.
    m_progress->hide();
}

void PopupStatusRow::setText(const QString &text)
{
    // Setting the same text again must not announce a name change to assistive tools.
    if (m_label->text() == text)
        return;
    m_label->setText(text);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QString PopupStatusRow::text() const
{
    return m_label->text();
}

void PopupStatusRow::setBusy(bool busy)
{
    m_progress->setVisible(busy);
}

bool PopupStatusRow::busy() const
{
    // isHidden() rather than isVisible(), which would report false for a busy row whose window is
    // not on screen yet.
    return !m_progress->isHidden();
}

} // namespace safariextension::ui
