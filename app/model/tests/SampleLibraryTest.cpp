/*
 * Checks the frames and folders that SampleLibrary hands out against the sample images in the
 * source tree. Each frames test builds a temporary app bundle with bundleWith, which copies the
 * images in sampleNames, and then compares ids, order and dates of the frames read from it. The
 * folder test needs no bundle and reads the committed images directly, and the last test covers
 * only the default state of LibraryMotionContext.
 */
#include "app/model/SampleLibrary.h"

#include "tests/support/TemporaryDirectory.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace {

using namespace model;

// These are the number parts of the image file names, without raw- and .png; the skipped list of
// bundleWith uses the same bare form. The first and last entries, 19 and 18, match the ids that
// the first test expects at the two ends.
const QStringList sampleNames = {QStringLiteral("19"), QStringLiteral("14"), QStringLiteral("06"), QStringLiteral("03"),
                                  QStringLiteral("05"), QStringLiteral("02"), QStringLiteral("13"), QStringLiteral("01"),
                                  QStringLiteral("04"), QStringLiteral("15"), QStringLiteral("12"), QStringLiteral("16"),
                                  QStringLiteral("18")};

// A bundle whose resources hold the committed sample images, less the skipped ones.
std::optional<platform::Bundle> bundleWith(const testsupport::TemporaryDirectory &directory, const QStringList &skipped = {})
{
    const QString resources = directory.filePath(QStringLiteral("Quillmote.app/Contents/Resources"));
    EXPECT_TRUE(QDir().mkpath(resources));
    const QString samples = testsupport::sourceDirectory() + QStringLiteral("/app/model/resources/samples/");
    for (const QString &name : sampleNames) {
        if (skipped.contains(name))
            continue;
        const QString file = QStringLiteral("raw-%1.png").arg(name);
        // QFile::copy refuses to overwrite, so each call needs a directory that doesn't hold these
        // images yet.
        EXPECT_TRUE(QFile::copy(samples + file, resources + QLatin1Char('/') + file)) << file.toStdString();
    }
    return platform::Bundle::at(directory.filePath(QStringLiteral("Quillmote.app")));
}

TEST(SampleLibrary, ThirteenFramesWithEveryResource)
{
    testsupport::TemporaryDirectory directory;
    const auto frames = SampleLibrary::frames(bundleWith(directory));
    // A wrong count stops the test here, because the fixed indexes below reach up to 12.
    ASSERT_EQ(frames.size(), 13);

    QStringList ids, favorites;
    int apartments = 0, tokyo = 0;
    for (const FrameItem &frame : frames) {
        ids << frame.id;
        if (frame.isFavorite)
            favorites << frame.id;
        apartments += frame.sourceID == QStringLiteral("apartments");
        tokyo += frame.sourceID == QStringLiteral("tokyo");
        EXPECT_EQ(frame.folderID, QStringLiteral("interior"));
        EXPECT_TRUE(frame.isSample);
        EXPECT_TRUE(QFile::exists(frame.url.toLocalFile())) << frame.url.text().toStdString();
        // The id starts with the 7 characters of "sample-", so mid(7) turns sample-19 into 19 and
        // the path must end in /raw-19.png.
        EXPECT_TRUE(frame.url.toLocalFile().endsWith(QStringLiteral("/raw-") + frame.id.mid(7) + QStringLiteral(".png")));
        EXPECT_TRUE(frame.imageRevision.isEmpty());
        EXPECT_FALSE(frame.sourceURL || frame.metadataID || frame.faviconURL || frame.provenance || frame.metadataWarning);
    }
    EXPECT_EQ(ids.first(), QStringLiteral("sample-19"));
    EXPECT_EQ(ids.last(), QStringLiteral("sample-18"));
    EXPECT_EQ(favorites, (QStringList{QStringLiteral("sample-06"), QStringLiteral("sample-13")}));
    EXPECT_EQ(apartments, 9);
    EXPECT_EQ(tokyo, 4);

    EXPECT_EQ(frames.at(0).title, QStringLiteral("Small apartments"));
    EXPECT_EQ(frames.at(12).title, QStringLiteral("Small house in Tokyo"));
    EXPECT_EQ(frames.at(6).timecode, QStringLiteral("15:54"));
    EXPECT_EQ(frames.at(6).pixelWidth, 2560);
    EXPECT_EQ(frames.at(2).pixelHeight, 270);
    EXPECT_EQ(frames.at(0).added, Date::fromUnixSeconds(1788224400));

    // One second apart in table order: newest first is the table reversed.
    auto newestFirst = frames;
    // The dates must differ for this to work: std::sort doesn't keep the order of equal elements,
    // so a repeated date could upset the comparison with frames.
    std::sort(newestFirst.begin(), newestFirst.end(),
              [](const FrameItem &a, const FrameItem &b) { return a.added > b.added; });
    std::reverse(newestFirst.begin(), newestFirst.end());
    EXPECT_EQ(newestFirst, frames);
    for (qsizetype i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames.at(i).added.secondsSinceReferenceDate - frames.at(i - 1).added.secondsSinceReferenceDate, 1.0);
}

