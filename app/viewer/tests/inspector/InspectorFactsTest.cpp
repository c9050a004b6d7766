/*
 * Checks the facts behind the inspector column: details read from one file, the summary over many
 * files, and the text rows made from frames, folders and a session. The disk tests write real
 * files into a temporary directory and compare what the readers return with the file system. The
 * text tests pass plain values to viewer::InspectorContent and compare strings. Frames, folders
 * and the session come from InspectorFixture.h.
 */
#include "InspectorFixture.h"

#include "app/viewer/InspectorFacts.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using namespace inspectortest;
using viewer::FrameFileDetails;
using viewer::InspectorFileSummary;
namespace Content = viewer::InspectorContent;

// Returns the path so that a call can stand inside another expression. The QFile closes as it
// leaves scope, so the bytes are on disk before the caller reads them. A failed open is recorded
// with EXPECT because ASSERT cannot be used in a function that returns a value.
QString writeFile(const testsupport::TemporaryDirectory &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(InspectorFacts, fileDetailsNameTheTypeAndSize)
{
    testsupport::TemporaryDirectory dir;
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString png = dir.filePath("shot.png");
    ASSERT_TRUE(image.save(png, "PNG"));
    // Taken from the file system, since the length of an encoded PNG depends on the encoder and
    // cannot be written here as a constant.
    const qint64 size = QFileInfo(png).size();
    const auto details = FrameFileDetails::read(png);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->format, QStringLiteral("PNG"));
    EXPECT_EQ(details->bytes, size);
    EXPECT_EQ(details->size, Content::byteCount(size));

    const QString jpeg = dir.filePath("shot.jpg");
    ASSERT_TRUE(image.save(jpeg, "JPEG"));
    // The expected name is "JPG", not the "JPEG" that was given to the writer.
    EXPECT_EQ(FrameFileDetails::read(jpeg)->format, QStringLiteral("JPG"));

    // A readable file of no known type still yields details, and just its format reads
    // "Unavailable". That differs from the paths below, which yield no details at all.
    EXPECT_EQ(FrameFileDetails::read(writeFile(dir, "blob", QByteArray(100, '\0')))->format, QStringLiteral("Unavailable"));
    // A folder where the file was, and a missing file, give no facts.
    QDir(dir.path()).mkdir("folder.png");
    EXPECT_FALSE(FrameFileDetails::read(dir.filePath("folder.png")));
    EXPECT_FALSE(FrameFileDetails::read(dir.filePath("missing.png")));
    // A stop requested before the call wins even over a file that was read without trouble above.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(FrameFileDetails::read(png, stop.get_token()));
}

TEST(InspectorFacts, summarySumsReadableSizesAndCountsTheRest)
{
    testsupport::TemporaryDirectory dir;
    const QString a = writeFile(dir, "a.png", QByteArray(1000, 'a'));
    const QString b = writeFile(dir, "b.png", QByteArray(234, 'b'));
    QDir(dir.path()).mkdir("sub");
    InspectorFileSummary::Request request;
    // Two readable files are mixed with a missing path and a directory. The sizes give 1000 + 234
    // = 1234 bytes, and the other two entries count as unavailable instead of failing the whole
    // read.
    for (const QString &path : {a, dir.filePath("gone.png"), b, dir.filePath("sub")})
        request.files.append({QUrl::fromLocalFile(path), "r1"});
    // The creation date compared below belongs to this folder, not to the files in the list.
    request.folder = QUrl::fromLocalFile(dir.path());
    const auto summary = InspectorFileSummary::read(request);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->bytes, 1234);
    EXPECT_EQ(summary->unavailable, 2);
    // "Created" only where the file system keeps a birth time; stat(1) is the
    // independent answer ("0" or "-" when it has none).
    QProcess stat;
    // %W prints the birth time in whole seconds since the epoch, which is why the comparison below
    // is made in seconds too.
    stat.start("stat", {"--format=%W", dir.path()});
    ASSERT_TRUE(stat.waitForFinished(30000));
    const QString birth = QString::fromUtf8(stat.readAllStandardOutput()).trimmed();
    const bool hasBirth = birth != "0" && birth != "-";
    EXPECT_EQ(summary->created.has_value(), hasBirth);
    if (hasBirth) {
        EXPECT_EQ(summary->created->toSecsSinceEpoch(), birth.toLongLong());
    }

    // An empty request is a valid one and gives a default summary, while a stopped request gives
    // no value. Callers can tell the two apart.
    EXPECT_EQ(InspectorFileSummary::read({}), InspectorFileSummary{});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(InspectorFileSummary::read(request, stop.get_token()));
}

