/*
 * Translates a shortcut chord between its stored form, the key codes and modifiers of Qt and
 * Linux, and the text shown to the user. A key press enters through fromKeyPress(), which turns
 * the xkb code into an evdev code and looks up the stored one; keyEvdevCode() and qtModifiers() go
 * the other way. Both key lookups scan the same table, so the two directions cannot disagree.
 * Labels are built in two steps: character() names the key from fixed tables or a keyboard layout,
 * and chordLabel() puts the modifier names in front.
 */
#include "app/preferences/ShortcutChord.h"

#include "app/preferences/KeyboardLayout.h"

#include <QStringList>

#include <linux/input-event-codes.h>

#include <array>
#include <utility>

namespace preferences {
namespace {

// Stored key code → evdev key code. Modifier keys are not chord keys.
constexpr std::pair<std::uint16_t, std::uint32_t> kKeyTable[] = {
    {0, KEY_A},          {1, KEY_S},           {2, KEY_D},         {3, KEY_F},          {4, KEY_H},
    {5, KEY_G},          {6, KEY_Z},           {7, KEY_X},         {8, KEY_C},          {9, KEY_V},
    {10, KEY_102ND},     {11, KEY_B},          {12, KEY_Q},        {13, KEY_W},         {14, KEY_E},
    {15, KEY_R},         {16, KEY_Y},          {17, KEY_T},        {18, KEY_1},         {19, KEY_2},
    {20, KEY_3},         {21, KEY_4},          {22, KEY_6},        {23, KEY_5},         {24, KEY_EQUAL},
    {25, KEY_9},         {26, KEY_7},          {27, KEY_MINUS},    {28, KEY_8},         {29, KEY_0},
    {30, KEY_RIGHTBRACE}, {31, KEY_O},         {32, KEY_U},        {33, KEY_LEFTBRACE}, {34, KEY_I},
    {35, KEY_P},         {36, KEY_ENTER},      {37, KEY_L},        {38, KEY_J},         {39, KEY_APOSTROPHE},
    {40, KEY_K},         {41, KEY_SEMICOLON},  {42, KEY_BACKSLASH}, {43, KEY_COMMA},    {44, KEY_SLASH},
    {45, KEY_N},         {46, KEY_M},          {47, KEY_DOT},      {48, KEY_TAB},       {49, KEY_SPACE},
    {50, KEY_GRAVE},     {51, KEY_BACKSPACE},  {53, KEY_ESC},      {64, KEY_F17},       {65, KEY_KPDOT},
    {67, KEY_KPASTERISK}, {69, KEY_KPPLUS},    {71, KEY_NUMLOCK},  {72, KEY_VOLUMEUP},  {73, KEY_VOLUMEDOWN},
    {74, KEY_MUTE},      {75, KEY_KPSLASH},    {76, KEY_KPENTER},  {78, KEY_KPMINUS},   {79, KEY_F18},
    {80, KEY_F19},       {81, KEY_KPEQUAL},    {82, KEY_KP0},      {83, KEY_KP1},       {84, KEY_KP2},
    {85, KEY_KP3},       {86, KEY_KP4},        {87, KEY_KP5},      {88, KEY_KP6},       {89, KEY_KP7},
    {90, KEY_F20},       {91, KEY_KP8},        {92, KEY_KP9},      {93, KEY_YEN},       {94, KEY_RO},
    {95, KEY_KPJPCOMMA}, {96, KEY_F5},         {97, KEY_F6},       {98, KEY_F7},        {99, KEY_F3},
    {100, KEY_F8},       {101, KEY_F9},        {103, KEY_F11},     {105, KEY_F13},      {106, KEY_F16},
    {107, KEY_F14},      {109, KEY_F10},       {110, KEY_COMPOSE}, {111, KEY_F12},      {113, KEY_F15},
    {114, KEY_INSERT},   {115, KEY_HOME},      {116, KEY_PAGEUP},  {117, KEY_DELETE},   {118, KEY_F4},
    {119, KEY_END},      {120, KEY_F2},        {121, KEY_PAGEDOWN}, {122, KEY_F1},      {123, KEY_LEFT},
    {124, KEY_RIGHT},    {125, KEY_DOWN},      {126, KEY_UP},
};

// Stored key code to the number after the F. The codes follow no numeric order (122 is F1, 120 is
// F2, 99 is F3), so the number has to be looked up and cannot be computed.
constexpr std::array<std::pair<std::uint16_t, int>, 20> kFunctionKeys{{
    {122, 1},  {120, 2},  {99, 3},   {118, 4},  {96, 5},  {97, 6},   {98, 7},  {100, 8},  {101, 9},  {109, 10},
    {103, 11}, {111, 12}, {105, 13}, {107, 14}, {113, 15}, {106, 16}, {64, 17}, {79, 18},  {80, 19},  {90, 20},
}};

// Keys named by word, as Linux desktops write them, whatever the layout.
constexpr std::array<std::pair<std::uint16_t, const char *>, 10> kSpecialKeys{{
    {36, "Return"},
    {48, "Tab"},
    {49, "Space"},
    {51, "Backspace"},
    {53, "Escape"},
    {117, "Delete"},
    {123, "Left"},
    {124, "Right"},
    {125, "Down"},
    {126, "Up"},
}};

// The last resort for a key that neither the name tables nor a layout can name: stored code 200 is
// shown as "Key 200".
QString keyNumberFallback(std::uint16_t key)
{
    return QStringLiteral("Key %1").arg(key);
}

} // namespace

std::optional<std::uint32_t> evdevCodeForKey(std::uint16_t key)
{
    // The stored codes have gaps, so a miss is an ordinary result: 52, for one, has no row and
    // gives nothing.
    for (const auto &[stored, evdev] : kKeyTable)
        if (stored == key)
            return evdev;
    return std::nullopt;
}

std::optional<std::uint16_t> keyForEvdevCode(std::uint32_t evdevCode)
{
    // Evdev code 0 is KEY_RESERVED, which stands for no key, so it is answered before the search.
    if (evdevCode == 0)
        return std::nullopt;
    for (const auto &[stored, evdev] : kKeyTable)
        if (evdev == evdevCode)
            return stored;
    return std::nullopt;
}

std::optional<ShortcutChord> ShortcutChord::fromKeyPress(std::uint32_t nativeScanCode, Qt::KeyboardModifiers modifiers)
{
    // The code is unsigned, so subtracting 8 from a smaller one would wrap to a huge number.
    // Exactly 8 passes and becomes evdev code 0, which keyForEvdevCode() turns away.
    if (nativeScanCode < 8)
        return std::nullopt;
    // The C key arrives as 54; 54 - 8 = 46 is KEY_C, whose stored code is 8.
    const auto key = keyForEvdevCode(nativeScanCode - 8);
    if (!key)
        return std::nullopt;
    // Built up from zero out of the four known bits, so the chord can equal a stored one. Ctrl and
    // Shift together give 256 + 512 = 768.
    std::int64_t mask = 0;
    if (modifiers & Qt::ControlModifier)
        mask |= command;
    if (modifiers & Qt::ShiftModifier)
        mask |= shift;
    if (modifiers & Qt::AltModifier)
        mask |= option;
    if (modifiers & Qt::MetaModifier)
        mask |= control;
    return ShortcutChord{*key, mask};
}

Qt::KeyboardModifiers ShortcutChord::qtModifiers() const
{
    // The reverse of the mapping in fromKeyPress(). Mask bits beyond the four known ones have no
    // Qt counterpart here and are left out.
    Qt::KeyboardModifiers result;
    if (modifiers & command)
        result |= Qt::ControlModifier;
    if (modifiers & shift)
        result |= Qt::ShiftModifier;
    if (modifiers & option)
        result |= Qt::AltModifier;
    if (modifiers & control)
        result |= Qt::MetaModifier;
    return result;
}

std::optional<std::uint32_t> ShortcutChord::keyEvdevCode() const
{
    return evdevCodeForKey(key);
}

QString ShortcutChord::character() const
{
    // The overload takes bare pointers, so both layouts are held in locals until it has returned.
    const auto &layouts = KeyboardLayouts::shared();
    const auto current = layouts.current();
    const auto asciiCapable = layouts.asciiCapable();
    return character(current.get(), asciiCapable.get());
}

QString ShortcutChord::character(const KeyboardLayout *current, const KeyboardLayout *asciiCapable) const
{
    // Function keys and keys named by word are settled before a layout is consulted, so their
    // names need no layout at all.
    for (const auto &[code, number] : kFunctionKeys)
        if (code == key)
            return QStringLiteral("F%1").arg(number);
    for (const auto &[code, name] : kSpecialKeys)
        if (code == key)
            return QString::fromLatin1(name);

    // The second layout stands in only when there is no current one; it is not asked about a key
    // that the current layout cannot name.
    const KeyboardLayout *layout = current ? current : asciiCapable;
    if (!layout)
        return keyNumberFallback(key);
    // Layouts are asked by evdev code, so the stored code is translated first. A key outside the
    // table falls back to its number.
    const auto evdev = evdevCodeForKey(key);
    if (!evdev)
        return keyNumberFallback(key);
    const auto text = layout->keyText(*evdev);
    if (!text)
        return keyNumberFallback(key);
    return text->toUpper();
}

QString ShortcutChord::label() const
{
    const auto &layouts = KeyboardLayouts::shared();
    const auto current = layouts.current();
    const auto asciiCapable = layouts.asciiCapable();
    return label(current.get(), asciiCapable.get());
}

QString ShortcutChord::label(const KeyboardLayout *current, const KeyboardLayout *asciiCapable) const
{
    return chordLabel(modifiers, character(current, asciiCapable));
}

QString chordLabel(std::int64_t modifiers, const QString &key)
{
    // The order of these tests, not the value of the bits, sets the order of the names. Mask 2816
    // (256 + 512 + 2048) with key "A" reads "Ctrl+Alt+Shift+A".
    QStringList parts;
    if (modifiers & ShortcutChord::command)
        parts.push_back(QStringLiteral("Ctrl"));
    if (modifiers & ShortcutChord::option)
        parts.push_back(QStringLiteral("Alt"));
    if (modifiers & ShortcutChord::shift)
        parts.push_back(QStringLiteral("Shift"));
    if (modifiers & ShortcutChord::control)
        parts.push_back(QStringLiteral("Super"));
    // The key goes last; with no modifiers it is the only part, and the join adds no "+".
    parts.push_back(key);
    return parts.join(QLatin1Char('+'));
}

platform::json::OrderedJson ShortcutChord::toJson() const
{
    // The mask is written whole, unknown bits included, so fromJson() gives back an equal chord.
    platform::json::OrderedJson object = platform::json::OrderedJson::object();
    object["key"] = key;
    object["modifiers"] = modifiers;
    return object;
}

} // namespace preferences
