/*
 * Checks the texts LocalCache derives: SHA-256 digests, image revisions of the form
 * date:size:identifier, and the paths of the cache root and the index files. Revisions are tested
 * first from given values against fixed texts, then on real files, where Python and GNU stat work
 * out the expected text independently. Tests that need files make them in a temporary folder and
 * set their dates with touch; the layout tests only compare path strings.
 */
#include "app/storage/LocalCache.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QCryptographicHash>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

using namespace storage;

namespace {

// Gives the trimmed standard output, so the newline a tool prints at the end does not disturb
// comparisons. A program that does not end within 30 seconds or exits with another code than 0
// gives an empty string.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST(LocalCacheDigest, IsLowercaseHexSHA256OfUTF8)
{
    EXPECT_EQ(LocalCache::digest(QString()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(LocalCache::digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // "é" is the two UTF-8 bytes c3 a9.
    EXPECT_EQ(LocalCache::digest(QString::fromUtf8("\xc3\xa9")),
              QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha256).toHex()));
}

// The values stand in the order date, size, identifier, the same order as in the text. The date
// counts seconds from the start of 2001, and each of the three may be unset.
struct RevisionCase
{
    const char *name;
    LocalCache::FileResourceValues values;
    const char *expected;
};

// GoogleTest calls this when it prints a parameter, so a failure shows the case name and not a
// dump of the struct's bytes.
void PrintTo(const RevisionCase &c, std::ostream *os)
{
    *os << c.name;
}

class ImageRevisionTest : public testing::TestWithParam<RevisionCase>
{
};

TEST_P(ImageRevisionTest, FormsTheText)
{
    EXPECT_EQ(LocalCache::imageRevision(GetParam().values), QString::fromLatin1(GetParam().expected));
}

// An unset date reads as 0.0, an unset size as 0 and an unset identifier as nothing, but both
// colons stay. Whole seconds keep their ".0", and neither small nor large dates switch to an
// exponent: 3.2e10 becomes 32000000000.0. The identifier is Base64, so the bytes 01 02 03 give
// AQID and the two bytes "ab" give YWI= with padding.
INSTANTIATE_TEST_SUITE_P(
    Values, ImageRevisionTest,
    testing::Values(
        RevisionCase{"nothingSet", {}, "0.0:0:"},
        RevisionCase{"wholeSeconds", {60.0, 12, QByteArray("\x01\x02\x03", 3)}, "60.0:12:AQID"},
        RevisionCase{"fraction", {1.5, 0, std::nullopt}, "1.5:0:"},
        RevisionCase{"tenMicrosecondsStaysFixed", {0.00001, 1, std::nullopt}, "0.00001:1:"},
        RevisionCase{"beforeTwoThousandOne", {-86400.25, 3, std::nullopt}, "-86400.25:3:"},
        RevisionCase{"typicalDate", {787654321.123456, 4096, QByteArray(8, '\0')}, "787654321.123456:4096:AAAAAAAAAAA="},
        RevisionCase{"farFuture", {3.2e10, 1, std::nullopt}, "32000000000.0:1:"},
        RevisionCase{"identifierPadding", {std::nullopt, std::nullopt, QByteArray("ab")}, "0.0:0:YWI="}),
    [](const testing::TestParamInfo<RevisionCase> &info) { return info.param.name; });

TEST(LocalCacheRevision, DateTextReadsBackExactly)
{
    // The values mix endless binary fractions, very small numbers and a large one. Equality is
    // exact on purpose: a text rounded too short would read back as a neighbouring double, and
    // 1e-9 has to be written out in full digits.
    for (const double value : {0.1, 1.0 / 3.0, 787654321.987654321, -0.000001, 1e-9, 123456789012.5}) {
        const QString text = LocalCache::revisionDateText(value);
        EXPECT_FALSE(text.contains(u'e')) << text.toStdString();
        EXPECT_EQ(text.toDouble(), value) << text.toStdString();
    }
}

// The values of a real file as Python and GNU stat see them.
TEST(LocalCacheRevision, RealFileMatchesOsStat)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath("frame.png");
    {
        // The inner block closes the file before touch runs. Bytes flushed later would set a new
        // modification time and undo the fixed date.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1234, 'x'));
    }
    ASSERT_EQ(run("touch", {"-d", "2024-02-29 12:34:56.123456789 UTC", path}), QString());

    // The script subtracts 978307200, the seconds from 1970 to 2001, while still in whole
    // nanoseconds, so only the final division rounds. The identifier is the inode as 8
    // little-endian bytes, followed by the birth time as 8 bytes of seconds and 4 of nanoseconds
    // where the file system reports one: 20 bytes with it, 8 without.
    const QString script = QStringLiteral(
        "import base64, os, struct, subprocess, sys\n"
        "p = sys.argv[1]\n"
        "s = os.stat(p)\n"
        "seconds = (s.st_mtime_ns - 978307200 * 10**9) / 10**9\n"
        "ident = struct.pack('<Q', s.st_ino)\n"
        "birth = subprocess.run(['stat', '-c', '%W %w', p], capture_output=True, text=True).stdout.split()\n"
        "if birth[0] not in ('0', '-', '?'):\n"
        "    nanos = int((birth[2].split('.') + ['0'])[1].ljust(9, '0'))\n"
        "    ident += struct.pack('<qI', int(birth[0]), nanos)\n"
        "print(repr(seconds) + ':' + str(s.st_size) + ':' + base64.b64encode(ident).decode())\n");
    const QString expected = run("python3", {"-c", script, path});
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(LocalCache::imageRevision(path), expected);
    // Guards against the script and the code being wrong in the same way. The date is 1709210096
    // in Unix seconds, and less 978307200 that is 730902896. The fraction ends at .1234568 because
    // doubles of this size lie about 0.0000001 apart.
    EXPECT_TRUE(expected.startsWith("730902896.1234568:1234:"))
        << expected.toStdString();
}

TEST(LocalCacheRevision, ChangesWithContentAndIdentity)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath("a.png");
    // ASSERT_TRUE returns from the function it stands in, which must return void; here a failed
    // open ends the lambda only, not the test.
    const auto write = [](const QString &target, const QByteArray &bytes) {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write(path, "one");
    const auto first = LocalCache::imageRevision(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count(u':'), 2);
    EXPECT_EQ(LocalCache::imageRevision(path), first);

    // Another file put in its place with the same size and date is another revision.
    const QString other = directory.filePath("b.png");
    // "two" is as long as "one", and it is written while a.png still exists, so the two files
    // cannot share an inode number.
    write(other, "two");
    // Copies the modification time, which leaves the identifier as the only field that can tell
    // the files apart.
    ASSERT_EQ(run("touch", {"-r", path, other}), QString());
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    const auto replaced = LocalCache::imageRevision(path);
    ASSERT_TRUE(replaced);
    // Sections 0 to 1 are the date and the size. They must agree, or the difference checked next
    // would not show that the identifier does its part.
    EXPECT_EQ(replaced->section(u':', 0, 1), first->section(u':', 0, 1));
    EXPECT_NE(replaced, first);

    // A file that is not there gives no revision at all, not the 0.0:0: text of unset values.
    EXPECT_FALSE(LocalCache::imageRevision(directory.filePath("missing.png")));
}

TEST(LocalCacheLayout, IndexURLIsStablePerFolder)
{
    // Only the text of the path is formed, so the folder need not exist. The name comes from the
    // digest of the folder's ID, which keeps characters of the ID out of the file name.
    const QString url = LocalCache::indexURL("/c/Quillmote", "folder-1");
    EXPECT_EQ(url, "/c/Quillmote/Indexes/" + LocalCache::digest("folder-1") + ".json");
    EXPECT_EQ(LocalCache::indexURL("/c/Quillmote", "folder-1"), url);
    EXPECT_NE(LocalCache::indexURL("/c/Quillmote", "folder-2"), url);
}

TEST(LocalCacheLayout, RootIsUnderTheCachesDirectory)
{
    // The expected path is read straight from XDG_CACHE_HOME with no fallback, so the test run has
    // to set that variable.
    EXPECT_EQ(LocalCache::cacheRoot(), qEnvironmentVariable("XDG_CACHE_HOME") + "/Quillmote");
}

} // namespace
