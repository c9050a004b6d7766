/*
 * Passes a settings link to the desktop and draws the button that carries it. A click hands the
 * stored URL to openSettingsWebLink(), which checks it before any process starts. The hover flag
 * kept by the enter and leave events decides, with the pressed state, whether paintEvent()
 * underlines the text.
 */
#include "app/settings/ui/SettingsWebLink.h"

#include "app/settings/GeneralSettingsRules.h"
#include "app/ui-kit/KitColors.h"
#include "app/ui-kit/ui/KitPainting.h"
#include "app/ui-kit/ui/PlainText.h"

#include <QPainter>
#include <QProcess>
#include <QStyle>

namespace settings::ui {

bool openSettingsWebLink(const QUrl &url)
{
    if (!isOpenableWebLink(url))
        return false;
    // True means that xdg-open was started, not that a page opened.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

SettingsLinkButton::SettingsLinkButton(const QString &text, QUrl url, QWidget *parent)
    : QPushButton(kit::menuText(text), parent)
    , m_url(std::move(url))
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(kit::plainToolTip(m_url.toDisplayString()));
    connect(this, &QPushButton::clicked, this, [this] { openSettingsWebLink(m_url); });
}

QSize SettingsLinkButton::sizeHint() const
{
    // The button text holds "&&" for a literal ampersand, so "A && B" is measured as "A & B".
    // paintEvent() makes the same replacement, and the two must agree.
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text().replace(QStringLiteral("&&"), QStringLiteral("&"))) + 2,
            metrics.height() + 4};
}

void SettingsLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QFont linkFont = font();
    linkFont.setUnderline(m_hovering || isDown());
    painter.setFont(linkFont);
    QColor colour = kit::kitColors(this).accent;
    if (!isEnabled())
        colour.setAlphaF(0.4);
    painter.setPen(colour);
    painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextHideMnemonic,
                     text().replace(QStringLiteral("&&"), QStringLiteral("&")));
    if (hasFocus()) {
        QPen focus(colour, 1, Qt::DotLine);
        painter.setPen(focus);
        // A one-pixel outline extends past the right and bottom of its rectangle, hence the shrink
        // by one.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void SettingsLinkButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QPushButton::enterEvent(event);
}

void SettingsLinkButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QPushButton::leaveEvent(event);
}

} // namespace settings::ui
