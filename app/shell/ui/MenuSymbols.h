#pragma once

// The symbols of the menu items that carry one ("gearshape" for Settings…,
// "arrow.triangle.2.circlepath" for Check for Updates…), drawn here rather
// than taken from an icon theme, which a desktop may not have.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace shell {

bool isMenuSymbol(const QString &name);

// Draws the symbol as a line drawing in the square centred in `bounds`.
void paintMenuSymbol(QPainter &painter, const QString &name, const QRectF &bounds, const QColor &colour);

// An icon that draws the symbol at every size and scale, in the menu's text
// colour for its mode (normal, selected, disabled). A null icon for names
// it does not know.
QIcon menuSymbol(const QString &name);

} // namespace shell