TEST(InspectorFacts, sizeRowAndNote)
{
    struct Case
    {
        const char *name;
        // No value stands for a summary that has not arrived yet. It gives the placeholder text
        // and no note.
        std::optional<InspectorFileSummary> details;
        QString size;
        std::optional<QString> note;
    };
    // Zero bytes alone do not mean "Unavailable": with nothing missing the row shows a size of
    // zero, and with four files missing it shows the word. The note appears from one missing file
    // on, with "frame" in the singular for exactly one.
    const Case cases[] = {
        {"loading", std::nullopt, "Calculating…", std::nullopt},
        {"emptyFolder", InspectorFileSummary{0, 0, {}}, Content::byteCount(0), std::nullopt},
        {"someMissing", InspectorFileSummary{2048, 2, {}}, Content::byteCount(2048), "Size unavailable for 2 frames."},
        {"oneMissing", InspectorFileSummary{10, 1, {}}, Content::byteCount(10), "Size unavailable for 1 frame."},
        {"allMissing", InspectorFileSummary{0, 4, {}}, "Unavailable", "Size unavailable for 4 frames."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Content::sizeText(c.details), c.size) << c.name;
        EXPECT_EQ(Content::unavailableNote(c.details), c.note) << c.name;
    }
}

TEST(InspectorFacts, theColumnShowsThePreviewOrTheSelectionNeverTheFocus)
{
    InspectorFixture f({frame("a"), frame("b"), frame("c")});
    LibrarySession &session = *f.session;
    ASSERT_EQ(session.snapshot().collection().size(), 3);
    // Focus alone leaves the list empty, so the column stays on its summary.
    session.setFocusedID(QStringLiteral("a"));
    EXPECT_TRUE(Content::frames(session).isEmpty());
    EXPECT_EQ(Content::contentID(Content::frames(session)), Content::ContentID::summary);

    session.setSelected({"b"});
    ASSERT_EQ(Content::frames(session).size(), 1);
    EXPECT_EQ(Content::contentID(Content::frames(session)), Content::ContentID::frame);

    session.setSelected({"a", "b", "c"});
    EXPECT_EQ(Content::frames(session).size(), 3);
    // With three frames selected, the preview narrows the column to its own frame.
    session.setPreviewID(QStringLiteral("c"));
    ASSERT_EQ(Content::frames(session).size(), 1);
    EXPECT_EQ(Content::frames(session).first().id, QStringLiteral("c"));
    // A preview id outside the collection gives an empty list and does not fall back to the three
    // frames selected above.
    session.setPreviewID(QStringLiteral("elsewhere"));
    EXPECT_TRUE(Content::frames(session).isEmpty());
}

