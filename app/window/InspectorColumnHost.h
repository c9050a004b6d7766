#pragma once

#include <functional>

class QWidget;

namespace window {

// The inspector column beside the window's detail pane. The window owns it
// through this interface; the frame inspector's widgets fill it.
class InspectorColumnHost
{
public:
    virtual ~InspectorColumnHost() = default;

    // Takes the detail pane and returns the widget that holds it beside the
    // column, to be placed where the detail pane was.
    virtual QWidget *wrap(QWidget *detail) = 0;
    // The window's state: whether the column is shown, the user's width,
    // reduced motion, and whether the window takes input.
    virtual void configure(bool presented, double width, bool reducedMotion, bool enabled) = 0;

    // Set by the window: the width the user settled on, and the divider's
    // request to close the column.
    std::function<void(double)> widthCommitted = [](double) {};
    std::function<void()> closeRequested = [] {};
};

} // namespace window
