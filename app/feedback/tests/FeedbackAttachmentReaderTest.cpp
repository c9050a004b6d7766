// The attachment reader over real files: images and movies written by
// ImageMagick and ffmpeg, and the files it must refuse (links, FIFOs,
// executables, folders, files over budget or changing while read).
#include "app/feedback/FeedbackAttachmentReader.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using feedback::FeedbackAttachment;
using feedback::FeedbackAttachmentFormat;
using feedback::FeedbackAttachmentReader;
using feedback::FeedbackReadBatch;
using feedback::FeedbackCancelled;
using feedback::FeedbackValidationError;
using feedback::FeedbackValidationFailure;
using feedback::maxAttachmentBytes;

using Outcome = std::variant<FeedbackAttachment, FeedbackValidationError, FeedbackCancelled>;

// Turns the reader's two expected exceptions into values the tests can compare. Any other
// exception passes through and fails the test.
Outcome readOutcome(const QString &path, std::int64_t budget = maxAttachmentBytes, std::stop_token stop = {})
{
    try {
        return FeedbackAttachmentReader::read(QUrl::fromLocalFile(path), budget, std::move(stop));
    } catch (const FeedbackValidationFailure &failure) {
        return failure.error();
    } catch (const FeedbackCancelled &cancelled) {
        return cancelled;
    }
}

// Nothing comes back for a cancelled read as well as for a successful one, so a test that expects
// success must also look for the attachment.
std::optional<FeedbackValidationError> refusal(const Outcome &outcome)
{
    if (const auto *error = std::get_if<FeedbackValidationError>(&outcome))
        return *error;
    return std::nullopt;
}

// True only when the program started, ended by itself within two minutes and returned 0. Its error
// output goes to the test's own, where it explains a missing fixture.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(120'000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// An unreadable file gives an empty array, the same as an empty file.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed assertion leaves only this function; the caller goes on. The file is closed on return,
// so its bytes are on hand for whoever opens the path next.
void write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

// A file that starts with `header` and is extended with a hole to `size` bytes.
void writeSparse(const QString &path, const QByteArray &header, std::int64_t size)
{
    // A size below the header's 16 bytes cuts the header short, as the one-byte case of the budget
    // test does. The hole reads as zeros and takes hardly any disk space.
    write(path, header);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), size), 0);
}

