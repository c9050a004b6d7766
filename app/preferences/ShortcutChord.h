#pragma once

#include "platform/Json.h"

#include <QHashFunctions>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace preferences {

class KeyboardLayout;

// One keyboard chord: a physical key and the modifiers held with it.
//
// The key is a stored key code (8 is C, 51 Delete, 122 F1, …) and the mask has
// the bits Command 256, Shift 512, Option 2048, Control 4096. That is the form
// persisted in the user defaults and sent to the browser extensions. On this
// desktop Command is Ctrl, Control is Super, Option is Alt; keyEvdevCode() and
// fromKeyPress() translate at the edge.
struct ShortcutChord
{
    static constexpr std::int64_t command = 256;
    static constexpr std::int64_t shift = 512;
    static constexpr std::int64_t option = 2048;
    static constexpr std::int64_t control = 4096;

    std::uint16_t key = 0;
    // As stored: a decoded chord keeps every bit, so one with further bits
    // never equals a chord made from a key press.
    std::int64_t modifiers = 0;

    bool operator==(const ShortcutChord &) const = default;

    // The chord of a key press. nativeScanCode is the xkb keycode (evdev code + 8),
    // as QKeyEvent::nativeScanCode() reports it on X11 and Wayland. Keypad,
    // group-switch and every other flag are dropped. Nothing for a key without
    // a stored key code.
    static std::optional<ShortcutChord> fromKeyPress(std::uint32_t nativeScanCode, Qt::KeyboardModifiers modifiers);

    // The printed name of the key alone, on the current keyboard layout.
    QString character() const;
    // chordLabel() of this chord's modifiers and character(): "Super+C",
    // "Ctrl+Shift+A". Only the four known bits are named.
    QString label() const;
    // The same with explicit layouts instead of the current ones.
    QString character(const KeyboardLayout *current, const KeyboardLayout *asciiCapable) const;
    QString label(const KeyboardLayout *current, const KeyboardLayout *asciiCapable) const;

    // The Qt modifiers of this chord on this desktop, and the key's evdev code.
    Qt::KeyboardModifiers qtModifiers() const;
    std::optional<std::uint32_t> keyEvdevCode() const;

    // {"key": <0…65535>, "modifiers": <integer>}
    platform::json::OrderedJson toJson() const;
    // Both members are required; others are ignored. Throws json::DecodingError.
    template<typename J>
    static ShortcutChord fromJson(const J &object);
};

inline size_t qHash(const ShortcutChord &chord, size_t seed = 0) noexcept
{
    return qHashMulti(seed, chord.key, chord.modifiers);
}

// Every label of a chord, key list or key name shown to the user is made here,
// as Linux desktops write them: the modifiers held in the order Ctrl (Command),
// Alt (Option), Shift, Super (Control), then the key, joined by "+".
QString chordLabel(std::int64_t modifiers, const QString &key);

// The one table between stored key codes and evdev key codes.
std::optional<std::uint32_t> evdevCodeForKey(std::uint16_t key);
std::optional<std::uint16_t> keyForEvdevCode(std::uint32_t evdevCode);

template<typename J>
ShortcutChord ShortcutChord::fromJson(const J &object)
{
    namespace json = platform::json;
    if (!object.is_object())
        json::throwTypeMismatch({}, "an object");
    const auto key = json::required<std::int64_t>(object, "key");
    if (key < 0 || key > 0xFFFF)
        json::throwInvalid("key", "a key code from 0 to 65535");
    return ShortcutChord{std::uint16_t(key), json::required<std::int64_t>(object, "modifiers")};
}

} // namespace preferences
