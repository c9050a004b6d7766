/*
 * Obtains one global shortcut from the desktop portal over D-Bus and reports its presses. bind()
 * starts a chain: CreateSession is sent, its Response gives the session path, BindShortcuts is
 * sent for that session, and the second Response decides between bound and declined. Both steps go
 * through send(), which watches a request path so that the answer arrives in requestAnswered().
 * m_generation rises when start() or unbind() leaves an attempt behind, so that late answers to it
 * are ignored. ownerChanged() starts the chain again when a portal that went away or was missing
 * appears.
 */
#include "app/shortcuts/PortalShortcut.h"

#include "app/preferences/KeyboardLayout.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace shortcuts {

// One element of the portal's a(sa{sv}) shortcut lists: an id and its properties.
struct PortalShortcutEntry
{
    QString id;
    QVariantMap properties;
};

} // namespace shortcuts

// Must stand outside the namespace and before the type is put in a QVariant or registered with Qt
// D-Bus.
Q_DECLARE_METATYPE(shortcuts::PortalShortcutEntry)

namespace shortcuts {

// Writes the structure (sa{sv}); the fields must keep this order, which the reading operator below
// repeats.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

namespace {

constexpr const char *kRequestInterface = "org.freedesktop.portal.Request";
constexpr const char *kSessionInterface = "org.freedesktop.portal.Session";

// Tokens are unique in the process, so two instances never share a request path.
QString nextPortalToken()
{
    static std::uint64_t next = 0;
    return QStringLiteral("quillmote%1").arg(++next);
}

} // namespace

// Builds the trigger text in a fixed modifier order. Command and Shift with a key that the layout
// names k give CTRL+SHIFT+k. Nothing is returned when the chord's key has no evdev code or the
// layout has no name for it.
std::optional<QString> portalTrigger(const preferences::ShortcutChord &chord, const preferences::KeyboardLayout &layout)
{
    using preferences::ShortcutChord;
    const auto evdev = chord.keyEvdevCode();
    if (!evdev)
        return std::nullopt;
    const auto key = layout.keysymName(*evdev);
    if (!key)
        return std::nullopt;
    QStringList parts;
    if (chord.modifiers & ShortcutChord::command)
        parts << QStringLiteral("CTRL");
    if (chord.modifiers & ShortcutChord::option)
        parts << QStringLiteral("ALT");
    if (chord.modifiers & ShortcutChord::shift)
        parts << QStringLiteral("SHIFT");
    if (chord.modifiers & ShortcutChord::control)
        parts << QStringLiteral("LOGO");
    parts << *key;
    return parts.join(QLatin1Char('+'));
}

PortalShortcut::PortalShortcut(const QDBusConnection &bus, QString id, QString description, QObject *parent)
    : QObject(parent), m_bus(bus), m_id(std::move(id)), m_description(std::move(description))
{
    // Both types must be known to Qt D-Bus before a shortcut list is sent or read.
    qDBusRegisterMetaType<PortalShortcutEntry>();
    qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
    // Without a bus there is nothing to connect to; bind() then ends in absent at once, which
    // GlobalCaptureShortcut checks right after calling it.
    if (!m_bus.isConnected())
        return;
    for (const char *member : {"Activated", "Deactivated"})
        m_bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface), QLatin1String(member),
                      this, SLOT(shortcutSignal(QDBusMessage)));
    m_ownerWatch = new QDBusServiceWatcher(QLatin1String(service), m_bus,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                ownerChanged(oldOwner, newOwner);
            });
}

// Closes the session without setState(), so no stateChanged() goes out during destruction.
PortalShortcut::~PortalShortcut()
{
    closeSession();
    forgetRequests();
}

void PortalShortcut::bind(const QString &trigger)
{
    m_trigger = trigger;
    start();
}

void PortalShortcut::unbind()
{
    // An empty trigger also tells ownerChanged() not to start again when the portal comes back.
    m_trigger.clear();
    closeSession();
    forgetRequests();
    // Replies to calls still under way carry the old number and are dropped in send().
    ++m_generation;
    m_triggerDescription.clear();
    setState(State::idle);
}

void PortalShortcut::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

