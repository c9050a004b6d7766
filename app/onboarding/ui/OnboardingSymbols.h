#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace onboarding::ui {

// The onboarding screens' symbols, drawn by our own code: "camera.viewfinder"
// and "link", and the library window's symbols ("folder" among them). An
// unknown name draws nothing.
bool isOnboardingSymbol(const QString &name);
// Draws the symbol centred in the largest square inside `rect`; the stroke
// grows with the size.
void paintOnboardingSymbol(QPainter &painter, const QString &name, const QRectF &rect, const QColor &colour);

} // namespace onboarding::ui
