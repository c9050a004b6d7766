#include "app/window/ui/TimecodePill.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>
#include <optional>

namespace window::ui {

namespace {

constexpr qreal horizontalPadding = 6;
constexpr qreal verticalPadding = 4;
const QChar almostEqual(0x2248);

// A whole decimal number with an optional sign; one that does not fit in 64
// bits is not a number.
std::optional<qint64> wholeNumber(const QString &field)
{
    int start = 0;
    if (field.startsWith(QLatin1Char('+')) || field.startsWith(QLatin1Char('-')))
        start = 1;
    if (start == field.size())
        return std::nullopt;
    for (int i = start; i < field.size(); ++i) {
        if (field[i] < QLatin1Char('0') || field[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = field.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QString trimSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QString TimecodePill::spoken(const QString &time)
{
    const bool approximate = time.startsWith(almostEqual);
    QString plain = time;
    plain.remove(almostEqual);
    plain = trimSpacesAndTabs(plain);

    QList<qint64> numbers;
    for (const QString &field : plain.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (const auto number = wholeNumber(field))
            numbers.append(*number);
    }
    static const QStringList threeLabels{QStringLiteral("hours"), QStringLiteral("minutes"), QStringLiteral("seconds")};
    if (numbers.size() == 3 || numbers.size() == 2) {
        const QStringList labels = numbers.size() == 3 ? threeLabels : threeLabels.mid(1);
        QStringList pairs;
        for (qsizetype i = 0; i < numbers.size(); ++i)
            pairs.append(QString::number(numbers[i]) + QLatin1Char(' ') + labels[i]);
        return (approximate ? QStringLiteral("About ") : QStringLiteral("Video position, ")) + pairs.join(QStringLiteral(", "));
    }
    return approximate ? QStringLiteral("About ") + plain : plain;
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
    font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.8));
    font.setWeight(QFont::Medium);
    return font;
}

void TimecodePill::setTime(const QString &time)
{
    m_time = time;
    setToolTip(time.startsWith(almostEqual) ? tr("Approximate video position") : tr("Video position"));
    setAccessibleName(spoken(time));
    updateGeometry();
    update();
}

QSize TimecodePill::sizeHint() const
{
    const QFontMetricsF metrics(pillFont());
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
