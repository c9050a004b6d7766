#pragma once

#include "bridge/CaptureError.h"

#include <QString>

namespace capture {

// The sentence the app shows for a capture failure: the vocabulary's own,
// without a pointer to a settings page that the settings window does not have.
QString captureFailureText(bridge::ChromeCaptureError code);

} // namespace capture
