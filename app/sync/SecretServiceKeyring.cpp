/*
 * Keeps sync passwords in the desktop's Secret Service through asynchronous D-Bus calls. Each
 * operation takes the session bus, and its calls go through callSecretService, which turns an
 * error reply into a KeyringError. Entries are found by their attributes, not by a remembered
 * path, so storing, looking up and deleting must build the same attributes. Storing and reading a
 * secret also need a transfer session, which SecretSessionCloser closes when the coroutine ends.
 * Where the service would need a prompt to go on, the operation fails as locked.
 */
#include "app/sync/SecretServiceKeyring.h"

#include "app/ui-kit/SessionBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QUrl>

#include <qcoro/qcorodbuspendingcall.h>

#include <mutex>

namespace favoritesync::secretservice {

// The Secret Service's secret: (oayays).
struct Secret
{
    // The order of these fields is the order on the bus, and both stream operators must follow it:
    // object path, two byte arrays, string.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace favoritesync::secretservice

// Lets a Secret travel inside a QVariant. It has to stand outside the namespaces and before the
// first QVariant::fromValue of a Secret.
Q_DECLARE_METATYPE(favoritesync::secretservice::Secret)

namespace favoritesync {
namespace {

using secretservice::Secret;
using Attributes = QMap<QString, QString>;

const QString kSecretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
// D-Bus has no null object path, so the service answers with "/" for "no collection" and "no
// prompt needed".
const QString kNoObject = QStringLiteral("/");
// Holds for each call, not for a whole operation: storePassword makes four calls one after the
// other, so it can wait up to 60 seconds in all.
constexpr int kSecretServiceTimeoutMs = 15000;

// Without this registration QtDBus cannot marshal the two types as call arguments. The flag makes
// it happen once, however many keyrings are created.
void registerSecretServiceTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
    });
}

QDBusConnection connectedSecretBus()
{
    QDBusConnection bus = kit::sessionBus();
    if (!bus.isConnected())
        throw KeyringError::of(KeyringError::Kind::noSessionBus);
    return bus;
}

// Sorts D-Bus error names into the kinds of KeyringError. A service that is not running, has no
// owner or could not be started counts as no service; names not listed here become a general
// failure with the reply's text.
KeyringError keyringErrorOfReply(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")
        || name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return KeyringError::of(KeyringError::Kind::noService);
    if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return KeyringError::of(KeyringError::Kind::noSessionBus);
    if (name == QLatin1String("org.freedesktop.Secret.Error.IsLocked"))
        return KeyringError::of(KeyringError::Kind::locked);
    // The detail is made to end as a sentence: "Access denied" becomes "Access denied.", and a
    // reply without text shows the error name instead.
    QString detail = reply.errorMessage().trimmed();
    if (detail.isEmpty())
        detail = name;
    if (!detail.endsWith(QLatin1Char('.')))
        detail += QLatin1Char('.');
    return KeyringError::of(KeyringError::Kind::failed, detail);
}

// The parameters are taken by value because the coroutine suspends, and references to a caller's
// temporaries could dangle by then.
QCoro::Task<QDBusMessage> callSecretService(QDBusConnection bus, QString service, QString path, QString interface,
                                            QString method, QVariantList arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = co_await bus.asyncCall(message, kSecretServiceTimeoutMs);
    // A timeout also arrives here as an error message, so callers see only real replies.
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw keyringErrorOfReply(reply);
    co_return reply;
}

// A reply that is too short is reported as an error instead of being read past its end.
QDBusObjectPath pathArgument(const QDBusMessage &reply, int index)
{
    const QVariantList arguments = reply.arguments();
    if (index >= arguments.size())
        throw KeyringError::of(KeyringError::Kind::failed, QStringLiteral("The keyring answered in an unknown way."));
    return qvariant_cast<QDBusObjectPath>(arguments.at(index));
}

QList<QDBusObjectPath> pathListArgument(const QDBusMessage &reply, int index)
{
    const QVariantList arguments = reply.arguments();
    if (index >= arguments.size())
        throw KeyringError::of(KeyringError::Kind::failed, QStringLiteral("The keyring answered in an unknown way."));
    // A list of paths can arrive still marshalled as a QDBusArgument, which qdbus_cast unpacks.
    return qdbus_cast<QList<QDBusObjectPath>>(arguments.at(index));
}

// Closes the transfer session when the operation ends, however it ends.
class SecretSessionCloser
{
public:
    SecretSessionCloser(QDBusConnection bus, QString service)
        : m_bus(std::move(bus))
        , m_service(std::move(service))
    {
    }
    ~SecretSessionCloser()
    {
        // Until set() is called the path is empty and nothing is sent. The call is sent without
        // waiting for an answer, since a destructor cannot co_await.
        if (!m_session.path().isEmpty())
            m_bus.send(QDBusMessage::createMethodCall(m_service, m_session.path(), kSessionInterface,
                                                      QStringLiteral("Close")));
    }
    // A copy would close the same session a second time.
    SecretSessionCloser(const SecretSessionCloser &) = delete;
    SecretSessionCloser &operator=(const SecretSessionCloser &) = delete;

