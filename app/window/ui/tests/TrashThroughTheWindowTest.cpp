// Move to Trash through the window over real files, read back by trash-cli,
// an independent reader of the freedesktop Trash, and restored by it.
#include "app/library/tests/FolderSessionFixture.h"
#include "app/preferences/Preferences.h"
#include "app/storage/tests/FolderTestSupport.h"
#include "app/window/ui/LibraryToolbar.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "app/window/ui/WindowPresentations.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs a program to its end and returns what it wrote to standard output. The exit code and the
// error output are not looked at, and a program still running after 60 seconds fails the test
// without stopping it, so callers judge by the text or by the files.
QString run(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    // The channel closes after the pending input has been written. A program that asks for more
    // then reads an end of file and does not wait for an answer.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60'000)) << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(TrashThroughTheWindow, confirmedFramesGoToTheTrashAndComeBackIdentical)
{
    ASSERT_FALSE(QStandardPaths::findExecutable("trash-list").isEmpty()) << "trash-cli is not installed";
    librarytest::FolderSession fixture;
    // The spaces, the # and the % need percent-encoding in the trash's info file. A mistake there
    // would show as a different path in trash-list or as a failed restore.
    const QString trips = fixture.folder("Trips", {"keep.png", "gone frame #1 %.png"});
    fixture.saveConnections({{"trips", trips}});
    library::LibrarySession &session = fixture.restored();
    preferences::Preferences preferences(*fixture.defaults);
    QMainWindow host;
    auto *root = new window::ui::LibraryWindowRoot(session, preferences, {}, &host,
                                                   [](QString) -> QCoro::Task<void> { co_return; });
    host.addToolBar(root->toolbar());
    host.setCentralWidget(root);
    host.show();
    session.setDestination(model::Destination::folder("trips"));
    ASSERT_TRUE(fixture.eventually([&] { return fixture.frameNames("trips").size() == 2; }));
    const QString gone = trips + "/gone frame #1 %.png";
    // Read before anything is trashed, as the reference for the restored file.
    const QByteArray bytes = foldertest::readAll(gone);
    const library::IdSet ids = fixture.idsOf("trips", {"gone frame #1 %.png"});
    window::ui::WindowPresentations &shown = *root->presentations();

    // Cancel trashes nothing.
    session.setSelected(ids);
    ASSERT_TRUE(root->canRun(preferences::ShortcutCommand::trash));
    root->run(preferences::ShortcutCommand::trash);
    ASSERT_TRUE(fixture.eventually([&] { return shown.deleteAlert() != nullptr; }));
    shown.deleteAlert()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(fixture.eventually([&] { return !session.showDeleteConfirmation(); }));
    EXPECT_TRUE(QFileInfo::exists(gone));
    EXPECT_FALSE(run("trash-list", {}).contains(gone));

    // The selection is not set again, so this also shows that Cancel left the frame selected and
    // the command able to run.
    root->run(preferences::ShortcutCommand::trash);
    ASSERT_TRUE(fixture.eventually([&] { return shown.deleteAlert() != nullptr; }));
    auto *confirm = shown.deleteAlert()->findChild<QPushButton *>("confirmDelete");
    ASSERT_TRUE(confirm && confirm->isEnabled());
    confirm->click();
    // The file leaving the disk and the frame leaving the session's list are waited for
    // separately, since they need not happen at the same moment.
    ASSERT_TRUE(fixture.eventually([&] { return !QFileInfo::exists(gone); }));
    ASSERT_TRUE(fixture.eventually([&] { return fixture.frameNames("trips") == QStringList{"keep.png"}; }));

    // trash-list names the original path; trash-restore brings back the same bytes.
    const QString listed = run("trash-list", {});
    EXPECT_TRUE(listed.contains(gone)) << listed.toStdString();
    // trash-restore lists the trashed items matching the path and asks for a number; the 0 on its
    // input picks the first.
    run("trash-restore", {gone}, "0\n");
    ASSERT_TRUE(QFileInfo::exists(gone)) << "trash-restore did not bring the file back";
    EXPECT_EQ(foldertest::readAll(gone), bytes);
    // A restore must also take the entry out of the trash, not just copy the file back.
    EXPECT_FALSE(run("trash-list", {}).contains(gone));
}

} // namespace
