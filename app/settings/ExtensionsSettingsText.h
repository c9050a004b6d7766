#pragma once

// The Extensions page's words: the routing options and the footer of the
// "Capture browser" section.

#include "app/preferences/SettingValues.h"

#include <QString>

namespace settings {

// The option title: the stored value with its first letter in upper case.
QString captureRoutingTitle(preferences::CaptureRoutingMode mode);
// The mode's sentence followed by " Extension buttons capture their own tab."
QString captureRoutingFooter(preferences::CaptureRoutingMode mode);

} // namespace settings
