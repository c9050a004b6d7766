#pragma once

#include <QPalette>

namespace kitgallery {

// Fixed light and dark palettes, so screenshots and pixel checks do not depend
// on the desktop's theme.
QPalette lightPalette();
QPalette darkPalette();

} // namespace kitgallery
