#pragma once

#include "app/model/ModelTypes.h"

#include <QUrl>

#include <optional>

namespace model {

// Whether a URL may be handed to the desktop's browser: http or https, a
// host, and no user name or password. Anything else (file:, javascript:,
// data:, user information that could disguise the host) never is.
bool isOpenableWebURL(const QUrl &url);
bool isOpenableWebURL(const std::optional<Url> &url);

} // namespace model
