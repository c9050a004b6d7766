/*
 * Turns evdev key codes into the text or keysym name they give on a compiled xkb keymap, and keeps
 * the layouts the whole process shares. A keymap is compiled from rule names, given by the caller
 * or found on the X root window or in the environment, or it arrives ready-made; either way
 * adopt() wraps it in a shared object that is not modified afterwards. Look-ups first settle which
 * of the key's own layouts applies, then read its keysyms. KeyboardLayouts guards its pointers,
 * its mode and its revision with one mutex and reads the desktop's layout lazily in current().
 */
#include "app/preferences/KeyboardLayout.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QScopeGuard>

#include <xcb/xcb.h>

#include <cstdlib>
#include <thread>

namespace preferences {
namespace {

// A dead key prints the spacing form of its accent.
std::optional<char16_t> spacingAccent(xkb_keysym_t keysym)
{
    // These are spacing characters, not combining marks, which would attach to a neighbouring
    // character when printed.
    switch (keysym) {
    case XKB_KEY_dead_grave:
        return u'`';
    case XKB_KEY_dead_acute:
        return u'\u00B4';
    case XKB_KEY_dead_circumflex:
        return u'^';
    case XKB_KEY_dead_tilde:
        return u'~';
    case XKB_KEY_dead_macron:
        return u'\u00AF';
    case XKB_KEY_dead_breve:
        return u'\u02D8';
    case XKB_KEY_dead_abovedot:
        return u'\u02D9';
    case XKB_KEY_dead_diaeresis:
        return u'\u00A8';
    case XKB_KEY_dead_abovering:
        return u'\u02DA';
    case XKB_KEY_dead_doubleacute:
        return u'\u02DD';
    case XKB_KEY_dead_caron:
        return u'\u02C7';
    case XKB_KEY_dead_cedilla:
        return u'\u00B8';
    case XKB_KEY_dead_ogonek:
        return u'\u02DB';
    default:
        return std::nullopt;
    }
}

QString textAtLevel(xkb_keymap *keymap, xkb_keycode_t keycode, xkb_layout_index_t layout, xkb_level_index_t level)
{
    // The keysym array belongs to the keymap: it is not freed here and must not be used after the
    // keymap is gone.
    const xkb_keysym_t *keysyms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, level, &keysyms);
    QString text;
    for (int i = 0; i < count; ++i) {
        char utf8[16];
        // The size counts the closing NUL, so "a" gives 2 and one byte is kept. A keysym without
        // text gives 0 and is then tried as a dead key; one that is neither adds nothing.
        const int size = xkb_keysym_to_utf8(keysyms[i], utf8, sizeof utf8);
        if (size > 1)
            text += QString::fromUtf8(utf8, size - 1);
        else if (const auto accent = spacingAccent(keysyms[i]))
            text += QChar(*accent);
    }
    return text;
}

// Judges by the first keysym at the base level. A key with KP_End there and KP_1 one level up
// counts as keypad, because both lie between KP_Space and KP_Equal.
bool isKeypadKey(xkb_keymap *keymap, xkb_keycode_t keycode, xkb_layout_index_t layout)
{
    const xkb_keysym_t *keysyms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, keycode, layout, 0, &keysyms);
    return count > 0 && keysyms[0] >= XKB_KEY_KP_Space && keysyms[0] <= XKB_KEY_KP_Equal;
}

// Null names mean the environment's. With names given, the context ignores the XKB_DEFAULT_
// variables, so that a field left empty is not filled from them.
std::shared_ptr<const KeyboardLayout> compile(const KeyboardLayout::Names *names)
{
    const auto flags = names ? XKB_CONTEXT_NO_ENVIRONMENT_NAMES : XKB_CONTEXT_NO_FLAGS;
    xkb_context *context = xkb_context_new(flags);
    if (!context)
        return nullptr;
    // The rule names below only point into these arrays, so the arrays have to live until the
    // keymap is compiled.
    const QByteArray layout = names ? names->layout.toUtf8() : QByteArray();
    const QByteArray variant = names ? names->variant.toUtf8() : QByteArray();
    const QByteArray model = names ? names->model.toUtf8() : QByteArray();
    const QByteArray options = names ? names->options.toUtf8() : QByteArray();
    // An empty field is passed as null, which leaves the choice for it to xkb. The rules field
    // stays null throughout.
    const auto field = [](const QByteArray &value) { return value.isEmpty() ? nullptr : value.constData(); };
    xkb_rule_names rules{};
    rules.layout = field(layout);
    rules.variant = field(variant);
    rules.model = field(model);
    rules.options = field(options);
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, names ? &rules : nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The keymap holds its own reference to the context, so this one can go whether or not
    // compiling succeeded.
    xkb_context_unref(context);
    if (!keymap)
        return nullptr;
    return KeyboardLayout::adopt(keymap, 0);
}

} // namespace

