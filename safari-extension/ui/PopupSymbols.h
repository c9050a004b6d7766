#pragma once

#include <QIcon>
#include <QString>

class QColor;
class QPixmap;

namespace safariextension::ui {

// The popover's system symbols ("camera", "arrow.up.forward.app"): the icon
// theme's icon of the matching freedesktop name, else the drawing bundled
// with the popover.
QString popupSymbolThemeName(const QString &symbol);
QIcon popupSymbolFallback(const QString &symbol);
QIcon popupSymbol(const QString &symbol);

// The symbol drawn in one colour, as symbols take the colour of the text
// beside them. `size` in device-independent pixels.
QPixmap popupSymbolPixmap(const QIcon &icon, int size, qreal devicePixelRatio, const QColor &color);

} // namespace safariextension::ui
