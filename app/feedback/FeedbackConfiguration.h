#pragma once

#include "platform/Bundle.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <string>

namespace feedback {

// Whether this build may send feedback and where, the release channel the
// reports name, and the privacy page the composer links to. Decided once at
// launch.
struct FeedbackConfiguration
{
    // Fixed when the program is compiled (the CMake value QUILLMOTE_BUILD_KIND).
    enum class Build { development, testing, release };

    // Absent when this build has no usable feedback service.
    std::optional<QUrl> endpoint;
    // "stable", "beta" or "test".
    QString releaseChannel;
    QUrl privacyURL;

    friend bool operator==(const FeedbackConfiguration &, const FeedbackConfiguration &) = default;

    static Build thisBuild();
    // The product's own privacy page, used when the bundle names none that is acceptable.
    static QUrl builtInPrivacyURL();

    // Reads the bundle's "InsightsConfiguration.json" and the "privacyURL" of
    // its "BridgeConfiguration.json", and QUILLMOTE_FEEDBACK_ENDPOINT, then
    // resolves them for this build. Never fails.
    static FeedbackConfiguration load(const std::optional<platform::Bundle> &bundle);
    // The whole decision, from its arguments alone: `data` is the content of
    // "InsightsConfiguration.json", `privacy` the bridge configuration's "privacyURL".
    static FeedbackConfiguration resolve(const std::optional<QByteArray> &data,
                                         const std::map<std::string, std::string> &environment, Build build,
                                         const std::optional<QString> &privacy);
    // The endpoint rule: https (or, when allowed, http to "localhost" or
    // "127.0.0.1"), the scheme exactly so as written; a host; no user,
    // password, query or fragment; the path exactly "/v1/feedback"; any port.
    static std::optional<QUrl> validatedEndpoint(const QString &text, bool allowLoopbackHTTP);
};

} // namespace feedback
