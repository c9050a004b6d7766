/*
 * Runs the storage layer's capture, move, trash and recovery operations against real folders and
 * checks what is left on disk afterwards. An operation stages its file in a hidden folder beside
 * the destination, records its intent as a journal in the operations folder, publishes by a rename
 * that does not overwrite, and then removes stage and journal. Tests break in through three hooks:
 * the checkpoint callback, the before-rename callback and the coordinator around a trashing. A
 * hook that throws leaves the state an interruption would leave, and recoverPortable then has to
 * finish the work or report it. Most checks therefore compare three places: the folder, its
 * staging folder and the operations folder.
 */
#include "app/storage/ExclusiveFiles.h"
#include "app/storage/FileOperations.h"
#include "app/storage/PNGValidation.h"
#include "app/storage/PersonalConnection.h"
#include "app/storage/Trash.h"
#include "app/storage/tests/StorageTestSupport.h"

#include "app/model/PNGProvenanceCodec.h"
#include "app/model/JPEGProvenanceCodec.h"

#include "platform/FileNames.h"
#include "platform/FileValues.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include "tests/support/TemporaryDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <filesystem>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace storagetest;
using storage::CatalogError;
using storage::FileOperationCheckpoint;
using storage::FileOperationError;
using storage::FileOperations;
using storage::PersonalStateStore;
using storage::PortableFileIntent;
using testsupport::TemporaryDirectory;

// The expected texts come from CatalogError itself, so rewording a message does not break the
// tests. What they check is which kind of error was raised.
const QString unsafeText = QString::fromUtf8(CatalogError::messageFor(CatalogError::Kind::unsafeMetadataLocation));
const QString unsupportedText = QString::fromUtf8(CatalogError::messageFor(CatalogError::Kind::unsupportedManifest));

// A file that cannot be opened reads as empty bytes. Comparing with non-empty content therefore
// also proves that the file exists, while an empty result does not.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncates and rewrites in place, so an existing file keeps its identity and changes only its
// content; the identity test depends on that. ASSERT_TRUE works here because the function returns
// void, and a failure leaves this helper but not the calling test.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray samplePNG()
{
    return readAll(QStringLiteral(QUILLMOTE_SAMPLE_PNG));
}

// Hidden is needed to see the staging folder, whose name starts with a dot, and System to see
// dangling links. Sorting by name makes whole lists comparable. A folder that does not exist gives
// an empty list, so an empty result does not prove that the folder is there.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The capture ID is fixed on purpose: a move compares the frame's ID with the one stored in the
// file, so frames built by frameAt match files made by capture(). The same values on each call
// also make repeated captures ask for the same file name.
model::FrameProvenance provenance(const QString &title = QStringLiteral("Morning walk"))
{
    model::FrameProvenance p;
    p.captureID = QStringLiteral("3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b");
    p.sourceID = QStringLiteral("source-1");
    p.title = title;
    p.sourceURL = model::Url::fromString(QStringLiteral("https://video.example/watch?v=abc"));
    p.videoTimeSeconds = 65.5;
    p.capturedAt = model::Date{757'000'000.25};
    p.creatorTool = QStringLiteral("Quillmote");
    p.captureMethod = QStringLiteral("direct");
    return p;
}

// Turns success and failure into one string, so a test can compare either outcome with a single
// expectation. "no error" stands for a call that returned normally. The exception has to be
// fetched inside the handler, where it is still current.
QString describe(const std::function<void()> &call)
{
    try {
        call();
    } catch (...) {
        return storage::describeFailure(std::current_exception());
    }
    return QStringLiteral("no error");
}

// Runs the task to its end and drops its value; an exception from the task becomes the returned
// text. Some tests ignore that text because they call this just to leave an interrupted operation
// behind.
template<typename T>
QString taskFailure(QCoro::Task<T> task)
{
    return describe([&] { complete(std::move(task)); });
}

// Sets the fields a journal cannot do without and leaves the optional ones unset. The root
// contains a space so that its URL form differs visibly from the path, and the digest has the 64
// characters of a SHA-256 in hex.
PortableFileIntent minimalIntent()
{
    PortableFileIntent intent;
    intent.id = QStringLiteral("0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b");
    intent.kind = QStringLiteral("capture");
    intent.root = QStringLiteral("/tmp/some folder");
    intent.relativePath = QStringLiteral("frame.png");
    intent.stageName = QStringLiteral("1a2b3c4d-1b3d-4e5f-8a9b-0c1d2e3f4a5b.stage");
    intent.digest = QString(64, QLatin1Char('a'));
    return intent;
}

// A folder pair, a store and the service under test.
class FileOperationsTest : public testing::Test
{
protected:
    // The order of these members matters. The paths below are made from temp, and ops is built
    // from operations and store, so each must be declared before its users. Destruction runs in
    // reverse, which ends ops before the store it uses and removes the folder last.
    TemporaryDirectory temp;
    QString root = temp.filePath(QStringLiteral("Library"));
    // SetUp does not create this folder. LinkedOperationsDirectoryIsRefused relies on that,
    // because it puts a link at this path before the first operation runs.
    QString operations = temp.filePath(QStringLiteral("ops"));
    PersonalStateStore store{std::nullopt, false, false};
    std::function<void(FileOperationCheckpoint)> onCheckpoint;
    // The callback looks up onCheckpoint at each call, so a test can set, replace or clear its
    // hook after ops was built. An exception thrown by the hook passes through and stops the
    // operation at that checkpoint.
    FileOperations ops{operations, store, [this](FileOperationCheckpoint c) {
                           if (onCheckpoint)
                               onCheckpoint(c);
                       }};

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(root)); }

    QString staging() const { return root + QStringLiteral("/.quillmote-staging"); }

    // Calls with the same arguments want the same file name, so a second capture into root has to
    // fall back to a numbered one. The folder ID is F1 throughout, which is what the stored rows
    // are compared with.
    QString capture(model::CaptureImageFormat format = model::CaptureImageFormat::png,
                    const model::FrameProvenance &p = provenance())
    {
        return complete(ops.capture(samplePNG(), p, root, QStringLiteral("F1"), std::nullopt, format,
                                    model::CaptureJPGQuality::high));
    }
};

TEST(PortableFileIntentJson, RequiredKeysOnlyAndRoundTrip)
{
    const PortableFileIntent intent = minimalIntent();
    const auto object = platform::json::parseObject(intent.encoded().toStdString());
    // The six fields set by minimalIntent and the version make seven. An optional field written
    // out as null would raise the count and fail here.
    EXPECT_EQ(object.size(), 7u);
    // The root is stored as a file URL, so the space appears as %20. Decoding has to undo this,
    // which the round trip on the next line checks.
    EXPECT_EQ(object.at("root").get<std::string>(), "file:///tmp/some%20folder");
    EXPECT_EQ(PortableFileIntent::decode(intent.encoded()), intent);

    PortableFileIntent full = intent;
    full.kind = QStringLiteral("move");
    // Identities are raw bytes, and 0xff cannot occur in UTF-8 text. The round trip succeeds only
    // if they are encoded as text on the way into the JSON.
    full.stagedIdentity = QByteArray("\x01\x02\xff", 3);
    full.sourceRoot = QStringLiteral("/tmp/src");
    full.sourceIdentity = QByteArray(20, '\x7f');
    full.folderID = full.sourceFolderID = full.occurrenceID = full.captureID = QStringLiteral("x");
    full.sourceRelativePath = full.requestedName = QStringLiteral("a/b.png");
    full.sourceDigest = full.digest;
    EXPECT_EQ(PortableFileIntent::decode(full.encoded()), full);
}

