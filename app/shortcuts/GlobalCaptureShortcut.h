#pragma once

#include "app/preferences/ShortcutChord.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

struct xcb_connection_t;

namespace shortcuts {

// The system-wide capture hot key: one chord grabbed on the X11 root window
// through Qt's xcb connection, whose action runs once per press while another
// application is in front. A held chord reports one press (XKB detectable
// auto-repeat). Without an X11 connection (no DISPLAY, or another Qt platform
// such as pure Wayland) it is unavailable and registerChord() answers false.
// Main thread only.
class GlobalCaptureShortcut : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Uses the application's own X11 connection when the Qt platform is xcb.
    explicit GlobalCaptureShortcut(QObject *parent = nullptr);
    ~GlobalCaptureShortcut() override;

    // Process-wide, from 1, one for each instance.
    std::uint32_t identifier() const { return m_identifier; }
    // Whether chords can be registered at all.
    bool isAvailable() const { return m_connection && m_handlerInstalled; }

    // Registers or replaces the hot key with a stored chord (key code and mask).
    // The chord must hold Ctrl (Command) or Super (Control). True when the
    // chord is registered afterwards; on false the previous chord stays.
    bool registerChord(std::uint16_t key, std::int64_t modifiers);
    bool registerChord(const preferences::ShortcutChord &chord) { return registerChord(chord.key, chord.modifiers); }
    // Releases the hot key; events are still watched for.
    void unregister();
    // unregister() and stop watching; nothing can be registered afterwards.
    void stop();

    std::optional<preferences::ShortcutChord> registeredChord() const;

    // Run once per press of the registered chord.
    std::function<void()> action = [] {};

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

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
};

} // namespace shortcuts
