/*
 * Runs the built storage driver as a separate process and checks its exit codes, stdout and
 * stderr. Each call points XDG_DATA_HOME at one of two temporary directories, so a store persists
 * between calls on the same directory and the two stores stay apart. One test carries favorites
 * from the first store to the second through a backup file; the other covers bad arguments and a
 * refused key.
 */
#include "app/storage/tests/StorageTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>

namespace {

using namespace storagetest;

class StorageDriver : public testing::Test
{
protected:
    // Starts from the full system environment and replaces only XDG_DATA_HOME, so the child still
    // finds its libraries and PATH.
    ProcessResult driver(const QStringList &arguments, const QString &dataHome)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        return runProgram(QStringLiteral(QUILLMOTE_STORAGE_DRIVER), arguments, {}, environment);
    }

    testsupport::TemporaryDirectory first;
    testsupport::TemporaryDirectory second;
};

TEST_F(StorageDriver, EditsListsExportsAndImports)
{
    const QString key = captureKey(3);
    ProcessResult result = driver({QStringLiteral("favorite"), key, QStringLiteral("1")}, first.path());
    ASSERT_EQ(result.exitCode, 0) << result.errors.constData();
    EXPECT_EQ(result.output, key.toUtf8() + '\n');
    // Setting 0 on a key that was never a favorite still stores a record, which the listing below
    // shows.
    ASSERT_EQ(driver({QStringLiteral("favorite"), QStringLiteral("local:b"), QStringLiteral("0")}, first.path()).exitCode, 0);

    result = driver({QStringLiteral("favorites")}, first.path());
    ASSERT_EQ(result.exitCode, 0);
    const QString device = sqlite(first.path() + QStringLiteral("/Quillmote/PersonalState/library.sqlite"),
                                  QStringLiteral("SELECT value FROM settings WHERE key='device';"));
    // Each edit takes the next counter of this store: the first key gets 1, local:b gets 2, both
    // with the device read straight from the database.
    EXPECT_EQ(QString::fromUtf8(result.output),
              QStringLiteral("%1 1 1 %2\nlocal:b 0 2 %2\n").arg(key, device));

    const QString backup = second.filePath(QStringLiteral("backup.sqlite"));
    ASSERT_EQ(driver({QStringLiteral("export"), backup}, first.path()).exitCode, 0);
    // The backup now exists, so the same export must fail rather than overwrite it.
    result = driver({QStringLiteral("export"), backup}, first.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, QByteArray(storage::PersonalStateError::leadingSentence) + "Choose a new backup filename.\n");

    result = driver({QStringLiteral("import"), backup}, second.path());
    ASSERT_EQ(result.exitCode, 0) << result.errors.constData();
    EXPECT_EQ(result.output, "imported 2 favorites\n");
    result = driver({QStringLiteral("favorites")}, second.path());
    const QList<QByteArray> lines = result.output.split('\n');
    // Two lines with a closing newline split into three parts, the last one empty.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(key.toUtf8() + " 1 1 "));
    // The counter was 2 in the first store; after the import both records carry 1 here.
    EXPECT_TRUE(lines[1].startsWith("local:b 0 1 "));
}

TEST_F(StorageDriver, RefusesBadArgumentsAndReportsStoreErrors)
{
    // Misuse exits with 2, while an error from the store, as below, exits with 1 and leaves stdout
    // empty.
    for (const QStringList &arguments : {QStringList{}, QStringList{QStringLiteral("favorite"), QStringLiteral("local:a")},
                                         QStringList{QStringLiteral("favorite"), QStringLiteral("local:a"), QStringLiteral("yes")},
                                         QStringList{QStringLiteral("drop")}})
        EXPECT_EQ(driver(arguments, first.path()).exitCode, 2);
    const ProcessResult result = driver({QStringLiteral("favorite"), QStringLiteral("local:"), QStringLiteral("1")}, first.path());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors, QByteArray(storage::PersonalStateError::leadingSentence) + "Invalid favorite identifier.\n");
    EXPECT_TRUE(result.output.isEmpty());
}

} // namespace
