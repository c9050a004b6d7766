#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace settings::ui {

// The row badges' symbols of the Extensions, Capture and Appearance pages
// ("folder.fill", "photo", "slider.horizontal.3", "checkmark.bubble.fill",
// "speaker.wave.2.fill", "doc.viewfinder", "document.on.clipboard",
// "camera.viewfinder", "textformat", "link", "arrow.triangle.branch",
// "square.on.square", "arrow.up.and.down", "text.alignleft", "wind"), simply
// drawn; false for any other name.
bool paintSettingsRowSymbol(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour);

} // namespace settings::ui