TEST(PortableFileIntentJson, RefusesMissingOrMistypedFields)
{
    // The first three texts fail as a whole: not an object, no fields, not JSON. Each longer one
    // has a single fault in an otherwise plausible journal: a version given as a string, a root
    // that is not a file URL, a missing digest, and an identity that cannot be decoded.
    for (const char *text : {"[]", "{}", "not json",
                             R"({"version":"2","id":"a","kind":"capture","root":"file:///r","relativePath":"a","stageName":"s","digest":"d"})",
                             R"({"version":2,"id":"a","kind":"capture","root":"http://x/r","relativePath":"a","stageName":"s","digest":"d"})",
                             R"({"version":2,"id":"a","kind":"capture","root":"file:///r","relativePath":"a","stageName":"s"})",
                             R"({"version":2,"id":"a","kind":"capture","root":"file:///r","relativePath":"a","stageName":"s","digest":"d","stagedIdentity":"%%"})"})
        EXPECT_ANY_THROW(PortableFileIntent::decode(QByteArray(text))) << text;
}

TEST_F(FileOperationsTest, CheckedKeepsPathsInsideTheRoot)
{
    // Neither frame.png nor the folder sub exists, so a path is checked and joined without the
    // target having to be there. That is what publishing needs, since the name it asks about is
    // still free.
    EXPECT_EQ(FileOperations::checked(QStringLiteral("frame.png"), root), root + QStringLiteral("/frame.png"));
    EXPECT_EQ(FileOperations::checked(QStringLiteral("sub/frame.png"), root), root + QStringLiteral("/sub/frame.png"));
    // A doubled slash is harmless and is collapsed to one, unlike the paths below, which are
    // refused.
    EXPECT_EQ(FileOperations::checked(QStringLiteral("a//b.png"), root), root + QStringLiteral("/a/b.png"));
    // This link points at a name inside the root and is refused all the same: a link as the last
    // component is unsafe wherever it leads. The second link tests the other position, a link as a
    // folder on the way.
    ASSERT_EQ(::symlink("frame.png", QFile::encodeName(root + QStringLiteral("/link.png")).constData()), 0);
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(root + QStringLiteral("/out")).constData()), 0);
    // "a/../x.png" would end up inside the root again, but any ".." step is refused without
    // working out where it leads. The empty path is refused too, since it would name the root
    // itself.
    for (const QString &bad : {QString(), QStringLiteral("/x.png"), QStringLiteral("../x.png"),
                               QStringLiteral("a/../x.png"), QStringLiteral("link.png"), QStringLiteral("out/passwd")})
        EXPECT_EQ(describe([&] { FileOperations::checked(bad, root); }), unsafeText) << bad.toStdString();
    // A root reached through a link is fine: both sides are resolved.
    const QString viaLink = temp.filePath(QStringLiteral("alias"));
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(viaLink).constData()), 0);
    // The result keeps the spelling of the root that was passed in. Resolving is used for the
    // comparison and does not leak into the returned path.
    EXPECT_EQ(FileOperations::checked(QStringLiteral("frame.png"), viaLink), viaLink + QStringLiteral("/frame.png"));
}

TEST_F(FileOperationsTest, StagingIsCreatedOnceAndRefusesLinksAndFiles)
{
    // The static function creates the folder and returns its path, while the fixture's staging()
    // just builds the expected name. The second call shows that an existing real folder is
    // accepted.
    EXPECT_EQ(FileOperations::staging(root), staging());
    EXPECT_EQ(FileOperations::staging(root), staging());
    const QString file = temp.filePath(QStringLiteral("plain"));
    writeFile(file, "x");
    // A root that is a plain file counts as unavailable, not as unsafe; that kind is kept for the
    // link below.
    EXPECT_EQ(describe([&] { FileOperations::staging(file); }),
              QString::fromUtf8(CatalogError::messageFor(CatalogError::Kind::unavailable)));
    const QString other = temp.filePath(QStringLiteral("Other"));
    ASSERT_TRUE(QDir().mkpath(other));
    // The link leads to an existing, writable folder, so creating stages in it would work. It is
    // refused for being a link and for no other reason.
    ASSERT_EQ(::symlink(QFile::encodeName(temp.path()).constData(),
                        QFile::encodeName(other + QStringLiteral("/.quillmote-staging")).constData()), 0);
    EXPECT_EQ(describe([&] { FileOperations::staging(other); }), unsafeText);
}

TEST_F(FileOperationsTest, IdentityFollowsTheFileAndOwnsNeedsIdentityAndDigest)
{
    const QString a = root + QStringLiteral("/a.png");
    writeFile(a, "content");
    PortableFileIntent intent = minimalIntent();
    intent.digest = FileOperations::digest(a);
    // The digest already matches here. Without a recorded identity the answer is still no, so
    // equal content alone does not let an operation treat a file as its own.
    EXPECT_FALSE(FileOperations::owns(a, intent)); // no staged identity
    intent.stagedIdentity = FileOperations::identity(a);
    EXPECT_TRUE(FileOperations::owns(a, intent));
    const QString copy = root + QStringLiteral("/copy.png");
    // The copy has the same bytes but is a new file, so the digest matches and the identity does
    // not. This protects a user's identical copy from being taken for the staged file.
    storage::ExclusiveFiles::copyFile(a, copy);
    EXPECT_EQ(FileOperations::digest(copy), intent.digest);
    EXPECT_FALSE(FileOperations::owns(copy, intent));
    const QString moved = root + QStringLiteral("/moved.png");
    // A rename keeps the identity, which is how recovery can recognise a stage that has already
    // been published under its final name. The old path no longer exists, and owns answers false
    // for it instead of throwing.
    ASSERT_TRUE(storage::ExclusiveFiles::renameExclusive(a, moved));
    EXPECT_TRUE(FileOperations::owns(moved, intent));
    EXPECT_FALSE(FileOperations::owns(a, intent));
    // A hard link is the same file; rewriting in place keeps the identity.
    const QString hard = root + QStringLiteral("/hard.png");
    ASSERT_EQ(::link(QFile::encodeName(moved).constData(), QFile::encodeName(hard).constData()), 0);
    EXPECT_EQ(FileOperations::identity(hard), FileOperations::identity(moved));
    // The opposite of the copy: same file, other content. Only both halves together tell that a
    // file is the one staged and has not been edited since.
    writeFile(moved, "rewritten");
    EXPECT_EQ(FileOperations::identity(moved), *intent.stagedIdentity);
    EXPECT_FALSE(FileOperations::owns(moved, intent));

    const QString empty = root + QStringLiteral("/empty");
    writeFile(empty, {});
    // This is the SHA-256 of zero bytes in lower-case hex. An empty file has a normal digest and
    // is not treated as an error.
    EXPECT_EQ(FileOperations::digest(empty), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(FileOperationsTest, ExclusiveCallsNeverReplaceOrFollowLinks)
{
    const QString a = root + QStringLiteral("/a");
    const QString b = root + QStringLiteral("/b");
    writeFile(a, "a");
    writeFile(b, "b");
    // The two calls report a taken name differently: renameExclusive returns false, so the caller
    // can try another name, while copyFile throws. In both cases the existing content has to
    // survive.
    EXPECT_FALSE(storage::ExclusiveFiles::renameExclusive(a, b));
    EXPECT_EQ(readAll(b), "b");
    EXPECT_ANY_THROW(storage::ExclusiveFiles::copyFile(a, b));
    EXPECT_EQ(readAll(b), "b");
    const QString link = root + QStringLiteral("/link");
    // The link target is relative and names the file a beside it, so following the link would
    // succeed. Both calls must refuse it anyway, and the check of a below shows that nothing was
    // written through it.
    ASSERT_EQ(::symlink("a", QFile::encodeName(link).constData()), 0);
    EXPECT_ANY_THROW(storage::ExclusiveFiles::copyFile(link, root + QStringLiteral("/c")));
    EXPECT_ANY_THROW(storage::ExclusiveFiles::writeNewFile(link, "x"));
    EXPECT_EQ(readAll(a), "a");
    storage::ExclusiveFiles::writeNewFile(root + QStringLiteral("/new"), "new");
    // A new file can be read and written by its owner alone, because the mode is 600.
    EXPECT_EQ(permissions(root + QStringLiteral("/new")), QStringLiteral("600"));
}

TEST(ValidatePNG, AcceptsOnlyCompleteImages)
{
    const QByteArray png = samplePNG();
    // Proves that the sample was read at all, since a missing one would give empty bytes. It also
    // keeps the offsets from the end used below inside the data.
    ASSERT_GT(png.size(), 100);
    EXPECT_NO_THROW(storage::validatePNG(png));
    const QString incomplete = QStringLiteral("Chrome did not return a complete PNG. Nothing was saved.");
    QByteArray badCRC = png;
    badCRC[png.size() - 20] = char(badCRC[png.size() - 20] ^ 0x55); // inside the last IDAT or its CRC
    // A PNG ends with the IEND chunk, which is 12 bytes long: four for the zero length, four for
    // the type and four for the CRC. Cutting it leaves all image data intact, so just the missing
    // end can give the file away.
    QByteArray noEnd = png.left(png.size() - 12);
    // From left to right: nothing, the 8-byte signature alone, half a file, no end chunk, a
    // damaged chunk, and a foreign signature. The last one replaces exactly six bytes, so the
    // length and the rest of the file stay right.
    for (const QByteArray &bad : {QByteArray(), png.left(8), png.left(png.size() / 2), noEnd, badCRC,
                                  QByteArray("GIF89a") + png.mid(6)})
        EXPECT_EQ(describe([&] { storage::validatePNG(bad); }), incomplete);
}

TEST_F(FileOperationsTest, CapturePublishesWithProvenanceAndLeavesNothingBehind)
{
    for (const auto format : {model::CaptureImageFormat::png, model::CaptureImageFormat::jpg}) {
        const QString published = capture(format);
        EXPECT_TRUE(published.startsWith(root + QLatin1Char('/')));
        const QByteArray bytes = readAll(published);
        const bool jpeg = format == model::CaptureImageFormat::jpg;
        // FF D8 opens a JPEG. Comparing with the flag checks both directions: the JPEG must start
        // with it and the PNG must not.
        EXPECT_EQ(bytes.startsWith("\xFF\xD8"), jpeg);
        const model::ProvenanceRead read = jpeg ? model::JPEGProvenanceCodec::read(published)
                                                : model::PNGProvenanceCodec::read(published);
        ASSERT_TRUE(read.metadata);
        EXPECT_EQ(read.metadata->captureID, provenance().captureID);
        // After a successful capture neither the stage nor the journal remains. A leftover journal
        // would make the next recovery look at this capture again.
        EXPECT_TRUE(entries(staging()).isEmpty());
        EXPECT_TRUE(entries(operations).isEmpty());
    }
    // One row for each of the two formats, read back through the same store that ops writes to.
    const QList<storage::FileOccurrence> rows = complete(store.allOccurrences());
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].folderID, QStringLiteral("F1"));
    EXPECT_TRUE(platform::parseUuid(rows[0].id));
    EXPECT_EQ(rows[0].id, rows[0].id.toLower());
    EXPECT_EQ(rows[0].captureID, provenance().captureID);
}

