// The private library backup through its buttons: the real panels, the
// confirmation and the personal-state stores of two libraries.

#include "app/settings/ui/PrivateStateBackupSection.h"
#include "app/settings/ui/SettingsPageSurface.h"

#include "app/storage/PersonalStateStore.h"
#include "app/storage/tests/StorageTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using settings::ui::PrivateStateBackupRow;
using storage::PersonalStateStore;
using storagetest::captureKey;
using storagetest::complete;
using storagetest::sqlite;

// Runs `answer` on the next modal window of type T once it is up.
template<typename T>
void whenModal(std::function<void(T *)> answer)
{
    // Buttons in these tests open their panels modally, so click() does not return until the
    // window closes. The answer therefore has to be armed before the click; the timer keeps firing
    // inside the window's own event loop.
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // A modal window of another type gives null here and polling goes on. That is why a file
        // panel answer and a message box answer can be armed together before one click: the second
        // waits until the box is in front.
        auto *modal = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!modal)
            return;
        // Deferred deletion keeps this lambda and its captured answer alive while they run.
        // Stopping before the answer matters because the answer may open another event loop, in
        // which a running timer would answer twice.
        poll->deleteLater();
        poll->stop();
        answer(modal);
    });
    poll->start();
}

// Chooses `path` in the open file panel, and answers the panel's question
// whether to replace the existing file with Yes when `replacing`.
void choosePath(const QString &path, bool replacing = false)
{
    whenModal<QFileDialog>([path, replacing](QFileDialog *panel) {
        // Armed before accept, since accepting an existing name opens the replace question and
        // blocks until it is closed.
        if (replacing)
            whenModal<QMessageBox>([](QMessageBox *replace) {
                ASSERT_TRUE(replace->button(QMessageBox::Yes));
                replace->button(QMessageBox::Yes)->click();
            });
        panel->selectFile(path);
        // QFileDialog declares accept as protected, so it is called by name through the
        // meta-object, on this thread and before the next statement.
        QMetaObject::invokeMethod(panel, "accept");
    });
}

// Clicks the first button whose text equals `text` exactly. Without a match the test is marked
// failed but keeps running.
void pressIn(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons())
        if (button->text() == text)
            return button->click();
    ADD_FAILURE() << "no button " << text.toStdString();
}

// Returns only standard output, without surrounding white space. A program that cannot start gives
// an empty string, so a comparison with an expected value fails instead of passing unnoticed.
QString backupProcessOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class BackupPage : public testing::Test
{
protected:
    // A page with the section over `store`.
    PrivateStateBackupRow &open(PersonalStateStore &store)
    {
        // The callback hands out the address of the caller's store, so the store has to stay alive
        // for as long as the section is used.
        context.personalState = [&store] { return &store; };
        context.revealFolder = [this](const QString &folder) { revealed.append(folder); };
        page = std::make_unique<settings::ui::SettingsPage>();
        settings::ui::PrivateStateBackupRow::addTo(*page, context);
        page->resize(700, 500);
        // Checks of isVisible() on the message need a shown page: in a hidden one every child
        // reports false, whatever the row did.
        page->show();
        row = page->findChild<PrivateStateBackupRow *>();
        return *row;
    }

    // Presses a button whose panel runs modally and waits for the outcome line.
    QString outcomeOf(QPushButton *button)
    {
        // The spy exists before the click because the outcome may arrive while click() is still
        // running the modal panel. wait() only notices later signals, hence the count is tested
        // first.
        QSignalSpy finished(row, &PrivateStateBackupRow::finished);
        button->click();
        EXPECT_TRUE(finished.count() > 0 || finished.wait(10000));
        return row->message()->text();
    }

    // A map makes the comparison independent of the order in which the store returns its records.
    QMap<QString, bool> favorites(PersonalStateStore &store, const QString &scope)
    {
        QMap<QString, bool> result;
        for (const auto &record : complete(store.favorites(scope, std::nullopt)))
            result.insert(record.key, record.value);
        return result;
    }

    // Declared first and so destroyed last, after the page and the context.
    testsupport::TemporaryDirectory dir;
    settings::ui::SettingsContext context;
    std::unique_ptr<settings::ui::SettingsPage> page;
    PrivateStateBackupRow *row = nullptr;
    // Folders passed to revealFolder are collected here, so no file manager opens during a test.
    QStringList revealed;
};

