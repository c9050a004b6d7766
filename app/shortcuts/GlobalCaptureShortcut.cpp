/*
 * Turns one key chord into a callback, either by grabbing it on the X11 root window or by asking
 * the desktop portal through PortalShortcut. The constructor settles which way is used;
 * registerChord() then checks the chord and hands it to grabChord() or registerWithPortal(). Key
 * events reach nativeEventFilter() on X11, while portal signals reach press() and followPortal().
 * Both ways share m_pressed, so that a held chord runs the action once. X11 grabs are also entered
 * in a process-wide list, from which unregister() must remove them again.
 */
#include "app/shortcuts/GlobalCaptureShortcut.h"

#include "app/preferences/DesktopWording.h"
#include "app/preferences/KeyboardLayout.h"
#include "app/preferences/ShortcutCommand.h"
#include "app/shortcuts/PortalShortcut.h"
#include "app/ui-kit/SessionBus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QList>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <X11/keysym.h>

#include <cstdlib>
#include <memory>

namespace shortcuts {
namespace {

std::uint32_t g_nextIdentifier = 1;

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The grabs of every live instance, so that two instances never hold the same
// chord (a second grab by the same X client would silently share it).
QList<std::pair<std::uint8_t, std::uint16_t>> &heldGrabs()
{
    static QList<std::pair<std::uint8_t, std::uint16_t>> grabs;
    return grabs;
}

// The connection is borrowed from Qt, which owns it, so nothing here may disconnect it. Null when
// there is no QGuiApplication or Qt runs on another platform than xcb.
xcb_connection_t *applicationConnection()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// A Wayland session with Qt on its Wayland platform: X11 grabs (XWayland's)
// would see keys only while one of its own clients has the focus.
bool waylandSession()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    return qgetenv("XDG_SESSION_TYPE") == "wayland" || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The modifier bit (1 << index) whose keys include one that types the keysym.
std::optional<std::uint16_t> modifierBitFor(xcb_key_symbols_t *symbols, const xcb_get_modifier_mapping_reply_t *mapping,
                                            xcb_keysym_t keysym)
{
    // The list may name several keycodes and ends with XCB_NO_SYMBOL, which is 0. Unused places in
    // the modifier map are 0 too, and they never match because the search stops at that end mark.
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols, keysym),
                                                               &std::free);
    if (!codes)
        return std::nullopt;
    const xcb_keycode_t *keys = xcb_get_modifier_mapping_keycodes(mapping);
    const int perModifier = mapping->keycodes_per_modifier;
    // The map holds perModifier keycodes for each of the eight modifiers in turn. With 4 per
    // modifier, a match at index 13 is modifier 3 (3 * 4 + 1), which gives 1 << 3 = 8, the Mod1
    // bit.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            for (const xcb_keycode_t *code = codes.get(); *code != XCB_NO_SYMBOL; ++code)
                if (keys[modifier * perModifier + i] == *code)
                    return std::uint16_t(1u << modifier);
    return std::nullopt;
}

} // namespace

GlobalCaptureShortcut::GlobalCaptureShortcut(QObject *parent)
    : QObject(parent), m_identifier(g_nextIdentifier++), m_connection(applicationConnection())
{
    if (!m_connection && waylandSession()) {
        usePortal(kit::sessionBus());
        return;
    }
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        m_connection = nullptr;
        return;
    }
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    if (!screens.rem) {
        m_connection = nullptr;
        return;
    }
    // nativeEventFilter() compares against this same window to tell the grab's events from those
    // sent to our own windows.
    m_root = screens.data->root;

    // A held chord then gives presses without releases in between.
    Reply<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(m_connection, xcb_xkb_use_extension(m_connection, 1, 0), nullptr), &std::free);
    // Without detectable repeat a held key sends a release before each repeated press, and each of
    // those presses would run the action again.
    if (xkb && xkb->supported) {
        const std::uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        Reply<xcb_xkb_per_client_flags_reply_t> flags(
            xcb_xkb_per_client_flags_reply(m_connection,
                                           xcb_xkb_per_client_flags(m_connection, XCB_XKB_ID_USE_CORE_KBD,
                                                                    detectable, detectable, 0, 0, 0),
                                           nullptr),
            &std::free);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_handlerInstalled = true;
}