KeyboardLayout::KeyboardLayout(xkb_keymap *keymap, unsigned activeLayout)
    : m_keymap(keymap)
    , m_activeLayout(activeLayout)
{
}

// Gives back the one reference that adopt() took over; copying is deleted, so it is not released
// twice.
KeyboardLayout::~KeyboardLayout()
{
    xkb_keymap_unref(m_keymap);
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromNames(const Names &names)
{
    return compile(&names);
}

std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromEnvironment()
{
    return compile(nullptr);
}

// The one place that constructs a layout. Turning a null keymap away here is what lets the other
// methods use m_keymap without checking it.
std::shared_ptr<const KeyboardLayout> KeyboardLayout::adopt(xkb_keymap *keymap, unsigned activeLayout)
{
    if (!keymap)
        return nullptr;
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<const KeyboardLayout>(new KeyboardLayout(keymap, activeLayout));
}

std::optional<KeyboardLayout::Names> KeyboardLayout::namesFromDisplay()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::nullopt;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns a connection object even when it fails, and that one must be
    // disconnected too, so the guard is set before the error check.
    const auto disconnect = qScopeGuard([&] { xcb_disconnect(connection); });
    if (xcb_connection_has_error(connection))
        return std::nullopt;
    // Walks to the screen that the display string selected. If the server has fewer screens, rem
    // reaches 0 and there is no root window to read.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return std::nullopt;

    static constexpr char kAtomName[] = "_XKB_RULES_NAMES";
    // The 1 asks for the atom only if it already exists, so a server without the property answers
    // XCB_ATOM_NONE instead of creating the name. The length leaves out the closing NUL.
    const auto atomCookie = xcb_intern_atom(connection, 1, sizeof kAtomName - 1, kAtomName);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return std::nullopt;
    // The length is counted in 4-byte units, so up to 4096 bytes are read. The first 0 keeps the
    // property on the server.
    const auto propertyCookie =
        xcb_get_property(connection, 0, screens.data->root, atom->atom, XCB_ATOM_STRING, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(
        xcb_get_property_reply(connection, propertyCookie, nullptr), &std::free);
    if (!property || property->format != 8)
        return std::nullopt;
    // rules, model, layout, variant, options; each ends with a NUL.
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(property.get())),
                           xcb_get_property_value_length(property.get()));
    // For example "evdev", "pc105", "us,de", ",nodeadkeys" and an empty options field, each with
    // its NUL, split into six parts, the last one empty. The layout is at index 2, and without it
    // the names are of no use.
    const QByteArrayList fields = value.split('\0');
    if (fields.size() < 3 || fields.at(2).isEmpty())
        return std::nullopt;
    Names names;
    // value() gives an empty array past the end, so a property that stops after the layout leaves
    // variant and options empty.
    names.model = QString::fromUtf8(fields.value(1));
    names.layout = QString::fromUtf8(fields.value(2));
    names.variant = QString::fromUtf8(fields.value(3));
    names.options = QString::fromUtf8(fields.value(4));
    return names;
}

// The environment also steps in when the display has names but they do not compile.
std::shared_ptr<const KeyboardLayout> KeyboardLayout::fromDesktop()
{
    if (const auto names = namesFromDisplay())
        if (auto layout = fromNames(*names))
            return layout;
    return fromEnvironment();
}

QString KeyboardLayout::activeLayoutName() const
{
    return QString::fromUtf8(xkb_keymap_layout_get_name(m_keymap, m_activeLayout));
}

namespace {

// The key's layout while `active` is the active one; none for a key the keymap lacks.
std::optional<xkb_layout_index_t> keyLayout(xkb_keymap *keymap, xkb_keycode_t keycode, xkb_layout_index_t active)
{
    if (keycode < xkb_keymap_min_keycode(keymap) || keycode > xkb_keymap_max_keycode(keymap))
        return std::nullopt;
    // With layout 2 active, a key that has two layouts uses 2 % 2 = 0. A key with none must leave
    // first, as the remainder by 0 is undefined.
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, keycode);
    if (layouts == 0)
        return std::nullopt;
    // Keys with fewer layouts wrap around, as xkb does when typing.
    return active % layouts;
}

} // namespace

