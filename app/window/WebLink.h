#pragma once

#include "app/model/WebLink.h"

#include <QUrl>

#include <optional>

namespace window {

// Whether a URL may be handed to the desktop's browser (model::isOpenableWebURL).
bool isOpenableWebURL(const QUrl &url);
bool isOpenableWebURL(const std::optional<model::Url> &url);

} // namespace window
