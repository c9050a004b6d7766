/*
 * Forwards both URL forms to the model's check, so one rule decides.
 */
#include "app/window/WebLink.h"

namespace window {

bool isOpenableWebURL(const QUrl &url)
{
    return model::isOpenableWebURL(url);
}

bool isOpenableWebURL(const std::optional<model::Url> &url)
{
    return model::isOpenableWebURL(url);
}

} // namespace window
