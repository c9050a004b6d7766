#pragma once

// A bundle in a temporary folder: Info.json with the given keys and, when
// given, a "BridgeConfiguration.json" resource.

#include "platform/Bundle.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>

#include <optional>

namespace settingstest {

// A configuration as a release build carries it, with `links` (keys such as
// "supportURL") added or overriding.
inline QByteArray bridgeConfigurationText(const nlohmann::json &links = nlohmann::json::object())
{
    nlohmann::json object = {{"hostName", "com.quillmote.bridge"},
                             {"extensionID", "abcdefghijklmnopabcdefghijklmnop"},
                             {"appGroup", "ABCDE12345.com.quillmote"}};
    for (const auto &[key, value] : links.items())
        object[key] = value;
    return QByteArray::fromStdString(object.dump());
}

inline platform::Bundle makeBundle(const QString &root, const nlohmann::json &info,
                                   const std::optional<QByteArray> &configuration)
{
    const QString app = root + QStringLiteral("/Quillmote.app");
    QDir().mkpath(app + QStringLiteral("/Contents/Resources"));
    QFile infoFile(app + QStringLiteral("/Contents/Info.json"));
    if (infoFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        infoFile.write(QByteArray::fromStdString(info.dump()));
    infoFile.close();
    const QString resource = app + QStringLiteral("/Contents/Resources/BridgeConfiguration.json");
    QFile::remove(resource);
    if (configuration) {
        QFile file(resource);
        if (file.open(QIODevice::WriteOnly))
            file.write(*configuration);
    }
    return *platform::Bundle::at(app);
}

} // namespace settingstest