TEST_F(FileOperationsTest, CaptureOfTheSameNameTakesTheNextFreeName)
{
    const QString first = capture();
    const QString second = capture();
    EXPECT_NE(first, second);
    EXPECT_TRUE(second.endsWith(QStringLiteral(" (2).png"))) << second.toStdString();
    // A name taken in another letter case counts as taken too.
    QFile::rename(second, second.toUpper().replace(root.toUpper(), root));
    // The rename above upper-cases the whole path and then puts the root back, so only the file
    // name changes, from " (2).png" to " (2).PNG". On a case-sensitive volume " (2).png" is free
    // again, and an exact comparison would hand it out instead of " (3).png".
    EXPECT_TRUE(capture().endsWith(QStringLiteral(" (3).png")));
}

TEST_F(FileOperationsTest, IncompletePNGCreatesNothing)
{
    EXPECT_EQ(taskFailure(ops.capture(samplePNG().left(200), provenance(), root, std::nullopt, std::nullopt,
                                      model::CaptureImageFormat::png, model::CaptureJPGQuality::high)),
              QStringLiteral("Chrome did not return a complete PNG. Nothing was saved."));
    // The listing includes hidden entries, so this also proves that no staging folder was made:
    // the image is checked before anything is written to the destination.
    EXPECT_TRUE(entries(root).isEmpty());
}

TEST_F(FileOperationsTest, FileCreatedAtTheChosenNameIsNeverReplaced)
{
    QString squatted;
    QString journaledAtPublish;
    // The hook runs inside capture(). At the metadata checkpoint the name is chosen and journaled
    // but not yet used, so a file written there takes the name at the last moment. At the
    // published checkpoint the journal still exists and shows which name was recorded.
    onCheckpoint = [&](FileOperationCheckpoint c) {
        if (c == FileOperationCheckpoint::published) {
            const auto journals = entries(operations);
            ASSERT_EQ(journals.size(), 1);
            journaledAtPublish =
                PortableFileIntent::decode(readAll(operations + QLatin1Char('/') + journals[0])).relativePath;
        }
        // Acts once only. The operation may pass this checkpoint again, and a second squatter
        // would then take its next name as well.
        if (c != FileOperationCheckpoint::metadata || !squatted.isEmpty())
            return;
        const auto journals = entries(operations);
        ASSERT_EQ(journals.size(), 1);
        const auto intent = PortableFileIntent::decode(readAll(operations + QLatin1Char('/') + journals[0]));
        squatted = root + QLatin1Char('/') + intent.relativePath;
        writeFile(squatted, "user's file");
    };
    const QString published = capture();
    EXPECT_EQ(readAll(squatted), "user's file");
    EXPECT_TRUE(published.endsWith(QStringLiteral(" (2).png")));
    // If the journal still gave the first name, a crash right after the rename would send recovery
    // to the user's file, and the published frame would have no record pointing to it.
    EXPECT_EQ(root + QLatin1Char('/') + journaledAtPublish, published) << "the new name is journaled before the rename";
}

// Here the exact name stays free on a case-sensitive volume, so the exclusive rename alone would
// succeed and leave two names that differ only in case. The clash has to be found by comparing
// names without regard to case before publishing.
TEST_F(FileOperationsTest, NameTakenInAnotherCaseBeforePublishingIsAvoided)
{
    QString clash;
    onCheckpoint = [&](FileOperationCheckpoint c) {
        if (c != FileOperationCheckpoint::metadata || !clash.isEmpty())
            return;
        const auto intent = PortableFileIntent::decode(readAll(operations + QLatin1Char('/') + entries(operations)[0]));
        // Only the letter case differs: a case-sensitive volume allows both.
        clash = root + QLatin1Char('/') + intent.relativePath.toUpper();
        writeFile(clash, "other");
    };
    const QString published = capture();
    EXPECT_EQ(readAll(clash), "other");
    EXPECT_TRUE(published.endsWith(QStringLiteral(" (2).png"))) << published.toStdString();
    EXPECT_TRUE(entries(staging()).isEmpty());
}