TEST_F(BackupPage, ExportWritesAPrivateSelfContainedFileAndRefusesAnExistingOne)
{
    PersonalStateStore live(dir.filePath(QStringLiteral("a/library.sqlite")), true, false);
    complete(live.setFavorites({{captureKey(1), true}, {captureKey(2), true}}));
    open(live);
    EXPECT_FALSE(row->message()->isVisible());

    const QString target = dir.filePath(QStringLiteral("exports/Quillmote-private-state.sqlite"));
    QDir().mkpath(dir.filePath(QStringLiteral("exports")));
    choosePath(target);
    EXPECT_EQ(outcomeOf(row->exportButton()), QStringLiteral("Private state exported."));
    EXPECT_EQ(backupProcessOutput(QStringLiteral("sqlite3"), {target, QStringLiteral("PRAGMA integrity_check")}),
              QStringLiteral("ok"));
    // In delete mode the exported file needs no write-ahead log beside it to be complete.
    EXPECT_EQ(backupProcessOutput(QStringLiteral("sqlite3"), {target, QStringLiteral("PRAGMA journal_mode")}),
              QStringLiteral("delete"));
    // Mode 600 means that the owner can read and write, and group and others have no access.
    EXPECT_EQ(backupProcessOutput(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%a"), target}),
              QStringLiteral("600"));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral("-wal")));

    // Again onto the same name: the panel's replace question is answered
    // yes, and the export still refuses and leaves the file alone.
    const QByteArray before = [&] {
        QFile f(target);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The panel's question gets a Yes, so the refusal that follows has to come from the export
    // itself.
    choosePath(target, true);
    EXPECT_EQ(outcomeOf(row->exportButton()), QStringLiteral("Choose a new backup filename."));
    QFile after(target);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);

    // A cancelled panel leaves the last outcome in place.
    whenModal<QFileDialog>([](QFileDialog *panel) { panel->reject(); });
    // No outcome is awaited, because a cancelled panel reports none; click() returns once the
    // panel is rejected.
    row->exportButton()->click();
    EXPECT_EQ(row->message()->text(), QStringLiteral("Choose a new backup filename."));
}

TEST_F(BackupPage, ImportIntoASecondLibraryMakesTheFavoritesExplicitEdits)
{
    const QString backup = dir.filePath(QStringLiteral("backup.sqlite"));
    {
        PersonalStateStore first(dir.filePath(QStringLiteral("first/library.sqlite")), true, false);
        // The third favorite is false on purpose: the import has to carry a stored false as well,
        // not just the keys that are switched on.
        complete(first.setFavorites({{captureKey(1), true}, {captureKey(2), true}, {captureKey(3), false}}));
        complete(first.exportSnapshot(backup));
    }
    PersonalStateStore second(dir.filePath(QStringLiteral("second/library.sqlite")), true, false);
    // Binding to B is what makes the scope "account:B" below; the unbound store in the WAL test is
    // read under "unbound" instead.
    complete(second.bindAccount(QStringLiteral("B")));
    open(second);

    // Cancelling the confirmation imports nothing.
    choosePath(backup);
    whenModal<QMessageBox>([](QMessageBox *question) {
        EXPECT_EQ(question->text(), QStringLiteral("Import these favorite values?"));
        pressIn(question, QStringLiteral("Cancel"));
    });
    row->importButton()->click();
    EXPECT_TRUE(favorites(second, QStringLiteral("account:B")).isEmpty());
    EXPECT_FALSE(row->message()->isVisible());

    choosePath(backup);
    whenModal<QMessageBox>([](QMessageBox *question) { pressIn(question, QStringLiteral("Import Favorites")); });
    EXPECT_EQ(outcomeOf(row->importButton()), QStringLiteral("Favorites imported into the current library account."));
    EXPECT_EQ(favorites(second, QStringLiteral("account:B")),
              (QMap<QString, bool>{{captureKey(1), true}, {captureKey(2), true}, {captureKey(3), false}}));
    // Explicit edits: queued for this account's sync.
    QStringList pending;
    for (const auto &record : complete(second.pending(QStringLiteral("account:B"))))
        pending.append(record.key);
    // Sorted so that the order of the queue does not matter to the comparison.
    pending.sort();
    EXPECT_EQ(pending, (QStringList{captureKey(1), captureKey(2), captureKey(3)}));
}

