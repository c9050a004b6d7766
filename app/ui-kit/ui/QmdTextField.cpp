/*
 * Combines a line edit with two small buttons in one painted input frame. A change of text runs
 * refreshAccessory(), which shows the clear button, the paste button or neither, and then goes out
 * as textChanged. Both buttons work on the text through the line edit, so their changes take the
 * same path, and then ask for the focus to return to it. The frame is drawn by the outer widget,
 * which watches the line edit's focus events to repaint. While the field is disabled,
 * setFocused(true) is ignored, and becoming disabled drops the focus.
 */
#include "app/ui-kit/ui/QmdTextField.h"

#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/ui/ControlHover.h"
#include "app/ui-kit/ui/KitPainting.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace kit {

namespace {

QFont calloutMediumFont(QFont font)
{
    // Scales rather than fixes the size: a 13 pt font becomes 12 pt, a 26 pt font 24 pt.
    font.setPointSizeF(font.pointSizeF() * 12 / 13);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

QmdFieldButton::QmdFieldButton(Kind kind, bool reducedMotion, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind),
      m_hover(controlHover(this, KitShape::capsule(), true, reducedMotion))
{
    // A click must not take the focus from the line edit beside the button.
    setFocusPolicy(Qt::NoFocus);
    // Without this the button would inherit the field's text cursor.
    setCursor(Qt::ArrowCursor);
    if (kind == Kind::paste) {
        setText(QStringLiteral("Paste"));
        setFont(calloutMediumFont(font()));
    }
}

QSize QmdFieldButton::sizeHint() const
{
    const int side = int(textfield::clearButtonSide);
    if (m_kind == Kind::clear)
        return {side, side};
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    // A 30 × 15 text gives 50 × 24, since 15 + 8 falls short of the minimum of 24.
    return {text.width() + 20, std::max(text.height() + 8, 24)};
}

void QmdFieldButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const KitColors colours = kitColors(this);
    const qreal opacity = isEnabled() ? 1.0 : 0.5;
    if (m_kind == Kind::clear) {
        // A filled circle in the secondary colour with the cross cut out.
        const qreal side = std::round(fontMetrics().height() * 0.9);
        QRectF circle(0, 0, side, side);
        circle.moveCenter(QRectF(rect()).center());
        QPainterPath symbol;
        symbol.addEllipse(circle);
        const QPointF c = circle.center();
        // A font height of 16 gives a side of 14 (14.4 rounded), arms of 2.52 and, since 14 / 10
        // is below it, the minimum stroke of 1.5.
        const qreal arm = side * 0.18;
        QPainterPath cross;
        cross.moveTo(c + QPointF(-arm, -arm));
        cross.lineTo(c + QPointF(arm, arm));
        cross.moveTo(c + QPointF(arm, -arm));
        cross.lineTo(c + QPointF(-arm, arm));
        QPainterPathStroker stroker;
        stroker.setWidth(std::max<qreal>(1.5, side / 10));
        stroker.setCapStyle(Qt::RoundCap);
        // Cutting the stroked cross out of the circle lets whatever lies behind show through, so
        // no second colour is needed.
        symbol = symbol.subtracted(stroker.createStroke(cross));
        painter.fillPath(symbol, withOpacity(colours.secondaryLabel, opacity));
        return;
    }
    // The bordered capsule.
    const KitShape capsule = KitShape::capsule();
    fillShape(painter, capsule, rect(), colours.buttonFace);
    if (isDown())
        fillShape(painter, capsule, rect(), withOpacity(colours.label, 0.12));
    strokeShapeInside(painter, capsule, rect(), withOpacity(colours.label, 0.15), 1);
    painter.setPen(withOpacity(colours.label, 0.85 * opacity));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

QmdTextField::QmdTextField(const Options &options, QWidget *parent)
    : QWidget(parent), m_title(options.title), m_offersPaste(options.offersPaste),
      m_focusesInitially(options.focusesInitially), m_edit(new QLineEdit(this)),
      m_clear(new QmdFieldButton(QmdFieldButton::Kind::clear, options.reducedMotion, this)),
      m_paste(new QmdFieldButton(QmdFieldButton::Kind::paste, options.reducedMotion, this))
{
    setFixedHeight(int(std::round(options.height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::IBeamCursor);

    m_edit->setObjectName(options.identifier);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(m_title);
    m_edit->setAccessibleName(m_title);
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(palette);
    if (options.autocorrectionDisabled)
        m_edit->setInputMethodHints(m_edit->inputMethodHints() | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    setFocusProxy(m_edit);
    m_edit->installEventFilter(this);

    m_clear->setObjectName(options.identifier + QStringLiteral(".clear"));
    m_clear->setToolTip(textfield::clearHelp(m_title));
    m_clear->setAccessibleName(textfield::clearHelp(m_title));
    m_paste->setObjectName(options.identifier + QStringLiteral(".paste"));
    m_paste->setToolTip(textfield::pasteHelp(m_title));
    m_paste->setAccessibleName(textfield::pasteHelp(m_title));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(int(textfield::leadingPadding), 0, int(textfield::trailingPadding), 0);
    layout->setSpacing(int(textfield::spacing));
    // The stretch gives the edit the width left over, including that of a hidden button, which
    // takes no room in the layout.
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_clear, 0, Qt::AlignVCenter);
    layout->addWidget(m_paste, 0, Qt::AlignVCenter);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Refreshed before the signal goes out, so a receiver finds the accessory already matching
        // the text.
        refreshAccessory();
        Q_EMIT textChanged(text);
    });
    connect(m_edit, &QLineEdit::returnPressed, this, &QmdTextField::submitted);
    connect(m_clear, &QAbstractButton::clicked, this, &QmdTextField::clear);
    connect(m_paste, &QAbstractButton::clicked, this, &QmdTextField::paste);
    // No text change has been signalled yet, so the first choice of button is made here.
    refreshAccessory();
}

QString QmdTextField::text() const
{
    return m_edit->text();
}

void QmdTextField::setText(const QString &text)
{
    m_edit->setText(text);
}

bool QmdTextField::focused() const
{
    return m_edit->hasFocus();
}

// Asking for the focus while disabled does nothing; giving it up works in either state.
void QmdTextField::setFocused(bool focused)
{
    if (focused && isEnabled())
        m_edit->setFocus(Qt::OtherFocusReason);
    else if (!focused)
        m_edit->clearFocus();
}

void QmdTextField::setFocusesInitially(bool focusesInitially)
{
    // Only the step from false to true takes the focus, so setting true again does not pull it
    // back from another widget.
    const bool became = focusesInitially && !m_focusesInitially;
    m_focusesInitially = focusesInitially;
    if (became && isEnabled())
        setFocused(true);
}

void QmdTextField::setReducedMotion(bool reducedMotion)
{
    m_clear->hover()->setReducedMotion(reducedMotion);
    m_paste->hover()->setReducedMotion(reducedMotion);
}

void QmdTextField::refreshAccessory()
{
    m_accessory = textfield::accessory(m_edit->text(), m_offersPaste);
    m_clear->setVisible(m_accessory == QmdTextFieldAccessory::clear);
    m_paste->setVisible(m_accessory == QmdTextFieldAccessory::paste);
}

void QmdTextField::clear()
{
    m_edit->clear();
    setFocused(true);
}

void QmdTextField::paste()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    // Stays without a value when the clipboard holds no text, which keeps that case apart from an
    // empty string.
    std::optional<QString> clipboard;
    if (data && data->hasText())
        clipboard = data->text();
    // Replaces the whole text instead of inserting at the cursor; with no result the field keeps
    // its text and the focus is still requested.
    if (const std::optional<QString> text = textfield::pastedText(clipboard))
        m_edit->setText(*text);
    setFocused(true);
}

void QmdTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintInputFrame(painter, rect(), focused(), isEnabled(), kitColors(this));
}

void QmdTextField::mousePressEvent(QMouseEvent *event)
{
    // Disabled widgets get no clicks, so this runs only while enabled.
    setFocused(true);
    event->accept();
}

void QmdTextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // the focus is then left where it was.
    if (!event->spontaneous() && m_focusesInitially && isEnabled())
        setFocused(true);
}

void QmdTextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        if (!isEnabled())
            m_edit->clearFocus();
        // Drop the focus first, so the hovers and the frame read the new state.
        m_clear->hover()->setEnabled(isEnabled());
        m_paste->hover()->setEnabled(isEnabled());
        update();
    }
    QWidget::changeEvent(event);
}

bool QmdTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    // The filter itself does not consume the focus change, so the line edit can still handle it.
    return QWidget::eventFilter(watched, event);
}

} // namespace kit