// The length is given because the literal contains NUL bytes, at the first of which a plain C
// string would end. These 16 bytes are enough for the reader to accept a file as PNG.
const QByteArray pngHeader("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// The fixtures are written once for the whole suite: the tools take a while.
class FeedbackReaderFixtures : public testing::Test
{
public:
    // Runs once for each suite, so again for FeedbackReadBatches, which inherits it. When a tool
    // is missing it returns early with fixturesMade still false, and SetUp() then skips the tests.
    static void SetUpTestSuite()
    {
        directory = new testsupport::TemporaryDirectory;
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (convert.isEmpty() || ffmpeg.isEmpty())
            return;
        // After the first failure the && chain runs no further commands.
        bool made = true;
        // ImageMagick picks the output format from the file's extension.
        for (const char *suffix : {"png", "jpg", "gif", "webp", "heic"})
            made = made
                && run(convert, {QStringLiteral("-size"), QStringLiteral("24x16"), QStringLiteral("gradient:red-blue"),
                                 fixture(QStringLiteral("image.") + QLatin1String(suffix))});
        // The picture comes from ffmpeg's own test source, so no input file is needed.
        const QStringList movie{QStringLiteral("-v"),    QStringLiteral("error"),
                                QStringLiteral("-f"),    QStringLiteral("lavfi"),
                                QStringLiteral("-i"),    QStringLiteral("testsrc=size=32x32:duration=0.2"),
                                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
        made = made && run(ffmpeg, movie + QStringList{fixture(QStringLiteral("movie.mp4"))});
        // The movie's header first, as a file prepared for streaming has it.
        made = made
            && run(ffmpeg, movie + QStringList{QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                                               fixture(QStringLiteral("movie.mov"))});
        // Set last, so that it is true only when every image and both movies were written.
        fixturesMade = made;
    }

    // Removes the fixtures with their directory. The pointer is cleared so that the next suite
    // starts with a directory of its own.
    static void TearDownTestSuite()
    {
        delete directory;
        directory = nullptr;
    }

    // Usable only between SetUpTestSuite() and TearDownTestSuite(), while the directory exists.
    static QString fixture(const QString &name) { return directory->filePath(name); }

protected:
    // A skip in SetUp() keeps the test body from running, so the tests may rely on the fixtures
    // being there.
    void SetUp() override
    {
        if (!fixturesMade)
            GTEST_SKIP() << "ImageMagick's convert or ffmpeg is missing or failed";
    }

    // New for each test, so that files of the same name in two tests do not meet.
    testsupport::TemporaryDirectory dir;

    // A copy of a fixture under another name.
    QString copy(const QString &fixtureName, const QString &name)
    {
        // Written as a new file rather than linked, which the reader would refuse. New files get
        // no execute permission, which it would refuse too.
        const QString path = dir.filePath(name);
        write(path, contents(fixture(fixtureName)));
        return path;
    }

private:
    // A pointer, so that the directory is made and removed with the suite and not with the
    // program.
    static inline testsupport::TemporaryDirectory *directory = nullptr;
    static inline bool fixturesMade = false;
};

// The digest from a separate tool, to compare with the reader's own. The path is passed without a
// shell, so spaces and quotes in it need no escaping. A failure gives an empty string, which
// matches no digest.
QString sha256sum(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(60'000) || process.exitCode() != 0)
        return {};
    // The line begins with the digest as 64 hexadecimal digits, followed by the file's name.
    return QString::fromLatin1(process.readAllStandardOutput().left(64));
}

TEST_F(FeedbackReaderFixtures, ReadsEveryAcceptedTypeWhole)
{
    // The same content appears under several spellings of its extension, since case must not
    // matter and both jpg and jpeg count. The last name has quotes and a non-ASCII letter, which
    // must come back unchanged.
    const struct
    {
        const char *fixture;
        const char *name;
        const char *mimeType;
    } cases[] = {
        {"image.png", "shot.png", "image/png"},
        {"image.png", "SHOT.PNG", "image/png"},
        {"image.jpg", "photo.jpg", "image/jpeg"},
        {"image.jpg", "photo.Jpeg", "image/jpeg"},
        {"image.gif", "loop.gif", "image/gif"},
        {"image.webp", "still.webp", "image/webp"},
        {"image.heic", "camera.heic", "image/heic"},
        {"movie.mp4", "clip.mp4", "video/mp4"},
        {"movie.mov", "clip.mov", "video/quicktime"},
        {"image.png", "name with \"quotes\" and ü.png", "image/png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = copy(QLatin1String(c.fixture), QString::fromUtf8(c.name));
        const Outcome outcome = readOutcome(path);
        // The streamed part is evaluated only when the assertion fails. Without a stop request the
        // outcome is then a refusal, so there is a value to dereference.
        ASSERT_TRUE(std::holds_alternative<FeedbackAttachment>(outcome)) << int(*refusal(outcome));
        const auto &attachment = std::get<FeedbackAttachment>(outcome);
        EXPECT_EQ(attachment.filename, QString::fromUtf8(c.name));
        EXPECT_EQ(attachment.mimeType, QLatin1String(c.mimeType));
        EXPECT_EQ(attachment.data, contents(path));
        EXPECT_EQ(attachment.sha256, sha256sum(path));
        EXPECT_FALSE(attachment.id.isNull());
    }
    // Each reading makes a new identity.
    const QString path = copy(QStringLiteral("image.png"), QStringLiteral("twice.png"));
    EXPECT_NE(std::get<FeedbackAttachment>(readOutcome(path)).id, std::get<FeedbackAttachment>(readOutcome(path)).id);
}

TEST_F(FeedbackReaderFixtures, AMovieWithoutFileTypeBoxIsAcceptedByItsFirstBox)
{
    // The tool's movie with its leading "ftyp" box cut off starts with "moov".
    QByteArray movie = contents(fixture(QStringLiteral("movie.mov")));
    // The box size is a big-endian 32-bit number, so its last byte is the whole size as long as
    // the box is shorter than 256 bytes: 00 00 00 14 means 20.
    const auto ftypSize = qsizetype(quint8(movie[3]));
    ASSERT_EQ(movie.mid(4, 4), "ftyp");
    movie.remove(0, ftypSize);
    // Holds because the fixture was made with +faststart, which puts "moov" ahead of the media
    // data.
    ASSERT_EQ(movie.mid(4, 4), "moov");
    const QString path = dir.filePath(QStringLiteral("bare.mov"));
    write(path, movie);
    const Outcome outcome = readOutcome(path);
    ASSERT_TRUE(std::holds_alternative<FeedbackAttachment>(outcome));
    EXPECT_EQ(std::get<FeedbackAttachment>(outcome).mimeType, QStringLiteral("video/quicktime"));
}

TEST_F(FeedbackReaderFixtures, TheExtensionChoosesTheTypeAndTheContentMustMatchIt)
{
    // The first six files are intact but of another type than their name says. In the others the
    // content is a good PNG, so the refusal can come only from the name: no extension, nothing
    // before it, the last extension not accepted, or a control character.
    const struct
    {
        const char *fixture;
        const char *name;
        FeedbackValidationError error;
    } cases[] = {
        {"image.png", "shot.gif", FeedbackValidationError::contentMismatch},
        {"image.jpg", "photo.png", FeedbackValidationError::contentMismatch},
        {"image.webp", "still.heic", FeedbackValidationError::contentMismatch},
        {"image.heic", "camera.mp4", FeedbackValidationError::contentMismatch},
        {"movie.mp4", "clip.mov", FeedbackValidationError::contentMismatch},
        {"movie.mov", "clip.mp4", FeedbackValidationError::contentMismatch},
        {"image.png", "shot", FeedbackValidationError::unsupportedType},
        {"image.png", ".png", FeedbackValidationError::unsupportedType},
        {"image.png", "shot.png.txt", FeedbackValidationError::unsupportedType},
        {"image.png", "shot.tiff", FeedbackValidationError::unsupportedType},
        {"image.png", "line\nbreak.png", FeedbackValidationError::invalidFilename},
        {"image.png", "tab\t.png", FeedbackValidationError::invalidFilename},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(readOutcome(copy(QLatin1String(c.fixture), QString::fromUtf8(c.name)))), c.error);
    }
}

TEST_F(FeedbackReaderFixtures, OnlyAPlainRegularFileIsOpened)
{
    // The link below points at this acceptable file, so that being a link is the only reason to
    // refuse it.
    const QString png = copy(QStringLiteral("image.png"), QStringLiteral("shot.png"));

    const QString link = dir.filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(png, link));
    EXPECT_EQ(refusal(readOutcome(link)), FeedbackValidationError::unsafeFile);

    const QString folder = dir.filePath(QStringLiteral("folder.png"));
    // The folder's name ends in .png, so the name alone does not get it refused.
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_EQ(refusal(readOutcome(folder)), FeedbackValidationError::unsafeFile);

    // Opened for reading, a FIFO without a writer would block forever.
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    EXPECT_EQ(refusal(readOutcome(fifo)), FeedbackValidationError::unsafeFile);

    // Each execute bit alone must be enough. The bit's decimal value goes into the name:
    // run64.png, run8.png and run1.png.
    for (const mode_t executable : {S_IXUSR, S_IXGRP, S_IXOTH}) {
        const QString path = copy(QStringLiteral("image.png"), QStringLiteral("run%1.png").arg(executable));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644 | executable), 0);
        EXPECT_EQ(refusal(readOutcome(path)), FeedbackValidationError::unsafeFile) << executable;
    }

    // A missing file is reported as unreadable, not as unsafe.
    EXPECT_EQ(refusal(readOutcome(dir.filePath(QStringLiteral("gone.png")))), FeedbackValidationError::unreadableFile);

    const QString empty = dir.filePath(QStringLiteral("empty.png"));
    write(empty, {});
    // An empty file has an error of its own, although it would fail the signature check as well.
    EXPECT_EQ(refusal(readOutcome(empty)), FeedbackValidationError::emptyFile);

    // readOutcome() takes local paths, so a remote URL needs its own call with the same
    // translation of the exception.
    EXPECT_EQ(refusal([&]() -> Outcome {
                  try {
                      return FeedbackAttachmentReader::read(QUrl(QStringLiteral("https://example.com/shot.png")),
                                                            maxAttachmentBytes);
                  } catch (const FeedbackValidationFailure &failure) {
                      return failure.error();
                  }
              }()),
              FeedbackValidationError::unsafeFile);
}

