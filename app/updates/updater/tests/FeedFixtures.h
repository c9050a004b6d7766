#pragma once

// Feed documents as a publisher writes them, for the updater's tests.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCryptographicHash>

#include <string>
#include <vector>

namespace updater::testing {

// One item with every key: an installable stable build of `archive`.
inline nlohmann::json feedItem(std::int64_t build, const QByteArray &archive = QByteArray("archive"),
                               const std::string &url = "https://u.quillmote.app/Quillmote.tar.xz")
{
    return nlohmann::json{
        {"build", build},
        {"version", "2." + std::to_string(build)},
        {"date", "2026-03-04"},
        {"channel", "stable"},
        {"minimumSystemVersion", "11"},
        {"informationOnly", false},
        {"notes", "Faster captures."},
        {"archive",
         {{"url", url},
          {"length", archive.size()},
          {"sha256", QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString()}}}};
}

// The document, pretty enough to carry whitespace.
inline QByteArray feedDocument(const std::vector<nlohmann::json> &items, int schemaVersion = 1)
{
    const nlohmann::json document{{"schemaVersion", schemaVersion}, {"items", items}};
    return QByteArray::fromStdString(document.dump(2) + "\n");
}

} // namespace updater::testing
