#pragma once

#include "app/feedback/FeedbackConfiguration.h"
#include "app/feedback/FeedbackContext.h"

#include "platform/Bundle.h"

#include <QString>

#include <optional>

// The application and machine facts every report carries: the bundle's
// versions, the release channel, the system's version (os-release's
// VERSION_ID as major.minor.patch), the processor architecture and the
// languages. They come from the same sources as the usage analytics context,
// and like it the report names no hardware model on Linux (nor host or user
// names, machine ids or serial numbers).
namespace feedback::FeedbackSystemContext {

FeedbackContext context(const FeedbackConfiguration &configuration, const std::optional<platform::Bundle> &bundle);
FeedbackDiagnostics diagnostics();

// The text when it is 1 to 32 bytes of [A-Za-z0-9._+-], otherwise "0".
QString versionField(const std::optional<QString> &text);
// A short language tag "ll[-Script][-RR]" of a locale identifier or language
// tag (at most 256 bytes; "_" or "-" between pieces; a codeset or "@" suffix
// dropped), or nothing.
std::optional<QString> normalizedLanguage(const std::optional<QString> &text);

} // namespace feedback::FeedbackSystemContext
