/*
 * Listens for XKB events on Qt's own X11 connection and hands the resulting layout to
 * KeyboardLayouts. The constructor selects the events and installs the filter; nativeEventFilter()
 * picks out those that change the keymap or the layout group and schedules refresh(), which reads
 * the keymap and the active group from the server again. If a step of the setup fails,
 * m_connection stays null, no filter is installed and the object stays idle.
 */
#include "app/shortcuts/KeyboardLayoutWatcher.h"

#include "app/preferences/KeyboardLayout.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
// xkb.h names a field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <cstdlib>
#include <memory>

namespace shortcuts {

namespace {

template<typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The fields that every XKB event starts with.
struct XkbEventHeader
{
    std::uint8_t responseType;
    std::uint8_t xkbType;
};

// A state event is also sent when modifiers change, as on a press of Shift; these parts single out
// a change of layout group.
constexpr std::uint16_t kGroupParts = XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE
                                      | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;

} // namespace

KeyboardLayoutWatcher::KeyboardLayoutWatcher(QObject *parent) : QObject(parent)
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return;
    std::uint8_t firstEvent = 0;
    // Also yields the event code that all XKB events share on this server, which is assigned at
    // run time and so must be kept for the filter.
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr))
        return;
    m_deviceID = xkb_x11_get_core_keyboard_device_id(connection);
    if (m_deviceID < 0)
        return;

    // The same selection as Qt's own keyboard handling makes, so that neither
    // narrows the other's.
    constexpr std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY
                                     | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t mapParts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP
        | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_KEY_BEHAVIORS
        | XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, mapParts, mapParts, nullptr);
    xcb_flush(connection);

    // Set only once the setup has succeeded, since the destructor and isWatching() take a non-null
    // connection to mean that the filter is in use.
    m_connection = connection;
    m_xkbFirstEvent = firstEvent;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

KeyboardLayoutWatcher::~KeyboardLayoutWatcher()
{
    if (m_connection)
        if (auto *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
}

bool KeyboardLayoutWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *header = static_cast<const XkbEventHeader *>(message);
    // The XKB events share one response type and differ in their second byte; the top bit, which
    // marks SendEvent, is masked off.
    if ((header->responseType & 0x7F) != m_xkbFirstEvent)
        return false;
    switch (header->xkbType) {
    case XCB_XKB_NEW_KEYBOARD_NOTIFY:
    case XCB_XKB_MAP_NOTIFY:
        break;
    case XCB_XKB_STATE_NOTIFY:
        if (!(static_cast<const xcb_xkb_state_notify_event_t *>(message)->changed & kGroupParts))
            return false;
        break;
    default:
        return false;
    }
    // One refresh for a burst of notifications; Qt handles them as well.
    if (!m_refreshPending) {
        m_refreshPending = true;
        // Runs once control is back in the event loop, and not at all if this object is destroyed
        // before that.
        QTimer::singleShot(0, this, &KeyboardLayoutWatcher::refresh);
    }
    return false;
}

void KeyboardLayoutWatcher::refresh()
{
    // Cleared before the keymap is read, so a change that is noticed later schedules another
    // refresh.
    m_refreshPending = false;
    auto &layouts = preferences::KeyboardLayouts::shared();
    const xcb_xkb_get_state_cookie_t stateCookie = xcb_xkb_get_state(m_connection, XCB_XKB_ID_USE_CORE_KBD);
    Reply<xcb_xkb_get_state_reply_t> state(xcb_xkb_get_state_reply(m_connection, stateCookie, nullptr), &std::free);
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       &xkb_context_unref);
    xkb_keymap *keymap = context ? xkb_x11_keymap_new_from_device(context.get(), m_connection, m_deviceID,
                                                                   XKB_KEYMAP_COMPILE_NO_FLAGS)
                                 : nullptr;
    // Both are needed: the keymap alone does not tell which of its groups is active.
    if (keymap && state) {
        // Labels use the layout group that is active now.
        layouts.setLayouts(preferences::KeyboardLayout::adopt(keymap, state->group));
        return;
    }
    // adopt() was not reached, so this function still holds the reference to the keymap and must
    // drop it.
    if (keymap)
        xkb_keymap_unref(keymap);
    layouts.followDesktop();
}

} // namespace shortcuts
