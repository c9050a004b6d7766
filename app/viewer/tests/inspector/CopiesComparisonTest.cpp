#include "InspectorFixture.h"

#include "app/viewer/CopiesComparison.h"

#include "tests/support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using namespace inspectortest;
namespace Copies = viewer::CopiesComparison;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString sha256(const QString &path)
{
    return run(QStringLiteral("sha256sum"), {path}).section(QLatin1Char(' '), 0, 0);
}

QString writePng(const QString &path, QColor color)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(color);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

TEST(CopiesComparison, metadataOnlyCopiesMatchWhilePixelChangesDiffer)
{
    testsupport::TemporaryDirectory dir;
    const QString original = writePng(dir.filePath("original.png"), Qt::darkGreen);
    // exiftool rewrites only the metadata.
    const QString retitled = dir.filePath("retitled.png");
    run(QStringLiteral("exiftool"), {"-q", "-XMP-dc:Title=Another title", "-PNG:Description=Note", "-o", retitled, original});
    const QString repainted = writePng(dir.filePath("repainted.png"), Qt::darkRed);
    QImage jpegImage(64, 48, QImage::Format_RGB32);
    jpegImage.fill(Qt::darkGreen);
    const QString jpeg = dir.filePath("copy.jpg");
    ASSERT_TRUE(jpegImage.save(jpeg, "JPEG"));
    const QString damaged = dir.filePath("damaged.png");
    QFile::copy(original, damaged);
    QFile::resize(damaged, 20);

    ASSERT_NE(sha256(original), sha256(retitled));
    const auto a = Copies::fileDigest(original);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size(), 64);
    EXPECT_EQ(Copies::fileDigest(retitled), a);
    EXPECT_NE(Copies::fileDigest(repainted), a);
    EXPECT_TRUE(Copies::fileDigest(jpeg));
    EXPECT_NE(Copies::fileDigest(jpeg), a);
    EXPECT_FALSE(Copies::fileDigest(damaged));
    EXPECT_FALSE(Copies::fileDigest(dir.filePath("missing.png")));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(Copies::fileDigest(original, stopped.get_token()));
}

TEST(CopiesComparison, labelsFollowTheWholeMap)
{
    struct Case
    {
        const char *name;
        Copies::Digests digests;
        QString label;
    };
    const Case cases[] = {
        {"notYet", {}, "Not compared"},
        {"otherOnly", {{"b", "1"}}, "Not compared"},
        {"alone", {{"a", "1"}}, "Waiting for another copy"},
        {"match", {{"a", "1"}, {"b", "1"}}, "Matches compared copies"},
        {"differ", {{"a", "1"}, {"b", "1"}, {"c", "2"}}, "Different versions present"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Copies::label("a", c.digests), c.label) << c.name;
        EXPECT_EQ(Copies::imagesDiffer(c.digests), c.label == QLatin1String("Different versions present")) << c.name;
    }
}

model::FrameItem copyAt(const QString &id, const QString &path, std::optional<model::FrameProvenance> provenance = {})
{
    model::FrameItem item = frame(id);
    item.url = model::Url::fromLocalFile(path);
    item.provenance = provenance;
    return item;
}

TEST(CopiesComparison, columnsSortByPathAndTheSubtitleCountsEveryCopy)
{
    model::FrameProvenance one;
    one.captureID = "cap";
    one.title = "One";
    model::FrameProvenance two = one;
    two.title = "Two";
    const library::FrameList copies{copyAt("c", "/b/x.png", one), copyAt("a", "/a/x.png", one), copyAt("b", "/b/x.png"),
                                    copyAt("d", "/0/x.png")};
    library::FrameList order;
    for (const model::FrameItem &copy : Copies::sorted(copies))
        order.append(copy);
    EXPECT_EQ(QStringList({order[0].id, order[1].id, order[2].id, order[3].id}), (QStringList{"d", "a", "c", "b"}));
    EXPECT_EQ(Copies::subtitle(copies), QStringLiteral("4 files · Metadata matches"));
    EXPECT_EQ(Copies::subtitle({copyAt("a", "/a", one), copyAt("b", "/b", two)}), QStringLiteral("2 files · Metadata differs"));
    EXPECT_EQ(Copies::subtitle({}), QStringLiteral("0 files · Metadata matches"));
}

TEST(CopiesComparison, rowsWriteTimesAndZonesExactly)
{
    model::FrameProvenance provenance;
    provenance.videoTimeSeconds = 12.0;
    provenance.timezoneOffsetSeconds = -(5 * 3600 + 30 * 60);
    model::FrameItem copy = copyAt("a", "/frames/a/shot.png", provenance);
    copy.isFavorite = true;
    EXPECT_EQ(Copies::videoPosition(copy), QStringLiteral("12.0 seconds"));
    EXPECT_EQ(Copies::timezone(copy), QStringLiteral("UTC\u221205:30"));
    copy.provenance->videoTimeSeconds = 0.125;
    copy.provenance->timezoneOffsetSeconds = 0;
    EXPECT_EQ(Copies::videoPosition(copy), QStringLiteral("0.125 seconds"));
    EXPECT_EQ(Copies::timezone(copy), QStringLiteral("UTC+00:00"));
    copy.provenance->timezoneOffsetSeconds = 9 * 3600 + 45 * 60;
    EXPECT_EQ(Copies::timezone(copy), QStringLiteral("UTC+09:45"));

    const auto rows = Copies::rows(copy, QStringLiteral("Not compared"));
    QStringList labels;
    for (const auto &row : rows)
        labels.append(row.label);
    EXPECT_EQ(labels, (QStringList{"Location", "Title", "Source", "Video position", "Captured", "Capture timezone",
                                   "Favorite", "Favicon source", "Image comparison"}));
    EXPECT_EQ(rows[0].value, QStringLiteral("/frames/a"));
    EXPECT_EQ(rows[2].value, QStringLiteral("Not saved"));
    EXPECT_EQ(rows[6].value, QStringLiteral("Yes"));
    EXPECT_EQ(rows[8].value, QStringLiteral("Not compared"));

    copy.provenance.reset();
    EXPECT_EQ(Copies::videoPosition(copy), QStringLiteral("Not saved"));
    EXPECT_EQ(Copies::timezone(copy), QStringLiteral("Unknown"));
}

TEST(CopiesComparison, aDigestRunFillsOneCopyAtATimeAndARestartDropsTheOldRun)
{
    testsupport::TemporaryDirectory dir;
    const QString a = writePng(dir.filePath("a.png"), Qt::blue);
    const QString b = dir.filePath("b.png");
    run(QStringLiteral("exiftool"), {"-q", "-XMP-dc:Title=B", "-o", b, a});
    const QString c = writePng(dir.filePath("c.png"), Qt::yellow);
    const library::FrameList copies{copyAt("a", a), copyAt("b", b), copyAt("gone", dir.filePath("gone.png"))};

    viewer::CopiesDigestRun digests;
    digests.start(copies);
    EXPECT_TRUE(digests.digests().isEmpty());
    // A restart before the first run ends: its results never land.
    digests.start({copyAt("a", a), copyAt("c", c)});
    const QDeadlineTimer deadline(60000);
    while (digests.running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(digests.running());
    EXPECT_EQ(digests.digests().keys().size(), 2);
    EXPECT_EQ(Copies::label("a", digests.digests()), QStringLiteral("Different versions present"));

    digests.start(copies);
    while (digests.running() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Copies::label("a", digests.digests()), QStringLiteral("Matches compared copies"));
    EXPECT_EQ(Copies::label("gone", digests.digests()), QStringLiteral("Not compared"));
}

} // namespace
