#pragma once

class QString;
class QWidget;

namespace kit {

// Hides a widget and everything inside it from assistive technologies (it
// reports itself invisible and without children), or shows it again.
void setAccessibilityHidden(QWidget *widget, bool hidden);
bool isAccessibilityHidden(const QWidget *widget);

// Marks a widget as a heading (a section's title).
void setAccessibilityHeading(QWidget *widget);
// Marks a widget as a selectable element, selected or not (a list's row).
void setAccessibilitySelected(QWidget *widget, bool selected);

// Asks assistive technologies to read `message` out. Qt has no announcement
// request, so the message becomes the description of `element` (a label that
// stays in place) and an alert is raised on it.
void announce(QWidget *element, const QString &message);

} // namespace kit
