// The rename-folder sheet over a real folder: a rename that fails on disk
// leaves the sheet open with the reason, the typed name and working
// controls, and the sheet can then be closed or the name corrected.
#include "app/library/tests/FolderSessionFixture.h"
#include "app/preferences/Preferences.h"
#include "app/window/ui/LibraryWindowRoot.h"
#include "app/window/ui/WindowPresentations.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Matches the visible text exactly and returns the first button that fits, or null when none does,
// so the caller has to check the result before using it.
QPushButton *button(QDialog &sheet, const QString &text)
{
    for (QPushButton *candidate : sheet.findChildren<QPushButton *>())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// The way a case leaves the sheet once the failure has been checked. The first three must leave
// the folder named Trips; only correctTheName goes on to a rename that succeeds.
enum class Then { escape, cancel, closeButton, correctTheName };

struct Case
{
    const char *name;
    // Typed into the field as it stands and expected back unchanged after the failure. The row
    // with " Taken " thus shows that the spaces do not hide the clash with Taken, yet stay in the
    // field.
    QString typed;
    // What happens to the folder just before Rename is pressed.
    std::function<void(const QString &folder)> meanwhile;
    QString message;
    Then then;
};

TEST(RenameFolderSheet, aFailedRenameKeepsTheSheetOpenWithItsReasonAndWorkingControls)
{
    const QString taken = QStringLiteral("An item named \u201CTaken\u201D already exists beside this folder. "
                                         "Choose another name.");
    const auto nothing = [](const QString &) {};
    const Case cases[] = {
        {"an existing sibling, then Escape", "Taken", nothing, taken, Then::escape},
        {"an existing sibling, then another name", " Taken ", nothing, taken, Then::correctTheName},
        {"a folder that vanished, then Cancel", "Journeys", [](const QString &folder) { QDir(folder).removeRecursively(); },
         "The folder could not be renamed: No such file or directory. Make sure the folder is available, then try "
         "again.",
         Then::cancel},
        {"a file in the folder's place, then the close button", "Journeys",
         [](const QString &folder) {
             // The folder has to go first, since a file cannot be opened for writing at a path a
             // directory occupies. The path then exists again but is no folder, which gives
             // another message than the vanished one.
             QDir(folder).removeRecursively();
             QFile file(folder);
             // A failed assertion here leaves only this lambda; the test body carries on with the
             // failure recorded.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         "Only regular connected folders can be renamed.", Then::closeButton},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        librarytest::FolderSession fixture;
        const QString trips = fixture.folder("Trips", {"a.png"});
        fixture.folder("Taken", {"other.png"});
        fixture.saveConnections({{"trips", trips}});
        library::LibrarySession &session = fixture.restored();
        preferences::Preferences preferences(*fixture.defaults);
        // Declared after the session and the preferences, so it is destroyed before them and takes
        // the root, its child, along while both still exist.
        QMainWindow host;
        auto *root = new window::ui::LibraryWindowRoot(session, preferences, {}, &host,
                                                       [](QString) -> QCoro::Task<void> { co_return; });
        host.setCentralWidget(root);
        host.show();
        window::ui::WindowPresentations &shown = *root->presentations();
        const auto folder = fixture.folderOf("trips");
        ASSERT_TRUE(folder);
        shown.rename(*folder);
        QDialog *sheet = shown.renameSheet();
        ASSERT_TRUE(sheet);
        // A widget reports focus only inside the active window, so the focus checks below depend
        // on this step and the wait after it.
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        auto *name = sheet->findChild<QLineEdit *>("folderName");
        auto *error = sheet->findChild<QLabel *>("renameError");
        QPushButton *rename = button(*sheet, "Rename");
        QPushButton *cancel = button(*sheet, "Cancel");
        ASSERT_TRUE(name && error && rename && cancel);
        EXPECT_TRUE(name->hasFocus());
        EXPECT_FALSE(error->isVisible());

        name->setText(c.typed);
        ASSERT_TRUE(rename->isEnabled());
        // Runs only once the sheet is open and Rename is enabled, so the sheet was opened for a
        // folder that was still in place.
        c.meanwhile(trips);
        rename->click();
        // While the rename runs nothing in the sheet answers, and it stays. (On a
        // busy machine the file operation may already have ended inside the click.)
        if (!name->isEnabled()) {
            EXPECT_FALSE(cancel->isEnabled());
            EXPECT_FALSE(rename->isEnabled());
            // Escape normally closes a QDialog. If it did so during the rename, the check for an
            // open sheet further down would fail.
            QTest::keyClick(sheet, Qt::Key_Escape);
        }
        // Either outcome ends the wait, so a sheet that closed by mistake is reported as such by
        // the next assertion and not as a timeout. The sheet is tested first, so the field is not
        // read once it is gone.
        ASSERT_TRUE(fixture.eventually([&] { return shown.renameSheet() == nullptr || name->isEnabled(); }));

        ASSERT_TRUE(shown.renameSheet()) << "a failed rename closed the sheet";
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->text(), c.message);
        // The reason can wrap over several lines; heightForWidth gives the height the text needs
        // at the label's present width, and a lower label would cut it off.
        EXPECT_GE(error->height(), error->heightForWidth(error->width())) << "every line of the reason shows";
        EXPECT_EQ(name->text(), c.typed) << "the typed name stays for the next try";
        EXPECT_TRUE(name->hasFocus());
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_TRUE(rename->isEnabled());
        EXPECT_EQ(fixture.folderOf("trips")->name, "Trips");
        // The sibling's own file must survive, which shows that the refused name neither replaced
        // nor emptied the folder already using it.
        EXPECT_TRUE(QFileInfo(fixture.path("Taken/other.png")).isFile());

        switch (c.then) {
        case Then::escape:
            QTest::keyClick(sheet, Qt::Key_Escape);
            break;
        case Then::cancel:
            cancel->click();
            break;
        case Then::closeButton:
            sheet->close();
            break;
        case Then::correctTheName:
            // The reason stays until Rename is pressed again.
            name->setText("Journeys");
            EXPECT_EQ(error->text(), c.message);
            // The failed operation's end, and a rescan it may start, reach the
            // session a moment after the sheet hears of the failure.
            ASSERT_TRUE(fixture.eventually([&] { return session.canRenameFolder(QStringLiteral("trips")); }));
            rename->click();
            break;
        }
        // The streamed text is evaluated only when the wait fails, and then the sheet still
        // exists, so its label and field can be read.
        ASSERT_TRUE(fixture.eventually([&] { return shown.renameSheet() == nullptr; }))
            << "the sheet does not close after a failure; it says: " << error->text().toStdString()
            << (name->isEnabled() ? " (the field is enabled)" : " (the field is disabled)");
        if (c.then == Then::correctTheName) {
            // The new name is checked in the session and on disk, where the frame file must have
            // moved along with its folder.
            EXPECT_EQ(fixture.folderOf("trips")->name, "Journeys");
            EXPECT_TRUE(QFileInfo(fixture.path("Journeys/a.png")).isFile());
        } else {
            EXPECT_EQ(fixture.folderOf("trips")->name, "Trips");
        }
        EXPECT_FALSE(session.fileOperationBusy());
        fixture.settle();
    }
}

} // namespace
