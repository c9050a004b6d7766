/*
 * Judges whether a URL may be opened in the browser and strips user information from URLs, parsing
 * through QUrl in both cases.
 */
#include "app/model/WebLink.h"

namespace model {

bool isOpenableWebURL(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return !url.host().isEmpty() && url.userName().isEmpty() && url.password().isEmpty();
}

bool isOpenableWebURL(const std::optional<Url> &url)
{
    return url && isOpenableWebURL(url->toQUrl());
}

std::optional<Url> withoutUserInfo(const Url &url)
{
    QUrl parsed = url.toQUrl();
    // A password without a user name still counts as user information and is stripped.
    if (parsed.userName().isEmpty() && parsed.password().isEmpty())
        return url;
    parsed.setUserInfo(QString());
    return Url::fromString(parsed.toString(QUrl::FullyEncoded));
}

} // namespace model