GlobalCaptureShortcut::GlobalCaptureShortcut(const QDBusConnection &portalBus, QObject *parent)
    : QObject(parent), m_identifier(g_nextIdentifier++)
{
    usePortal(portalBus);
}

GlobalCaptureShortcut::~GlobalCaptureShortcut()
{
    // Nobody is told of the ending: owners may be half destroyed by now.
    blockSignals(true);
    // The list of held grabs outlives this instance, so an entry left behind would refuse the
    // chord to later instances.
    stop();
}

void GlobalCaptureShortcut::usePortal(const QDBusConnection &bus)
{
    m_portal = new PortalShortcut(bus, QStringLiteral("capture"),
                                  preferences::title(preferences::ShortcutCommand::capture), this);
    connect(m_portal, &PortalShortcut::activated, this, &GlobalCaptureShortcut::press);
    connect(m_portal, &PortalShortcut::deactivated, this, [this] { m_pressed = false; });
    connect(m_portal, &PortalShortcut::stateChanged, this, &GlobalCaptureShortcut::followPortal);
}

bool GlobalCaptureShortcut::isAvailable() const
{
    if (m_portal)
        return !m_stopped && m_portal->state() != PortalShortcut::State::absent;
    return m_connection && m_handlerInstalled;
}

void GlobalCaptureShortcut::press()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_pressed || !m_registeredChord)
        return;
    // Set before the action runs, so a second Activated that arrives from an event loop inside the
    // action is ignored.
    m_pressed = true;
    // Runs a copy, so the callable stays alive even if the action assigns a new function to the
    // member.
    const auto run = action;
    run();
}

// Translates the portal's state into outage() and signals only a change of cause. Binding and
// bound both read as no outage, so asking again after a refusal clears the earlier cause as soon
// as binding starts.
void GlobalCaptureShortcut::followPortal()
{
    using State = PortalShortcut::State;
    Outage outage = Outage::none;
    switch (m_portal->state()) {
    case State::idle:
    case State::binding:
    case State::bound:
        break;
    case State::declined:
        outage = Outage::notGranted;
        break;
    case State::absent:
        outage = Outage::noGlobalShortcuts;
        break;
    case State::lost:
        outage = Outage::serviceStopped;
        break;
    }
    // PortalShortcut passes on Deactivated only while bound, so a press cut off by a lost session
    // must be ended here; otherwise the first Activated after a rebind would be swallowed.
    if (m_portal->state() != State::bound)
        m_pressed = false;
    if (outage == m_outage)
        return;
    m_outage = outage;
    Q_EMIT outageChanged();
}

bool GlobalCaptureShortcut::registerWithPortal(const preferences::ShortcutChord &chord)
{
    using State = PortalShortcut::State;
    if (m_portal->state() == State::absent) {
        m_lastRefusal = Outage::noGlobalShortcuts;
        return false;
    }
    // Asking again for the chord already in force would replace its session, and the desktop might
    // ask the user once more. After a refusal or a lost service the same chord does go out again.
    if (m_registeredChord == chord && (m_portal->state() == State::binding || m_portal->state() == State::bound))
        return true;
    // The key as the layout in use names it, as the chord's label shows it.
    auto &layouts = preferences::KeyboardLayouts::shared();
    auto layout = layouts.current();
    if (!layout)
        layout = layouts.asciiCapable();
    // Worked out before anything changes, so a key the layout cannot name leaves the previous
    // chord and its session as they were.
    const auto trigger = layout ? portalTrigger(chord, *layout) : std::nullopt;
    if (!trigger) {
        m_lastRefusal = Outage::refused;
        return false;
    }
    // Recorded before bind(), which reports its first state change at once: a listener to
    // outageChanged() already finds the new chord.
    m_registeredChord = chord;
    m_pressed = false;
    m_portal->bind(*trigger);
    if (m_portal->state() == State::absent) {
        // Known at once: there is no session bus.
        m_registeredChord.reset();
        m_lastRefusal = Outage::noGlobalShortcuts;
        return false;
    }
    return true;
}

std::optional<preferences::ShortcutChord> GlobalCaptureShortcut::registeredChord() const
{
    return m_registeredChord;
}

