#pragma once

#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/Preferences.h"
#include "app/shortcuts/ShortcutStore.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace shortcuts::testing {

using preferences::ShortcutChord;
using preferences::ShortcutCommand;

inline constexpr std::int64_t cmd = ShortcutChord::command;
inline constexpr std::int64_t shift = ShortcutChord::shift;
inline constexpr std::int64_t opt = ShortcutChord::option;
inline constexpr std::int64_t ctrl = ShortcutChord::control;

// Lists of enumerations compared as vectors: Qt 6.4 compares two empty QLists
// of plain values with memcmp on a null pointer.
template<typename T>
std::vector<T> vec(const QList<T> &list)
{
    return std::vector<T>(list.begin(), list.end());
}

// Preferences in a temporary file and a store over them, with a fake hot key
// that records every chord it is asked to register.
class StoreFixture : public ::testing::Test
{
protected:
    StoreFixture()
    {
        preferences::KeyboardLayouts::shared().setLayouts(preferences::KeyboardLayout::fromNames({QStringLiteral("us"), {}, {}, {}}));
    }

    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }

    platform::UserDefaults &defaults()
    {
        if (!m_defaults)
            m_defaults = std::make_unique<platform::UserDefaults>(path());
        return *m_defaults;
    }

    preferences::Preferences &preferences()
    {
        if (!m_preferences)
            m_preferences = std::make_unique<preferences::Preferences>(defaults());
        return *m_preferences;
    }

    ShortcutStore &store()
    {
        if (!m_store) {
            m_store = std::make_unique<ShortcutStore>(preferences());
            m_store->replaceGlobal = [this](std::optional<ShortcutChord> chord) {
                globalRequests.push_back(chord);
                if (!acceptGlobal)
                    return false;
                global = chord;
                return true;
            };
            m_store->captureShortcutDidChange = [this] { ++captureChanges; };
        }
        return *m_store;
    }

    // Stores the bytes as a previous launch left them.
    void storeOverrides(const QByteArray &bytes) { defaults().setValue(QStringLiteral("shortcutOverrides"), bytes); }

    std::optional<ShortcutArchive> storedArchive()
    {
        const auto bytes = preferences().shortcutOverrides();
        return bytes ? ShortcutArchive::decode(*bytes) : std::nullopt;
    }

    testsupport::TemporaryDirectory dir;
    bool acceptGlobal = true;
    std::optional<ShortcutChord> global;
    std::vector<std::optional<ShortcutChord>> globalRequests;
    int captureChanges = 0;

private:
    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<preferences::Preferences> m_preferences;
    std::unique_ptr<ShortcutStore> m_store;
};

} // namespace shortcuts::testing
