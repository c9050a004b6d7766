#pragma once

// What every report says about the application and the machine.

#include <QString>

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
    std::optional<QString> hardwareModel;     // "hardware_model"
    QString cpuArchitecture;                  // "cpu_architecture": "arm64", "x86_64" or "unknown"
    std::optional<QString> locale;            // "locale"
    std::optional<QString> preferredLanguage; // "preferred_language"

    friend bool operator==(const FeedbackDiagnostics &, const FeedbackDiagnostics &) = default;
};

} // namespace feedback