// Works out where the portal will place the request, so that it can be watched beforehand. The
// unique name :1.42 and token quillmote7 give a path ending in /request/1_42/quillmote7.
QString PortalShortcut::requestPath(const QString &token) const
{
    // The sender's unique name without its ':' and with '_' for each '.'.
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
}

void PortalShortcut::start()
{
    closeSession();
    forgetRequests();
    ++m_generation;
    m_triggerDescription.clear();
    if (!m_bus.isConnected()) {
        setState(State::absent);
        return;
    }
    setState(State::binding);
    send(Step::createSession, QStringLiteral("CreateSession"), {},
         {{QStringLiteral("session_handle_token"), nextPortalToken()}});
}

// An answer comes in two parts: the method's reply only names the request's path or reports an
// error, and the outcome follows as a Response signal on that path. The options map goes last, as
// the portal's methods expect.
void PortalShortcut::send(Step step, const QString &method, QList<QVariant> arguments, QVariantMap options)
{
    const QString token = nextPortalToken();
    options.insert(QStringLiteral("handle_token"), token);
    arguments.append(options);
    const std::uint64_t generation = m_generation;
    // Watched before the call, so that no answer can come first.
    const QString expected = requestPath(token);
    watchRequest(expected, step, generation);

    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                       QLatin1String(interface), method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected, step, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            forgetRequest(expected);
            callFailed(reply.error());
            return;
        }
        // Portals before the handle_token convention pick a path of their own.
        const QString handle = reply.value().path();
        // If the Response has already come, the request is gone from m_requests and must not be
        // watched anew.
        if (handle != expected && m_requests.contains(expected)) {
            forgetRequest(expected);
            watchRequest(handle, step, generation);
        }
    });
}

void PortalShortcut::watchRequest(const QString &requestPath, Step step, std::uint64_t generation)
{
    m_requests.insert(requestPath, Request{step, generation});
    m_bus.connect(QLatin1String(service), requestPath, QLatin1String(kRequestInterface), QStringLiteral("Response"),
                  this, SLOT(requestAnswered(QDBusMessage)));
}

void PortalShortcut::forgetRequest(const QString &requestPath)
{
    // Disconnects only what watchRequest() connected; an unknown or already answered path is left
    // alone.
    if (!m_requests.remove(requestPath))
        return;
    m_bus.disconnect(QLatin1String(service), requestPath, QLatin1String(kRequestInterface),
                     QStringLiteral("Response"), this, SLOT(requestAnswered(QDBusMessage)));
}

void PortalShortcut::forgetRequests()
{
    // A copy of the keys, since forgetRequest() removes entries from m_requests during the loop.
    const QList<QString> paths = m_requests.keys();
    for (const QString &requestPath : paths)
        forgetRequest(requestPath);
}

void PortalShortcut::requestAnswered(const QDBusMessage &message)
{
    const auto found = m_requests.constFind(message.path());
    if (found == m_requests.constEnd())
        return;
    // Copied, because forgetRequest() removes the entry that found points to.
    const Request request = *found;
    forgetRequest(message.path());
    if (request.generation != m_generation)
        return;

    const QList<QVariant> arguments = message.arguments();
    // 0 is success; 1 the user cancelled, 2 the desktop ended it otherwise.
    if (arguments.size() < 2 || arguments.at(0).toUInt() != 0) {
        closeSession();
        setState(State::declined);
        return;
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.at(1));
    if (request.step == Step::createSession) {
        // Documented as an object path, sent as a string by most portals.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        const QString session = handle.metaType() == QMetaType::fromType<QDBusObjectPath>()
                                    ? handle.value<QDBusObjectPath>().path()
                                    : handle.toString();
        if (session.isEmpty()) {
            setState(State::declined);
            return;
        }
        sessionCreated(session);
        return;
    }
    // The shortcuts the desktop bound: all, some or none of those asked for.
    const auto bound = qdbus_cast<QList<PortalShortcutEntry>>(results.value(QStringLiteral("shortcuts")));
    // A missing list reads as empty, and so counts as declined like a list without our id.
    for (const PortalShortcutEntry &entry : bound) {
        if (entry.id != m_id)
            continue;
        // Stored before the state changes, so a listener to stateChanged() can already rely on it.
        m_triggerDescription = entry.properties.value(QStringLiteral("trigger_description")).toString();
        setState(State::bound);
        return;
    }
    closeSession();
    setState(State::declined);
}