// Looks up which modifier bits Alt, Super and Num Lock have on this server, since the X protocol
// does not fix them. If the mapping or the key symbols cannot be read, the usual Mod1, Mod4 and
// Mod2 stay.
GlobalCaptureShortcut::ModifierBits GlobalCaptureShortcut::modifierBits() const
{
    ModifierBits bits{XCB_MOD_MASK_1, XCB_MOD_MASK_4, XCB_MOD_MASK_2};
    Reply<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr), &std::free);
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(m_connection);
    if (mapping && symbols) {
        if (const auto bit = modifierBitFor(symbols, mapping.get(), XK_Alt_L))
            bits.alt = *bit;
        if (const auto bit = modifierBitFor(symbols, mapping.get(), XK_Super_L))
            bits.super = *bit;
        bits.numLock = modifierBitFor(symbols, mapping.get(), XK_Num_Lock).value_or(0);
    }
    if (symbols)
        xcb_key_symbols_free(symbols);
    return bits;
}

// An X11 grab matches the modifier state exactly, locks included, so each lock state needs its own
// grab. With Num Lock on Mod2 (0x10) and Caps Lock as 0x02 the list is 0, 0x02, 0x10 and 0x12.
QList<std::uint16_t> GlobalCaptureShortcut::lockCombinations(const ModifierBits &bits) const
{
    QList<std::uint16_t> locks{0, XCB_MOD_MASK_LOCK};
    if (bits.numLock) {
        locks.append(bits.numLock);
        locks.append(std::uint16_t(bits.numLock | XCB_MOD_MASK_LOCK));
    }
    return locks;
}

void GlobalCaptureShortcut::ungrab(const Grab &grab, const QList<std::uint16_t> &locks)
{
    for (const auto lock : locks)
        xcb_ungrab_key(m_connection, grab.keycode, m_root, std::uint16_t(grab.modifiers | lock));
    // Ungrabbing has no reply to wait for, so without the flush the requests could sit in xcb's
    // buffer while the chord stays taken.
    xcb_flush(m_connection);
}

// Sets m_lastRefusal only when it answers false; a later success leaves the old reason in place.
// The stopped check comes first because a stopped X11 instance would otherwise be reported as a
// desktop without global shortcuts.
bool GlobalCaptureShortcut::registerChord(std::uint16_t key, std::int64_t modifiers)
{
    Q_ASSERT(QThread::currentThread() == thread());
    using preferences::ShortcutChord;
    if (m_stopped) {
        m_lastRefusal = Outage::refused;
        return false;
    }
    if (!m_portal && !isAvailable()) {
        m_lastRefusal = Outage::noGlobalShortcuts;
        return false;
    }
    // Never a chord without Ctrl or Super: no plain key is taken from other applications.
    if (!(modifiers & (ShortcutChord::command | ShortcutChord::control))) {
        m_lastRefusal = Outage::refused;
        return false;
    }
    const ShortcutChord chord{key, modifiers};
    if (m_portal)
        return registerWithPortal(chord);
    if (grabChord(chord))
        return true;
    m_lastRefusal = Outage::refused;
    return false;
}

