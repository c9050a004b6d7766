#pragma once

#include <QUrl>

namespace settings::ui {

// Hands a web link to the desktop's URL handler (xdg-open, started directly,
// never through a shell). Anything but an https link with a host and without
// user information is refused and never leaves the application.
bool openSettingsWebLink(const QUrl &url);

} // namespace settings::ui
