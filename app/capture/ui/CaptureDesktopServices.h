#pragma once

#include "app/capture/CaptureDesktop.h"

namespace capture {

// The desktop services of this session: /proc and XDG look-ups for browsers,
// D-Bus reveal, the clipboard, the sound theme and Qt's dialogs.
CaptureDesktop systemCaptureDesktop();

} // namespace capture
