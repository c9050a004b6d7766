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

// The URL without its user name and password; a URL without them is returned
// unchanged, text and all. Nothing when what is left is no valid URL.
std::optional<Url> withoutUserInfo(const Url &url);

} // namespace model
