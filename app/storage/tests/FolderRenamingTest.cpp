// Folder renaming: the name rule, and renames of real folders in place.
#include "app/storage/ExclusiveFiles.h"
#include "app/storage/FileOperations.h"
#include "app/storage/PersonalStateStore.h"

#include "platform/FolderBookmark.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <string>
#include <system_error>

namespace {

using storage::FileOperationError;
using storage::FileOperations;
using testsupport::TemporaryDirectory;

// Taken from FileOperations rather than typed again, so rewording a message there doesn't break
// these tests.
const QString nameMessage = QString::fromUtf8(FileOperations::folderNameMessage);
const QString regularMessage = QString::fromUtf8(FileOperations::regularFolderMessage);

struct NameCase
{
    // Used as the test's name, so it has underscores where a space would be refused by gtest.
    const char *name;
    QString input;
    std::optional<QString> expected; // nothing: refused
};

class FolderNameRule : public testing::TestWithParam<NameCase>
{
};

// Covers both outcomes in one body. If a name that should be refused comes back instead, comparing
// it with the empty optional is unequal and the test fails; if a good name is refused, the catch
// block fails it.
TEST_P(FolderNameRule, TrimsOrRefuses)
{
    const NameCase &c = GetParam();
    try {
        EXPECT_EQ(FileOperations::validatedFolderName(c.input), c.expected);
    } catch (const FileOperationError &error) {
        EXPECT_FALSE(c.expected);
        EXPECT_EQ(error.message(), nameMessage);
    }
}

// Trimming comes before the checks: " .. " is refused as "..", and a line break at the end is
// dropped, while a tab between letters is refused. Double spaces inside a name are kept as they
// are.
INSTANTIATE_TEST_SUITE_P(
    FolderRenaming, FolderNameRule,
    testing::Values(NameCase{"plain", QStringLiteral("Trips"), QStringLiteral("Trips")},
                    NameCase{"trimmed", QStringLiteral("  Trips 2024 \n"), QStringLiteral("Trips 2024")},
                    NameCase{"inner_spaces_kept", QStringLiteral("a  b"), QStringLiteral("a  b")},
                    NameCase{"unicode", QStringLiteral("Ferien ä 日本"), QStringLiteral("Ferien ä 日本")},
                    NameCase{"slash", QStringLiteral("a/b"), std::nullopt},
                    NameCase{"colon", QStringLiteral("a:b"), std::nullopt},
                    NameCase{"dot", QStringLiteral("."), std::nullopt},
                    NameCase{"dot_dot", QStringLiteral(" .. "), std::nullopt},
                    NameCase{"only_spaces", QStringLiteral("   "), std::nullopt},
                    NameCase{"empty", QString(), std::nullopt},
                    NameCase{"tab_inside", QStringLiteral("a\tb"), std::nullopt},
                    NameCase{"zero_width_space", QStringLiteral("a\u200Bb"), std::nullopt},
                    NameCase{"nul", QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), std::nullopt}),
    [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

// Every rename runs twice: once with the system's RENAME_NOREPLACE, once as
// on a FUSE or network file system that answers the flag with EINVAL.
class FolderRenamingTest : public testing::TestWithParam<bool>
{
protected:
    // The order of these members matters. folder and ops take their paths from temp, and ops is
    // given store, so both must be built first; destruction runs the other way and ends ops before
    // either.
    TemporaryDirectory temp;
    QString folder = temp.filePath(QStringLiteral("Trips"));
    storage::PersonalStateStore store{std::nullopt, false, false};
    FileOperations ops{temp.filePath(QStringLiteral("ops")), store};

    void SetUp() override
    {
        // Set before the first rename of the test, so the whole test runs on one of the two ways
        // of renaming.
        storage::ExclusiveFiles::setNoReplaceRefused(GetParam());
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/sub")));
    }
    // Takes the override back, so it can't leak into later tests in the same process. gtest calls
    // this even after a failed assertion in SetUp() or the test.
    void TearDown() override { storage::ExclusiveFiles::setNoReplaceRefused(std::nullopt); }

    // Waits for the result and lets the operation's exception through, which failure() below
    // depends on.
    storage::RenamedFolder rename(const QString &url, const QString &name)
    {
        return testsupport::waitFor(ops.renameFolder(url, QStringLiteral("F1"), name));
    }

    // Turns the outcome into one string that tests can compare: a FileOperationError gives its
    // message, a system error its number, so EEXIST becomes "system:17" on Linux. A rename that
    // succeeds gives "no error", which matches none of the expected texts.
    QString failure(const QString &url, const QString &name)
    {
        try {
            rename(url, name);
        } catch (const FileOperationError &error) {
            return error.message();
        } catch (const std::system_error &error) {
            return QStringLiteral("system:") + QString::number(error.code().value());
        }
        return QStringLiteral("no error");
    }
};

TEST_P(FolderRenamingTest, RenamesInPlaceKeepingTheIDAndContents)
{
    // The spaces and the line break show that renameFolder applies the name rule itself and uses
    // the trimmed name for the folder and the connection.
    const auto renamed = rename(folder, QStringLiteral("  Holidays\n"));
    const QString destination = temp.filePath(QStringLiteral("Holidays"));
    EXPECT_EQ(renamed.url, destination);
    EXPECT_EQ(renamed.connection.id, QStringLiteral("F1"));
    EXPECT_EQ(renamed.connection.name, QStringLiteral("Holidays"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/sub")).isDir());
    const auto resolved = platform::FolderBookmark::resolve(renamed.connection.bookmark);
    // The temporary directory may be reached through a symbolic link, so the expected path is made
    // canonical before comparing.
    EXPECT_EQ(resolved.path, QFileInfo(destination).canonicalFilePath());
    EXPECT_FALSE(resolved.isStale);
}

TEST_P(FolderRenamingTest, TheSameNameMovesNothingAndACaseChangeDoes)
{
    // The destination exists here, but it is the folder itself, so this must succeed where another
    // folder's name would give EEXIST.
    const auto same = rename(folder, QStringLiteral("Trips"));
    EXPECT_EQ(same.url, folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(platform::FolderBookmark::resolve(same.connection.bookmark).isStale);

    const auto cased = rename(folder, QStringLiteral("TRIPS"));
    // Reads the names as stored on disk. The first pattern would also list a leftover "Trips", so
    // a list holding just "TRIPS" shows the folder was renamed and not copied.
    EXPECT_EQ(QDir(temp.path()).entryList({QStringLiteral("*rips"), QStringLiteral("TRIPS")}, QDir::Dirs),
              QStringList{QStringLiteral("TRIPS")});
    EXPECT_EQ(cased.connection.name, QStringLiteral("TRIPS"));
}

TEST_P(FolderRenamingTest, ATakenNameFailsWithTheSystemsErrorAndChangesNothing)
{
    ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("Taken"))));
    QFile file(temp.filePath(QStringLiteral("taken-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A plain file blocks the name just as a folder does, and both report EEXIST.
    for (const QString &name : {QStringLiteral("Taken"), QStringLiteral("taken-file")}) {
        EXPECT_EQ(failure(folder, name), QStringLiteral("system:%1").arg(EEXIST));
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    // A name that breaks the rule gets the rule's message instead of a system error.
    EXPECT_EQ(failure(folder, QStringLiteral("a/b")), nameMessage);
}

TEST_P(FolderRenamingTest, LinksFilesAndMountPointsAreNotRegularFolders)
{
    const QString link = temp.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(folder, link));
    // The link leads to a real folder, so the check has to look at the link itself and not at its
    // target.
    EXPECT_EQ(failure(link, QStringLiteral("Other")), regularMessage);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile file(temp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(failure(file.fileName(), QStringLiteral("Other")), regularMessage);
    // A mount point: /proc is one on every Linux system.
    EXPECT_EQ(failure(QStringLiteral("/proc"), QStringLiteral("Other")), regularMessage);
    // A missing folder is told apart from a wrong kind of folder: it gives the system's ENOENT,
    // not the message.
    EXPECT_EQ(failure(temp.filePath(QStringLiteral("missing")), QStringLiteral("Other")),
              QStringLiteral("system:%1").arg(ENOENT));
}

INSTANTIATE_TEST_SUITE_P(FolderRenaming, FolderRenamingTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             // true means the flag is refused, so each rename test shows up once
                             // under either name.
                             return std::string(info.param ? "NoReplaceRefused" : "NoReplace");
                         });

} // namespace
