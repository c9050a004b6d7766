/*
 * Reads the bridge's JSON settings and answers from them where the socket lies and which links may
 * be shown. load() finds the resource in a bundle and hands its bytes to decode(), which parses
 * them and passes the object to fromJson(). The fields then drive the rest: socketPath() builds on
 * directory(), and both link methods go through parseURL(). The presence of developmentDirectory
 * changes where the folder comes from and turns the links off. Nothing is cached, so each query
 * works out its answer again.
 */
#include "bridge/BridgeConfiguration.h"

#include "bridge/BridgeWire.h"
#include "bridge/CaptureError.h"
#include "platform/Bundle.h"
#include "bridge/JsonFields.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QFile>

#include <system_error>

namespace bridge {
namespace {

using detail::putIfPresent;

// An https link with a host. The scheme must be written exactly "https":
// QUrl reports schemes in lower case whatever the text says.
std::optional<QUrl> parseURL(const std::optional<std::string> &text)
{
    if (!text || !text->starts_with("https:"))
        return std::nullopt;
    // Strict mode makes a malformed link invalid, where the tolerant mode would try to repair it.
    QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace

BridgeConfiguration BridgeConfiguration::fromJson(const nlohmann::json &object)
{
    namespace json = platform::json;
    BridgeConfiguration c;
    c.hostName = json::required<std::string>(object, "hostName");
    c.extensionID = json::required<std::string>(object, "extensionID");
    c.appGroup = json::required<std::string>(object, "appGroup");
    c.developmentDirectory = json::optional<std::string>(object, "developmentDirectory");
    c.storeURL = json::optional<std::string>(object, "storeURL");
    c.supportURL = json::optional<std::string>(object, "supportURL");
    c.privacyURL = json::optional<std::string>(object, "privacyURL");
    c.downloadURL = json::optional<std::string>(object, "downloadURL");
    return c;
}

BridgeConfiguration BridgeConfiguration::decode(std::string_view text)
{
    return fromJson(platform::json::parseObject(text));
}

nlohmann::ordered_json BridgeConfiguration::toJson() const
{
    // An ordered object keeps the order of insertion, so the keys are written in the same sequence
    // on every call.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["hostName"] = hostName;
    object["extensionID"] = extensionID;
    object["appGroup"] = appGroup;
    putIfPresent(object, "developmentDirectory", developmentDirectory);
    putIfPresent(object, "storeURL", storeURL);
    putIfPresent(object, "supportURL", supportURL);
    putIfPresent(object, "privacyURL", privacyURL);
    putIfPresent(object, "downloadURL", downloadURL);
    return object;
}

BridgeConfiguration BridgeConfiguration::load(const platform::Bundle &bundle)
{
    const auto path = bundle.resourcePath(QStringLiteral("BridgeConfiguration"), QStringLiteral("json"));
    if (!path)
        throw CaptureError(ChromeCaptureError::disconnected);
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                "The bridge configuration could not be read.");
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got even when reading fails, so only this check keeps a
    // cut-off text from reaching the parser.
    if (file.error() != QFileDevice::NoError)
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "The bridge configuration could not be read.");
    // The view borrows from `bytes`, which lives until decode() has returned; the result holds its
    // own strings.
    return decode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

BridgeConfiguration BridgeConfiguration::load()
{
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        throw CaptureError(ChromeCaptureError::disconnected);
    return load(*bundle);
}

QString BridgeConfiguration::directory() const
{
    // Tested first, so appGroup plays no part in development mode.
    if (developmentDirectory) {
        if (!hostName.ends_with(".dev"))
            throw CaptureError(ChromeCaptureError::invalid);
        return QString::fromStdString(*developmentDirectory);
    }
    // Nothing for an empty group as well as for a missing runtime folder.
    const auto container = platform::Paths::groupContainerDirectory(QString::fromStdString(appGroup));
    if (!container)
        throw CaptureError(ChromeCaptureError::disconnected);
    return *container;
}

QString BridgeConfiguration::socketPath() const
{
    QString folder = directory();
    // A folder given with or without a final slash leads to the same path.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QLatin1String(BridgeWire::socketName);
}

std::optional<QUrl> BridgeConfiguration::publicURL(const std::optional<std::string> &text) const
{
    if (isDevelopment())
        return std::nullopt;
    auto url = parseURL(text);
    if (!url || url->host().endsWith(QLatin1String(".example"))
        || QString::fromStdString(*text).toLower().contains(QLatin1String("replace")))
        return std::nullopt;
    return url;
}

std::optional<QUrl> BridgeConfiguration::extensionStoreURL() const
{
    if (isDevelopment())
        return std::nullopt;
    auto url = parseURL(storeURL);
    // The whole host must match, so a subdomain of the store is refused as well.
    if (!url || url->host() != QLatin1String(chromeWebStoreHost))
        return std::nullopt;
    return url;
}

} // namespace bridge
