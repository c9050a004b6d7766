// Revealing files through a file manager service on a private session bus
// (the test runs under dbus-run-session), and the fallback without one.
#include "app/window/FileManagerReveal.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace {

// Stands in for the desktop's file manager: records each ShowItems call.
class RecordingFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Both lists grow by one entry per call, so the same index belongs to the same call, and the
    // size of calls is the number of requests received.
    QList<QStringList> calls;
    QStringList startupIds;

public Q_SLOTS:
    // D-Bus finds the slot by its name and argument types, a string list and a string, so neither
    // can change without breaking the call.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        calls.append(uris);
        startupIds.append(startupId);
    }
};

class FileManagerRevealTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "the test needs a session bus (dbus-run-session)";
    }

    // Puts the recording file manager on the bus through a second, named connection, apart from
    // the shared one that reveal uses. The object is registered before the service name, so nobody
    // can find the name while the object is still absent.
    bool serve()
    {
        service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
        return service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                      QDBusConnection::ExportAllSlots) &&
               service.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }
    void TearDown() override
    {
        // Only tests that called serve() have a connection here. The name has to be given up,
        // since a later test in the same process requires that no file manager is registered.
        if (service.isConnected()) {
            service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
        }
    }

    testsupport::TemporaryDirectory folder;
    RecordingFileManager fileManager;
    // Not connected until serve() replaces it.
    QDBusConnection service{QString()};
    // Declared before reveal, whose callback writes to it, so it is destroyed after reveal.
    QList<QUrl> opened;
    window::FileManagerReveal reveal{QDBusConnection::sessionBus(), [this](const QUrl &url) {
                                         opened.append(url);
                                         return true;
                                     }};
};

TEST_F(FileManagerRevealTest, OneCallWithEveryFileInOrder)
{
    ASSERT_TRUE(serve());
    const QString root = QDir(folder.path()).canonicalPath();
    // Each name needs its own escaping: an unescaped # would start a fragment, a bare % would read
    // as an escape, and the space and non-ASCII letters must be percent-encoded as UTF-8.
    const QStringList names{QStringLiteral("a b.png"), QStringLiteral("#1.png"), QStringLiteral("100%.png"),
                            QStringLiteral("Ünïcode é.png"), QStringLiteral("日本.jpg")};
    QList<QUrl> files;
    for (const QString &name : names)
        files.append(QUrl::fromLocalFile(root + u'/' + name));

    QSignalSpy finished(&reveal, &window::FileManagerReveal::finished);
    reveal.reveal(files);
    // The wait has to run the event loop, because the recording slot lives in this same thread and
    // is called from there. The 30 seconds are only an upper limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 30000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    ASSERT_EQ(fileManager.calls.size(), 1);
    const QString base = QString::fromLatin1(QUrl::fromLocalFile(root).toEncoded());
    EXPECT_EQ(fileManager.calls.first(),
              (QStringList{base + "/a%20b.png", base + "/%231.png", base + "/100%25.png",
                           base + "/%C3%9Cn%C3%AFcode%20%C3%A9.png", base + "/%E6%97%A5%E6%9C%AC.jpg"}));
    // Each URI names the file again when read back.
    for (qsizetype i = 0; i < names.size(); ++i)
        EXPECT_EQ(QUrl(fileManager.calls.first()[i]).toLocalFile(), root + u'/' + names[i]);
    // The folder fallback must stay unused once the file manager has answered.
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(FileManagerRevealTest, WithoutAFileManagerTheFolderOpens)
{
    // Guards the precondition: with a file manager on the bus the fallback would not be reached.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.FileManager1")));
    QSignalSpy finished(&reveal, &window::FileManagerReveal::finished);
    reveal.reveal({QUrl::fromLocalFile(folder.filePath("inner/a #b.png")), QUrl::fromLocalFile("/elsewhere/c.png")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 1; }, 30000));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // Two files from different folders open one folder, that of the first file.
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(folder.filePath("inner"))});
}

TEST_F(FileManagerRevealTest, OnlyLocalFilesAreSent)
{
    ASSERT_TRUE(serve());
    QSignalSpy finished(&reveal, &window::FileManagerReveal::finished);
    reveal.reveal({QUrl("https://example.com/a.png")});
    // Checked without waiting, so finished has to be emitted before reveal() returns when there is
    // no local file to send.
    ASSERT_EQ(finished.size(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // Lets pending events run, so that a call already waiting for the recorder would show up in
    // the check below.
    QTest::qWait(0);
    EXPECT_TRUE(fileManager.calls.isEmpty());
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace

#include "FileManagerRevealTest.moc"
