// Open Source through the window on a real X display: the desktop's URL
// handler (xdg-open, with no desktop session) hands web links to a recording
// x-scheme-handler found through mimeapps.list in temporary XDG folders.
// Links that are not plain http(s) never arrive.
#include "app/library/LibrarySession.h"
#include "app/preferences/Preferences.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void write(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

model::FrameItem frame(const QString &id, const QString &source)
{
    model::FrameItem item;
    item.id = id;
    item.folderID = QStringLiteral("trips");
    item.title = id;
    // One site each: the command opens one link per site.
    item.sourceID = id + ".example";
    item.url = model::Url::fromLocalFile("/nonexistent/trips/" + id + ".png");
    item.pixelWidth = 160;
    item.pixelHeight = 90;
    item.sourceURL = model::Url::fromString(source);
    return item;
}

TEST(OpenSourceUnderXvfb, onlyWebLinksReachTheSchemeHandler)
{
    QTemporaryDir dir;
    const QString opened = dir.filePath("opened.log");
    QDir().mkpath(dir.filePath("config"));
    QDir().mkpath(dir.filePath("data/applications"));
    write(dir.filePath("record.sh"),
          "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n", true);
    write(dir.filePath("data/applications/recorder.desktop"),
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + dir.filePath("record.sh").toUtf8() +
              " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write(dir.filePath("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                                                "x-scheme-handler/https=recorder.desktop\n");
    // Without a desktop session xdg-open reads mimeapps.list only while a
    // display is set (here the test's Xvfb); $BROWSER would win otherwise.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "BROWSER", "DEFAULT_BROWSER"})
        qunsetenv(name);
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));

    platform::UserDefaults defaults(dir.filePath("settings.json"));
    preferences::Preferences preferences(defaults);
    library::LibrarySession::Options options;
    options.sampleFrames = library::FrameList{};
    options.defaults = &defaults;
    library::LibrarySession session(options);
    model::LibraryFolder trips;
    trips.id = QStringLiteral("trips");
    trips.name = QStringLiteral("Trips");
    trips.url = model::Url::fromLocalFile("/nonexistent/trips");
    session.setFolders({trips});
    session.setFrames({frame("web", "https://video.example/watch?v=1"), frame("plain", "http://video.example/clip"),
                       frame("file", "file:///etc/passwd"), frame("script", "javascript:alert(1)"),
                       frame("user", "https://bank.example@evil.example/")});
    session.setDestination(model::Destination::folder("trips"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.snapshotPending(); }, 20'000));
    window::ui::LibraryWindowRoot root(session, preferences, {}, nullptr, [](QString) -> QCoro::Task<void> { co_return; });
    root.show();

    for (const QString id : {"file", "script", "user"}) {
        session.setSelected({id});
        EXPECT_FALSE(root.canRun(preferences::ShortcutCommand::source)) << id.toStdString();
        root.run(preferences::ShortcutCommand::source);
    }
    session.setSelected({"web", "plain", "file", "script", "user"});
    ASSERT_TRUE(root.canRun(preferences::ShortcutCommand::source));
    root.run(preferences::ShortcutCommand::source);

    const auto lines = [&] {
        QFile log(opened);
        if (!log.open(QIODevice::ReadOnly))
            return QStringList{};
        QStringList read = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
        read.sort();
        return read;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 2; }, 30'000)) << "the handler was never started";
    // Anything refused would have been started in the same run: give it the same time to arrive.
    QTest::qWait(1000);
    EXPECT_EQ(lines(), (QStringList{"http://video.example/clip", "https://video.example/watch?v=1"}));
}

} // namespace
