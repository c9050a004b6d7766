/*
 * Supplies the title and the explanatory footer for a capture routing mode. Both depend on the
 * mode alone, so they can be asked for again whenever the choice changes.
 */
#include "app/settings/ExtensionsSettingsText.h"

namespace settings {

QString captureRoutingTitle(preferences::CaptureRoutingMode mode)
{
    // The title is the mode's stored text with a capital first letter; the check avoids indexing
    // an empty string.
    QString title = preferences::toString(mode);
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

QString captureRoutingFooter(preferences::CaptureRoutingMode mode)
{
    QString sentence;
    switch (mode) {
    case preferences::CaptureRoutingMode::safari:
        sentence = QStringLiteral("Always capture from Safari’s active or last active window.");
        break;
    case preferences::CaptureRoutingMode::chrome:
        sentence = QStringLiteral("Always capture from Chrome’s active or last active window.");
        break;
    case preferences::CaptureRoutingMode::automatic:
        sentence = QStringLiteral("Capture from the browser you’re using. From another app, use your last active "
                                  "Chrome or Chromium window.");
        break;
    }
    // Added for each mode, since the routing choice does not apply to the extension buttons.
    return sentence + QStringLiteral(" Extension buttons capture their own tab.");
}

} // namespace settings
