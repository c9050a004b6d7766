#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace feedback::ui {

// The feedback window's symbols, drawn as lines and fills in `rect`:
// "paperclip", "photo", "film", "play.fill", "xmark", "checkmark.circle",
// "bubble.left". An unknown name draws nothing.
void paintFeedbackSymbol(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour,
                         qreal weight = 1);

// The desktop font stands for the 13 pt system font; other sizes scale from it.
QFont feedbackFont(qreal points, QFont::Weight weight = QFont::Normal);

// Text sizes of the window.
inline constexpr qreal title2Points = 17;
inline constexpr qreal calloutPoints = 12;
inline constexpr qreal captionPoints = 10;

} // namespace feedback::ui
