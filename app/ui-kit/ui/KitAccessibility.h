#pragma once

class QWidget;

namespace kit {

// Hides a widget and everything inside it from assistive technologies (it
// reports itself invisible and without children), or shows it again.
void setAccessibilityHidden(QWidget *widget, bool hidden);
bool isAccessibilityHidden(const QWidget *widget);

} // namespace kit