// On a US layout evdev code 30 becomes keycode 38, whose base level gives "a".
std::optional<QString> KeyboardLayout::keyText(unsigned evdevCode) const
{
    // xkb numbers keys as evdev code + 8.
    const xkb_keycode_t keycode = evdevCode + 8;
    const auto found = keyLayout(m_keymap, keycode, m_activeLayout);
    if (!found)
        return std::nullopt;
    const xkb_layout_index_t layout = *found;
    QString text = textAtLevel(m_keymap, keycode, layout, 0);
    // Keypad keys type digits only with Num Lock on; print what they type then.
    if (text.isEmpty() && isKeypadKey(m_keymap, keycode, layout))
        text = textAtLevel(m_keymap, keycode, layout, 1);
    // Text that is too long is dropped whole rather than cut, which could split a surrogate pair.
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    // Return, Escape, keypad Enter and the like type control characters: nothing to print.
    for (const QChar c : std::as_const(text))
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    return text;
}

// Takes just the first keysym of the base level and, unlike keyText(), does not move a keypad key
// to its Num Lock level.
std::optional<QString> KeyboardLayout::keysymName(unsigned evdevCode) const
{
    const xkb_keycode_t keycode = evdevCode + 8;
    const auto layout = keyLayout(m_keymap, keycode, m_activeLayout);
    if (!layout)
        return std::nullopt;
    const xkb_keysym_t *keysyms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(m_keymap, keycode, *layout, 0, &keysyms) < 1
        || keysyms[0] == XKB_KEY_NoSymbol)
        return std::nullopt;
    char name[64];
    // The returned length leaves out the NUL and can exceed the buffer when the name was cut, so
    // 64 or more means an incomplete name.
    const int size = xkb_keysym_get_name(keysyms[0], name, sizeof name);
    if (size <= 0 || size >= int(sizeof name))
        return std::nullopt;
    return QString::fromLatin1(name, size);
}

KeyboardLayouts::KeyboardLayouts() = default;

KeyboardLayouts &KeyboardLayouts::shared()
{
    static KeyboardLayouts *layouts = new KeyboardLayouts;
    return *layouts;
}

// The mutex stays held while the keymap compiles, so a second caller waits and then finds the
// result. After setLayouts() with a null current layout, null is returned without asking the
// desktop.
std::shared_ptr<const KeyboardLayout> KeyboardLayouts::current() const
{
    std::lock_guard lock(m_mutex);
    // Nothing is remembered of a failed look-up: the next request tries again.
    if (m_followsDesktop && !m_current)
        m_current = KeyboardLayout::fromDesktop();
    return m_current;
}

std::shared_ptr<const KeyboardLayout> KeyboardLayouts::asciiCapable() const
{
    std::lock_guard lock(m_mutex);
    return m_asciiCapable;
}

qint64 KeyboardLayouts::revision() const
{
    std::lock_guard lock(m_mutex);
    return m_revision;
}

// Ends following the desktop, even when both pointers are null. The revision rises also when the
// same layouts are set again.
void KeyboardLayouts::setLayouts(std::shared_ptr<const KeyboardLayout> current,
                                 std::shared_ptr<const KeyboardLayout> asciiCapable)
{
    {
        std::lock_guard lock(m_mutex);
        m_followsDesktop = false;
        m_current = std::move(current);
        m_asciiCapable = std::move(asciiCapable);
        ++m_revision;
    }
    // Emitted outside the lock: a directly connected slot that calls current() or revision() would
    // otherwise lock the same non-recursive mutex again and hang.
    Q_EMIT changed();
}

void KeyboardLayouts::prepareInBackground()
{
    // The object is never destroyed, so the thread may outlive main().
    std::thread([this] { current(); }).detach();
}

// Only forgets the layouts; the keymap is compiled by the next current(). The ASCII-capable layout
// stays null until setLayouts() supplies one.
void KeyboardLayouts::followDesktop()
{
    {
        std::lock_guard lock(m_mutex);
        m_followsDesktop = true;
        m_current.reset();
        m_asciiCapable.reset();
        ++m_revision;
    }
    Q_EMIT changed();
}

} // namespace preferences
