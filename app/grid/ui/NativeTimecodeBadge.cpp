/*
 * Measures and paints a small text capsule. Setting a timecode measures the text; the owner then
 * places the badge with a frame, and painting copies a cached image of the capsule to that frame.
 * Painting does nothing while there is no timecode or the frame is empty, so both must be set
 * first.
 */
#include "app/grid/ui/NativeTimecodeBadge.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace grid::ui {

NativeTimecodeBadge::NativeTimecodeBadge() = default;

QFont NativeTimecodeBadge::font()
{
    // The caption size of the application font, medium weight.
    QFont font = QGuiApplication::font();
    // A 13 point application font gives 11 points; an 8 point one would give 6.8 and is raised to
    // 7. A font sized in pixels reports -1 and gets 7 as well.
    font.setPointSizeF(std::max(7.0, font.pointSizeF() * 11.0 / 13.0));
    font.setWeight(QFont::Medium);
    return font;
}

bool NativeTimecodeBadge::setTimecode(const std::optional<QString> &timecode)
{
    if (timecode == m_timecode)
        return false;
    m_timecode = timecode;
    const QFontMetricsF metrics(font());
    const QString text = m_timecode.value_or(QString());
    const double width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    // Rounding up keeps the text from being cut by a fraction: text of 30.2 by 13.5 becomes 31 by
    // 14, and the padding makes it 43 by 22.
    m_measuredSize = QSizeF(std::ceil(width) + 2 * padding.width(), std::ceil(metrics.height()) + 2 * padding.height());
    return true;
}

QString NativeTimecodeBadge::toolTip() const
{
    // U+2248 is the "almost equal" sign, so a leading one marks the position as approximate.
    return m_timecode && m_timecode->startsWith(QChar(0x2248)) ? QStringLiteral("Approximate video position")
                                                                : QStringLiteral("Video position");
}

QRectF NativeTimecodeBadge::labelFrame() const
{
    // Clamped at zero: a frame 10 wide less 12 of padding gives width 0, and draw then skips the
    // text.
    return QRectF(m_frame.x() + padding.width(), m_frame.y() + padding.height(),
                  std::max(m_frame.width() - 2 * padding.width(), 0.0),
                  std::max(m_frame.height() - 2 * padding.height(), 0.0));
}

void NativeTimecodeBadge::draw(QPainter &painter, const QRectF &capsule) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, float(backgroundAlpha)));
    const double radius = capsule.height() / 2;
    painter.drawRoundedRect(capsule, radius, radius);
    // The label is computed in tile coordinates, so it is shifted by the distance from the frame
    // to the capsule, which starts at 0, 0 in the cached image.
    const QRectF label = labelFrame().translated(capsule.topLeft() - m_frame.topLeft());
    if (!label.isEmpty()) {
        painter.setClipRect(label, Qt::IntersectClip);
        painter.setFont(font());
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, *m_timecode);
    }
    painter.restore();
}

void NativeTimecodeBadge::paint(QPainter &painter, QPointF origin) const
{
    if (isHidden() || m_frame.isEmpty())
        return;
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The frame's position is not compared, so a badge that only moves keeps its image.
    // Dereferencing the timecode relies on the isHidden check above.
    if (m_drawn.image.isNull() || m_drawn.text != *m_timecode || m_drawn.size != m_frame.size()
        || m_drawn.scale != scale) {
        // Rounded up to whole device pixels: 43 by 22 at scale 1.5 needs 65 by 33. With the ratio
        // set on the image, draw keeps working in logical units.
        const QSize pixels(std::max(1, int(std::ceil(m_frame.width() * scale))),
                           std::max(1, int(std::ceil(m_frame.height() * scale))));
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the image is moved into the cache.
            QPainter onImage(&image);
            draw(onImage, QRectF(QPointF(0, 0), m_frame.size()));
        }
        m_drawn = Drawn{*m_timecode, m_frame.size(), scale, std::move(image)};
    }
    painter.drawImage(m_frame.topLeft() + origin, m_drawn.image);
}

} // namespace grid::ui
