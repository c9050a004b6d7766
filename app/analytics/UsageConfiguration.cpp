/*
 * Loads the settings for sending usage events from a JSON resource of the bundle, and separately
 * decides whether the process runs as a fixture. load() is a chain of gates for the file, the
 * JSON, the endpoint, the environment, the notice and the channel; the first that fails gives
 * nothing rather than a partly filled value. valid() and validToken() hold the text rules and can
 * be called on their own. The fixture test reads the process's own command line and keeps the
 * answer.
 */
#include "app/analytics/UsageConfiguration.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"

#include <QFile>

#include <algorithm>

namespace analytics {
namespace {

// Larger resources are not read at all.
constexpr qint64 maxResourceBytes = 64 * 1024;

// Gets the command line from /proc, so no caller has to pass argc and argv down. When the file
// can't be opened the list is empty, which counts as no fixture.
QStringList processArguments()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    QStringList arguments;
    if (!file.open(QIODevice::ReadOnly))
        return arguments;
    const QByteArray all = file.readAll();
    for (const QByteArray &argument : all.split('\0'))
        arguments.append(QString::fromLocal8Bit(argument));
    // Each argument ends in a NUL, so the split yields one piece too many: "app\0--ui-x\0" gives
    // "app", "--ui-x" and "". Just that last piece goes; an empty argument in the middle stays.
    if (!arguments.isEmpty() && arguments.last().isEmpty() && all.endsWith('\0'))
        arguments.removeLast();
    return arguments;
}

} // namespace

#ifdef QUILLMOTE_BUILD_KIND_TESTING
const bool UsageConfiguration::allowsLocalEndpoints = true;
#else
const bool UsageConfiguration::allowsLocalEndpoints = false;
#endif

std::optional<UsageConfiguration> UsageConfiguration::load(const std::optional<platform::Bundle> &bundle,
                                                           const std::map<std::string, std::string> &)
{
    return load(bundle, allowsLocalEndpoints);
}

std::optional<UsageConfiguration> UsageConfiguration::load(const std::optional<platform::Bundle> &bundle,
                                                           bool allowLocal)
{
    if (!bundle)
        return std::nullopt;
    const auto path = bundle->resourcePath(QStringLiteral("InsightsConfiguration"), QStringLiteral("json"));
    if (!path)
        return std::nullopt;
    QByteArray bytes;
    // A true result here reports a failed read, not a successful one.
    if (platform::readWholeFile(*path, bytes, maxResourceBytes))
        return std::nullopt;
    // The catch below turns an exception from the parser or the typed lookups into nothing, so to
    // the caller malformed JSON looks like a missing resource.
    try {
        namespace json = platform::json;
        const auto object = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        const auto endpointText = json::optional<std::string>(object, "analyticsEndpoint");
        const auto permitted = json::optional<bool>(object, "analyticsCollectionPermitted");
        const auto environment = json::optional<std::string>(object, "analyticsEnvironment");
        const auto notice = json::optional<std::string>(object, "privacyNoticeVersion");
        const auto channel = json::optional<std::string>(object, "releaseChannel");
        if (!endpointText)
            return std::nullopt;
        const QUrl endpoint(QString::fromStdString(*endpointText), QUrl::StrictMode);
        if (!endpoint.isValid() || !valid(endpoint, allowLocal))
            return std::nullopt;
        if (!environment || (*environment != "test" && *environment != "production"))
            return std::nullopt;
        if (!notice || !validToken(*notice, 32))
            return std::nullopt;
        if (!channel || (*channel != "stable" && *channel != "beta"))
            return std::nullopt;
        // "test" passes the check above as a known name but stops here, so a returned
        // configuration has the environment "production".
        if (*environment != "production")
            return std::nullopt;
        // An absent permission counts as refused, yet the configuration is still returned: callers
        // must look at collectionPermitted too.
        return UsageConfiguration{endpoint, *environment, *notice, *channel, permitted.value_or(false)};
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool UsageConfiguration::valid(const QUrl &endpoint, bool allowLocal)
{
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        return false;
    if (!endpoint.userName().isEmpty() || !endpoint.password().isEmpty() || endpoint.hasQuery()
        || endpoint.hasFragment() || endpoint.userInfo() != QString())
        return false;
    // The match is exact, so a trailing slash as in "/v1/events/" fails.
    if (endpoint.path(QUrl::FullyEncoded) != QStringLiteral("/v1/events"))
        return false;
    QString host = endpoint.host(QUrl::FullyEncoded).toLower();
    // Strips the brackets of an IPv6 literal, so that "[::1]" and "::1" compare alike below.
    while (host.startsWith(u'['))
        host.remove(0, 1);
    while (host.endsWith(u']'))
        host.chop(1);
    const bool local = host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1")
                       || host == QStringLiteral("::1");
    const QString scheme = endpoint.scheme();
    // With allowLocal, a local host may use either scheme; without it, neither. A remote host
    // needs https in both cases.
    if (scheme == QStringLiteral("https"))
        return !local || allowLocal;
    if (scheme == QStringLiteral("http"))
        return allowLocal && local;
    return false;
}

bool UsageConfiguration::validToken(std::string_view text, std::size_t max)
{
    if (text.empty() || text.size() > max)
        return false;
    // The ranges are spelled out so that the locale has no influence and non-ASCII bytes fail.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
               || c == '+' || c == '-';
    });
}

bool UsageConfiguration::isFixtureProcess()
{
    // The static is initialised once, even with several threads calling, so /proc is read a single
    // time.
    static const bool fixture = isFixtureProcess(processArguments());
    return fixture;
}

bool UsageConfiguration::isFixtureProcess(const QStringList &arguments)
{
    // "fixture" counts anywhere in an argument, and the program path is one of them:
    // "/tmp/fixture/app" is enough. The other two must be prefixes.
    return std::any_of(arguments.begin(), arguments.end(), [](const QString &argument) {
        return argument.contains(QStringLiteral("fixture")) || argument.startsWith(QStringLiteral("--performance-"))
               || argument.startsWith(QStringLiteral("--ui-"));
    });
}

} // namespace analytics
