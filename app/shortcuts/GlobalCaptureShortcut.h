#pragma once

#include "app/preferences/ShortcutChord.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QDBusConnection;
struct xcb_connection_t;

namespace shortcuts {

class PortalShortcut;

// The system-wide capture hot key, whose action runs once per press while
// another application is in front. A held chord reports one press.
//
// On X11 the chord is grabbed on the root window through Qt's xcb connection
// (XKB detectable auto-repeat). In a Wayland session with Qt on Wayland there
// is no grab to be had: the chord goes to the desktop portal's
// GlobalShortcuts as a preferred trigger, the desktop answers later (it may
// ask the user), and Activated and Deactivated stand for press and release.
// Anywhere else (no display, another Qt platform) it is unavailable and
// registerChord() answers false. Main thread only.
class GlobalCaptureShortcut : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Why a chord is not in force.
    enum class Outage {
        none,
        refused,           // this chord cannot be had (another client holds it, no such key)
        noGlobalShortcuts, // the desktop offers no global shortcuts to applications
        notGranted,        // the desktop (or its user) did not grant the shortcut, or withdrew it
        serviceStopped,    // the desktop's shortcut service left the session bus
    };

    // The application's own X11 connection when the Qt platform is xcb; the
    // desktop portal on the session bus in a Wayland session on Qt's Wayland
    // platform.
    explicit GlobalCaptureShortcut(QObject *parent = nullptr);
    // Through the desktop portal on this bus, whatever the platform.
    explicit GlobalCaptureShortcut(const QDBusConnection &portalBus, QObject *parent = nullptr);
    ~GlobalCaptureShortcut() override;

    // Process-wide, from 1, one for each instance.
    std::uint32_t identifier() const { return m_identifier; }
    // Whether chords can be registered at all. Through the portal: until it
    // turned out to be missing.
    bool isAvailable() const;
    // The portal's shortcut when the chord goes through the portal, else none.
    const PortalShortcut *portal() const { return m_portal; }

    // Registers or replaces the hot key with a stored chord (key code and mask).
    // The chord must hold Ctrl (Command) or Super (Control). True when the
    // chord is registered afterwards; on false the previous chord stays.
    // Through the portal, true means asked for: a session for the new chord
    // replaces the previous one, and the desktop's answer comes later as
    // outage() (the previous chord does not stay when it refuses).
    bool registerChord(std::uint16_t key, std::int64_t modifiers);
    bool registerChord(const preferences::ShortcutChord &chord) { return registerChord(chord.key, chord.modifiers); }
    // Releases the hot key; events are still watched for.
    void unregister();
    // unregister() and stop watching; nothing can be registered afterwards.
    void stop();

    // The chord in force, or through the portal the one asked for.
    std::optional<preferences::ShortcutChord> registeredChord() const;

    // Why the last registerChord() answered false; none before any refusal.
    Outage lastRefusal() const { return m_lastRefusal; }
    // Why the chord that registerChord() took is not in force after all (the
    // portal's later answers); none while it is, is being asked for, or
    // nothing is registered.
    Outage outage() const { return m_outage; }

    // Run once per press of the registered chord.
    std::function<void()> action = [] {};

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

Q_SIGNALS:
    void outageChanged();

private:
    struct Grab
    {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        bool operator==(const Grab &) const = default;
    };
    struct ModifierBits
    {
        std::uint16_t alt;
        std::uint16_t super;
        std::uint16_t numLock;
    };

    void usePortal(const QDBusConnection &bus);
    bool grabChord(const preferences::ShortcutChord &chord);
    bool registerWithPortal(const preferences::ShortcutChord &chord);
    void followPortal();
    void press();

    ModifierBits modifierBits() const;
    QList<std::uint16_t> lockCombinations(const ModifierBits &bits) const;
    void ungrab(const Grab &grab, const QList<std::uint16_t> &locks);

    std::uint32_t m_identifier;
    xcb_connection_t *m_connection = nullptr;
    std::uint32_t m_root = 0;
    bool m_handlerInstalled = false;
    std::optional<preferences::ShortcutChord> m_registeredChord;
    std::optional<Grab> m_grab;
    QList<std::uint16_t> m_grabbedLocks;
    std::uint16_t m_ignoredModifiers = 0;
    bool m_pressed = false;
    PortalShortcut *m_portal = nullptr;
    bool m_stopped = false;
    Outage m_lastRefusal = Outage::none;
    Outage m_outage = Outage::none;
};

// The sentence for a cause the desktop gave (no global shortcuts, not granted,
// its service stopped); none for none and for a plain refusal, which each
// place words for itself.
std::optional<QString> outageCause(GlobalCaptureShortcut::Outage outage);

} // namespace shortcuts