// Names that differ only in case appear together after the rename when one of
// them was made between the choice and the rename.
TEST_F(FileOperationsTest, CaseClashAfterTheRenameIsUndoneOrNamesTheStage)
{
    struct Case
    {
        const char *name;
        // When true, the path the frame should be moved back to is occupied as well, so the
        // publish cannot be undone.
        bool stageTakenOnTheWayBack;
    };
    for (const Case &c : {Case{"Republished", false}, Case{"NoWayBack", true}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        QString clash;
        int renames = 0;
        // The hook is called with the target path just before each exclusive rename, which is
        // later than any check of the folder's names. It is static and holds references to locals
        // of this loop, so it has to be cleared before they go out of scope.
        storage::ExclusiveFiles::setBeforeRename([&](const QString &to) {
            ++renames;
            // The first rename publishes the frame. The upper-case twin is created after the name
            // was checked, so the operation can notice it only by looking again after the rename.
            if (renames == 1) {
                clash = QFileInfo(to).path() + QLatin1Char('/') + QFileInfo(to).fileName().toUpper();
                writeFile(clash, "other");
            } else if (renames == 2 && c.stageTakenOnTheWayBack) {
                // The second rename is the way back, so its target is the stage. A file put there
                // blocks the exclusive rename.
                writeFile(to, "squatter");
            }
        });
        // describe catches whatever the capture throws, so the line that clears the hook is
        // reached in the failing case too.
        const QString result = describe([&] {
            complete(ops.capture(samplePNG(), provenance(), folder.path(), QStringLiteral("F1"), std::nullopt,
                                 model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
        });
        storage::ExclusiveFiles::setBeforeRename({});
        EXPECT_EQ(readAll(clash), "other");
        const QStringList frames = QDir(folder.path()).entryList({QStringLiteral("*.png"), QStringLiteral("*.PNG")},
                                                                  QDir::Files);
        if (!c.stageTakenOnTheWayBack) {
            EXPECT_EQ(result, QStringLiteral("no error"));
            EXPECT_EQ(renames, 3) << "published, moved back, published again";
            // The twin and the republished frame. The frame's first name must be gone, or there
            // would be three.
            ASSERT_EQ(frames.size(), 2);
            EXPECT_TRUE(frames.filter(QStringLiteral(" (2).png")).size() == 1) << frames.join(u' ').toStdString();
            EXPECT_TRUE(entries(folder.path() + QStringLiteral("/.quillmote-staging")).isEmpty());
            EXPECT_TRUE(entries(operations).isEmpty());
        } else {
            EXPECT_TRUE(result.startsWith(QString::fromUtf8(FileOperations::changedFilesMessage))) << result.toStdString();
            EXPECT_EQ(frames.size(), 2) << "the published frame and the other file both stay";
            EXPECT_EQ(entries(operations).size(), 1) << "the journal stays for the user's decision";
            // Both cases share the fixture's operations folder, so the journal kept by this one is
            // removed to leave the folder as the next case would expect it.
            QDir(operations).removeRecursively();
        }
    }
}

// A capture the file system refuses says in which folder it happened: the
// destination (here its directory has no room for the new name), or the
// operations folder that keeps the journal (here a file stands in its place).
TEST_F(FileOperationsTest, FileSystemFailuresOfACaptureNameTheirFolder)
{
    struct Case
    {
        const char *name;
        // Chooses the folder that fails: true for the operations folder, false for the
        // destination. It decides both how the failure is caused and which path is expected in the
        // error.
        bool journal;
        int error;
    };
    for (const Case &c : {Case{"destination", false, ENOSPC}, Case{"journal", true, EIO}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory own;
        const QString journals = own.filePath(QStringLiteral("ops"));
        // This local service hides the fixture's path of the same name. It needs its own journal
        // folder, because in one of the cases a plain file takes that folder's place.
        FileOperations operations(journals, store);
        if (c.journal)
            writeFile(journals, "not a folder");
        else
            storage::ExclusiveFiles::setBeforeRename(
                [](const QString &) { throw std::system_error(ENOSPC, std::generic_category()); });
        // The exception is kept so that the static rename hook can be cleared before any assertion
        // ends the test, and because it is used twice: once rethrown to look at its type and once
        // turned into text.
        std::exception_ptr failure;
        try {
            complete(operations.capture(samplePNG(), provenance(), root, QStringLiteral("F1"), std::nullopt,
                                        model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
        } catch (...) {
            failure = std::current_exception();
        }
        storage::ExclusiveFiles::setBeforeRename({});
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::filesystem::filesystem_error &error) {
            // The hook throws a bare system_error without a path. The folder found here must
            // therefore have been added by the operation on the way out, with the error code left
            // unchanged.
            EXPECT_EQ(QFile::decodeName(error.path1().c_str()), c.journal ? journals : root);
            EXPECT_EQ(error.code(), std::error_code(c.error, std::generic_category()));
        } catch (...) {
            ADD_FAILURE() << "not a filesystem_error: " << storage::describeFailure(failure).toStdString();
        }
        // The text shown stays the system's sentence for the error.
        EXPECT_EQ(storage::describeFailure(failure),
                  QString::fromStdString(std::error_code(c.error, std::generic_category()).message()));
        EXPECT_TRUE(QDir(root).entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty());
    }
}

// A capture needs the personal state only for its record: the frame is saved
// and the journal keeps the record until the store can take it.
TEST_F(FileOperationsTest, CaptureIsSavedWhileThePersonalStateIsHeldDamagedOrReadOnly)
{
    // Three ways in which the database cannot take a record: another connection holds it
    // exclusively, its content is not a database, or its file may only be read. Only the first
    // passes by itself, and so only there does recovery finish.
    enum class State { held, damaged, readOnly };
    for (const State state : {State::held, State::damaged, State::readOnly}) {
        SCOPED_TRACE(int(state));
        TemporaryDirectory dir;
        const QString database = dir.filePath(QStringLiteral("state/library.sqlite"));
        const QString journals = dir.filePath(QStringLiteral("ops"));
        {
            // Creates a valid database and closes it at the end of the block, before the file is
            // replaced or its permissions are changed.
            PersonalStateStore first(database, false, false);
            complete(first.prepare());
        }
        const char *sentence = storage::PersonalConnection::busyMessage;
        if (state == State::damaged) {
            ASSERT_TRUE(QFile::remove(database));
            writeFile(database, QByteArray(4096, 'x'));
            sentence = storage::PersonalConnection::damagedMessage;
        } else if (state == State::readOnly) {
            ASSERT_TRUE(QFile::setPermissions(database, QFileDevice::ReadOwner));
            sentence = storage::PersonalConnection::readOnlyMessage;
        }
        // Taken before the second store exists, so the comparison at the end covers everything
        // that the capture and the recovery might do to the file.
        const FileState before = fileState(database);
        PersonalStateStore fileStore(database, false, false);
        FileOperations fileOps(journals, fileStore);
        // Filled only in the held case. It is declared after the store and the service, so if an
        // assertion ends the test early the lock is released before they are destroyed.
        std::optional<ExclusiveSqliteHolder> holder;
        if (state == State::held) {
            holder.emplace(database);
            ASSERT_TRUE(holder->holds());
        }
        const QString published = complete(fileOps.capture(samplePNG(), provenance(), dir.path(), QStringLiteral("F1"),
                                                           std::nullopt, model::CaptureImageFormat::png,
                                                           model::CaptureJPGQuality::high));
        // The capture returns a published path and does not throw, although the record could not
        // be stored. These eight bytes are the PNG signature.
        EXPECT_EQ(readAll(published).left(8), QByteArray("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(entries(journals).size(), 1) << "the record waits in the journal";

        const QString text = QString::fromUtf8(storage::PersonalStateError::leadingSentence)
            + QString::fromUtf8(sentence) + QStringLiteral(" [") + database + QLatin1Char(']');
        if (state == State::held) {
            // With the lock gone, the journal alone is enough to write the missing row. The frame
            // is not published a second time: the row has to name the path that capture returned.
            holder->release();
            EXPECT_TRUE(complete(fileOps.recoverPortable({dir.path()}, {})).isEmpty());
            EXPECT_TRUE(entries(journals).isEmpty());
            const QList<storage::FileOccurrence> rows = complete(fileStore.allOccurrences());
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(dir.path() + QLatin1Char('/') + rows[0].relativePath, published);
        } else {
            // The cause is still there, so recovery reports it, with the path of the database in
            // brackets, and keeps the journal for a later try.
            EXPECT_EQ(complete(fileOps.recoverPortable({dir.path()}, {})), QStringList{text});
            EXPECT_EQ(entries(journals).size(), 1);
            EXPECT_EQ(fileState(database), before) << "the user's database is left as it was";
        }
    }
}

TEST_F(FileOperationsTest, InterruptedCaptureIsPublishedByTheReplay)
{
    // The stops cover the states a crash can leave: a journal with the frame still staged, the
    // moment before publishing, and a frame already published but with its journal not yet
    // removed. Recovery must reach the same end from each of them.
    for (const auto stop : {FileOperationCheckpoint::journal, FileOperationCheckpoint::metadata,
                            FileOperationCheckpoint::published}) {
        onCheckpoint = [stop](FileOperationCheckpoint c) {
            if (c == stop)
                throw FileOperationError(QStringLiteral("stopped"));
        };
        EXPECT_EQ(taskFailure(ops.capture(samplePNG(), provenance(), root, QStringLiteral("F1"), std::nullopt,
                                          model::CaptureImageFormat::png, model::CaptureJPGQuality::high)),
                  QStringLiteral("stopped"));
        EXPECT_EQ(entries(operations).size(), 1);
        onCheckpoint = {};
        // recoverPortable returns messages for the user, so an empty list means that everything
        // was finished without anything to report.
        EXPECT_TRUE(complete(ops.recoverPortable({root}, {})).isEmpty());
        EXPECT_TRUE(entries(operations).isEmpty());
        EXPECT_TRUE(entries(staging()).isEmpty());
    }
    // One row for each interrupted capture. The last stop comes after publishing, so a replay that
    // published or recorded again would push the counts beyond these.
    EXPECT_EQ(complete(store.allOccurrences()).size(), 3);
    EXPECT_EQ(entries(root).size(), 4); // three frames and the staging folder
}

TEST_F(FileOperationsTest, HostileJournalsGiveTheirTextAndTouchNothing)
{
    // Stopping at the journal checkpoint leaves a real stage and a valid journal with nothing
    // published. The cases below then change one field of that journal each, so any refusal is due
    // to that field.
    onCheckpoint = [](FileOperationCheckpoint c) {
        if (c == FileOperationCheckpoint::journal)
            throw FileOperationError(QStringLiteral("stopped"));
    };
    taskFailure(ops.capture(samplePNG(), provenance(), root, QStringLiteral("F1"), std::nullopt,
                            model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
    onCheckpoint = {};
    const QString journalName = entries(operations)[0];
    const QString journal = operations + QLatin1Char('/') + journalName;
    const QByteArray good = readAll(journal);
    const PortableFileIntent intent = PortableFileIntent::decode(good);
    // Gives PathThroughLink a link to follow. Its path has no ".." and looks harmless as text, so
    // just a look at the file system can reveal that it leaves the root.
    ASSERT_EQ(::symlink("/etc", QFile::encodeName(root + QStringLiteral("/escape")).constData()), 0);

    struct Case
    {
        const char *name;
        // Applied to a fresh copy of the decoded intent, so edits do not add up from one case to
        // the next.
        std::function<void(PortableFileIntent &)> edit;
        QString text;
    };
    // Faults in the journal itself give the unsupported text, while a destination that leaves the
    // root gives the unsafe one. "..x.stage" has no slash, so a check for separators alone would
    // let it through. The last case has a well-formed id that differs from the journal's file
    // name.
    const std::vector<Case> cases{
        {"Version3", [](PortableFileIntent &i) { i.version = 3; }, unsupportedText},
        {"UnknownKind", [](PortableFileIntent &i) { i.kind = QStringLiteral("copy"); }, unsupportedText},
        {"StageWithSlash", [](PortableFileIntent &i) { i.stageName = QStringLiteral("../x.stage"); }, unsupportedText},
        {"StageWithDots", [](PortableFileIntent &i) { i.stageName = QStringLiteral("..x.stage"); }, unsupportedText},
        {"EscapingPath", [](PortableFileIntent &i) { i.relativePath = QStringLiteral("../x.png"); }, unsafeText},
        {"PathThroughLink", [](PortableFileIntent &i) { i.relativePath = QStringLiteral("escape/x.png"); }, unsafeText},
        {"IdNotTheFileName", [](PortableFileIntent &i) { i.id = QStringLiteral("1f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"); },
         unsupportedText},
    };
    const auto before = entries(root);
    for (const Case &c : cases) {
        PortableFileIntent edited = intent;
        c.edit(edited);
        QFile::remove(journal);
        writeFile(journal, edited.encoded());
        EXPECT_EQ(complete(ops.recoverPortable({root}, {})), QStringList{c.text}) << c.name;
        EXPECT_EQ(entries(root), before) << c.name;
        // The stage must survive a refused journal. It holds the captured frame, which has not
        // been published anywhere else.
        EXPECT_EQ(entries(staging()).size(), 1) << c.name;
    }
    // A folder that is not connected: nothing is said and nothing changes.
    QFile::remove(journal);
    writeFile(journal, good);
    // The folder passed in exists but is not the root named in the journal. Recovery treats the
    // journal's folder as absent and leaves the journal for the day it is connected.
    EXPECT_TRUE(complete(ops.recoverPortable({temp.filePath(QStringLiteral("ops"))}, {})).isEmpty());
    EXPECT_EQ(entries(operations), QStringList{journalName});

    // A linked staging directory.
    const QString realStaging = temp.filePath(QStringLiteral("real-staging"));
    // The real staging folder moves out of the root and a link takes its old path. The stage can
    // still be reached through the link, yet recovery refuses to go that way and leaves both stage
    // and journal alone.
    ASSERT_TRUE(QDir().rename(staging(), realStaging));
    ASSERT_EQ(::symlink(QFile::encodeName(realStaging).constData(), QFile::encodeName(staging()).constData()), 0);
    EXPECT_EQ(complete(ops.recoverPortable({root}, {})), QStringList{unsafeText});
    EXPECT_EQ(entries(realStaging).size(), 1);
    EXPECT_EQ(entries(operations), QStringList{journalName});
}

TEST_F(FileOperationsTest, DamagedJournalIsSetAsideAndItsStagedFrameSaved)
{
    onCheckpoint = [](FileOperationCheckpoint c) {
        if (c == FileOperationCheckpoint::journal)
            throw FileOperationError(QStringLiteral("stopped"));
    };
    taskFailure(ops.capture(samplePNG(), provenance(), root, QStringLiteral("F1"), std::nullopt,
                            model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
    onCheckpoint = {};
    const QString journal = operations + QLatin1Char('/') + entries(operations).value(0);
    const QByteArray good = readAll(journal);
    // Decoded while the journal is still whole, because its digest is needed at the end to prove
    // that the recovered file is the staged frame.
    const PortableFileIntent intent = PortableFileIntent::decode(good);
    // Cut short, as by a power loss; beside it the remains of an interrupted copy.
    QFile::resize(journal, good.size() / 2);
    const QByteArray damaged = readAll(journal);
    // The first 300 bytes of a PNG: the signature is right but the image is not complete. It must
    // be told apart from the good stage beside it by its content, since both names have the same
    // form.
    writeFile(staging() + QStringLiteral("/0b0b0b0b-1b3d-4e5f-8a9b-0c1d2e3f4a5b.stage"), samplePNG().left(300));

    // The name that was wanted is lost with the journal, so the frame gets a general one. The
    // message below must give both paths: where the damaged journal went and where the frame was
    // saved.
    const QString recovered = root + QStringLiteral("/Recovered frame.png");
    EXPECT_EQ(complete(ops.recoverPortable({root}, {})),
              QStringList{QString::fromUtf8(FileOperations::damagedJournalMessage) + journal
                          + QStringLiteral(".damaged") + QString::fromUtf8(FileOperations::recoveredFrameMessage)
                          + recovered + QLatin1Char('.')});
    EXPECT_EQ(entries(operations), QStringList{QFileInfo(journal).fileName() + QStringLiteral(".damaged")});
    EXPECT_EQ(readAll(journal + QStringLiteral(".damaged")), damaged) << "set aside as it was";
    EXPECT_EQ(FileOperations::digest(recovered), intent.digest);
    EXPECT_TRUE(entries(staging()).isEmpty()) << "the incomplete copy is not published";
    EXPECT_EQ(entries(root), (QStringList{QStringLiteral(".quillmote-staging"), QStringLiteral("Recovered frame.png")}));

    // A journal with the suffix .damaged is no longer picked up, so the user is told about it once
    // and not at each recovery.
    EXPECT_TRUE(complete(ops.recoverPortable({root}, {})).isEmpty()) << "a second recovery has nothing to do";
}

// A link() publish stopped before its unlink leaves the stage with a second
// name. When the journal no longer gives that name, or cannot be read at all,
// the frame is published already: recovery must not save it a second time.
TEST_F(FileOperationsTest, AStageThatHasAnotherNameIsNotPublishedAgain)
{
    // Both kinds of damage lose the published name. In the first the journal can be read but
    // points elsewhere; in the second it cannot be read at all, so the stage is met as one without
    // a usable journal.
    enum class Journal { namesAnotherPath, cutShort };
    for (const Journal damage : {Journal::namesAnotherPath, Journal::cutShort}) {
        SCOPED_TRACE(damage == Journal::cutShort ? "cut short" : "names another path");
        onCheckpoint = [](FileOperationCheckpoint c) {
            if (c == FileOperationCheckpoint::journal)
                throw FileOperationError(QStringLiteral("stopped"));
        };
        taskFailure(ops.capture(samplePNG(), provenance(), root, QStringLiteral("F1"), std::nullopt,
                                model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
        onCheckpoint = {};
        const QString journal = operations + QLatin1Char('/') + entries(operations).value(0);
        PortableFileIntent intent = PortableFileIntent::decode(readAll(journal));
        const QString stage = staging() + QLatin1Char('/') + intent.stageName;
        const QString published = root + QStringLiteral("/Published.png");
        // A hard link gives one file two names, which is the state between link() and unlink().
        // The stage is still complete and valid, so its second name is the sign that it has been
        // published.
        ASSERT_EQ(::link(QFile::encodeName(stage).constData(), QFile::encodeName(published).constData()), 0);
        QString expected;
        if (damage == Journal::namesAnotherPath) {
            intent.relativePath = QStringLiteral("Other.png");
            intent.requestedName = QStringLiteral("Other.png");
            QFile::remove(journal);
            writeFile(journal, intent.encoded());
            // With a readable journal the stage is left for the user to decide about, and the
            // message names it. With the cut one the message ends after the journal's new name,
            // since no frame had to be recovered.
            expected = QString::fromUtf8(FileOperations::changedFilesMessage) + stage;
        } else {
            QFile::resize(journal, QFileInfo(journal).size() / 2);
            expected = QString::fromUtf8(FileOperations::damagedJournalMessage) + journal + QStringLiteral(".damaged.");
        }

        EXPECT_EQ(complete(ops.recoverPortable({root}, {})), QStringList{expected});
        // Neither Other.png nor "Recovered frame.png" may appear; either would be a second copy of
        // the published frame.
        EXPECT_EQ(entries(root), (QStringList{QStringLiteral(".quillmote-staging"), QStringLiteral("Published.png")}));
        EXPECT_EQ(FileOperations::digest(published), intent.digest);
        if (damage == Journal::cutShort) {
            // Removing the stage here loses nothing, because the content stays reachable under the
            // published name.
            EXPECT_TRUE(entries(staging()).isEmpty()) << "the second name of the published frame goes";
        }

        // The next round takes the first entry as its journal and links to the same published
        // path, which fails if the name exists. So all three places are emptied.
        for (const QString &name : entries(operations))
            QFile::remove(operations + QLatin1Char('/') + name);
        for (const QString &name : entries(staging()))
            QFile::remove(staging() + QLatin1Char('/') + name);
        QFile::remove(published);
    }
}

TEST_F(FileOperationsTest, LinkedOperationsDirectoryIsRefused)
{
    const QString real = temp.filePath(QStringLiteral("real-ops"));
    // The link leads to a usable folder, so writing journals through it would work. That it is a
    // link must be enough for a refusal.
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(operations).constData()), 0);
    // The same refusal arrives in two ways: recovery returns it as a message, while a capture
    // fails with it.
    EXPECT_EQ(complete(ops.recoverPortable({root}, {})), QStringList{unsafeText});
    EXPECT_EQ(taskFailure(ops.capture(samplePNG(), provenance(), root, std::nullopt, std::nullopt,
                                      model::CaptureImageFormat::png, model::CaptureJPGQuality::high)),
              unsafeText);
    EXPECT_TRUE(entries(real).isEmpty());
    // The stage is written before the journal. When the journal cannot be written, the operation
    // has to remove the stage itself, because nothing on disk would refer to it.
    EXPECT_TRUE(entries(staging()).isEmpty()) << "the stage of a failed persist is removed";
}

TEST_F(FileOperationsTest, SweepRemovesUnnamedStagesOnlyUnderTheExclusiveLock)
{
    FileOperations::staging(root);
    // No journal names either of these files, so they look like leftovers of an operation that
    // ended early. They could equally belong to one that has not written its journal yet, and the
    // lock tells the two apart.
    const QString orphan = staging() + QStringLiteral("/0a0a0a0a-1b3d-4e5f-8a9b-0c1d2e3f4a5b.stage");
    const QString input = staging() + QStringLiteral("/0a0a0a0a-1b3d-4e5f-8a9b-0c1d2e3f4a5b.input");
    writeFile(orphan, "frame");
    writeFile(input, "frame");
    {
        // A flock belongs to the opened description and not to the process. A shared lock taken
        // through this descriptor therefore conflicts with the exclusive one recovery asks for,
        // even though both are in the same process.
        const int fd = ::open(QFile::encodeName(staging()).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        // Failing to get the lock is a normal situation: the sweep is skipped without a message
        // and done by a later recovery, as the call after the block shows.
        EXPECT_TRUE(complete(ops.recoverPortable({root}, {})).isEmpty());
        EXPECT_EQ(entries(staging()).size(), 2) << "a running operation holds the lock";
        ::close(fd);
    }
    EXPECT_TRUE(complete(ops.recoverPortable({root}, {})).isEmpty());
    EXPECT_TRUE(entries(staging()).isEmpty());
}

// Adds a second folder to the fixture, so that files captured into root have somewhere to go.
// Moves record the folder ID F2 for the destination, against F1 for the source.
class MoveTest : public FileOperationsTest
{
protected:
    QString destination = temp.filePath(QStringLiteral("Destination"));

    // The test framework calls just this override, so the base version has to be called here to
    // create root.
    void SetUp() override
    {
        FileOperationsTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(destination));
    }

    // Describes an existing file as the frame to be moved or trashed. Its provenance must agree
    // with what is stored in the file, or the operation is refused; its fixed id is what the
    // stored row is looked up by after a move.
    model::FrameItem frameAt(const QString &path)
    {
        model::FrameItem frame;
        frame.id = QStringLiteral("6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f");
        frame.folderID = QStringLiteral("F1");
        frame.url = model::Url::fromLocalFile(path);
        frame.provenance = provenance();
        return frame;
    }

    // The two empty arguments are for an undo: the name to go back to and the digest the file must
    // still have. A plain move keeps the file's own name and makes no demand on its content.
    storage::MoveReceipt move(const QString &file, const QString &to)
    {
        return complete(ops.movePortable(frameAt(file), root, to, QStringLiteral("F2"), std::nullopt, std::nullopt));
    }
};

TEST_F(MoveTest, MovesWithinAndAcrossVolumesKeepingTheOccurrenceID)
{
    std::vector<QString> targets{destination};
    const QString shmFolder = QStringLiteral("/dev/shm/quillmote-move-") + QString::number(::getpid());
    const auto shmValues = platform::fileValues(QStringLiteral("/dev/shm"));
    const auto rootValues = platform::fileValues(root);
    // A rename cannot cross volumes, so such a move has to copy the file and delete the source.
    // The device numbers show whether /dev/shm can serve for that case here; otherwise it is left
    // out with a note.
    const bool otherVolume = shmValues && rootValues && shmValues->device() != rootValues->device();
    if (otherVolume && QDir().mkpath(shmFolder))
        targets.push_back(shmFolder);
    else
        std::cout << "note: /dev/shm is on the same volume as the build tree; cross-volume move not run\n";
    for (const QString &target : targets) {
        // Each round needs a new capture, because the move before it took the file out of root.
        const QString source = capture();
        const QByteArray bytes = readAll(source);
        const storage::MoveReceipt receipt = move(source, target);
        EXPECT_FALSE(QFile::exists(source));
        EXPECT_EQ(readAll(target + QLatin1Char('/') + receipt.destinationName), bytes);
        EXPECT_EQ(receipt.digest, FileOperations::digest(target + QLatin1Char('/') + receipt.destinationName));
        EXPECT_TRUE(entries(operations).isEmpty());
        EXPECT_TRUE(entries(target + QStringLiteral("/.quillmote-staging")).isEmpty());
        // The row must have the id of the frame that was passed in, together with the new folder
        // and name. That shows that the move carried the occurrence over instead of recording a
        // new one.
        bool found = false;
        for (const storage::FileOccurrence &row : complete(store.allOccurrences()))
            found = found || (row.id == frameAt(source).id && row.folderID == QStringLiteral("F2")
                              && row.relativePath == receipt.destinationName);
        EXPECT_TRUE(found);
    }
    if (targets.size() > 1)
        QDir(shmFolder).removeRecursively();
}

TEST_F(MoveTest, RefusalsTouchNothing)
{
    const QString source = capture();
    // The one source serves all three refusals, and its state is compared once at the end, so a
    // change made by any of them is caught.
    const auto before = fileState(source);
    // Moving a file into the folder it is already in is refused as unavailable.
    EXPECT_EQ(taskFailure(ops.movePortable(frameAt(source), root, root, QStringLiteral("F1"), std::nullopt, std::nullopt)),
              QString::fromUtf8(CatalogError::messageFor(CatalogError::Kind::unavailable)));
    // The digest given here is not the file's, as if the file had been edited between a move and
    // its undo. The move stops before touching anything, with a text that speaks of undo.
    EXPECT_EQ(taskFailure(ops.movePortable(frameAt(source), root, destination, QStringLiteral("F2"), std::nullopt,
                                           QString(64, QLatin1Char('0')))),
              QStringLiteral("The file changed since it was moved. Undo left it in place."));
    // The capture ID differs from the one in the file, so the frame and the file at its path no
    // longer belong together.
    model::FrameItem other = frameAt(source);
    other.provenance->captureID = QStringLiteral("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(taskFailure(ops.movePortable(other, root, destination, QStringLiteral("F2"), std::nullopt, std::nullopt)),
              QString::fromUtf8(CatalogError::messageFor(CatalogError::Kind::missingMetadata)));
    EXPECT_EQ(fileState(source), before);
    EXPECT_TRUE(entries(destination + QStringLiteral("/.quillmote-staging")).isEmpty());
}

// Every name a save or a move may take is in use: the failure names the
// folder and the name wanted (no staged file is left to name) and leaves
// nothing behind.
TEST_F(MoveTest, NoFreeNameNamesTheFolderAndTheNameWanted)
{
    struct Case
    {
        const char *name;
        bool move;
        QString outcome;
    };
    // The limit is static and would outlast this test. Resetting it in a destructor covers an
    // early return from a failed assertion too.
    struct AttemptsReset
    {
        ~AttemptsReset() { FileOperations::setNameAttempts(0); }
    } reset;
    for (const Case &c : {Case{"capture", false, QStringLiteral("Nothing was saved.")},
                          Case{"move", true, QStringLiteral("The file was not moved.")}}) {
        SCOPED_TRACE(c.name);
        FileOperations::setNameAttempts(0);
        const QString source = capture();
        const QString wanted = QFileInfo(source).fileName();
        const QString folder = c.move ? destination : root;
        const QString stem = QFileInfo(source).completeBaseName();
        // With three attempts the names tried are the wanted one, " (2)" and " (3)". The last is
        // taken in upper case only, so this also shows that such a clash uses up an attempt. In
        // the capture case the source itself already holds the first name and is not overwritten.
        QStringList taken{wanted, stem + QStringLiteral(" (2).png"), stem + QStringLiteral(" (3).PNG")};
        for (const QString &name : taken)
            if (!QFile::exists(folder + QLatin1Char('/') + name))
                writeFile(folder + QLatin1Char('/') + name, "someone else's");
        QStringList before = entries(folder);
        // The staging folder is left out of the comparison because the failed move may create it
        // in the destination. It only has to be empty, which is checked separately.
        before.removeAll(QStringLiteral(".quillmote-staging"));
        const auto sourceBefore = fileState(source);
        // Lowered only now, since the capture that provides the source needs its own free name
        // first.
        FileOperations::setNameAttempts(3);

        const QString failure = c.move
            ? taskFailure(ops.movePortable(frameAt(source), root, destination, QStringLiteral("F2"), std::nullopt,
                                           std::nullopt))
            : taskFailure(ops.capture(samplePNG(), provenance(), root, QStringLiteral("F1"), std::nullopt,
                                      model::CaptureImageFormat::png, model::CaptureJPGQuality::high));
        EXPECT_EQ(failure, QStringLiteral("No free file name was found for \u201C%1\u201D in %2. %3 Choose another folder, "
                                          "or move some files out of this one, then try again.")
                               .arg(wanted, FileOperations::resolvedPath(folder), c.outcome));
        QStringList after = entries(folder);
        after.removeAll(QStringLiteral(".quillmote-staging"));
        EXPECT_EQ(after, before);
        EXPECT_TRUE(entries(folder + QStringLiteral("/.quillmote-staging")).isEmpty());
        EXPECT_TRUE(entries(operations).isEmpty());
        EXPECT_EQ(fileState(source), sourceBefore);
        for (const QString &name : entries(folder))
            if (name != QStringLiteral(".quillmote-staging"))
                QFile::remove(folder + QLatin1Char('/') + name);
    }
}

TEST_F(MoveTest, UndoRestoresTheOriginalNameOrTheNextFreeOne)
{
    const QString source = capture();
    const storage::MoveReceipt receipt = move(source, destination);
    // Takes the original name while the file is away, so the undo cannot simply put it back.
    writeFile(source, "someone else");
    model::FrameItem moved = frameAt(destination + QLatin1Char('/') + receipt.destinationName);
    // An undo is a move in the opposite direction that also asks for the original name and
    // requires the digest from the receipt. The name is a wish, and a taken one leads to the next
    // number.
    const storage::MoveReceipt back = complete(ops.movePortable(moved, destination, root, QStringLiteral("F1"),
                                                                receipt.originalRelativePath, receipt.digest));
    EXPECT_EQ(back.destinationName, QFileInfo(source).completeBaseName() + QStringLiteral(" (2).png"));
    EXPECT_EQ(readAll(source), "someone else");
}

TEST_F(MoveTest, SourceEditedAfterTheCopyKeepsBothAndNamesTheStage)
{
    const QString source = capture();
    // At this checkpoint the copy is in place and the source not yet deleted. The appended bytes
    // exist in the source alone, so deleting it now would lose the edit.
    onCheckpoint = [&](FileOperationCheckpoint c) {
        if (c == FileOperationCheckpoint::published) {
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("edit");
        }
    };
    const QString text = taskFailure(ops.movePortable(frameAt(source), root, destination, QStringLiteral("F2"),
                                                      std::nullopt, std::nullopt));
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(FileOperations::changedFilesMessage))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("/.quillmote-staging/")));
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_EQ(entries(destination).size(), 2); // the published copy and the staging folder
    onCheckpoint = {};
    // The journal was kept, so recovery meets the same conflict, gives the same text and deletes
    // nothing either.
    const QStringList again = complete(ops.recoverPortable({root, destination}, {}));
    EXPECT_EQ(again, QStringList{text});
}

TEST_F(MoveTest, ReplayWithoutTheSourceFolderAsksToReconnect)
{
    const QString source = capture();
    onCheckpoint = [](FileOperationCheckpoint c) {
        if (c == FileOperationCheckpoint::journal)
            throw FileOperationError(QStringLiteral("stopped"));
    };
    taskFailure(ops.movePortable(frameAt(source), root, destination, QStringLiteral("F2"), std::nullopt, std::nullopt));
    onCheckpoint = {};
    // Only the destination is connected. The move could be published there, but the source cannot
    // be checked or deleted, so recovery says what it is waiting for.
    EXPECT_EQ(complete(ops.recoverPortable({destination}, {})),
              QStringList{QStringLiteral("Reconnect the source folder to finish this move. Both copies were kept.")});
    EXPECT_TRUE(QFile::exists(source));
    // With both folders given, the same journal is carried through and the source goes.
    EXPECT_TRUE(complete(ops.recoverPortable({root, destination}, {})).isEmpty());
    EXPECT_FALSE(QFile::exists(source));
}

TEST_F(MoveTest, TrashLeavesAFileReplacedOrEditedBeforeTheDeletion)
{
    // The first change puts a different file at the same path; the second keeps the file and
    // alters its content. Both must stop the deletion.
    const std::vector<std::pair<const char *, std::function<void(const QString &)>>> changes{
        {"replaced", [](const QString &path) {
             QFile::remove(path);
             writeFile(path, readAll(QStringLiteral(QUILLMOTE_SAMPLE_PNG)));
         }},
        {"edited", [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("x");
         }},
    };
    for (const auto &[name, change] : changes) {
        const QString source = capture();
        // The coordinator receives the path and the body that does the deletion. Changing the file
        // before calling the body hits the gap between the first checks and the deletion, so the
        // body has to check again.
        ops.setCoordinator([&](const QString &path, const std::function<void(const QString &)> &body) {
            change(path);
            body(path);
        });
        EXPECT_EQ(taskFailure(ops.trashPortable(frameAt(source), root)),
                  QString::fromUtf8(CatalogError::messageFor(CatalogError::Kind::missingMetadata)))
            << name;
        EXPECT_TRUE(QFile::exists(source)) << name;
        // The coordinator refers to the loop's current change, so it is cleared before the next
        // round. The next capture then starts without it.
        ops.setCoordinator({});
    }
}

TEST_F(MoveTest, TrashMovesTheFileWithItsTrashInfo)
{
    const QString source = capture();
    const std::optional<QString> inTrash = complete(ops.trashPortable(frameAt(source), root));
    ASSERT_TRUE(inTrash);
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_TRUE(QFile::exists(*inTrash));
    // A trash folder has files and info side by side, and the info file has the trashed file's
    // name with .trashinfo added. The path goes up from files and down into info.
    const QString info = QFileInfo(*inTrash).dir().absolutePath() + QStringLiteral("/../info/")
        + QFileInfo(*inTrash).fileName() + QStringLiteral(".trashinfo");
    const QByteArray text = readAll(info);
    EXPECT_TRUE(text.startsWith("[Trash Info]\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Path=")) << text.toStdString();
    EXPECT_TRUE(text.contains("DeletionDate=")) << text.toStdString();
}

// Names are bytes: a frame whose name is not UTF-8 is moved and trashed by
// its own name, never by a lossy spelling of it.
TEST_F(MoveTest, ANameThatIsNotUTF8IsMovedAndTrashedByItsBytes)
{
    for (const bool trash : {false, true}) {
        SCOPED_TRACE(trash ? "trash" : "move");
        // The byte 0xe9 followed by a hyphen is not valid UTF-8, yet Linux accepts it in a file
        // name. The letter before the suffix keeps the two rounds apart.
        const QByteArray bytes = QFile::encodeName(root) + "/caf\xe9-" + (trash ? "t" : "m") + ".png";
        ASSERT_EQ(::rename(QFile::encodeName(capture()).constData(), bytes.constData()), 0);
        // The platform's decoding must be reversible by its own encoding. Qt's encoding of the
        // same string gives other bytes, which the assertion below confirms, and those bytes name
        // the decoy file.
        const QString source = platform::decodeFileName(bytes);
        // The lossy spelling names another file, which must stay untouched.
        const QByteArray lossy = QFile::encodeName(source);
        ASSERT_NE(lossy, bytes);
        writeFile(QFile::decodeName(lossy), "another file");
        // Existence is checked with stat on the raw bytes, because QFile would look for the lossy
        // name and find the decoy.
        struct stat status{};
        if (trash) {
            const std::optional<QString> inTrash = complete(ops.trashPortable(frameAt(source), root));
            ASSERT_TRUE(inTrash);
            EXPECT_TRUE(platform::encodeFileName(*inTrash).endsWith("caf\xe9-t.png"));
            EXPECT_EQ(::stat(platform::encodeFileName(*inTrash).constData(), &status), 0);
        } else {
            const storage::MoveReceipt receipt = move(source, destination);
            EXPECT_EQ(platform::encodeFileName(receipt.destinationName), QByteArray("caf\xe9-m.png"));
            EXPECT_EQ(::stat((QFile::encodeName(destination) + "/caf\xe9-m.png").constData(), &status), 0);
        }
        EXPECT_NE(::stat(bytes.constData(), &status), 0) << "the frame left its place";
        EXPECT_EQ(readAll(QFile::decodeName(lossy)), "another file");
        QFile::remove(QFile::decodeName(lossy));
    }
}

TEST(Trash, WritesAnEscapedInfoInTheTrashOfTheFilesOwnVolume)
{
    TemporaryDirectory temp;
    // The process ID keeps test runs going on at the same time out of each other's folder.
    const QString shm = QStringLiteral("/dev/shm/quillmote-trash-") + QString::number(::getpid());
    const auto shmValues = platform::fileValues(QStringLiteral("/dev/shm"));
    const auto tempValues = platform::fileValues(temp.path());
    std::vector<QString> folders{temp.filePath(QStringLiteral("Folder"))};
    if (shmValues && tempValues && shmValues->device() != tempValues->device())
        folders.push_back(shm);
    else
        std::cout << "note: /dev/shm is on the same volume as the test folder; the other-volume Trash is not run\n";
    for (const QString &folder : folders) {
        ASSERT_TRUE(QDir().mkpath(folder));
        // Three characters that need escaping: a space, the percent sign itself, and a letter that
        // takes two bytes in UTF-8.
        const QString file = folder + QStringLiteral("/a b%\u00e9.png");
        writeFile(file, "frame");
        const std::optional<QString> inTrash = storage::Trash::moveToTrash(file);
        ASSERT_TRUE(inTrash);
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(readAll(*inTrash), "frame");
        // Two levels up from the trashed file: first the files folder, then the trash folder
        // itself.
        const QString trash = QFileInfo(QFileInfo(*inTrash).path()).path();
        const QString infoPath = trash + QStringLiteral("/info/") + QFileInfo(*inTrash).fileName() + QStringLiteral(".trashinfo");
        const QString info = QString::fromUtf8(readAll(infoPath));
        const bool home = folder != shm;
        if (home)
            EXPECT_EQ(trash, platform::Paths::applicationSupportDirectory() + QStringLiteral("/Trash"));
        else
            EXPECT_EQ(trash, QStringLiteral("/dev/shm/.Trash-") + QString::number(::getuid()));
        // Absolute in the home Trash, relative to the volume's top otherwise.
        const QString expectedPath = home ? QString::fromLatin1(QFile::encodeName(file).toPercentEncoding("/"))
                                          : QString::fromLatin1(QFile::encodeName(file.mid(9)).toPercentEncoding("/"));
        // The pattern covers the whole text, so an extra line fails too. On the other volume the
        // expected path drops the nine characters of "/dev/shm/", which makes it relative to the
        // top of the volume. Slashes stay unescaped, and the date has no time zone.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[Trash Info\\]\nPath=") + QRegularExpression::escape(expectedPath)
                                       + QStringLiteral("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$"))
                        .match(info)
                        .hasMatch())
            << info.toStdString();
        // The space becomes %20, the percent sign %25, and the accented letter its two UTF-8
        // bytes, %C3%A9. Escaping the percent sign is what keeps the path decodable.
        EXPECT_TRUE(info.contains(QStringLiteral("a%20b%25%C3%A9.png")));
        // A second file of the same name gets another name beside it.
        writeFile(file, "second");
        const std::optional<QString> second = storage::Trash::moveToTrash(file);
        ASSERT_TRUE(second);
        EXPECT_NE(*second, *inTrash);
        // The second deletion must not overwrite the first: the file already in the trash still
        // has its own content.
        EXPECT_EQ(readAll(*inTrash), "frame");
        if (!home) {
            // This trash folder lies in /dev/shm, outside the temporary folder, so it is not
            // removed with it. Each file is deleted together with its info file.
            for (const QString &path : {*inTrash, *second}) {
                QFile::remove(path);
                QFile::remove(trash + QStringLiteral("/info/") + QFileInfo(path).fileName() + QStringLiteral(".trashinfo"));
            }
            QDir(shm).removeRecursively();
        }
    }
}

} // namespace
