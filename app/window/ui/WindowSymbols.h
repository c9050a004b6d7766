#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace window::ui {

// The library window's symbols, drawn by our own code so that they look the
// same with any icon theme: "clock", "heart", "heart.fill", "tray",
// "rectangle.stack", "folder", "plus", "info.circle", "info.circle.fill",
// "square.and.arrow.up", "line.3.horizontal.decrease" (also ".circle" and
// ".circle.fill"),
// "ellipsis.circle", "exclamationmark.circle", "exclamationmark.triangle",
// "photo.on.rectangle", "photo.stack", "globe", "plus.magnifyingglass",
// "folder.badge.questionmark", "exclamationmark.folder", "xmark.circle.fill".
// An unknown name draws nothing.
bool isKnownSymbol(const QString &name);
void paintSymbol(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour);
// The symbol as an icon of the given size in points, for buttons and menus.
QIcon symbolIcon(const QString &name, const QColor &colour, int size = 16);

} // namespace window::ui