TEST(InspectorFacts, infoRowsFromTheFrame)
{
    model::FrameItem item = frame("a");
    // The fraction is cut off, not rounded: 99.9 shows as 99.
    item.pixelWidth = 99.9;
    item.pixelHeight = 50;
    EXPECT_EQ(Content::dimensions(item), QStringLiteral("99 × 50 pixels"));
    // frame() sets no provenance, timecode or source URL, so these rows show their fallbacks.
    EXPECT_EQ(Content::captureMethod(item), QStringLiteral("Unknown"));
    EXPECT_EQ(Content::videoPosition(item), QStringLiteral("Not saved"));
    EXPECT_FALSE(Content::sourceLink(item));

    model::FrameProvenance provenance;
    provenance.captureMethod = "screenshot";
    provenance.timestampAccuracy = "approximate";
    item.provenance = provenance;
    // The timecode gives the digits and the accuracy gives the wording: "approximate" puts "About"
    // in front, while "exact" below leaves the timecode bare.
    item.timecode = "1:02";
    EXPECT_EQ(Content::captureMethod(item), QStringLiteral("Screenshot"));
    EXPECT_EQ(Content::videoPosition(item), QStringLiteral("About 1:02"));
    item.provenance->captureMethod = "direct";
    item.provenance->timestampAccuracy = "exact";
    EXPECT_EQ(Content::captureMethod(item), QStringLiteral("Video frame"));
    EXPECT_EQ(Content::videoPosition(item), QStringLiteral("1:02"));
    // A capture method that is not recognised reads the same as a missing one.
    item.provenance->captureMethod = "drawn";
    EXPECT_EQ(Content::captureMethod(item), QStringLiteral("Unknown"));

    // An ftp address and an https address with a user name are both refused as links. The same
    // https address without the user name is accepted.
    item.sourceURL = model::Url::fromString("ftp://files.example/clip");
    EXPECT_FALSE(Content::sourceLink(item));
    item.sourceURL = model::Url::fromString("https://user@video.example/clip");
    EXPECT_FALSE(Content::sourceLink(item));
    item.sourceURL = model::Url::fromString("https://video.example/clip");
    EXPECT_TRUE(Content::sourceLink(item));
}

TEST(InspectorFacts, folderNamesFollowTheSidebarAndCountsGroup)
{
    const library::FolderList folders{folder("one"), folder("two"), folder("three")};
    // The ids run three, one, three, nowhere. The names come out in the order of the folder list,
    // "three" appears once, and the frame whose folder is not in the list adds nothing.
    const FrameList frames{frame("a", "three"), frame("b", "one"), frame("c", "three"), frame("d", "nowhere")};
    EXPECT_EQ(Content::folderNames(frames, folders), QStringLiteral("Folder one\nFolder three"));
    // frame() derives the source id from the frame id, so four ids make four distinct sources.
    EXPECT_EQ(Content::sourceCount(frames), 4);
    EXPECT_EQ(Content::folderName(frames.first(), folders), QStringLiteral("Folder three"));
    EXPECT_FALSE(Content::folderName(frames.last(), folders));
    // The expected text is made with the default locale, so the test does not depend on which
    // group separator the machine uses.
    EXPECT_EQ(Content::count(1234567), QLocale().toString(1234567));
}

TEST(InspectorFacts, toolbarPositionPrefersTheProvenanceTimecode)
{
    struct Case
    {
        const char *name;
        std::optional<double> seconds;
        std::optional<QString> accuracy;
        std::optional<QString> ownTimecode;
        // False leaves the item without any provenance, which is a different state from a
        // provenance whose fields are empty.
        bool provenance;
        std::optional<QString> position;
        QString toolTip;
    };
    // 83.4 seconds drops its fraction and reads 1:23, and 3725 = 3600 + 2 * 60 + 5 reads 1:02:05.
    // Without a video time the frame's own timecode is shown, and then even "approximate" adds no
    // sign.
    const Case cases[] = {
        {"approximate", 83.4, "approximate", std::nullopt, true, QStringLiteral("\u2248 1:23"), "Approximate video position"},
        {"exact", 83.4, "exact", std::nullopt, true, "1:23", "Video position"},
        {"noAccuracy", 3725, std::nullopt, std::nullopt, true, "1:02:05", "Video position"},
        {"noVideoTime", std::nullopt, "approximate", "0:42", true, "0:42", "Video position"},
        {"noProvenance", std::nullopt, std::nullopt, "0:07", false, "0:07", "Video position"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        model::FrameItem item = frame("a");
        item.timecode = c.ownTimecode;
        if (c.provenance) {
            model::FrameProvenance provenance;
            provenance.videoTimeSeconds = c.seconds;
            provenance.timestampAccuracy = c.accuracy;
            item.provenance = provenance;
        }
        const auto position = Content::toolbarPosition(item);
        EXPECT_EQ(position, c.position) << c.name;
        // The tooltip is worked out from the position text alone, so there is nothing to ask for
        // when no position exists.
        if (position) {
            EXPECT_EQ(Content::toolbarPositionToolTip(*position), c.toolTip) << c.name;
        }
    }
}

} // namespace