    void set(QDBusObjectPath session) { m_session = std::move(session); }

private:
    QDBusConnection m_bus;
    QString m_service;
    QDBusObjectPath m_session;
};

// A session that moves secrets unencrypted: the bus is private to this user.
QCoro::Task<QDBusObjectPath> openPlainSession(QDBusConnection bus, QString service)
{
    QVariantList arguments;
    arguments << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage reply = co_await callSecretService(bus, service, kSecretsPath, kServiceInterface,
                                                          QStringLiteral("OpenSession"), arguments);
    // OpenSession answers with the algorithm's output first and the session's path second.
    co_return pathArgument(reply, 1);
}

// These three values identify an entry. Changing a key or a value here would leave passwords
// stored earlier out of reach of lookUpPassword and deletePassword.
Attributes entryAttributes(const QString &server, const QString &user)
{
    return {{QStringLiteral("application"), SecretServiceKeyring::applicationAttribute()},
            {QStringLiteral("server"), server},
            {QStringLiteral("user"), user}};
}

struct FoundEntries
{
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
};

QCoro::Task<FoundEntries> searchEntries(QDBusConnection bus, QString service, QString server, QString user)
{
    QVariantList arguments;
    arguments << QVariant::fromValue(entryAttributes(server, user));
    const QDBusMessage reply = co_await callSecretService(bus, service, kSecretsPath, kServiceInterface,
                                                          QStringLiteral("SearchItems"), arguments);
    // SearchItems answers with the unlocked items first and the locked ones second; swapping the
    // two would turn readable entries into locked ones.
    co_return FoundEntries{pathListArgument(reply, 0), pathListArgument(reply, 1)};
}

} // namespace

SecretServiceKeyring::SecretServiceKeyring(QString serviceName)
    : m_serviceName(std::move(serviceName))
{
    registerSecretServiceTypes();
}

QString SecretServiceKeyring::applicationAttribute()
{
    return QStringLiteral("Quillmote");
}