TEST(SampleLibrary, MissingResourcesAreSkipped)
{
    testsupport::TemporaryDirectory directory;
    const auto frames = SampleLibrary::frames(bundleWith(directory, {QStringLiteral("06")}));
    ASSERT_EQ(frames.size(), 12);
    QStringList favorites;
    for (const FrameItem &frame : frames)
        if (frame.isFavorite)
            favorites << frame.id;
    EXPECT_EQ(favorites, QStringList{QStringLiteral("sample-13")});
    EXPECT_EQ(frames.at(2).id, QStringLiteral("sample-03"));
    // Leaving out 06 moves 03 from index 3 to index 2, but its date stays the base 1788224400 plus
    // its old position 3.
    EXPECT_EQ(frames.at(2).added, Date::fromUnixSeconds(1788224403)) << "dates follow the table position";

    EXPECT_TRUE(SampleLibrary::frames(std::nullopt).isEmpty());
}

TEST(SampleLibrary, FoldersAndSampleImages)
{
    const auto &folders = SampleLibrary::folders();
    ASSERT_EQ(folders.size(), 2);
    EXPECT_EQ(folders.at(0), (LibraryFolder{QStringLiteral("interior"), QStringLiteral("Interior"), std::nullopt, true,
                                            FolderStatus::ready()}));
    EXPECT_EQ(folders.at(1).id, QStringLiteral("inspiration"));
    EXPECT_EQ(folders.at(1).name, QStringLiteral("Inspiration"));
    // Equal addresses mean that both calls return a reference to the same list.
    EXPECT_EQ(&folders, &SampleLibrary::folders());

    // The committed images are small PNGs in the frames' aspect ratio.
    qint64 total = 0;
    for (const QString &name : sampleNames) {
        QFile file(testsupport::sourceDirectory() + QStringLiteral("/app/model/resources/samples/raw-%1.png").arg(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        // 24 bytes are enough for the size: 8 bytes of signature, 4 of chunk length and 4 of chunk
        // type put the IHDR width at offset 16 and the height at offset 20, both big-endian.
        const QByteArray bytes = file.read(24);
        EXPECT_TRUE(bytes.startsWith("\x89PNG\r\n\x1a\n")) << name.toStdString();
        const quint32 width = qFromBigEndian<quint32>(bytes.constData() + 16);
        const quint32 height = qFromBigEndian<quint32>(bytes.constData() + 20);
        // Cross-multiplying checks 16:9 without division or rounding: 480 by 270 gives 4320 on
        // both sides.
        EXPECT_EQ(width * 9, height * 16) << name.toStdString();
        // size() counts the whole file, although only its first 24 bytes were read. The limit
        // below applies to the sum of all 13 images and is 524288 bytes.
        total += file.size();
    }
    EXPECT_LT(total, 512 * 1024);
}

TEST(LibraryMotionContext, StartsWithNoMotion)
{
    const LibraryMotionContext context;
    EXPECT_EQ(context.reason, std::nullopt);
    EXPECT_EQ(context.sidebarTargetVisible, std::nullopt);
    EXPECT_EQ(context.generation, 0);
    EXPECT_EQ(context.deadline, 0.0);
}

} // namespace
