/*
 * Asks the bundled registration service whether the host manifest is current, or has it installed,
 * and reports the answer as a boolean or as a ChromeSetupError. A request first verifies the
 * service executable, then sends it one JSON question and validates the reply field by field.
 * Connection failures and malformed replies become fixed sentences, while a well-formed error
 * record from the service is passed on with its own domain, code and path. A separate helper finds
 * the unpacked development extension.
 */
#include "app/capture/ChromeRegistrationClient.h"

#include "bridge/BridgeConfiguration.h"
#include "bridge/BridgeWire.h"
#include "platform/Bundle.h"
#include "platform/CodeIdentity.h"
#include "platform/ServiceConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include <cstdint>
#include <utility>
namespace capture {
namespace {

using Failure = platform::ServiceConnection::Failure;

QString sentence(Failure failure)
{
    switch (failure) {
    case Failure::couldNotStart:
        return QStringLiteral("Chrome setup could not start. Reinstall Quillmote or try again.");
    case Failure::interrupted:
        return QStringLiteral("Chrome setup was interrupted. Try again.");
    case Failure::unavailable:
        return QStringLiteral("Chrome setup service is unavailable.");
    case Failure::timedOut:
        return QStringLiteral("Chrome setup timed out. Try again.");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new failure lacks a sentence.
    return {};
}

// The service's error record, or nothing when it is not one.
std::optional<ChromeSetupError> errorFromJson(const nlohmann::json &json)
{
    if (!json.is_object())
        return std::nullopt;
    const auto domain = json.find("domain");
    const auto code = json.find("code");
    const auto message = json.find("message");
    const auto path = json.find("path");
    // The path may be left out, but one that is present and not a string spoils the whole record,
    // as does an empty message, since the message is what the user reads.
    if (domain == json.end() || !domain->is_string() || code == json.end() || !code->is_number_integer()
        || message == json.end() || !message->is_string() || message->get<std::string>().empty()
        || (path != json.end() && !path->is_string()))
        return std::nullopt;
    // The code is read wide and range-checked before it is narrowed to int: 2147483648 is one
    // above INT32_MAX and yields nothing instead of turning into a different code.
    const auto number = code->get<std::int64_t>();
    if (number < INT32_MIN || number > INT32_MAX)
        return std::nullopt;
    std::optional<QString> file;
    if (path != json.end())
        file = QString::fromStdString(path->get<std::string>());
    return ChromeSetupError(QString::fromStdString(domain->get<std::string>()), static_cast<int>(number),
                            QString::fromStdString(message->get<std::string>()), file);
}

} // namespace

// The message is kept in the base class as UTF-8, and message() decodes it from what().
ChromeSetupError::ChromeSetupError(QString domain, int code, const QString &message, std::optional<QString> path)
    : std::runtime_error(message.toStdString()), m_domain(std::move(domain)), m_code(code), m_path(std::move(path))
{
}

namespace ChromeRegistrationPolicy {
ChromeSetupError error(const QString &message)
{
    return ChromeSetupError(QString::fromLatin1(serviceIdentifier), 1, message);
}
} // namespace ChromeRegistrationPolicy

QCoro::Task<bool> ChromeRegistrationClient::request(bool ensure)
{
    const auto &bundle = platform::Bundle::main();
    if (!bundle)
        throw ChromeRegistrationPolicy::error(
            QStringLiteral("Quillmote’s Chrome setup service could not be verified. Reinstall Quillmote."));
    auto task = request(*bundle, ensure, timeout);
    co_return co_await std::move(task);
}

QCoro::Task<bool> ChromeRegistrationClient::request(const platform::Bundle &bundle, bool ensure,
                                                    std::chrono::milliseconds waiting)
{
    // The service must be the bundle's own, as it lies on disk, before it is started.
    std::optional<QString> service;
    // An exception leaves service empty, so a bundle that cannot be read ends in the same error as
    // one that fails verification.
    try {
        const auto team = bridge::BridgeWire::teamIdentifier(bridge::BridgeConfiguration::load(bundle));
        const std::string requirement =
            platform::CodeRequirement{ChromeRegistrationPolicy::serviceIdentifier, team.value_or("")}.text();
        if (platform::CodeIdentity::verifyStatic(requirement, bundle, ::getuid()))
            service = platform::CodeIdentity::executablePath(bundle, ChromeRegistrationPolicy::serviceIdentifier);
    } catch (const std::exception &) {
    }
    if (!service)
        throw ChromeRegistrationPolicy::error(
            QStringLiteral("Quillmote’s Chrome setup service could not be verified. Reinstall Quillmote."));

    const nlohmann::json question{{"op", ensure ? "ensure" : "check"}};
    auto exchange = platform::ServiceConnection::request(*service, question, waiting);
    const platform::ServiceConnection::Outcome outcome = co_await std::move(exchange);
    if (!outcome.reply)
        throw ChromeRegistrationPolicy::error(sentence(outcome.failure));

    const nlohmann::json &reply = *outcome.reply;
    const auto current = reply.find("current");
    const auto error = reply.find("error");
    // A reply needs a boolean current and an error key, which is null on success. Anything else is
    // reported as an unavailable service.
    if (current == reply.end() || !current->is_boolean() || error == reply.end())
        throw ChromeRegistrationPolicy::error(sentence(Failure::unavailable));
    // An error outranks current, so a reply that carries both throws.
    if (!error->is_null()) {
        auto failure = errorFromJson(*error);
        if (!failure)
            throw ChromeRegistrationPolicy::error(sentence(Failure::unavailable));
        throw *failure;
    }
    co_return current->get<bool>();
}

namespace DevelopmentExtensionLocation {
std::optional<QString> resolve(const QString &appPath, bool isDevelopment)
{
    if (!isDevelopment)
        return std::nullopt;
    // Cleaning drops a trailing slash. For /opt/Quillmote.app/ the parent taken below is then
    // /opt; with the slash left on it would be the bundle folder itself.
    const QString app = QDir::cleanPath(appPath);
    QStringList candidates;
    if (const auto bundle = platform::Bundle::at(app))
        candidates << bundle->resourcesDirectory() + QStringLiteral("/DevelopmentExtension");
    candidates << QFileInfo(app).absolutePath() + QStringLiteral("/Quillmote-Chrome");
    for (const QString &candidate : std::as_const(candidates)) {
        if (QFileInfo::exists(candidate + QStringLiteral("/manifest.json")))
            return candidate;
    }
    return std::nullopt;
}
} // namespace DevelopmentExtensionLocation

} // namespace capture