QCoro::Task<void> SecretServiceKeyring::storePassword(QString server, QString user, QString password)
{
    const QDBusConnection bus = connectedSecretBus();
    const QString service = m_serviceName;
    // Created before the session is opened, so that every throw after set() still closes it.
    SecretSessionCloser closer(bus, service);
    const QDBusObjectPath session = co_await openPlainSession(bus, service);
    closer.set(session);

    QVariantList aliasArguments;
    aliasArguments << QStringLiteral("default");
    const QDBusMessage alias = co_await callSecretService(bus, service, kSecretsPath, kServiceInterface,
                                                          QStringLiteral("ReadAlias"), aliasArguments);
    // The default collection is asked for each time, because the user can choose another one. No
    // collection is created when the alias is unset.
    const QDBusObjectPath collection = pathArgument(alias, 0);
    if (collection.path().isEmpty() || collection.path() == kNoObject)
        throw KeyringError::of(KeyringError::Kind::noCollection);

    QVariantList lockedArguments;
    lockedArguments << kCollectionInterface << QStringLiteral("Locked");
    const QDBusMessage lockedReply =
        co_await callSecretService(bus, service, collection.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("Get"), lockedArguments);
    const QVariantList lockedValue = lockedReply.arguments();
    // The property comes wrapped in a D-Bus variant, which must be unwrapped before toBool. An
    // answer without a value is treated as locked.
    if (lockedValue.isEmpty() || qvariant_cast<QDBusVariant>(lockedValue.first()).variant().toBool())
        throw KeyringError::of(KeyringError::Kind::locked);

    // The host is only for the label that people read; if the server string has no host, the whole
    // string is shown. The attributes keep the full string, so two folders on one host stay
    // separate entries.
    const QString host = QUrl(server).host();
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"),
                      QStringLiteral("Quillmote sync password for %1 on %2").arg(user, host.isEmpty() ? server : host));
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                      QVariant::fromValue(entryAttributes(server, user)));
    // The value is stored as UTF-8, and lookUpPassword decodes it the same way.
    const Secret secret{session, {}, password.toUtf8(), QStringLiteral("text/plain; charset=utf8")};
    QVariantList createArguments;
    // The final true asks the service to replace an item with the same attributes, so a second
    // sign-in updates the password instead of adding a duplicate.
    createArguments << properties << QVariant::fromValue(secret) << true;
    const QDBusMessage created = co_await callSecretService(bus, service, collection.path(), kCollectionInterface,
                                                            QStringLiteral("CreateItem"), createArguments);
    // A prompt means the collection must be unlocked first, which is not asked for here.
    if (pathArgument(created, 1).path() != kNoObject)
        throw KeyringError::of(KeyringError::Kind::locked);
}

// Returns nullopt when no entry exists, but throws when the only matches are locked, so a caller
// can tell a missing password from one that cannot be read now.
QCoro::Task<std::optional<QString>> SecretServiceKeyring::lookUpPassword(QString server, QString user)
{
    const QDBusConnection bus = connectedSecretBus();
    const QString service = m_serviceName;
    const FoundEntries found = co_await searchEntries(bus, service, server, user);
    if (found.unlocked.isEmpty()) {
        if (!found.locked.isEmpty())
            throw KeyringError::of(KeyringError::Kind::locked);
        co_return std::nullopt;
    }
    // The session is opened only once there is an entry to read, so a search without a match costs
    // a single call.
    SecretSessionCloser closer(bus, service);
    const QDBusObjectPath session = co_await openPlainSession(bus, service);
    closer.set(session);
    QVariantList secretArguments;
    secretArguments << QVariant::fromValue(session);
    const QDBusMessage reply = co_await callSecretService(bus, service, found.unlocked.first().path(),
                                                          kItemInterface, QStringLiteral("GetSecret"), secretArguments);
    const QVariantList arguments = reply.arguments();
    // A structure arrives as a QDBusArgument, so any other type means an answer that cannot be
    // read as a Secret.
    if (arguments.isEmpty() || !arguments.first().canConvert<QDBusArgument>())
        throw KeyringError::of(KeyringError::Kind::failed, QStringLiteral("The keyring answered in an unknown way."));
    const Secret secret = qdbus_cast<Secret>(arguments.first());
    co_return QString::fromUtf8(secret.value);
}

QCoro::Task<void> SecretServiceKeyring::deletePassword(QString server, QString user)
{
    const QDBusConnection bus = connectedSecretBus();
    const QString service = m_serviceName;
    const FoundEntries found = co_await searchEntries(bus, service, server, user);
    // Checked before the loop, so that a locked match stops the operation before anything has been
    // deleted.
    if (!found.locked.isEmpty())
        throw KeyringError::of(KeyringError::Kind::locked);
    // With no match the loop does not run, so deleting a password that is not there succeeds.
    for (const QDBusObjectPath &item : found.unlocked) {
        const QDBusMessage reply = co_await callSecretService(bus, service, item.path(), kItemInterface,
                                                              QStringLiteral("Delete"), QVariantList());
        // A path other than "/" is a prompt that would have to be confirmed before the item is
        // deleted. Items earlier in the list are already gone by then.
        if (pathArgument(reply, 0).path() != kNoObject)
            throw KeyringError::of(KeyringError::Kind::locked);
    }
}

} // namespace favoritesync
