#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace settings::ui {

// The General page's badge symbols: "power", "chart.bar.fill", "cursorarrow"
// and "sidebar.left". False, and nothing drawn, for any other name.
bool paintGeneralSymbol(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour);

} // namespace settings::ui