TEST_F(FeedbackReaderFixtures, AFileThatCannotBeOpenedIsUnreadable)
{
    // Permissions do not stop the superuser, who runs the tests in CI.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: a mode 000 file is still readable";
    const QString path = copy(QStringLiteral("image.png"), QStringLiteral("locked.png"));
    // With no permission bits left, opening fails for the file's owner too.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    EXPECT_EQ(refusal(readOutcome(path)), FeedbackValidationError::unreadableFile);
}

TEST_F(FeedbackReaderFixtures, TheBudgetHoldsAtItsLimit)
{
    // Sizes at a limit pass and one byte more fails. The file of one byte is no valid PNG, yet the
    // expected error is about its size: the budget is checked before the content.
    const struct
    {
        std::int64_t size;
        std::int64_t budget;
        std::optional<FeedbackValidationError> error;
    } cases[] = {
        {1'000, 1'000, std::nullopt},
        {1'001, 1'000, FeedbackValidationError::totalTooLarge},
        {1, 0, FeedbackValidationError::totalTooLarge},
        {maxAttachmentBytes, maxAttachmentBytes, std::nullopt},
        {maxAttachmentBytes + 1, maxAttachmentBytes, FeedbackValidationError::totalTooLarge},
        // A larger budget never lifts the limit of one report.
        {maxAttachmentBytes + 1, 2 * maxAttachmentBytes, FeedbackValidationError::totalTooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, budget " << c.budget);
        const QString path = dir.filePath(QStringLiteral("big.png"));
        writeSparse(path, pngHeader, c.size);
        const Outcome outcome = readOutcome(path, c.budget);
        EXPECT_EQ(refusal(outcome), c.error);
        // An empty refusal could also mean a cancelled read, so the attachment is looked for
        // explicitly, and its size shows that the hole was read as well.
        if (!c.error) {
            ASSERT_TRUE(std::holds_alternative<FeedbackAttachment>(outcome));
            EXPECT_EQ(std::get<FeedbackAttachment>(outcome).data.size(), c.size);
        }
        QFile::remove(path);
    }
}

// Runs `change` on the file over and over on another thread while the reader
// reads it, from before the read starts until it has returned.
Outcome readWhileChanging(const QString &path, const std::function<void(int fd, int round)> &change)
{
    // O_APPEND makes each write extend the file instead of overwriting the header, whose damage
    // would be a different reason for refusal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The callers expect changedFile, so this value makes them fail.
    if (fd < 0)
        return FeedbackValidationError::unreadableFile;
    std::atomic<bool> done = false;
    std::atomic<int> rounds = 0;
    // The round is counted even when an assertion inside `change` fails, since that leaves only
    // the callback. The wait below therefore ends in any case.
    std::thread changer([&] {
        while (!done.load()) {
            change(fd, rounds.load());
            rounds.fetch_add(1);
        }
    });
    // Without this wait a short read could be over before the other thread has made its first
    // change.
    while (rounds.load() == 0)
        std::this_thread::yield();
    Outcome outcome = readOutcome(path);
    // Set only after the read has returned, so that the changes cover all of it. The thread is
    // joined before the descriptor it uses is closed.
    done = true;
    changer.join();
    ::close(fd);
    return outcome;
}

TEST_F(FeedbackReaderFixtures, AFileChangingWhileReadIsRefused)
{
    const QString growing = dir.filePath(QStringLiteral("growing.png"));
    // 32 MB keep the reader busy long enough for many changes to fall into the read.
    writeSparse(growing, pngHeader, 32'000'000);
    EXPECT_EQ(refusal(readWhileChanging(growing,
                                        [](int fd, int) { ASSERT_EQ(::write(fd, "x", 1), 1); })),
              FeedbackValidationError::changedFile);

    // Same size, only the modification time moves, a nanosecond at a time.
    const QString touched = dir.filePath(QStringLiteral("touched.png"));
    writeSparse(touched, pngHeader, 32'000'000);
    EXPECT_EQ(refusal(readWhileChanging(touched,
                                        [](int fd, int round) {
                                            // The access time is left alone. The seconds stay
                                            // fixed and the nanoseconds run from 0 to 999,999,998,
                                            // within the range futimens() accepts, so successive
                                            // rounds set different times.
                                            const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, round % 999'999'999}};
                                            ASSERT_EQ(::futimens(fd, times), 0);
                                        })),
              FeedbackValidationError::changedFile);
}

