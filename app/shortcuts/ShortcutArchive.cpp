/*
 * Holds chord overrides by command name and turns them into JSON bytes and back. Lookups tell an
 * absent entry, which falls back to the command's defaults, from a present but empty one, which
 * leaves the command unassigned. encode() and decode() turn a std::exception into an empty
 * optional, and decode() takes a table whole or not at all.
 */
#include "app/shortcuts/ShortcutArchive.h"

#include "platform/Json.h"

namespace shortcuts {

namespace json = platform::json;
using preferences::ShortcutChord;
using preferences::ShortcutCommand;

bool ShortcutArchive::hasEntry(ShortcutCommand command) const
{
    return overrides.contains(preferences::toString(command));
}

std::optional<QList<ShortcutChord>> ShortcutArchive::entry(ShortcutCommand command) const
{
    const auto found = overrides.find(preferences::toString(command));
    if (found == overrides.end())
        return std::nullopt;
    return found->second;
}

QList<ShortcutChord> ShortcutArchive::bindings(ShortcutCommand command) const
{
    // The test is on the optional, not on the list: an entry holding [] returns an empty list here
    // and does not reach the defaults.
    if (auto chords = entry(command))
        return *chords;
    return preferences::defaults(command);
}

void ShortcutArchive::setEntry(ShortcutCommand command, QList<ShortcutChord> chords)
{
    overrides[preferences::toString(command)] = std::move(chords);
}

void ShortcutArchive::removeEntry(ShortcutCommand command)
{
    overrides.erase(preferences::toString(command));
}

std::optional<QByteArray> ShortcutArchive::encode() const
{
    try {
        json::OrderedJson table = json::OrderedJson::object();
        for (const auto &[name, chords] : overrides) {
            json::OrderedJson list = json::OrderedJson::array();
            for (const auto &chord : chords)
                list.push_back(chord.toJson());
            table[name.toStdString()] = std::move(list);
        }
        json::OrderedJson root = json::OrderedJson::object();
        // Writes the version the archive carries, not currentVersion: one decoded with version 3
        // is encoded with 3 again.
        root["version"] = version;
        root["overrides"] = std::move(table);
        return QByteArray::fromStdString(json::encode(root));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

std::optional<ShortcutArchive> ShortcutArchive::decode(const QByteArray &bytes)
{
    try {
        const auto root = json::parseObject(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        ShortcutArchive archive;
        archive.version = json::required<std::int64_t>(root, "version");
        const auto table = json::required<json::Json>(root, "overrides");
        if (!table.is_object())
            return std::nullopt;
        for (const auto &[name, list] : table.items()) {
            // One value that is not an array rejects the whole archive, so a caller never gets
            // part of the overrides.
            if (!list.is_array())
                return std::nullopt;
            QList<ShortcutChord> chords;
            for (const auto &chord : list)
                chords.append(ShortcutChord::fromJson(chord));
            archive.overrides[QString::fromStdString(name)] = std::move(chords);
        }
        return archive;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace shortcuts
