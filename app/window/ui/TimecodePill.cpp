/*
 * Paints a timecode in white on a translucent black capsule that is exactly as large as its text
 * needs. setTime() is the one way in, also for the constructor, and keeps the text, tooltip and
 * accessible name in step. sizeHint() and paintEvent() share the font and the paddings, so the
 * three must change together.
 */
#include "app/window/ui/TimecodePill.h"

#include "app/window/TimecodeSpeech.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace window::ui {

namespace {

constexpr qreal horizontalPadding = 6;
constexpr qreal verticalPadding = 4;

} // namespace

QString TimecodePill::spoken(const QString &time)
{
    return window::TimecodeSpeech::spoken(time);
}

TimecodePill::TimecodePill(const QString &time, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("timecodePill"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTime(time);
}

QFont TimecodePill::pillFont()
{
    QFont font;
    // A 10-point default gives 8, an 8-point one is held at 7. A default font set in pixels
    // reports -1 and also ends up at 7.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.8));
    font.setWeight(QFont::Medium);
    return font;
}

void TimecodePill::setTime(const QString &time)
{
    m_time = time;
    setToolTip(window::TimecodeSpeech::tooltip(time));
    setAccessibleName(spoken(time));
    // The fixed size policy makes the hint binding, so the layout must ask for it again; update()
    // covers a new text of equal width.
    updateGeometry();
    update();
}

QSize TimecodePill::sizeHint() const
{
    const QFontMetricsF metrics(pillFont());
    // A text 41.3 wide is rounded up to 42 and becomes 54 with its padding, so no fraction of a
    // glyph is cut.
    return QSizeF(std::ceil(metrics.horizontalAdvance(m_time)) + 2 * horizontalPadding,
                  std::ceil(metrics.height()) + 2 * verticalPadding)
        .toSize();
}

void TimecodePill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath capsule;
    const qreal radius = bounds.height() / 2;
    capsule.addRoundedRect(bounds, radius, radius);
    painter.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.58f));
    painter.setPen(Qt::white);
    painter.setFont(pillFont());
    painter.drawText(bounds.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding),
                     Qt::AlignCenter | Qt::TextSingleLine, m_time);
}

} // namespace window::ui