// The reader's position in `path`, through /proc, once it has the file open.
std::optional<std::int64_t> readerPosition(const QString &path)
{
    // The links in /proc/self/fd name the resolved path, so the path given must be resolved before
    // the two are compared.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) != target)
            continue;
        // The file has a line such as "pos: 65536"; the number after the first four characters is
        // the descriptor's offset.
        const QByteArray info = contents(QStringLiteral("/proc/self/fdinfo/") + fd);
        for (const QByteArray &line : info.split('\n'))
            if (line.startsWith("pos:"))
                return line.mid(4).trimmed().toLongLong();
    }
    // The file is not open: the reader has not reached it yet or has closed it already.
    return std::nullopt;
}

TEST_F(FeedbackReaderFixtures, CancellationStopsTheReadBetweenBlocks)
{
    const QString path = dir.filePath(QStringLiteral("large.png"));
    // The largest file the reader accepts gives the longest read, and so the most time to stop it
    // midway.
    writeSparse(path, pngHeader, maxAttachmentBytes);

    // A token that is stopped from the start must end the read as cancelled, not as an error.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(std::holds_alternative<FeedbackCancelled>(readOutcome(path, maxAttachmentBytes,
                                                                          stopped.get_token())));

    // Stopped once the reader is past its first block and short of the end.
    std::stop_source stop;
    // Written by the reader's thread and looked at only after join(), so it needs no lock.
    std::optional<Outcome> outcome;
    std::thread reader([&] { outcome = readOutcome(path, maxAttachmentBytes, stop.get_token()); });
    std::optional<std::int64_t> position;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Offset 0 means the file is open but nothing has been read. If the read ends unnoticed, the
    // position is empty again, the loop runs into its 30 seconds, and the assertion on `position`
    // fails instead of the test hanging.
    while ((!position || *position == 0) && std::chrono::steady_clock::now() < deadline)
        position = readerPosition(path);
    stop.request_stop();
    reader.join();
    ASSERT_TRUE(position);
    // The last position seen lies before the end, so the read was still under way when it was
    // sampled.
    EXPECT_LT(*position, maxAttachmentBytes);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<FeedbackCancelled>(*outcome));
}

