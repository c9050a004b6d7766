#include "app/capture/CaptureFailureText.h"

#include "app/preferences/SettingValues.h"

namespace capture {

QString captureFailureText(bridge::ChromeCaptureError code)
{
    using bridge::ChromeCaptureError;
    if (!preferences::settingsPageAvailable(preferences::SettingsDestination::extensions)) {
        switch (code) {
        case ChromeCaptureError::disconnected:
            return QStringLiteral("Open your selected browser with the Quillmote extension enabled.");
        case ChromeCaptureError::targetUnavailable:
            return QStringLiteral("Bring the browser you want to capture from to the front once, with Quillmote "
                                  "enabled, then try again.");
        case ChromeCaptureError::unpaired:
            return QStringLiteral("Open the selected browser with the Quillmote extension enabled to connect it.");
        default:
            break;
        }
    }
    const std::string_view sentence = bridge::errorDescription(code);
    return QString::fromUtf8(sentence.data(), qsizetype(sentence.size()));
}

} // namespace capture
