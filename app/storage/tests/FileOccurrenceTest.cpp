/*
 * Tests for saved file occurrences: which field values a store accepts, how a later save displaces
 * earlier rows, how an occurrence is written to and read from JSON, and how an identity string is
 * built for a file on disk. The store tests each build their own PersonalStateStore, save through
 * it and read back with allOccurrences or snapshot, so no rows pass from one test to another. The
 * identity test works on real files in a temporary directory and rebuilds the expected strings
 * from the values the platform layer reports for them.
 */
#include "app/storage/tests/StorageTestSupport.h"

#include "tests/support/TemporaryDirectory.h"

#include <algorithm>
#include <QDir>
#include <QFile>

#include <string>

namespace {

using namespace storagetest;
using storage::FileOccurrence;
using storage::PersonalStateStore;

// Compared with the whole failure text, so a change of wording in the store must be repeated here.
const QString invalidMapping = QStringLiteral("Invalid file-occurrence mapping.");

// The argument order differs from the field order: folder comes last here so that it can default
// to "F", but is second in the initialiser. Both are strings, so a mix-up would still compile.
FileOccurrence occurrence(const QString &id, const QString &path, std::optional<QString> identity = std::nullopt,
                          std::optional<QString> capture = std::nullopt, const QString &folder = QStringLiteral("F"))
{
    return {id, folder, path, std::move(identity), std::move(capture)};
}

struct ValidityCase
{
    const char *name;
    FileOccurrence occurrence;
    bool valid;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const ValidityCase &c, std::ostream *out)
{
    *out << c.name;
}

class OccurrenceValidity : public testing::TestWithParam<ValidityCase>
{
};

TEST_P(OccurrenceValidity, SavedOnlyWhenTheWholeListIsValid)
{
    // One bad entry must reject the whole list. The first entry is valid and shares neither ID nor
    // path with any case, so a valid case leaves two rows instead of replacing one, and an invalid
    // case must leave none, not even the good first entry.
    const ValidityCase &c = GetParam();
    EXPECT_EQ(c.occurrence.isValid(), c.valid);
    PersonalStateStore store(std::nullopt, true, false);
    const QList<FileOccurrence> list{occurrence(QStringLiteral("first"), QStringLiteral("first.png")), c.occurrence};
    if (c.valid) {
        complete(store.saveOccurrences(list));
        EXPECT_EQ(complete(store.allOccurrences()).size(), 2);
    } else {
        EXPECT_EQ(failureMessage(store.saveOccurrences(list)), invalidMapping);
        EXPECT_TRUE(complete(store.allOccurrences()).isEmpty());
    }
}

// QString(zero) is a string of length one holding U+0000, so it tests something other than the
// empty-string cases.
const QChar zero(0);

// Paths are judged by component: ".." fails in the middle or at the end, while "..." and "a..b"
// pass. The ID limit is 4096 bytes of UTF-8, not characters: 2049 letters of U+00E9 take two bytes
// each, 4098 in all, and fail. U+0000 is refused in ID, folder and path but allowed in the
// identity. The upper-case capture ends in a hex letter because digits alone could not show a case
// rule. The lambda's names must be unique and alphanumeric, as GoogleTest requires of parameter
// names.
INSTANTIATE_TEST_SUITE_P(
    Cases, OccurrenceValidity,
    testing::Values(
        ValidityCase{"Plain", occurrence(QStringLiteral("o"), QStringLiteral("a/b.png")), true},
        ValidityCase{"ThreeDots", occurrence(QStringLiteral("o"), QStringLiteral("a/.../b")), true},
        ValidityCase{"DotsInAName", occurrence(QStringLiteral("o"), QStringLiteral("a..b/c")), true},
        ValidityCase{"EmptyComponent", occurrence(QStringLiteral("o"), QStringLiteral("a//b")), true},
        ValidityCase{"LongestID", occurrence(QString(4096, QLatin1Char('i')), QStringLiteral("a")), true},
        ValidityCase{"LowerCaseCapture",
                     occurrence(QStringLiteral("o"), QStringLiteral("a"), std::nullopt, captureKey(1)), true},
        ValidityCase{"AnyIdentity", occurrence(QStringLiteral("o"), QStringLiteral("a"), QString(zero)), true},
        ValidityCase{"ParentComponent", occurrence(QStringLiteral("o"), QStringLiteral("a/../b")), false},
        ValidityCase{"ParentAtEnd", occurrence(QStringLiteral("o"), QStringLiteral("a/..")), false},
        ValidityCase{"Absolute", occurrence(QStringLiteral("o"), QStringLiteral("/a")), false},
        ValidityCase{"EmptyPath", occurrence(QStringLiteral("o"), QString()), false},
        ValidityCase{"EmptyID", occurrence(QString(), QStringLiteral("a")), false},
        ValidityCase{"LongID", occurrence(QString(4097, QLatin1Char('i')), QStringLiteral("a")), false},
        ValidityCase{"LongIDInUtf8", occurrence(QString(2049, QChar(0xe9)), QStringLiteral("a")), false},
        ValidityCase{"ZeroInID", occurrence(QStringLiteral("o") + zero, QStringLiteral("a")), false},
        ValidityCase{"ZeroInFolder",
                     occurrence(QStringLiteral("o"), QStringLiteral("a"), std::nullopt, std::nullopt, QString(zero)), false},
        ValidityCase{"EmptyFolder",
                     occurrence(QStringLiteral("o"), QStringLiteral("a"), std::nullopt, std::nullopt, QString()), false},
        ValidityCase{"ZeroInPath", occurrence(QStringLiteral("o"), QStringLiteral("a") + zero), false},
        ValidityCase{"UpperCaseHexCapture",
                     occurrence(QStringLiteral("o"), QStringLiteral("a"), std::nullopt,
                                QStringLiteral("00000000-0000-4000-8000-00000000000A")),
                     false},
        ValidityCase{"CaptureInBraces",
                     occurrence(QStringLiteral("o"), QStringLiteral("a"), std::nullopt, QLatin1Char('{') + captureKey(1) + QLatin1Char('}')),
                     false}),
    [](const testing::TestParamInfo<ValidityCase> &info) { return std::string(info.param.name); });

TEST(FileOccurrences, AnEmptyListNeverOpensTheStore)
{
    testsupport::TemporaryDirectory dir;
    // Nothing here creates this subfolder, so finding it after the save would mean that the store
    // had touched the disk.
    const QString folder = dir.filePath(QStringLiteral("PersonalState"));
    PersonalStateStore store(folder + QStringLiteral("/library.sqlite"), true, false);
    complete(store.saveOccurrences({}));
    EXPECT_FALSE(QFile::exists(folder));
}

TEST(FileOccurrences, SavingReplacesByIDAndByPlace)
{
    PersonalStateStore store(std::nullopt, true, false);
    complete(store.saveOccurrences({occurrence(QStringLiteral("a"), QStringLiteral("one.png"), QStringLiteral("ia")),
                                   occurrence(QStringLiteral("b"), QStringLiteral("two.png"), QStringLiteral("ib"))}));
    // "a" moved to three.png; "c" takes two.png from "b"; the same row twice stays one row.
    const FileOccurrence moved = occurrence(QStringLiteral("a"), QStringLiteral("sub/three.png"), QStringLiteral("ia"),
                                            captureKey(5));
    const FileOccurrence replacing = occurrence(QStringLiteral("c"), QStringLiteral("two.png"));
    complete(store.saveOccurrences({moved, replacing, replacing}));

    QList<FileOccurrence> all = complete(store.allOccurrences());
    // Sorting by ID keeps the comparison independent of the order in which the store returns rows.
    std::sort(all.begin(), all.end(), [](const auto &x, const auto &y) { return x.id < y.id; });
    EXPECT_EQ(all, (QList<FileOccurrence>{moved, replacing}));

    // A place is folder plus path: "d" uses two.png in folder G, so it must not displace "c" in
    // folder F, nor appear in the snapshot of F below.
    complete(store.saveOccurrences({occurrence(QStringLiteral("d"), QStringLiteral("two.png"), std::nullopt, std::nullopt,
                                              QStringLiteral("G"))}));
    complete(store.setFavorites({{QStringLiteral("local:a"), true}}));
    const storage::PersonalSnapshot snapshot = complete(store.snapshot(QStringLiteral("F")));
    EXPECT_EQ(snapshot.occurrences.keys(), (QStringList{QStringLiteral("sub/three.png"), QStringLiteral("two.png")}));
    EXPECT_EQ(snapshot.occurrences.value(QStringLiteral("sub/three.png")), moved);
    EXPECT_EQ(snapshot.favorites.keys(), QStringList{QStringLiteral("local:a")});
    // Favorites do not depend on the folder: without one the occurrences are empty, but the
    // favorite is still returned.
    const storage::PersonalSnapshot noFolder = complete(store.snapshot(std::nullopt));
    EXPECT_TRUE(noFolder.occurrences.isEmpty());
    EXPECT_EQ(noFolder.favorites.size(), 1);
}

TEST(FileOccurrences, JsonFormLeavesOutAbsentFields)
{
    const FileOccurrence full = occurrence(QStringLiteral("o"), QStringLiteral("a.png"), QStringLiteral("i"), captureKey(1));
    EXPECT_EQ(storage::fileOccurrenceFromJson(storage::toJson(full)), full);
    const FileOccurrence bare = occurrence(QStringLiteral("o"), QStringLiteral("a.png"));
    // An exact text match: keys in alphabetical order, no spaces, and unset optionals left out
    // instead of written as null.
    EXPECT_EQ(platform::json::encode(storage::toJson(bare)), R"({"folderID":"F","id":"o","relativePath":"a.png"})");
    // Reading is more lenient than writing: an explicit null counts as absent, and key order does
    // not matter. A missing relativePath still throws.
    EXPECT_EQ(storage::fileOccurrenceFromJson(platform::json::parse(R"({"id":"o","folderID":"F","relativePath":"a.png",)"
                                                                    R"("fileIdentity":null})")),
              bare);
    EXPECT_THROW(storage::fileOccurrenceFromJson(platform::json::parse(R"({"id":"o","folderID":"F"})")),
                 platform::json::DecodingError);
}

TEST(FileIdentity, DescribesRegularFilesOnly)
{
    testsupport::TemporaryDirectory dir;
    const QString file = dir.filePath(QStringLiteral("frame.png"));
    {
        // The inner scope closes the file, so its contents are written out before its values are
        // read.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("png");
    }
    const QString link = dir.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_FALSE(FileOccurrence::identity(dir.path()));
    // The link points to a regular file yet has no identity, so the link itself is examined, not
    // its target.
    EXPECT_FALSE(FileOccurrence::identity(link));
    EXPECT_FALSE(FileOccurrence::identity(dir.filePath(QStringLiteral("missing.png"))));

    const auto values = platform::fileValues(file);
    ASSERT_TRUE(values);
    // Ends all three expected identities below; 1700000000 seconds and 5 nanoseconds would give
    // ":1700000000:5".
    const QString birth = QStringLiteral(":%1:%2").arg(values->birthSeconds).arg(values->birthNanoseconds);
    // The device number is printed as signed 32-bit, so 0xFFFFFFFF would read "device:-1".
    const QString device = QStringLiteral("device:%1").arg(static_cast<std::int32_t>(values->device()));

    // With neither volume UUID nor resource identifier, the device and the tagged decimal inode
    // take their place.
    EXPECT_EQ(FileOccurrence::identity(file, platform::FileResourceValues{}),
              device + QStringLiteral(":inode:") + QString::number(values->inode) + birth);
    // The length is explicit because the bytes are raw data; 01 ff becomes "Af8=" in Base64.
    EXPECT_EQ(FileOccurrence::identity(file, platform::FileResourceValues{QStringLiteral("VOLUME-UUID"), QByteArray("\x01\xff", 2)}),
              QStringLiteral("VOLUME-UUID:Af8=") + birth);

    const platform::FileResourceValues asked = platform::fileResourceValues(file);
    // The volume part falls back on its own: a volume without a UUID uses the device text, still
    // followed by the Base64 identifier and not by the inode form.
    const QString volume = asked.volumeUUID.value_or(device);
    EXPECT_EQ(FileOccurrence::identity(file),
              volume + QLatin1Char(':') + QString::fromLatin1(values->resourceIdentifier().toBase64()) + birth);
}

} // namespace
