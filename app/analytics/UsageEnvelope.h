#pragma once

#include "app/analytics/UsageValue.h"

#include "platform/Bundle.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace analytics {

// The software and machine that produce the events.
struct UsageContext
{
    std::string appVersion;
    std::string appBuild;
    std::string osVersion;
    std::optional<std::string> hardwareModel;
    std::string architecture;
    std::optional<std::string> preferredLanguage;
    std::optional<std::string> locale;

    bool operator==(const UsageContext &) const = default;

    // Gathers the context; every missing source has its fallback.
    static UsageContext current(const std::optional<platform::Bundle> &bundle);
    // "12" → "12.0.0" from the text of os-release; "0.0.0" when it has no usable VERSION_ID.
    static std::string osVersionFromOsRelease(const QByteArray &osRelease);
    // uname's machine: aarch64 → arm64, x86_64 → x86_64, anything else "unknown".
    static std::string architectureFromMachine(std::string_view machine);
    // A language tag "ll[-Script][-RR]" of a locale or language identifier
    // (underscores or hyphens; codeset and @modifier dropped), else nothing.
    static std::optional<std::string> normalizedLanguage(const std::optional<std::string> &identifier);

    bool valid() const;
};

// One event as it is stored and sent: seventeen keys, always in this order.
struct UsageEnvelope
{
    std::int64_t schema_version = 2;
    std::string event_id;
    std::int64_t event_sequence = 0;
    std::string event_name;
    std::int64_t occurred_at_ms = 0;
    std::string installation_id;
    std::int64_t session_id = 0;
    std::string app_version;
    std::string app_build;
    std::string release_channel;
    std::string macos_version;
    UsageValue hardware_model;
    std::string cpu_architecture;
    UsageValue preferred_language;
    UsageValue locale;
    std::string privacy_notice_version;
    UsageProperties properties;

    bool operator==(const UsageEnvelope &) const = default;

    nlohmann::ordered_json toJson() const;
    // Every key required; throws on a missing key or a value of the wrong type.
    static UsageEnvelope fromJson(const nlohmann::ordered_json &json);
    // The compact JSON text, the same bytes as the encoding of toJson(),
    // written without building the tree; throws when a text is not valid UTF-8.
    std::string encoded() const;
    void appendEncoded(std::string &out) const;
};

} // namespace analytics
