// The desktop's reduce-motion and contrast settings, read from a settings
// portal served on a private bus by a real dbus-daemon.
#include "app/ui-kit/DesktopAppearance.h"
#include "app/ui-kit/SessionBus.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// org.freedesktop.portal.Settings with Read answering a variant in a variant,
// as the portal does.
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // What Read answers, by group and key; a missing pair gives an error reply.
    std::map<std::pair<QString, QString>, QVariant> values;

public Q_SLOTS:
    // Exported to the bus under its own name, so it must match the method the client calls.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        const auto found = values.find({group, key});
        if (found == values.end()) {
            // sendErrorReply() marks the reply as already handled, so the empty value returned
            // next is not sent.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("not found"));
            return {};
        }
        // The return type supplies the outer variant and the QDBusVariant inside it the second
        // one, the nesting that unwrapped() has to peel off.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }
};

// Gives each test its own dbus-daemon and its own portal object, which no client can reach until
// servePortal() is called. The portal and the client are separate connections of this process, and
// the portal's slots run in the test's thread, so requests are answered only while a test spins
// the event loop.
class DesktopAppearanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Without forking, the daemon stays the child that TearDown() can terminate; its address
        // is printed to standard output, where the first line is read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        ASSERT_TRUE(m_daemon.waitForStarted());
        ASSERT_TRUE(m_daemon.waitForReadyRead(10000)) << "dbus-daemon printed no address";
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    void TearDown() override
    {
        // Qt keeps named connections for the whole process. Closing them lets the next test open
        // "client" or "portal" again on its own daemon instead of getting the old connection back.
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    QDBusConnection connect(const QString &name)
    {
        // Recorded even if connecting fails, so that TearDown() releases the name.
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

    void servePortal()
    {
        QDBusConnection service = connect(QStringLiteral("portal"));
        ASSERT_TRUE(service.isConnected());
        // The object is registered before the service name, so whoever finds the name can already
        // call the object. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void announce(const QString &group, const QString &key, const QVariant &value)
    {
        // Sent on the connection that owns the portal's service name, because the client
        // subscribed to signals from that service only. servePortal() must have run first.
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // Wrapped once, unlike the answer of Read, so both depths of unwrapped() are exercised.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(QDBusConnection(QStringLiteral("portal")).send(signal));
    }

    static void settle(kit::DesktopAppearance &appearance)
    {
        // initialReadsFinished() is emitted once. If the reads are already over, waiting for it
        // would run into the timeout.
        if (!appearance.settled()) {
            QSignalSpy finished(&appearance, &kit::DesktopAppearance::initialReadsFinished);
            ASSERT_TRUE(finished.wait(10000));
        }
    }

    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
    FakeSettingsPortal m_portal;
};

const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");

TEST_F(DesktopAppearanceTest, AnimationsOffMeanReduceMotionAndContrastOneMeansIncreased)
{
    m_portal.values[{interfaceGroup, QStringLiteral("enable-animations")}] = false;
    m_portal.values[{appearanceGroup, QStringLiteral("contrast")}] = uint(1);
    // The portal must be up before the client is constructed, since the constructor sends the
    // reads and they are not repeated.
    servePortal();
    kit::DesktopAppearance appearance(connect(QStringLiteral("client")));
    settle(appearance);
    EXPECT_TRUE(appearance.reduceMotion());
    EXPECT_TRUE(appearance.increasedContrast());
}

TEST_F(DesktopAppearanceTest, FollowsChangesAndIgnoresValuesOfTheWrongType)
{
    m_portal.values[{interfaceGroup, QStringLiteral("enable-animations")}] = true;
    m_portal.values[{appearanceGroup, QStringLiteral("contrast")}] = uint(0);
    servePortal();
    kit::DesktopAppearance appearance(connect(QStringLiteral("client")));
    settle(appearance);
    EXPECT_FALSE(appearance.reduceMotion());
    EXPECT_FALSE(appearance.increasedContrast());

    // Created after settling, so the count covers only changes announced from here on.
    QSignalSpy motion(&appearance, &kit::DesktopAppearance::reduceMotionChanged);
    announce(interfaceGroup, QStringLiteral("enable-animations"), false);
    ASSERT_TRUE(motion.wait(10000));
    EXPECT_TRUE(appearance.reduceMotion());

    QSignalSpy contrast(&appearance, &kit::DesktopAppearance::increasedContrastChanged);
    // Had the string been accepted, it would have switched reduce motion off and emitted a second
    // signal.
    announce(interfaceGroup, QStringLiteral("enable-animations"), QStringLiteral("true"));
    announce(appearanceGroup, QStringLiteral("contrast"), uint(1));
    // Messages from one sender arrive in order, so once the contrast change is seen, the string
    // sent before it has been handled as well. That makes the checks below meaningful without a
    // fixed delay.
    ASSERT_TRUE(contrast.wait(10000));
    EXPECT_TRUE(appearance.reduceMotion()) << "a string is not a setting value";
    EXPECT_EQ(motion.count(), 1);
}

TEST_F(DesktopAppearanceTest, AnOverrideWinsAndNotifiesOnlyRealChanges)
{
    // Contrast has no value in this portal; its read fails but still counts towards settling.
    m_portal.values[{interfaceGroup, QStringLiteral("enable-animations")}] = false;
    servePortal();
    kit::DesktopAppearance appearance(connect(QStringLiteral("client")));
    settle(appearance);
    ASSERT_TRUE(appearance.reduceMotion());

    QSignalSpy motion(&appearance, &kit::DesktopAppearance::reduceMotionChanged);
    // The override equals the portal's value, so the visible result stays true and no signal is
    // due.
    appearance.setReduceMotionOverride(true);
    EXPECT_EQ(motion.count(), 0);
    appearance.setReduceMotionOverride(false);
    EXPECT_FALSE(appearance.reduceMotion());
    EXPECT_EQ(motion.count(), 1);
    // The portal's changes no longer show while overridden.
    announce(interfaceGroup, QStringLiteral("enable-animations"), true);
    // No signal is expected, so there is nothing to wait for but time; the event loop runs
    // meanwhile and delivers the announcement.
    QTest::qWait(200);
    EXPECT_EQ(motion.count(), 1);
    appearance.setReduceMotionOverride(std::nullopt);
    // Shows that the announcement was stored behind the override. Had it been dropped, the first
    // value would return and reduce motion would be true.
    EXPECT_FALSE(appearance.reduceMotion());
}

TEST_F(DesktopAppearanceTest, WithoutAPortalOrAKeyBothAreOff)
{
    {
        // Nobody owns the portal's name yet, so both reads come back as errors and the object
        // still settles.
        kit::DesktopAppearance appearance(connect(QStringLiteral("client")));
        settle(appearance);
        EXPECT_FALSE(appearance.reduceMotion());
        EXPECT_FALSE(appearance.increasedContrast());
    }
    servePortal(); // knows neither key
    // Now the portal answers, but with its not-found error for both keys.
    kit::DesktopAppearance appearance(connect(QStringLiteral("second")));
    settle(appearance);
    EXPECT_FALSE(appearance.reduceMotion());
    EXPECT_FALSE(appearance.increasedContrast());
    // And without any bus at all.
    kit::DesktopAppearance unconnected(QDBusConnection(QStringLiteral("nothing")));
    // No settling is needed: the constructor returned before sending a read.
    EXPECT_TRUE(unconnected.settled());
    EXPECT_FALSE(unconnected.reduceMotion());
}

// Without a bus address and without a runtime bus socket the session bus is
// never asked for: libdbus would autolaunch a daemon by forking Qt's D-Bus
// thread, and a stalled fork kept the application's instance lock.
TEST(SessionBus, IsAskedForOnlyWhenTheSessionNamesOne)
{
    const testsupport::TemporaryDirectory runtime;
    // The cases below rewrite both variables for the whole process, so their values are kept for
    // restoring at the end.
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray busPath = QFile::encodeName(runtime.filePath(QStringLiteral("bus")));
    // Binding creates the socket file, which remains after the descriptor is closed. Nobody has to
    // listen, as sessionBusNamed() only looks at the file's type and owner.
    const auto makeSocket = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The strict comparison leaves room for the terminating zero, which the zero-initialised
        // address already holds.
        ASSERT_LT(std::size_t(busPath.size()), sizeof(address.sun_path));
        std::memcpy(address.sun_path, busPath.constData(), std::size_t(busPath.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
    };
    const auto makeFile = [&] {
        QFile file(QFile::decodeName(busPath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    struct Case
    {
        const char *name;
        const char *address;
        bool runtimeDirectory;
        // Creates the "bus" entry for the case; an empty function leaves the directory without
        // one.
        std::function<void()> prepare;
        bool named;
    };
    // The first address leads nowhere on purpose: a session counts as named by the variable being
    // non-empty, without any attempt to connect.
    const Case cases[] = {
        {"an address", "unix:path=/nonexistent/bus", false, {}, true},
        {"neither", nullptr, false, {}, false},
        {"a runtime dir without a bus", nullptr, true, {}, false},
        {"a runtime dir with a plain file named bus", nullptr, true, makeFile, false},
        {"a runtime dir with a bus socket", nullptr, true, makeSocket, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's entry; binding a socket fails if the plain file is still at
        // that path.
        QFile::remove(QFile::decodeName(busPath));
        // Calling an empty std::function would throw.
        if (c.prepare)
            c.prepare();
        if (c.address)
            qputenv("DBUS_SESSION_BUS_ADDRESS", c.address);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.runtimeDirectory)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(kit::sessionBusNamed(), c.named);
        // Named cases stop here: asking for their session bus would make Qt open and keep a real
        // connection for the rest of the process.
        if (!c.named) {
            EXPECT_FALSE(kit::sessionBus().isConnected());
            // An appearance over the closed connection must be usable at once, with its settings
            // off.
            kit::DesktopAppearance appearance(kit::sessionBus());
            EXPECT_TRUE(appearance.settled());
            EXPECT_FALSE(appearance.reduceMotion());
        }
    }
    // Writing a null array would leave the variable set but empty, so one that was absent before
    // is removed again afterwards.
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    if (savedAddress.isNull())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
}

// The application's own session bus, closed at start when the session names
// none: neither it nor a later ask (Qt's accessibility bridge) runs dbus-launch,
// and the environment stays as it was. Runs once per process: Qt keeps the
// first answer.
TEST(SessionBus, AnUnnamedSessionBusIsClosedWithoutAutolaunching)
{
    const testsupport::TemporaryDirectory bin;
    const QString calls = bin.filePath(QStringLiteral("calls"));
    {
        // A script that notes its arguments in "calls" and fails, so any launch leaves a trace
        // without starting a daemon. The inner scope closes the file, which writes it out before
        // anything could run it.
        QFile launcher(bin.filePath(QStringLiteral("dbus-launch")));
        ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
        launcher.write("#!/bin/sh\necho \"$*\" >>\"" + QFile::encodeName(calls) + "\"\nexit 1\n");
        launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QByteArray savedPath = qgetenv("PATH");
    const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    // Put in front, so that a search through PATH finds the script before an installed
    // dbus-launch.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + savedPath);
    // libdbus autolaunches only for an X display (none is opened here).
    qputenv("DISPLAY", ":99");
    // Both must be gone, or sessionBusNamed() could return true and closeUnnamedSessionBus() would
    // do nothing.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("XDG_RUNTIME_DIR");

    kit::closeUnnamedSessionBus();
    // The address set for a moment during the call must not remain for child processes.
    EXPECT_FALSE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    // Asks again with the variable gone, when a fresh connection would try to autolaunch; Qt
    // returns the closed one it kept.
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
    EXPECT_FALSE(QFile::exists(calls)) << "dbus-launch was run";

    qputenv("PATH", savedPath);
    // The bus variables are unset at this point, so they need writing only if they existed.
    // DISPLAY was overwritten and must be removed if it was absent.
    if (!savedAddress.isNull())
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
    if (!savedRuntime.isNull())
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedDisplay.isNull())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", savedDisplay);
}

} // namespace

#include "DesktopAppearanceTest.moc"
