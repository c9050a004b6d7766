/*
 * Plays the desktop portal's side of a global shortcuts conversation over D-Bus and keeps a record
 * of what the client asked for. Incoming calls arrive in handleMessage, which notes sessions,
 * binds and closes, then answers through respond with a Response signal and a method reply.
 * Request and session paths are built by objectPath from the caller's bus name and token, so a
 * client can work them out before it calls. The public response fields are read while a call is
 * being answered, so a test sets them beforehand, or for a bind inside bindingArrived. Signals
 * that start from the desktop go out through send and closeSession.
 */
#include "app/shortcuts/tests/FakeShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMetaType>

namespace {

constexpr auto kPortalName = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

} // namespace

// A shortcut as a granted bind lists it back.
struct FakeBoundShortcut
{
    QString id;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(FakeBoundShortcut)

QDBusArgument &operator<<(QDBusArgument &argument, const FakeBoundShortcut &shortcut)
{
    // The structure makes each entry travel as (sa{sv}); without it the id and the map would be
    // two separate values.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FakeBoundShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

FakeShortcutsPortal::FakeShortcutsPortal(QDBusConnection connection, bool globalShortcuts)
    : m_connection(std::move(connection)), m_globalShortcuts(globalShortcuts)
{
    // QtDBus can marshal the list inside respond's results only once both the element and the list
    // type are registered.
    qDBusRegisterMetaType<FakeBoundShortcut>();
    qDBusRegisterMetaType<QList<FakeBoundShortcut>>();
    // SubPath also brings in calls to the session objects below the portal path, which Close
    // needs. The object is registered before the name, so a client that sees the name appear finds
    // it served.
    m_connection.registerVirtualObject(QLatin1String(kPortalPath), this, QDBusConnection::SubPath);
    m_connection.registerService(QLatin1String(kPortalName));
}

FakeShortcutsPortal::~FakeShortcutsPortal()
{
    if (m_connection.isConnected()) {
        m_connection.unregisterService(QLatin1String(kPortalName));
        m_connection.unregisterObject(QLatin1String(kPortalPath), QDBusConnection::UnregisterTree);
    }
}

QString FakeShortcutsPortal::introspect(const QString &) const
{
    return {};
}

QString FakeShortcutsPortal::objectPath(const QString &kind, const QDBusMessage &message, const QString &token) const
{
    // Caller ":1.42" with token "t1" and kind "request" becomes
    // "/org/freedesktop/portal/desktop/request/1_42/t1": the colon is dropped and dots, which
    // object paths do not allow, become underscores.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QLatin1String(kPortalPath) + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

void FakeShortcutsPortal::respond(const QDBusMessage &message, const QString &request, uint code,
                                  const QVariantMap &results)
{
    QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                       QStringLiteral("Response"));
    response << code << results;
    m_connection.send(response);
    m_connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
}

bool FakeShortcutsPortal::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    // Tested before the portal path below, because Close is addressed to the session's own path.
    if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
        && message.member() == QLatin1String("Close")) {
        m_closed << message.path();
        m_connection.send(message.createReply());
        return true;
    }
    // False leaves the message to QtDBus; the branches below return true because they have replied
    // themselves.
    if (message.interface() != QLatin1String(kShortcutsInterface) || message.path() != QLatin1String(kPortalPath))
        return false;
    if (!m_globalShortcuts) {
        // As GDBus answers for an interface the object does not have.
        m_connection.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such interface")));
        return true;
    }
    const QList<QVariant> arguments = message.arguments();
    // The signature check guarantees the single argument that at(0) reads.
    if (message.member() == QLatin1String("CreateSession") && message.signature() == QLatin1String("a{sv}")) {
        const auto options = qdbus_cast<QVariantMap>(arguments.at(0));
        const QString request = objectPath(QStringLiteral("request"), message,
                                           options.value(QStringLiteral("handle_token")).toString());
        const QString session = objectPath(QStringLiteral("session"), message,
                                           options.value(QStringLiteral("session_handle_token")).toString());
        // The session is noted whatever createResponse says, so a refused one is listed too.
        m_sessions << session;
        // A string, as the portal sends it.
        respond(message, request, createResponse, {{QStringLiteral("session_handle"), session}});
        return true;
    }
    if (message.member() == QLatin1String("BindShortcuts") && arguments.size() == 4) {
        Binding binding;
        binding.session = arguments.at(0).value<QDBusObjectPath>().path();
        binding.signature = message.signature();
        // The a(sa{sv}) argument is read as a stream, so the begin and end calls must mirror its
        // nesting exactly.
        const auto list = arguments.at(1).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString id;
            QVariantMap properties;
            list.beginStructure();
            list >> id >> properties;
            list.endStructure();
            binding.shortcuts.append({id, properties});
        }
        list.endArray();
        binding.parentWindow = arguments.at(2).toString();
        // Stored before the callback runs, so bindings().last() is already this bind there.
        m_bindings << binding;
        bindingArrived(binding);
        const auto options = qdbus_cast<QVariantMap>(arguments.at(3));
        QList<FakeBoundShortcut> granted;
        // A preferred trigger "CTRL+k" comes back as "Press CTRL+k". When nothing is granted, the
        // results still carry an empty list, independent of bindResponse.
        if (bindGrantsShortcuts)
            for (const auto &[id, properties] : std::as_const(binding.shortcuts))
                granted.append({id,
                                {{QStringLiteral("description"), properties.value(QStringLiteral("description"))},
                                 {QStringLiteral("trigger_description"),
                                  QStringLiteral("Press ") + properties.value(QStringLiteral("preferred_trigger")).toString()}}});
        respond(message,
                objectPath(QStringLiteral("request"), message, options.value(QStringLiteral("handle_token")).toString()),
                bindResponse, {{QStringLiteral("shortcuts"), QVariant::fromValue(granted)}});
        return true;
    }
    m_connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Not as the portal takes it")));
    return true;
}

void FakeShortcutsPortal::send(const QString &member, const QString &session, const QString &id)
{
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPortalPath), QLatin1String(kShortcutsInterface), member);
    // The explicit types fix the signature at osta{sv}; the timestamp is a constant.
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << quint64(1000) << QVariantMap{};
    m_connection.send(signal);
}

void FakeShortcutsPortal::closeSession(const QString &session)
{
    // Sent from the session's path. closedSessions() does not change, as it lists only Close calls
    // made by the client.
    QDBusMessage signal =
        QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
    signal << QVariantMap{};
    m_connection.send(signal);
}
