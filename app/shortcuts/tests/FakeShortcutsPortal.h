#pragma once

// A desktop portal that serves org.freedesktop.portal.GlobalShortcuts on a
// test's bus the way xdg-desktop-portal answers: each request replies with its
// handle, and its Response goes out on the request object the caller's unique
// name and handle_token name. It sends each Response before the method's
// reply, so a client that does not watch the request path before it calls
// never hears the answer.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <utility>

class FakeShortcutsPortal : public QDBusVirtualObject
{
public:
    struct Binding
    {
        QString session;
        QString signature; // of the BindShortcuts call as it came
        QList<std::pair<QString, QVariantMap>> shortcuts;
        QString parentWindow;
    };

    // Serves on the connection and takes the portal's name. Without
    // GlobalShortcuts it answers as a portal whose desktop has none.
    explicit FakeShortcutsPortal(QDBusConnection connection, bool globalShortcuts = true);
    ~FakeShortcutsPortal() override;

    // The Response codes of the next requests (0 granted, 1 cancelled, 2 other),
    // and whether a granted bind lists the shortcuts asked for.
    uint createResponse = 0;
    uint bindResponse = 0;
    bool bindGrantsShortcuts = true;

    // Told of each BindShortcuts call.
    std::function<void(const Binding &)> bindingArrived = [](const Binding &) {};

    const QStringList &sessions() const { return m_sessions; }
    const QStringList &closedSessions() const { return m_closed; }
    const QList<Binding> &bindings() const { return m_bindings; }

    // GlobalShortcuts' Activated or Deactivated for a shortcut of a session.
    void send(const QString &member, const QString &session, const QString &id);
    // The desktop ends a session (org.freedesktop.portal.Session's Closed).
    void closeSession(const QString &session);

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    void respond(const QDBusMessage &message, const QString &request, uint code, const QVariantMap &results);
    QString objectPath(const QString &kind, const QDBusMessage &message, const QString &token) const;

    QDBusConnection m_connection;
    bool m_globalShortcuts;
    QStringList m_sessions;
    QStringList m_closed;
    QList<Binding> m_bindings;
};