bool GlobalCaptureShortcut::grabChord(const preferences::ShortcutChord &chord)
{
    using preferences::ShortcutChord;
    const std::int64_t modifiers = chord.modifiers;
    if (m_grab && m_registeredChord == chord)
        return true;
    const auto evdev = chord.keyEvdevCode();
    // X keycodes are the kernel's evdev codes plus 8 and end at 255: code 30 becomes 38, and 247
    // is the highest code that fits.
    if (!evdev || *evdev + 8 > 255)
        return false;

    const ModifierBits bits = modifierBits();
    Grab grab{std::uint8_t(*evdev + 8), 0};
    if (modifiers & ShortcutChord::command)
        grab.modifiers |= XCB_MOD_MASK_CONTROL;
    if (modifiers & ShortcutChord::shift)
        grab.modifiers |= XCB_MOD_MASK_SHIFT;
    if (modifiers & ShortcutChord::option)
        grab.modifiers |= bits.alt;
    if (modifiers & ShortcutChord::control)
        grab.modifiers |= bits.super;
    if (heldGrabs().contains(std::pair(grab.keycode, grab.modifiers)))
        return false;

    // One grab for each combination of Caps Lock and Num Lock, every one checked.
    const QList<std::uint16_t> locks = lockCombinations(bits);
    QList<std::uint16_t> grabbed;
    for (const auto lock : locks) {
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(m_connection, 1, m_root, std::uint16_t(grab.modifiers | lock), grab.keycode,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        Reply<xcb_generic_error_t> error(xcb_request_check(m_connection, cookie), &std::free);
        if (error) {
            // Usually BadAccess: another client holds the chord.
            ungrab(grab, grabbed);
            return false;
        }
        grabbed.append(lock);
    }

    // Only now is the previous chord released.
    if (m_grab) {
        ungrab(*m_grab, m_grabbedLocks);
        heldGrabs().removeOne(std::pair(m_grab->keycode, m_grab->modifiers));
    }
    heldGrabs().append(std::pair(grab.keycode, grab.modifiers));
    m_grab = grab;
    // Kept for the release: the Num Lock bit may be mapped differently by then, and ungrabbing
    // must name the same combinations that were grabbed.
    m_grabbedLocks = grabbed;
    m_ignoredModifiers = std::uint16_t(XCB_MOD_MASK_LOCK | bits.numLock);
    m_registeredChord = chord;
    m_pressed = false;
    return true;
}

void GlobalCaptureShortcut::unregister()
{
    if (m_portal)
        m_portal->unbind();
    if (m_grab) {
        ungrab(*m_grab, m_grabbedLocks);
        heldGrabs().removeOne(std::pair(m_grab->keycode, m_grab->modifiers));
    }
    m_grab.reset();
    m_grabbedLocks.clear();
    m_registeredChord.reset();
    m_pressed = false;
}

void GlobalCaptureShortcut::stop()
{
    unregister();
    m_stopped = true;
    if (m_handlerInstalled) {
        if (auto *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
        m_handlerInstalled = false;
    }
}

// Answering true keeps the event from Qt, so the chord's key is not also typed into our windows;
// false lets Qt handle it as usual.
bool GlobalCaptureShortcut::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_grab || eventType != "xcb_generic_event_t")
        return false;
    Q_ASSERT(QThread::currentThread() == thread());
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const std::uint8_t type = event->response_type & 0x7F;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
    if (key->detail != m_grab->keycode)
        return false;
    if (type == XCB_KEY_RELEASE) {
        // The modifiers may already be up; the key's own release ends the press.
        // The grab reports its events to our own windows as theirs (owner
        // events), so with the focus in one of them the release comes there.
        if (!m_pressed)
            return false;
        m_pressed = false;
        return true;
    }
    // While the chord is held, the key's repeats come to our own windows too:
    // they are the chord's, not typing.
    if (key->event != m_root)
        return m_pressed;
    constexpr std::uint16_t kModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1
                                            | XCB_MOD_MASK_2 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;
    // Only Shift, Ctrl and Mod1 to Mod5 count; button bits and locks are dropped. For Ctrl+Shift
    // with Num Lock on Mod2, state 0x15 loses 0x10 and leaves 0x05, equal to the grab.
    const std::uint16_t held = key->state & kModifierMask & ~m_ignoredModifiers;
    if (held != m_grab->modifiers)
        return false;
    if (!m_pressed) {
        m_pressed = true;
        const auto run = action;
        run();
    }
    return true;
}

std::optional<QString> outageCause(GlobalCaptureShortcut::Outage outage)
{
    using Outage = GlobalCaptureShortcut::Outage;
    using preferences::DesktopSentence;
    switch (outage) {
    case Outage::none:
    case Outage::refused:
        return std::nullopt;
    case Outage::noGlobalShortcuts:
        return preferences::desktopSentence(DesktopSentence::captureShortcutNoGlobalShortcuts);
    case Outage::notGranted:
        return preferences::desktopSentence(DesktopSentence::captureShortcutNotGranted);
    case Outage::serviceStopped:
        return preferences::desktopSentence(DesktopSentence::captureShortcutServiceStopped);
    }
    // Reached only with a value outside the enumeration, as the switch names every cause.
    return std::nullopt;
}

} // namespace shortcuts