TEST(FeedbackAttachmentFormat, SignaturesOfTheChosenType)
{
    // An "ftyp" box: size, type, major brand, minor version, compatible brands.
    const auto ftyp = [](quint32 size, const QByteArray &brands, qsizetype padTo = 0) {
        // The size written is the one passed in, not the real length, so that cases can make the
        // two disagree. ftyp(24, "XXXXisomYYYY") is consistent: 4 + 4 + 4 + 4 + 8 bytes.
        QByteArray box;
        for (int shift : {24, 16, 8, 0})
            box.append(char(size >> shift & 0xff));
        box.append("ftyp").append(brands.left(4)).append(QByteArray(4, '\0')).append(brands.mid(4));
        return box.leftJustified(padTo, '\0');
    };
    const auto box = [](quint32 size, const char *type, qsizetype total) {
        QByteArray bytes;
        for (int shift : {24, 16, 8, 0})
            bytes.append(char(size >> shift & 0xff));
        // Pads to `total` bytes whatever size is declared: box(17, "moov", 16) claims one byte
        // more than there is.
        return bytes.append(type).leftJustified(total, '\0');
    };
    // The refused boxes declare 22 bytes, which is no whole number of four-byte brands, 4100 where
    // 4096 still passes, more bytes than follow, or 7 where the box header alone takes 8. For a
    // movie without "ftyp" the first box may be "mdat", "wide" or "moov" but not "free". Literals
    // with NUL bytes carry their length.
    const struct
    {
        const char *name;
        QByteArray data;
        std::optional<FeedbackValidationError> error;
    } cases[] = {
        {"a.gif", "GIF87a", std::nullopt},
        {"a.gif", "GIF89a", std::nullopt},
        {"a.gif", "GIF88a", FeedbackValidationError::contentMismatch},
        {"a.webp", QByteArray("RIFF\0\0\0\0WEBP", 12), std::nullopt},
        {"a.webp", QByteArray("RIFF\0\0\0\0WEB", 11), FeedbackValidationError::contentMismatch},
        {"a.jpg", QByteArray("\xff\xd8", 2), FeedbackValidationError::contentMismatch},
        // A compatible brand counts as much as the major one.
        {"a.mp4", ftyp(24, "XXXXisomYYYY"), std::nullopt},
        {"a.mp4", ftyp(16, "M4V "), std::nullopt},
        {"a.mp4", ftyp(22, "XXXXisom", 24), FeedbackValidationError::contentMismatch},
        {"a.mp4", ftyp(4100, "XXXXisom", 4100), FeedbackValidationError::contentMismatch},
        {"a.mp4", ftyp(4096, "XXXXisom", 4096), std::nullopt},
        {"a.mp4", ftyp(32, "XXXXisom", 28), FeedbackValidationError::contentMismatch},
        {"a.mp4", ftyp(20, "isoX\xc9som"), FeedbackValidationError::contentMismatch},
        {"a.heic", ftyp(16, "heix"), std::nullopt},
        {"a.heic", ftyp(20, "mif1avif"), FeedbackValidationError::contentMismatch},
        {"a.mov", ftyp(16, "qt  "), std::nullopt},
        {"a.mov", box(8, "mdat", 8), std::nullopt},
        {"a.mov", box(16, "wide", 16), std::nullopt},
        {"a.mov", box(17, "moov", 16), FeedbackValidationError::contentMismatch},
        {"a.mov", box(7, "moov", 16), FeedbackValidationError::contentMismatch},
        {"a.mov", box(16, "free", 16), FeedbackValidationError::contentMismatch},
        {"a.mov", ftyp(16, "isom"), FeedbackValidationError::contentMismatch},
    };
    for (const auto &c : cases) {
        // The data is binary, so the trace shows it in hexadecimal.
        SCOPED_TRACE(testing::Message() << c.name << " " << c.data.toHex().constData());
        // Stays empty when validate() returns without throwing, which is how the accepted cases
        // are written in the table.
        std::optional<FeedbackValidationError> error;
        try {
            FeedbackAttachmentFormat::validate(QLatin1String(c.name), c.data);
        } catch (const FeedbackValidationFailure &failure) {
            error = failure.error();
        }
        EXPECT_EQ(error, c.error);
    }
}

