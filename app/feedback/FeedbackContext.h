#pragma once

// What every report says about the application and the machine.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace feedback {

struct FeedbackContext
{
    QString appVersion;     // "app_version"
    QString appBuild;       // "app_build"
    QString releaseChannel; // "release_channel": "stable", "beta" or "test"
    QString macOSVersion;   // "macos_version": the system's version, major.minor.patch

    friend bool operator==(const FeedbackContext &, const FeedbackContext &) = default;
};

struct FeedbackDiagnostics
{
    std::optional<QString> hardwareModel{};     // "hardware_model"
    QString cpuArchitecture{};                  // "cpu_architecture": "arm64", "x86_64" or "unknown"
    std::optional<QString> locale{};            // "locale"
    std::optional<QString> preferredLanguage{}; // "preferred_language"

    friend bool operator==(const FeedbackDiagnostics &, const FeedbackDiagnostics &) = default;
};

// JSON under the keys above. Decoding a context needs all four keys; decoding
// diagnostics takes a missing key or null for the optional fields. Encoding
// diagnostics writes every key, an absent value as null. Decoding throws
// nlohmann::json::exception.
void to_json(nlohmann::json &json, const FeedbackContext &context);
void from_json(const nlohmann::json &json, FeedbackContext &context);
void to_json(nlohmann::json &json, const FeedbackDiagnostics &diagnostics);
void from_json(const nlohmann::json &json, FeedbackDiagnostics &diagnostics);

} // namespace feedback
