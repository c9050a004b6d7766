#pragma once

#include "app/model/WebLink.h"

namespace window {

// Whether a URL may be handed to the desktop's browser; the library session
// applies the same rule.
using model::isOpenableWebURL;

} // namespace window
