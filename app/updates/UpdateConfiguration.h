#pragma once

// Where this build's updates and release history are published, and the key
// that signs them, from the bundle's Info.json.

#include "platform/Bundle.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace updates {

struct UpdateConfiguration
{
    // Info.json keys.
    static constexpr const char *feedURLKey = "QuillmoteUpdateFeedURL";
    static constexpr const char *publicKeyKey = "QuillmoteUpdatePublicKey";
    static constexpr const char *historyURLKey = "QuillmoteReleaseHistoryURL";
    static constexpr const char *publicUpdatesKey = "QuillmotePublicUpdatesAvailable";

    QUrl feedURL;
    QUrl historyURL;
    // The raw 32-byte Ed25519 key that signs the feed and the history.
    QByteArray publicKey;

    friend bool operator==(const UpdateConfiguration &, const UpdateConfiguration &) = default;

    // Absent when the build has no public update delivery or a value is
    // missing or invalid.
    static std::optional<UpdateConfiguration> fromBundle(const platform::Bundle &bundle);
    static std::optional<UpdateConfiguration> fromInfo(const nlohmann::json &info);

    // An https URL (the scheme as written, in lower case) with a host, no
    // user or password, no "replace" anywhere and no host under ".example".
    static std::optional<QUrl> publicURL(const QString &text);

    // Whether the bundle declares a build without public update delivery
    // (a package-managed installation): "NO", false or 0.
    static bool deliveryDisabled(const platform::Bundle &bundle);
    static bool deliveryDisabled(const nlohmann::json &info);
};

} // namespace updates
