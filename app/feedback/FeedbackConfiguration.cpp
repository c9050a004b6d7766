/*
 * Turns two bundled JSON resources and one environment variable into a settled configuration. load
 * gathers the raw inputs and hands them to resolve. Missing or malformed JSON collapses into an
 * empty object, so later lookups simply find nothing. endpointFor then picks a source by build
 * kind and passes the text through validatedEndpoint, so a bad value means no endpoint rather than
 * an error, whereas a bad privacy link falls back to the built-in page.
 */
#include "app/feedback/FeedbackConfiguration.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"

namespace feedback {
namespace {

using Build = FeedbackConfiguration::Build;

// Larger resources are not read.
constexpr qint64 largestResource = 64 * 1024;

std::optional<std::string> textMember(const nlohmann::json &object, const char *key)
{
    const auto found = object.find(key);
    // A number, null or object under the key counts as absent, so get() below cannot throw a type
    // error.
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

nlohmann::json objectOf(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return nlohmann::json::object();
    try {
        return platform::json::parseObject(std::string_view(bytes->constData(), std::size_t(bytes->size())));
    } catch (const std::exception &) {
        // A parse failure is treated like a missing resource, which lets load and resolve carry on
        // without an error path.
        return nlohmann::json::object();
    }
}

std::optional<QByteArray> resourceBytes(const std::optional<platform::Bundle> &bundle, const QString &name)
{
    if (!bundle)
        return std::nullopt;
    const auto path = bundle->resourcePath(name, QStringLiteral("json"));
    QByteArray bytes;
    // A true result from readWholeFile means failure here, so the bytes are used only when it
    // converts to false.
    if (!path || platform::readWholeFile(*path, bytes, largestResource))
        return std::nullopt;
    return bytes;
}

// QUrl lowercases the scheme; the rule is about the scheme as written.
QString writtenScheme(const QString &text)
{
    const qsizetype colon = text.indexOf(u':');
    return colon < 0 ? QString() : text.left(colon);
}

// Whether two endpoints name the same place: scheme and host in any case, an
// absent port as 443, the path exactly.
bool sameEndpoint(const QUrl &a, const std::optional<QUrl> &b)
{
    if (!b)
        return false;
    return a.scheme().compare(b->scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b->host(), Qt::CaseInsensitive) == 0 && a.port(443) == b->port(443)
           && a.path(QUrl::FullyEncoded) == b->path(QUrl::FullyEncoded);
}

// Release and testing builds take the endpoint from the bundle alone; the environment map is
// consulted only for development.
std::optional<QUrl> endpointFor(const nlohmann::json &insights, const std::map<std::string, std::string> &environment,
                                Build build)
{
    const auto configured = textMember(insights, "feedbackEndpoint");
    const auto environmentName = textMember(insights, "analyticsEnvironment");
    const auto channel = textMember(insights, "releaseChannel");
    const auto configuredEndpoint = [&](bool allowLoopbackHTTP) -> std::optional<QUrl> {
        if (!configured)
            return std::nullopt;
        return FeedbackConfiguration::validatedEndpoint(QString::fromStdString(*configured), allowLoopbackHTTP);
    };
    switch (build) {
    case Build::release:
        // The members are optionals, and an absent one compares unequal to any text, so a resource
        // without a channel or environment yields no endpoint.
        if (environmentName == "production" && (channel == "stable" || channel == "beta"))
            return configuredEndpoint(false);
        return std::nullopt;
    case Build::testing:
        if (environmentName == "test")
            return configuredEndpoint(false);
        return std::nullopt;
    case Build::development: {
        const auto override = environment.find("QUILLMOTE_FEEDBACK_ENDPOINT");
        // A non-empty override decides the outcome by itself: if it fails validation the result is
        // no endpoint, not the bundled one. An empty value counts as no override.
        if (override != environment.end() && !override->second.empty()) {
            const auto url = FeedbackConfiguration::validatedEndpoint(QString::fromStdString(override->second), true);
            // Never the production service by way of the override.
            if (url && environmentName == "production" && sameEndpoint(*url, configuredEndpoint(false)))
                return std::nullopt;
            return url;
        }
        // Without an override, a development build whose bundle says "production" gets no endpoint
        // at all.
        if (environmentName == "test")
            return configuredEndpoint(true);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

} // namespace

QUrl FeedbackConfiguration::builtInPrivacyURL()
{
    return QUrl(QStringLiteral("https://quillmote.example/privacy"));
}

FeedbackConfiguration FeedbackConfiguration::load(const std::optional<platform::Bundle> &bundle)
{
    const auto insights = resourceBytes(bundle, QStringLiteral("InsightsConfiguration"));
    std::optional<QString> privacy;
    if (const auto text = textMember(objectOf(resourceBytes(bundle, QStringLiteral("BridgeConfiguration"))), "privacyURL"))
        privacy = QString::fromStdString(*text);
    std::map<std::string, std::string> environment;
    // Only this variable is copied, so resolve sees nothing else of the process environment. A
    // variable set to nothing is still copied, and endpointFor then ignores it.
    if (qEnvironmentVariableIsSet("QUILLMOTE_FEEDBACK_ENDPOINT"))
        environment["QUILLMOTE_FEEDBACK_ENDPOINT"] = qEnvironmentVariable("QUILLMOTE_FEEDBACK_ENDPOINT").toStdString();
    return resolve(insights, environment, thisBuild(), privacy);
}

FeedbackConfiguration FeedbackConfiguration::resolve(const std::optional<QByteArray> &data,
                                                     const std::map<std::string, std::string> &environment,
                                                     Build build, const std::optional<QString> &privacy)
{
    const nlohmann::json insights = objectOf(data);
    FeedbackConfiguration configuration;
    configuration.endpoint = endpointFor(insights, environment, build);

    // Set first, so a missing or rejected link below leaves the built-in page in place.
    configuration.privacyURL = builtInPrivacyURL();
    if (privacy) {
        const QUrl url(*privacy, QUrl::StrictMode);
        // Looser than the endpoint rule: a path, query or fragment is accepted, but the scheme
        // must still be written in lower case and credentials are refused.
        if (url.isValid() && writtenScheme(*privacy) == QLatin1String("https") && !url.host().isEmpty()
            && url.userName().isEmpty() && url.password().isEmpty())
            configuration.privacyURL = url;
    }

    // In a release build anything but "beta" is reported as "stable". A channel of "nightly", for
    // example, reports "stable" yet gets no endpoint from endpointFor.
    if (build == Build::release)
        configuration.releaseChannel = textMember(insights, "releaseChannel") == "beta" ? QStringLiteral("beta")
                                                                                      : QStringLiteral("stable");
    else
        configuration.releaseChannel = QStringLiteral("test");
    return configuration;
}

std::optional<QUrl> FeedbackConfiguration::validatedEndpoint(const QString &text, bool allowLoopbackHTTP)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    // hasQuery and hasFragment look for the delimiter, so even a bare trailing "?" or "#" is
    // refused.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // The comparison is exact and on the encoded path, so "/v1/feedback/" with a trailing slash
    // fails.
    if (url.path(QUrl::FullyEncoded) != QLatin1String("/v1/feedback"))
        return std::nullopt;
    const QString scheme = writtenScheme(text);
    if (scheme == QLatin1String("https"))
        return url;
    // Plain http needs both the caller's permission and a loopback host. The host was lowercased
    // above, so "LOCALHOST" passes, while the scheme must be lower case as written.
    if (allowLoopbackHTTP && scheme == QLatin1String("http")
        && (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")))
        return url;
    return std::nullopt;
}

} // namespace feedback
