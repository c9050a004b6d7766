// Independent readers: exiftool and exiv2 read the packets we write, and we
// read and merge packets that exiftool rewrote.

#include "XmpContainers.h"

#include "app/model/XmpPacket.h"
#include "platform/Json.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QProcess>
#include <QStandardPaths>

namespace {

using namespace model;

// Gives the same values on each call, so the tests can compare a decoded packet with a fresh copy.
// The ampersands, accents and emoji exercise XML escaping and UTF-8, and both time values have
// fractions. The result must have descriptionText set, because expectedValues dereferences it.
FrameProvenance provenance()
{
    FrameProvenance p;
    p.captureID = QStringLiteral("e4b1a97c-1f0e-4c3a-9d7b-0a1b2c3d4e5f");
    p.sourceID = QStringLiteral("youtube:abc");
    p.title = QStringLiteral("Sunset over Lisbon & \u00E9t\u00E9 \U0001F305");
    p.sourceURL = Url::fromString(QStringLiteral("https://www.youtube.com/watch?v=abc&list=x"));
    p.videoTimeSeconds = 65.5;
    p.capturedAt = Date::fromUnixSeconds(1709672649.25);
    p.timezoneOffsetSeconds = 3600;
    p.creatorTool = QStringLiteral("Quillmote");
    p.captureMethod = QStringLiteral("direct");
    p.timestampAccuracy = QStringLiteral("approximate");
    return p.describingCapture(1920, 1080);
}

struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun result;
    // waitForFinished returns false if the program can't start or runs past 60 seconds. The result
    // then keeps exit code -1 and empty output, so a check for 0 fails, and the QProcess
    // destructor kills a program that is still running.
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString writeFile(const testsupport::TemporaryDirectory &directory, const QString &name, const QByteArray &bytes)
{
    const QString path = directory.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// This is a macro because GTEST_SKIP returns from the function it stands in, so it belongs
// directly in a test body, ahead of the first run of the tool. The name has to be a string
// literal, for QStringLiteral and for joining with the message text.
#define REQUIRE_TOOL(name)                                                                                             \
    if (QStandardPaths::findExecutable(QStringLiteral(name)).isEmpty())                                               \
    GTEST_SKIP() << name " is not installed"

// The expected values as the tools name them, for the provenance above.
struct Expected
{
    const char *exiftoolTag;
    const char *exiv2Key;
    QString value;
};

QList<Expected> expectedValues()
{
    const FrameProvenance p = provenance();
    // exiftool shows dates with colons in the date part and a space for the T.
    QString exiftoolDate = XmpPacket::dateString(p.capturedAt, p.timezoneOffsetSeconds);
    // Each replacement swaps one character for one, so the later offsets stay valid: YYYY-MM-DDT
    // becomes YYYY:MM:DD and a space.
    exiftoolDate.replace(4, 1, QLatin1Char(':')).replace(7, 1, QLatin1Char(':')).replace(10, 1, QLatin1Char(' '));
    // CreateDate takes two rows, one per tool, because the tools show the same date differently. A
    // null name makes the reader in question skip the row.
    return {
        {"XMP-dc:Title", "Xmp.dc.title", *p.title},
        {"XMP-dc:Description", "Xmp.dc.description", *p.descriptionText},
        {"XMP-dc:Source", "Xmp.dc.source", p.sourceURL->text()},
        {"XMP-xmp:CreateDate", nullptr, exiftoolDate},
        {nullptr, "Xmp.xmp.CreateDate", XmpPacket::dateString(p.capturedAt, p.timezoneOffsetSeconds)},
        {"XMP-xmp:CreatorTool", "Xmp.xmp.CreatorTool", p.creatorTool},
        {"XMP-qmprov:SchemaVersion", "Xmp.qmprov.SchemaVersion", QStringLiteral("1")},
        {"XMP-qmprov:CaptureID", "Xmp.qmprov.CaptureID", p.captureID},
        {"XMP-qmprov:SourceGroupID", "Xmp.qmprov.SourceGroupID", p.sourceID},
        {"XMP-qmprov:VideoSeconds", "Xmp.qmprov.VideoSeconds", QStringLiteral("65.5")},
        {"XMP-qmprov:CaptureMethod", "Xmp.qmprov.CaptureMethod", *p.captureMethod},
        {"XMP-qmprov:TimestampAccuracy", "Xmp.qmprov.TimestampAccuracy", *p.timestampAccuracy},
    };
}

// exiftool's XMP tags of a file, every value as text.
QMap<QString, QString> exiftoolTags(const QString &path)
{
    // -j prints JSON, -G1 puts the namespace group in front of each name, as in XMP-dc:Title, and
    // -XMP:all leaves other metadata out.
    const ToolRun result = run(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-G1"), QStringLiteral("-XMP:all"), path});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    QMap<QString, QString> tags;
    const auto json = platform::json::parse(result.out.toStdString());
    // The output is an array with one object per file. Without one, the map stays empty, so the
    // caller's comparisons fail and front() isn't called on an empty array.
    if (!json.is_array() || json.empty())
        return tags;
    // Strings are taken without their JSON quotes, while other values go through dump(): the
    // number 65.5 becomes the text 65.5 and a list becomes its compact JSON.
    for (const auto &[key, value] : json.front().items())
        tags.insert(QString::fromStdString(key),
                    value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump()));
    return tags;
}

// exiv2's XMP keys of a file; a language alternative shows its x-default text.
QMap<QString, QString> exiv2Keys(const QString &path)
{
    const ToolRun result = run(QStringLiteral("exiv2"), {QStringLiteral("-PXkt"), path});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    // exiv2 can print warnings and still exit with 0, so the error output has to be empty as well.
    EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
    QMap<QString, QString> keys;
    for (const QString &line : QString::fromUtf8(result.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The key ends at the first space, and the padding after it is trimmed off the value. A
        // line such as Xmp.dc.title lang="x-default" Sunset gives the key Xmp.dc.title and the
        // value Sunset.
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        QString value = line.mid(space).trimmed();
        value.remove(QRegularExpression(QStringLiteral("^lang=\"x-default\" ")));
        keys.insert(line.left(space), value);
    }
    return keys;
}

// Every expected value the reader names, as it reads our packet in a PNG and in a JPEG.
void expectReadsOurPacket(QMap<QString, QString> (*read)(const QString &path), const char *Expected::*name)
{
    testsupport::TemporaryDirectory directory;
    const QByteArray packet = XmpPacket::packet(provenance(), std::nullopt);
    for (const QString &path : {writeFile(directory, QStringLiteral("frame.png"), testxmp::pngWithXmp(packet)),
                                writeFile(directory, QStringLiteral("frame.jpg"), testxmp::jpegWithXmp(packet))}) {
        const auto values = read(path);
        // The member pointer picks the column of names that belongs to the reader, so read and
        // name must be for the same tool.
        for (const Expected &expected : expectedValues())
            if (const char *tag = expected.*name) {
                EXPECT_EQ(values.value(QLatin1String(tag)).toStdString(), expected.value.toStdString())
                    << tag << " in " << path.toStdString();
            }
    }
}

TEST(XmpInterop, ExiftoolReadsOurPacketInPngAndJpeg)
{
    REQUIRE_TOOL("exiftool");
    expectReadsOurPacket(exiftoolTags, &Expected::exiftoolTag);
}

TEST(XmpInterop, Exiv2ReadsOurPacketInPngAndJpeg)
{
    REQUIRE_TOOL("exiv2");
    expectReadsOurPacket(exiv2Keys, &Expected::exiv2Key);
}

// exiftool's own packet of a file, as it stored it.
QByteArray exiftoolPacket(const QString &path)
{
    const ToolRun result = run(QStringLiteral("exiftool"), {QStringLiteral("-b"), QStringLiteral("-XMP"), path});
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return result.out;
}

// The two Subject entries add up to one list of two items. Each entry is passed as one argument
// without a shell, so the spaces need no quotes.
const QStringList foreignAssignments = {
    QStringLiteral("-XMP-dc:Creator=Someone Else"),
    QStringLiteral("-XMP-dc:Subject=cats"),
    QStringLiteral("-XMP-dc:Subject=sunsets"),
    QStringLiteral("-XMP-xmp:Rating=3"),
    QStringLiteral("-XMP-photoshop:Headline=A headline"),
};

// Must match foreignAssignments. Subject is a list, so exiftoolTags gives it as compact JSON text,
// without a space after the comma.
void expectForeignTags(const QMap<QString, QString> &tags)
{
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Creator")), QStringLiteral("Someone Else"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Subject")), QStringLiteral("[\"cats\",\"sunsets\"]"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-xmp:Rating")), QStringLiteral("3"));
    EXPECT_EQ(tags.value(QStringLiteral("XMP-photoshop:Headline")), QStringLiteral("A headline"));
}

TEST(XmpInterop, PacketRewrittenByExiftoolReadsAndMergesWithoutLoss)
{
    REQUIRE_TOOL("exiftool");
    testsupport::TemporaryDirectory directory;
    const FrameProvenance p = provenance();
    const QString path = writeFile(directory, QStringLiteral("frame.png"),
                                   testxmp::pngWithXmp(XmpPacket::packet(p, std::nullopt)));
    const ToolRun edit = run(QStringLiteral("exiftool"), QStringList{QStringLiteral("-overwrite_original")} + foreignAssignments + QStringList{path});
    ASSERT_EQ(edit.exitCode, 0) << edit.err.constData();

    const QByteArray rewritten = exiftoolPacket(path);
    // Shows that the edit reached the packet; otherwise the decode below could pass on our own
    // untouched packet.
    ASSERT_TRUE(rewritten.contains("Someone Else")) << rewritten.constData();
    EXPECT_EQ(XmpPacket::decode(rewritten), p);

    // This merges p into a packet that already holds it. A literal < can't stand in XML text, so
    // counting it below counts tags, and an element added by the merge would raise the count.
    const QByteArray merged = XmpPacket::packet(p, rewritten);
    EXPECT_EQ(XmpPacket::decode(merged), p);
    // Every property was there already: the merge adds no element, and exiftool
    // reads everything it wrote.
    EXPECT_EQ(merged.count('<'), rewritten.count('<'));
    const auto tags = exiftoolTags(writeFile(directory, QStringLiteral("merged.png"), testxmp::pngWithXmp(merged)));
    expectForeignTags(tags);
    EXPECT_EQ(tags.value(QStringLiteral("XMP-qmprov:CaptureID")), p.captureID);
}

TEST(XmpInterop, ForeignExiftoolPacketGainsOurProvenanceWithoutLoss)
{
    REQUIRE_TOOL("exiftool");
    testsupport::TemporaryDirectory directory;
    const FrameProvenance p = provenance();
    const QString path = writeFile(directory, QStringLiteral("plain.png"), testxmp::pngWithXmp({}));
    // exiftool writes the title with our own value, so the merge finds it in place and the first
    // element it has to add is dc:description. The search for the start of the block below depends
    // on that.
    const ToolRun edit = run(QStringLiteral("exiftool"),
                             QStringList{QStringLiteral("-overwrite_original"), QStringLiteral("-XMP-dc:Title=") + *p.title}
                                 + foreignAssignments + QStringList{path});
    ASSERT_EQ(edit.exitCode, 0) << edit.err.constData();

    const QByteArray foreign = exiftoolPacket(path);
    // A matching title isn't enough for decode, which finds no provenance in this packet yet.
    EXPECT_EQ(XmpPacket::decode(foreign), std::nullopt);
    const QByteArray merged = XmpPacket::packet(p, foreign);
    EXPECT_EQ(XmpPacket::decode(merged), p);

    // Without our declarations and the block of new elements at the end
    // of the first description, the packet is exiftool's, byte for byte.
    QByteArray stripped = merged;
    const QByteArray declarations = QByteArray(" xmlns:qmprov=\"") + xmpns::provenance
        + "\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
    // The foreign packet declares the xmp prefix too, for Rating, but not right after qmprov, so
    // the joined string has to occur exactly once.
    ASSERT_EQ(stripped.count(declarations), 1) << merged.constData();
    stripped.replace(declarations, "");
    // The cut runs from our first new element up to the closing tag, which stays because the range
    // ends where it begins. The positions are taken after the declarations are gone, since
    // removing those shifts the text.
    const qsizetype blockStart = stripped.indexOf("<dc:description>");
    const qsizetype blockEnd = stripped.indexOf("</rdf:Description>", blockStart);
    // indexOf gives -1 when nothing is found, and these two checks stop the test before remove()
    // would use such a position.
    ASSERT_GT(blockStart, 0) << merged.constData();
    ASSERT_GT(blockEnd, blockStart);
    stripped.remove(blockStart, blockEnd - blockStart);
    EXPECT_EQ(stripped, foreign);

    const auto tags = exiftoolTags(writeFile(directory, QStringLiteral("merged.png"), testxmp::pngWithXmp(merged)));
    expectForeignTags(tags);
    EXPECT_EQ(tags.value(QStringLiteral("XMP-dc:Title")), *p.title);
    EXPECT_EQ(tags.value(QStringLiteral("XMP-qmprov:SourceGroupID")), p.sourceID);

    // exiv2 is optional here: the exiftool checks have run by now, so its absence drops only this
    // block. It reads the merged.png written above.
    if (!QStandardPaths::findExecutable(QStringLiteral("exiv2")).isEmpty()) {
        const auto keys = exiv2Keys(directory.filePath(QStringLiteral("merged.png")));
        EXPECT_EQ(keys.value(QStringLiteral("Xmp.dc.creator")), QStringLiteral("Someone Else"));
        EXPECT_EQ(keys.value(QStringLiteral("Xmp.xmp.Rating")), QStringLiteral("3"));
        EXPECT_EQ(keys.value(QStringLiteral("Xmp.dc.title")), *p.title);
        EXPECT_EQ(keys.value(QStringLiteral("Xmp.qmprov.CaptureID")), p.captureID);
        EXPECT_EQ(keys.value(QStringLiteral("Xmp.dc.description")), *p.descriptionText);
    }
}

} // namespace