TEST_F(BackupPage, ImportsACopyOfALiveLibraryLeftInWalMode)
{
    const QString copy = dir.filePath(QStringLiteral("copy/library.sqlite"));
    QDir().mkpath(dir.filePath(QStringLiteral("copy")));
    {
        // The live library is still open: its last favorites are only in the log.
        PersonalStateStore live(dir.filePath(QStringLiteral("live/library.sqlite")), true, false);
        complete(live.setFavorites({{captureKey(5), true}}));
        complete(live.setFavorites({{captureKey(6), true}}));
        const QString walFile = dir.filePath(QStringLiteral("live/library.sqlite-wal"));
        // The test is only meaningful if the log holds data. SQLite normally folds the log into
        // the database and removes it when the last connection closes, so both files are copied
        // inside this block.
        ASSERT_TRUE(QFileInfo(walFile).size() > 0);
        ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("live/library.sqlite")), copy));
        // SQLite finds a log by the database name plus "-wal", so the copied log must take the
        // copy's name.
        ASSERT_TRUE(QFile::copy(walFile, copy + QStringLiteral("-wal")));
    }
    // WAL mode is recorded in the database file, so the copy still reports it.
    ASSERT_EQ(sqlite(copy, QStringLiteral("PRAGMA journal_mode;")), QStringLiteral("wal"));

    PersonalStateStore other(dir.filePath(QStringLiteral("other/library.sqlite")), true, false);
    open(other);
    choosePath(copy);
    whenModal<QMessageBox>([](QMessageBox *question) { pressIn(question, QStringLiteral("Import Favorites")); });
    EXPECT_EQ(outcomeOf(row->importButton()), QStringLiteral("Favorites imported into the current library account."));
    EXPECT_EQ(favorites(other, QStringLiteral("unbound")),
              (QMap<QString, bool>{{captureKey(5), true}, {captureKey(6), true}}));
}

TEST_F(BackupPage, FailuresShowTheStoreSentenceAsPlainTextAndRevealNamesTheStateFolder)
{
    PersonalStateStore live(dir.filePath(QStringLiteral("a/library.sqlite")), true, false);
    open(live);
    const QString junk = dir.filePath(QStringLiteral("<i>x&Y.sqlite"));
    {
        // Opening for writing creates an empty file, which is no backup. Its name contains markup
        // and an ampersand.
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    choosePath(junk);
    whenModal<QMessageBox>([](QMessageBox *question) { pressIn(question, QStringLiteral("Import Favorites")); });
    // The confirmation comes first and is accepted; the file is refused only after that.
    EXPECT_EQ(outcomeOf(row->importButton()), QStringLiteral("Unsupported private-state backup."));
    EXPECT_EQ(row->message()->textFormat(), Qt::PlainText);

    row->revealButton()->click();
    // The expected folder is the store's static directory(), not the temporary folder of `live`,
    // and it must be revealed exactly once.
    EXPECT_EQ(revealed, QStringList{PersonalStateStore::directory()});
    EXPECT_EQ(row->message()->text(), QStringLiteral("Unsupported private-state backup.")) << "reveal reports nothing";
}

} // namespace
