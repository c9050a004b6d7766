/*
 * Builds the update settings from the bundle's info and yields either a complete configuration or
 * none. Disabled delivery ends the work first; after that both URLs and the public key must be
 * present and pass their checks. A value of the wrong type is treated like a missing one, so no
 * caller learns which setting was at fault.
 */
#include "app/updates/UpdateConfiguration.h"

#include "app/updates/ReleaseHistory.h"

namespace updates {
namespace {

std::optional<QString> configurationText(const nlohmann::json &info, const char *key)
{
    if (!info.is_object())
        return std::nullopt;
    const auto found = info.find(key);
    if (found == info.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get_ref<const std::string &>());
}

} // namespace

std::optional<UpdateConfiguration> UpdateConfiguration::fromBundle(const platform::Bundle &bundle)
{
    return fromInfo(bundle.info());
}

std::optional<UpdateConfiguration> UpdateConfiguration::fromInfo(const nlohmann::json &info)
{
    if (deliveryDisabled(info))
        return std::nullopt;
    const auto feedText = configurationText(info, feedURLKey);
    const auto historyText = configurationText(info, historyURLKey);
    const auto keyText = configurationText(info, publicKeyKey);
    if (!feedText || !historyText || !keyText)
        return std::nullopt;
    UpdateConfiguration configuration;
    const auto feed = publicURL(*feedText);
    if (!feed)
        return std::nullopt;
    const auto history = publicURL(*historyText);
    if (!history)
        return std::nullopt;
    const auto key = ReleaseHistory::strictBase64(keyText->toUtf8());
    // An Ed25519 public key is 32 bytes long, which makes 44 base64 characters including one "=".
    if (!key || key->size() != 32)
        return std::nullopt;
    return UpdateConfiguration{*feed, *history, *key};
}

std::optional<QUrl> UpdateConfiguration::publicURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // QUrl lowercases the scheme; the rule is about the scheme as written.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || QStringView(text).left(colon) != QLatin1String("https"))
        return std::nullopt;
    // QUrl also lowercases the host, so ".EXAMPLE" is refused as well.
    const QString host = url.host();
    if (host.isEmpty())
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    // Searches the whole text in any letter case, path and query included, so a word such as
    // "replacement" in the path refuses the URL too.
    if (text.toLower().contains(QLatin1String("replace")))
        return std::nullopt;
    if (host.endsWith(QLatin1String(".example")))
        return std::nullopt;
    return url;
}

bool UpdateConfiguration::deliveryDisabled(const platform::Bundle &bundle)
{
    return deliveryDisabled(bundle.info());
}

bool UpdateConfiguration::deliveryDisabled(const nlohmann::json &info)
{
    if (!info.is_object())
        return false;
    // A missing key leaves delivery on, as does a value of a type not handled below.
    const auto found = info.find(publicUpdatesKey);
    if (found == info.end())
        return false;
    // The match is exact: "NO" disables delivery, while "no" or "false" as a string does not. A
    // boolean false or a number equal to 0 disables it as well.
    if (found->is_string())
        return found->get_ref<const std::string &>() == "NO";
    if (found->is_boolean())
        return !found->get<bool>();
    if (found->is_number())
        return found->get<double>() == 0;
    return false;
}

} // namespace updates
