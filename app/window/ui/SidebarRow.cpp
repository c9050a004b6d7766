/*
 * Draws one sidebar row from a symbol, a title and an optional count, and emits its destination
 * when it is pressed or activated by key. Choosing does not select the row: the selected look
 * comes from setSelected(), which the owner calls. The symbol and the selected flag are members
 * that the icon child reads through pointers at paint time, so a change needs a repaint and no
 * copying.
 */
#include "app/window/ui/SidebarRow.h"

#include "app/window/ui/WindowSymbols.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace window::ui {

namespace {

// Holds no state of its own. Both pointers lead into the owning row, which must be alive whenever
// this widget paints.
class RowSymbol : public QWidget
{
public:
    RowSymbol(const QString *symbol, const bool *selected, QWidget *parent)
        : QWidget(parent), m_symbol(symbol), m_selected(selected)
    {
        setFixedSize(16, 16);
        // Presses on the icon, like those on the two labels, fall through to the row, which
        // handles them in one place.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor colour = *m_selected ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::Highlight);
        paintSymbol(painter, *m_symbol, QRectF(rect()), colour);
    }

private:
    const QString *m_symbol;
    const bool *m_selected;
};

} // namespace

SidebarRow::SidebarRow(const QString &title, const QString &symbol, model::Destination destination, QWidget *parent)
    : QWidget(parent), m_destination(std::move(destination)), m_symbol(symbol)
{
    // Tab reaches the row, but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(24);
    // Makes the row repaint when the pointer enters or leaves; the hover fill in paintEvent()
    // depends on it.
    setAttribute(Qt::WA_Hover);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(8, 3, 8, 3);
    m_row->setSpacing(6);
    m_icon = new RowSymbol(&m_symbol, &m_selected, this);
    m_row->addWidget(m_icon);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("rowTitle"));
    // Plain text, so a title containing markup is shown as typed.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The stretch gives the title the spare width and pushes the count to the trailing edge.
    m_row->addWidget(m_title, 1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("rowCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_count->setForegroundRole(QPalette::PlaceholderText);
    QFont digits = m_count->font();
    m_count->setFont(digits);
    m_count->hide();
    m_row->addWidget(m_count);
    setAccessibleName(title);
}

QString SidebarRow::title() const
{
    return m_title->text();
}

void SidebarRow::setTitle(const QString &title)
{
    m_title->setText(title);
    setAccessibleName(title);
}

void SidebarRow::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    m_icon->update();
}

void SidebarRow::setCount(std::optional<qint64> count)
{
    // Zero is a count and shows as "0"; only an absent value hides the label. The text is
    // formatted for the locale, so 1234 reads "1,234" in US English.
    m_count->setVisible(count.has_value());
    if (count)
        m_count->setText(locale().toString(*count));
}

void SidebarRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    const QPalette::ColorRole role = selected ? QPalette::HighlightedText : QPalette::WindowText;
    m_title->setForegroundRole(role);
    m_count->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    // Repainting the row also repaints the icon above it, which then picks up the new flag.
    update();
}

QSize SidebarRow::sizeHint() const
{
    // Margins of 3 and 3 around the 16-pixel icon ask for 22; the hint is raised to 28, with the
    // width untouched.
    return QWidget::sizeHint().expandedTo(QSize(0, 28));
}

void SidebarRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(2, 1, -2, -1);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 6, 6);
    if (m_selected) {
        painter.fillPath(shape, palette().color(QPalette::Highlight));
    } else if (underMouse()) {
        // A faint tint of the text colour stands out on light and dark palettes alike.
        QColor hover = palette().color(QPalette::WindowText);
        hover.setAlphaF(0.06f);
        painter.fillPath(shape, hover);
    }
    // Runs after the fill and before the child widgets paint, so a subclass draws between the two.
    paintBackground(painter);
}

void SidebarRow::mousePressEvent(QMouseEvent *event)
{
    // The choice is made on press, not on release. The base class then ignores the event, which
    // lets it travel on to the parent.
    if (event->button() == Qt::LeftButton)
        Q_EMIT chosen(m_destination);
    QWidget::mousePressEvent(event);
}

void SidebarRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT chosen(m_destination);
        // Returning without the base call leaves the key accepted, so it does not reach the parent
        // as well.
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace window::ui
