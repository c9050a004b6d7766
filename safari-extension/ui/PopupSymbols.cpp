/*
 * Turns a symbol name into an icon, from the icon theme if the name is mapped and from the bundled
 * SVG otherwise, and can recolour an icon.
 */
#include "safari-extension/ui/PopupSymbols.h"

#include <QColor>
#include <QPainter>
#include <QPixmap>

namespace safariextension::ui {

QString popupSymbolThemeName(const QString &symbol)
{
    if (symbol == u"camera")
        return QStringLiteral("camera-photo");
    if (symbol == u"arrow.up.forward.app")
        return QStringLiteral("system-run");
    // An empty result tells popupSymbol to skip the theme.
    return {};
}

QIcon popupSymbolFallback(const QString &symbol)
{
    return QIcon(QStringLiteral(":/safari-popover/") + symbol + QStringLiteral(".svg"));
}

QIcon popupSymbol(const QString &symbol)
{
    const QString themed = popupSymbolThemeName(symbol);
    if (themed.isEmpty())
        return popupSymbolFallback(symbol);
    return QIcon::fromTheme(themed, popupSymbolFallback(symbol));
}

QPixmap popupSymbolPixmap(const QIcon &icon, int size, qreal devicePixelRatio, const QColor &color)
{
    const QPixmap source = icon.pixmap(QSize(size, size), devicePixelRatio);
    QPixmap tinted(source.size());
    // Set before painting, so that at ratio 2 a pixmap of 32 pixels is drawn in 16 logical units.
    tinted.setDevicePixelRatio(source.devicePixelRatio());
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawPixmap(QPointF(0, 0), source);
    // SourceIn keeps the alpha already drawn and replaces only the colour, so soft edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), tinted.deviceIndependentSize()), color);
    painter.end();
    return tinted;
}

} // namespace safariextension::ui