void PortalShortcut::sessionCreated(const QString &sessionPath)
{
    m_session = sessionPath;
    m_bus.connect(QLatin1String(service), m_session, QLatin1String(kSessionInterface), QStringLiteral("Closed"),
                  this, SLOT(sessionClosed(QDBusMessage)));
    const PortalShortcutEntry entry{m_id,
                                    {{QStringLiteral("description"), m_description},
                                     {QStringLiteral("preferred_trigger"), m_trigger}}};
    // No parent window: the application's window may not be in front.
    send(Step::bindShortcuts, QStringLiteral("BindShortcuts"),
         {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(QList<PortalShortcutEntry>{entry}),
          QString()},
         {});
}

void PortalShortcut::closeSession()
{
    if (m_session.isEmpty())
        return;
    // Disconnected before Close is sent, so our own closing is not taken for a withdrawal by the
    // desktop.
    m_bus.disconnect(QLatin1String(service), m_session, QLatin1String(kSessionInterface), QStringLiteral("Closed"),
                     this, SLOT(sessionClosed(QDBusMessage)));
    if (m_bus.isConnected())
        m_bus.send(QDBusMessage::createMethodCall(QLatin1String(service), m_session, QLatin1String(kSessionInterface),
                                                  QStringLiteral("Close")));
    m_session.clear();
}

// The desktop ended the session itself. A BindShortcuts still waiting belongs to that session, so
// its request is forgotten too.
void PortalShortcut::sessionClosed(const QDBusMessage &message)
{
    if (m_session.isEmpty() || message.path() != m_session)
        return;
    m_bus.disconnect(QLatin1String(service), m_session, QLatin1String(kSessionInterface), QStringLiteral("Closed"),
                     this, SLOT(sessionClosed(QDBusMessage)));
    m_session.clear();
    forgetRequests();
    ++m_generation;
    setState(State::declined);
}

void PortalShortcut::callFailed(const QDBusError &error)
{
    closeSession();
    // The first group of errors means that the portal or its interface is not there, or the bus is
    // gone; ownerChanged() can try again from absent. Any other error counts as a refusal and is
    // not retried on its own.
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::UnknownMethod:
    case QDBusError::Disconnected:
        setState(State::absent);
        return;
    default:
        setState(State::declined);
        return;
    }
}

void PortalShortcut::shortcutSignal(const QDBusMessage &message)
{
    if (m_state != State::bound)
        return;
    const QList<QVariant> arguments = message.arguments();
    // The signal connection is not tied to a session, so signals for another session or id are
    // sorted out here.
    if (arguments.size() < 2 || arguments.at(0).value<QDBusObjectPath>().path() != m_session
        || arguments.at(1).toString() != m_id)
        return;
    if (message.member() == QLatin1String("Activated"))
        Q_EMIT activated();
    else
        Q_EMIT deactivated();
}

// A restart usually comes as two changes: from an owner to none, which gives lost, and from none
// to a new owner, which starts a new session with the kept trigger. A direct change of owner does
// both in one call.
void PortalShortcut::ownerChanged(const QString &oldOwner, const QString &newOwner)
{
    if (!oldOwner.isEmpty() && (m_state == State::binding || m_state == State::bound)) {
        // The session went with the portal; there is nothing left to close.
        if (!m_session.isEmpty())
            m_bus.disconnect(QLatin1String(service), m_session, QLatin1String(kSessionInterface),
                             QStringLiteral("Closed"), this, SLOT(sessionClosed(QDBusMessage)));
        m_session.clear();
        forgetRequests();
        ++m_generation;
        setState(State::lost);
    }
    // A declined shortcut is not asked for again just because the portal restarted.
    if (!newOwner.isEmpty() && !m_trigger.isEmpty() && (m_state == State::lost || m_state == State::absent))
        start();
}

} // namespace shortcuts
