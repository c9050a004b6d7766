#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace settings::ui {

// The settings window's symbols, drawn by our own code: the pages' badges
// ("gearshape.fill", "paintpalette.fill", "command", "viewfinder",
// "puzzlepiece.extension.fill", "internaldrive.fill", "icloud.fill",
// "arrow.down.circle.fill", "info.circle.fill") and "magnifyingglass"; any
// other name as the library window draws it.
void paintSettingsSymbol(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour);

} // namespace settings::ui
