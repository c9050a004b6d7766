/*
 * Converts the context and diagnostics structures to and from JSON through small text helpers.
 * Required fields use a lookup that throws; optional ones use a lookup that maps a missing key or
 * null to an empty optional, mirrored by null when encoding.
 */
#include "app/feedback/FeedbackContext.h"

#include <nlohmann/json.hpp>

namespace feedback {

namespace {

nlohmann::json contextText(const QString &text)
{
    return text.toStdString();
}

nlohmann::json optionalContextText(const std::optional<QString> &text)
{
    return text ? contextText(*text) : nlohmann::json(nullptr);
}

QString requiredContextText(const nlohmann::json &json, const char *key)
{
    // at() throws when the key is missing and get() throws when the value is not a string, so null
    // is refused here too.
    return QString::fromStdString(json.at(key).get<std::string>());
}

std::optional<QString> optionalContextText(const nlohmann::json &json, const char *key)
{
    const auto found = json.find(key);
    if (found == json.end() || found->is_null())
        return std::nullopt;
    // Leniency ends with missing and null: a number or an object still throws instead of passing
    // for an absent value.
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

void to_json(nlohmann::json &json, const FeedbackContext &context)
{
    // Each inner list is a pair starting with a string, which is how nlohmann recognises an object
    // rather than an array.
    json = {{"app_version", contextText(context.appVersion)},
            {"app_build", contextText(context.appBuild)},
            {"release_channel", contextText(context.releaseChannel)},
            {"macos_version", contextText(context.macOSVersion)}};
}

void from_json(const nlohmann::json &json, FeedbackContext &context)
{
    // The new value is completed before it is assigned, so a throwing lookup leaves the target as
    // it was.
    context = FeedbackContext{.appVersion = requiredContextText(json, "app_version"),
                              .appBuild = requiredContextText(json, "app_build"),
                              .releaseChannel = requiredContextText(json, "release_channel"),
                              .macOSVersion = requiredContextText(json, "macos_version")};
}

void to_json(nlohmann::json &json, const FeedbackDiagnostics &diagnostics)
{
    json = {{"hardware_model", optionalContextText(diagnostics.hardwareModel)},
            {"cpu_architecture", contextText(diagnostics.cpuArchitecture)},
            {"locale", optionalContextText(diagnostics.locale)},
            {"preferred_language", optionalContextText(diagnostics.preferredLanguage)}};
}

void from_json(const nlohmann::json &json, FeedbackDiagnostics &diagnostics)
{
    // find() on a non-object finds nothing, so the optional fields would not notice an array or a
    // string. This check rejects such input up front.
    if (!json.is_object())
        throw nlohmann::json::type_error::create(302, "diagnostics must be an object", &json);
    diagnostics = FeedbackDiagnostics{.hardwareModel = optionalContextText(json, "hardware_model"),
                                      .cpuArchitecture = requiredContextText(json, "cpu_architecture"),
                                      .locale = optionalContextText(json, "locale"),
                                      .preferredLanguage = optionalContextText(json, "preferred_language")};
}

} // namespace feedback