// Adds helpers for reading several files at once to the fixtures: numbered copies to read, the
// names that came back, and error lines in the form the batch reports them.
class FeedbackReadBatches : public FeedbackReaderFixtures
{
protected:
    QList<QUrl> pngs(int count, const QString &stem = QStringLiteral("shot"))
    {
        QList<QUrl> urls;
        // Counted from 1, so pngs(2) makes shot1.png and shot2.png, in that order.
        for (int i = 1; i <= count; ++i)
            urls.append(QUrl::fromLocalFile(copy(QStringLiteral("image.png"), stem + QString::number(i) + QStringLiteral(".png"))));
        return urls;
    }

    // Keeps the order of the batch, so a comparison checks the order as well as the names.
    static QStringList names(const FeedbackReadBatch &batch)
    {
        QStringList result;
        for (const FeedbackAttachment &attachment : batch.attachments)
            result.append(attachment.filename);
        return result;
    }

    static QString line(const QString &name, FeedbackValidationError error)
    {
        return name + QStringLiteral(": ") + feedback::description(error);
    }
};

TEST_F(FeedbackReadBatches, OpensAtMostFiveAndNamesEveryRefusal)
{
    const QString tooMany = feedback::description(FeedbackValidationError::tooManyFiles);

    // Seven on an empty draft: the first five only, and one line without a name.
    QList<QUrl> seven = pngs(5);
    // These two files do not exist. Had the batch tried to open them, there would be lines about
    // unreadable files; the single line expected below shows that it did not.
    seven.append(QUrl::fromLocalFile(dir.filePath(QStringLiteral("never6.png"))));
    seven.append(QUrl::fromLocalFile(dir.filePath(QStringLiteral("never7.png"))));
    FeedbackReadBatch batch = feedback::readAttachmentBatch(seven, maxAttachmentBytes, 5, {});
    EXPECT_EQ(names(batch), QStringList({QStringLiteral("shot1.png"), QStringLiteral("shot2.png"), QStringLiteral("shot3.png"),
                                        QStringLiteral("shot4.png"), QStringLiteral("shot5.png")}));
    EXPECT_EQ(batch.errorLines, QStringList{tooMany});
    EXPECT_FALSE(batch.cancelled);

    // One slot left: the first file, then a named line for each of the others.
    batch = feedback::readAttachmentBatch(pngs(3, QStringLiteral("slot")), maxAttachmentBytes, 1, {});
    // The second and third file are as good as the first, so only the lack of a slot explains
    // their refusal.
    EXPECT_EQ(names(batch), QStringList{QStringLiteral("slot1.png")});
    EXPECT_EQ(batch.errorLines, QStringList({line(QStringLiteral("slot2.png"), FeedbackValidationError::tooManyFiles),
                                             line(QStringLiteral("slot3.png"), FeedbackValidationError::tooManyFiles)}));

    // Each file is read within what the earlier ones left of the budget, and a
    // refused file neither uses a slot nor stops the batch.
    const QString bad = copy(QStringLiteral("image.jpg"), QStringLiteral("bad.png"));
    // The budget is one byte short of two pictures. With 300 bytes each it would be 599, and the
    // first would leave 299 for the second.
    const auto pngSize = contents(fixture(QStringLiteral("image.png"))).size();
    QList<QUrl> mixed = pngs(2, QStringLiteral("budget"));
    // The refused file comes first: if it used up budget or ended the batch, budget1.png would not
    // be read.
    mixed.insert(0, QUrl::fromLocalFile(bad));
    batch = feedback::readAttachmentBatch(mixed, 2 * pngSize - 1, 2, {});
    EXPECT_EQ(names(batch), QStringList{QStringLiteral("budget1.png")});
    EXPECT_EQ(batch.errorLines,
              QStringList({line(QStringLiteral("bad.png"), FeedbackValidationError::contentMismatch),
                           line(QStringLiteral("budget2.png"), FeedbackValidationError::totalTooLarge)}));
}

