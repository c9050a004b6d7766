#pragma once

#include "app/preferences/ShortcutChord.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class QDBusError;
class QDBusMessage;
class QDBusServiceWatcher;

namespace preferences {
class KeyboardLayout;
}

namespace shortcuts {

// A chord as the desktop portal takes a preferred trigger (the XDG shortcuts
// format): the modifiers CTRL, ALT, SHIFT and LOGO in that order, then the xkb
// name of the keysym the key gives on the layout's base level, joined by "+".
// Super+C is "LOGO+c", Ctrl+Shift+K "CTRL+SHIFT+k". Nothing for a key without
// a stored key code or without a keysym on the layout.
std::optional<QString> portalTrigger(const preferences::ShortcutChord &chord,
                                     const preferences::KeyboardLayout &layout);

// One system-wide shortcut through the desktop portal's GlobalShortcuts
// interface, the way Wayland desktops offer them: a session of its own, bound
// with a preferred trigger; the desktop may ask the user first and has the
// last word on the trigger. Each request is answered by a Response signal on
// its request object. A session binds once, so binding again closes the
// session and starts another. When the portal leaves the bus the shortcut is
// lost; when the portal (or another) takes the name, it is bound again.
// Main thread only.
class PortalShortcut : public QObject
{
    Q_OBJECT

public:
    enum class State {
        idle,     // nothing asked for
        binding,  // asked; the desktop has not answered yet
        bound,    // the desktop reports it bound
        declined, // refused by the user or the desktop, a failed request, or the desktop ended the session
        absent,   // the bus has no GlobalShortcuts portal (or there is no bus)
        lost,     // the portal left the bus
    };

    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.GlobalShortcuts";

    // `id` names the shortcut to the desktop, `description` is what its
    // settings show for it.
    PortalShortcut(const QDBusConnection &bus, QString id, QString description, QObject *parent = nullptr);
    ~PortalShortcut() override;

    State state() const { return m_state; }
    // The preferred trigger last asked for; empty after unbind().
    const QString &trigger() const { return m_trigger; }
    // How the desktop says the bound shortcut is triggered; may be empty.
    const QString &triggerDescription() const { return m_triggerDescription; }

    // Binds the shortcut afresh with this preferred trigger.
    void bind(const QString &trigger);
    // Closes the session; nothing is asked for afterwards.
    void unbind();

Q_SIGNALS:
    void stateChanged();
    // The desktop's Activated and Deactivated for this shortcut while it is bound.
    void activated();
    void deactivated();

private Q_SLOTS:
    void requestAnswered(const QDBusMessage &message);
    void shortcutSignal(const QDBusMessage &message);
    void sessionClosed(const QDBusMessage &message);

private:
    enum class Step { createSession, bindShortcuts };
    struct Request
    {
        Step step;
        std::uint64_t generation;
    };

    void setState(State state);
    void start();
    // Calls a portal method whose answer comes as a Response on its request object.
    void send(Step step, const QString &method, QList<QVariant> arguments, QVariantMap options);
    void watchRequest(const QString &requestPath, Step step, std::uint64_t generation);
    void forgetRequest(const QString &requestPath);
    void forgetRequests();
    void sessionCreated(const QString &sessionPath);
    void closeSession();
    void callFailed(const QDBusError &error);
    void ownerChanged(const QString &oldOwner, const QString &newOwner);
    QString requestPath(const QString &token) const;

    QDBusConnection m_bus;
    QString m_id;
    QString m_description;
    QDBusServiceWatcher *m_ownerWatch = nullptr;
    State m_state = State::idle;
    QString m_trigger;
    QString m_triggerDescription;
    QString m_session;
    QHash<QString, Request> m_requests;
    // Raised by every bind(), unbind() and loss; answers to older requests are dropped.
    std::uint64_t m_generation = 0;
};

} // namespace shortcuts
