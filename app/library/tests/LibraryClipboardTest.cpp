// Copied frames on a real X clipboard: xclip, another X client, reads what
// the session put there.
#include "app/library/tests/FolderSessionFixture.h"
#include "app/library/tests/RecordingUsage.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

namespace {

// What xclip reads from the clipboard as `type`; the event loop runs
// meanwhile, since this process serves the selection.
QByteArray xclipRead(const QString &type)
{
    QProcess process;
    process.start(QStringLiteral("xclip"),
                  {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type});
    if (!process.waitForStarted())
        return {};
    librarytest::FolderSession::eventually([&] { return process.state() == QProcess::NotRunning; });
    return process.readAllStandardOutput();
}

TEST(CopyingFrames, anotherClientReadsTheFileURLsInLibraryOrder)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs under Xvfb";
    librarytest::FolderSession fixture;
    librarytest::RecordingUsage usage;
    // Names that need encoding in a URL, and an order that is not the names'.
    const QStringList files{QStringLiteral("b frame.png"), QStringLiteral("a%20café.png"), QStringLiteral("c.png")};
    const QString a = fixture.folder(QStringLiteral("Frames #1"), files);
    fixture.saveConnections({{QStringLiteral("A"), a}});
    library::LibrarySession &session = fixture.restored(&usage);
    ASSERT_EQ(session.frames().size(), 3);
    library::IdSet ids;
    QByteArray expected;
    for (const model::FrameItem &frame : session.frames()) {
        ids.insert(frame.id);
        expected += QUrl::fromLocalFile(frame.url.toLocalFile()).toEncoded() + "\r\n";
    }

    session.copyFrames(ids);
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(usage.entries.last().event, library::UsageEvent::frameReuse(QStringLiteral("copy"), QStringLiteral("handedOff"),
                                                                          3, QStringLiteral("none")));
    EXPECT_EQ(xclipRead(QStringLiteral("text/uri-list")), expected);
    QByteArray copied = "copy\n" + expected.trimmed();
    copied.replace("\r\n", "\n");
    EXPECT_EQ(xclipRead(QStringLiteral("x-special/gnome-copied-files")), copied);
}

} // namespace