TEST_F(FeedbackReadBatches, AStoppedBatchKeepsNothing)
{
    // Both files are acceptable, so the empty result comes from the stop alone, and it must not
    // produce error lines either.
    std::stop_source stop;
    stop.request_stop();
    const FeedbackReadBatch batch = feedback::readAttachmentBatch(pngs(2), maxAttachmentBytes, 5, stop.get_token());
    EXPECT_TRUE(batch.cancelled);
    EXPECT_TRUE(batch.attachments.empty());
    EXPECT_TRUE(batch.errorLines.isEmpty());

    // Also when no file would have been read far enough to notice.
    const QList<QUrl> refused{QUrl::fromLocalFile(dir.filePath(QStringLiteral("notes.txt")))};
    // The name has an unsupported extension and no file behind it, yet the batch must report the
    // stop.
    EXPECT_TRUE(feedback::readAttachmentBatch(refused, maxAttachmentBytes, 5, stop.get_token()).cancelled);
}

// Takes its arguments by value because the coroutine outlives the call. The thread is asked for
// after the co_await, so it is the one on which the caller is resumed.
QCoro::Task<std::pair<FeedbackReadBatch, QThread *>> readInBackground(QList<QUrl> urls, std::stop_token stop)
{
    FeedbackReadBatch batch =
        co_await feedback::startReadingAttachments(std::move(urls), maxAttachmentBytes, 5, std::move(stop));
    co_return std::pair{std::move(batch), QThread::currentThread()};
}

TEST_F(FeedbackReadBatches, RunsOnThePoolAndAnswersOnTheMainThread)
{
    // An empty stop token cannot be stopped, so this batch runs to its end.
    auto [batch, thread] = testsupport::waitFor(readInBackground(pngs(2), {}));
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(names(batch), QStringList({QStringLiteral("shot1.png"), QStringLiteral("shot2.png")}));

    std::stop_source stop;
    stop.request_stop();
    // A stop requested before the start still yields a batch marked as cancelled, not an
    // exception.
    auto [stopped, stoppedThread] = testsupport::waitFor(readInBackground(pngs(2), stop.get_token()));
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.attachments.empty());
}

} // namespace
