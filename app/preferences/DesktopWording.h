#pragma once

// The desktop's wording lives in platform/ so that the helper processes, which
// link only platform and bridge, say things the same way.
#include "platform/DesktopWording.h"

namespace preferences {
using platform::DesktopSentence;
using platform::desktopSentence;
} // namespace preferences
