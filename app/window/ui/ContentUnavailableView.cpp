/*
 * Lays out a symbol, a title, a description and a button in one column, with stretches at both
 * ends that keep the group vertically centred. The symbol's name is held once, by the view, and
 * the small symbol widget reads it through a pointer whenever it paints. Replacing the content
 * therefore means changing that string and then asking the symbol widget to repaint. The
 * background is painted only when the view has been made opaque.
 */
#include "app/window/ui/ContentUnavailableView.h"

#include "app/window/ui/WindowSymbols.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace window::ui {

namespace {

// The large symbol above the title.
class SymbolView : public QWidget
{
public:
    // Keeps a pointer, not a copy, so the string must outlive this widget and a change to it shows
    // only after update().
    SymbolView(const QString *symbol, QWidget *parent) : QWidget(parent), m_symbol(symbol)
    {
        setFixedSize(44, 44);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintSymbol(painter, *m_symbol, QRectF(rect()), palette().color(QPalette::PlaceholderText));
    }

private:
    const QString *m_symbol;
};

} // namespace

ContentUnavailableView::ContentUnavailableView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("contentUnavailable"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch();

    m_icon = new SymbolView(&m_symbol, this);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("unavailableTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    // Relative to the widget's own font, so a 10 point font gives a 14 point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    column->addWidget(m_title);

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("unavailableDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_description);

    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("unavailableButton"));
    m_button->hide();
    column->addSpacing(6);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch();
}

void ContentUnavailableView::setContent(const QString &symbol, const QString &title, const QString &description)
{
    m_symbol = symbol;
    m_title->setText(title);
    m_description->setText(description);
    // The labels repaint themselves on setText; the symbol widget cannot notice that the string it
    // points to has changed.
    m_icon->update();
}

void ContentUnavailableView::setButton(const QString &title, bool prominent)
{
    m_button->setText(title);
    m_button->setDefault(prominent);
    m_button->setVisible(!title.isEmpty());
}

void ContentUnavailableView::paintEvent(QPaintEvent *)
{
    if (!m_opaque)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
}

} // namespace window::ui
