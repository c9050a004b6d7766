/*
 * Drives XmpPacket and the number text helpers through GoogleTest tables that pair an input with
 * the exact text, value or error expected. Small builders make FrameProvenance values and XML
 * packets, and the tests pass them through document, decode or packet and compare what comes out.
 * Reading tests go from packet to provenance; writing tests go from provenance to packet and often
 * decode the result again. Refusals go through errorOf, which turns a ProvenanceError into its
 * message. The last test gives the same bytes to both readers and requires equal results.
 */
#include "app/model/XmpPacket.h"

#include "app/model/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

// Readable failure messages.
static std::ostream &operator<<(std::ostream &stream, const QString &text)
{
    // The operator stands at global scope beside QString, so argument-dependent lookup from
    // GoogleTest's templates finds it. Inside the unnamed namespace below, that lookup would miss
    // it and a failure would not print as text. The bytes written are UTF-8.
    return stream << text.toStdString();
}

namespace {

using namespace model;

// Lower case with hyphens is the form the reader returns and the writer demands, so tests can
// compare a decoded id with this text directly.
const char *const captureID = "e4b1a97c-1f0e-4c3a-9d7b-0a1b2c3d4e5f";
// The one message expected for bad packets and bad values alike. Merge conflicts have a message of
// their own, built in the conflict test.
const QString damaged = QString::fromUtf8(ProvenanceError::damagedMessage);

// 2024-03-05 21:04:09.25 UTC
const Date sampleInstant = Date::fromUnixSeconds(1709672649.25);

// Holds what a packet must have, plus a creator tool. With the offset of 3600 seconds the local
// time is 22:04:09.25, which is the default date in requiredProperties(), so the two builders
// describe the same capture. Keep them in step: several tests compare one against the other.
FrameProvenance minimalProvenance()
{
    FrameProvenance p;
    p.captureID = QString::fromLatin1(captureID);
    p.sourceID = QStringLiteral("youtube:abc");
    // The quarter second has an exact binary form, so the instant survives the trip through nine
    // decimal digits and can be compared with plain equality.
    p.capturedAt = sampleInstant;
    p.timezoneOffsetSeconds = 3600;
    p.creatorTool = QStringLiteral("Quillmote");
    return p;
}

FrameProvenance fullProvenance()
{
    FrameProvenance p = minimalProvenance();
    // The title gathers characters that are hard to carry in XML: markup signs, quotes, a tab, a
    // carriage return and a character outside the Basic Multilingual Plane. An XML parser turns a
    // raw CR LF into LF, so the read-back matches only if the writer escapes the carriage return.
    p.title = QStringLiteral("Sunset <over> & \"Lisbon\"\r\n\tCaf\u00E9 \U0001F305");
    p.sourceURL = Url::fromString(QStringLiteral("https://www.youtube.com/watch?v=abc&list=x"));
    p.videoTimeSeconds = 65.5;
    p.captureMethod = QStringLiteral("direct");
    p.timestampAccuracy = QStringLiteral("approximate");
    // Returns a changed copy rather than altering p. This call is what gives the full packet its
    // dc:description, which the minimal packet lacks.
    return p.describingCapture(1920, 1080);
}

// Runs the call and gives back the message of a ProvenanceError. Another type of exception is let
// through and fails the test, so a wrong error type cannot pass for a refusal. If nothing is
// thrown the placeholder text comes back, which differs from the expected messages and shows up in
// the failure output.
QString errorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ProvenanceError &error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

// A packet whose one description holds the given attributes and content.
QByteArray packetWith(const QString &content, const QString &attributes = {})
{
    // The three arguments are filled in by one arg call, so a percent sign with a digit inside the
    // content or attributes is not taken for a placeholder. The attributes land inside the start
    // tag, so a caller can add namespace declarations there too. The prefixes p, dc, xmp and rdf
    // are in scope for the content.
    return (QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                           "rdf:about=\"\" xmlns:p=\"%1\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" %2>%3</rdf:Description></rdf:RDF></x:xmpmeta>")
                .arg(QString::fromLatin1(xmpns::provenance), attributes, content))
        .toUtf8();
}

// The smallest content that decodes. A caller can swap the id or the date to test one rule while
// the rest stays valid. The default date is sampleInstant written at one hour east of UTC:
// 21:04:09.25 becomes 22:04:09.25+01:00.
QString requiredProperties(const QString &id = QString::fromLatin1(captureID),
                           const QString &date = QStringLiteral("2024-03-05T22:04:09.250000000+01:00"))
{
    return QStringLiteral("<p:SchemaVersion>1</p:SchemaVersion><p:CaptureID>%1</p:CaptureID>"
                          "<p:SourceGroupID>youtube:abc</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>")
        .arg(id, date);
}

// Adds the container only, so the caller writes whole rdf:li elements, language included. An empty
// string gives an empty alternative, which the reader refuses.
QString alt(const QString &items)
{
    return QStringLiteral("<rdf:Alt>%1</rdf:Alt>").arg(items);
}

// The text shows local time, the instant plus the offset, followed by that offset. For -34200
// seconds, which is nine and a half hours, 21:04:09.25 becomes 11:34:09.25-09:30. With +14:00 the
// same instant passes midnight into 6 March. An offset of zero is written as +00:00, not as Z.
TEST(XmpDate, WritingTable)
{
    const struct
    {
        // Built from braces, a Date counts seconds from the start of 2001 in UTC, so Date{0} is
        // 2001-01-01 and negative values fall in 2000. fromUnixSeconds counts from 1970 instead.
        Date instant;
        std::int64_t offset;
        const char *text;
    } cases[] = {
        {sampleInstant, 3600, "2024-03-05T22:04:09.250000000+01:00"},
        {sampleInstant, -34200, "2024-03-05T11:34:09.250000000-09:30"},
        {sampleInstant, 0, "2024-03-05T21:04:09.250000000+00:00"},
        {sampleInstant, -16200, "2024-03-05T16:34:09.250000000-04:30"},
        {sampleInstant, 50400, "2024-03-06T11:04:09.250000000+14:00"},
        {Date{0}, 0, "2001-01-01T00:00:00.000000000+00:00"},
        {Date{-0.5}, 0, "2000-12-31T23:59:59.500000000+00:00"},
        // Just below a whole second: the nanoseconds carry into the seconds.
        {Date{0.9999999996}, 0, "2001-01-01T00:00:01.000000000+00:00"},
        {Date{59.99999999996}, 0, "2001-01-01T00:01:00.000000000+00:00"},
        {Date{-0.0000000001}, 0, "2001-01-01T00:00:00.000000000+00:00"},
        {Date{0.1234567894}, 0, "2001-01-01T00:00:00.123456789+00:00"},
    };
    // Rounding is to the nearest nanosecond. 0.9999999996 s is 999999999.6 ns and rounds up to a
    // full second, while 0.1234567894 s is 123456789.4 ns and rounds down to 123456789. A carry
    // must reach the larger fields as well, as 59.99999999996 turns into the next minute.
    for (const auto &c : cases)
        EXPECT_EQ(XmpPacket::dateString(c.instant, c.offset), QString::fromLatin1(c.text)) << c.text;

    // 50460 seconds is 14 hours and 1 minute, just past the widest offset of 14 hours on either
    // side. 90 seconds is no whole number of minutes, so the zone suffix could not express it. A
    // date that is not finite, or is as large as 1e300, has no calendar text and must throw
    // instead of overflowing.
    const std::pair<Date, std::int64_t> refused[] = {
        {sampleInstant, 50460},
        {sampleInstant, 90},
        {sampleInstant, -50460},
        {Date{std::numeric_limits<double>::quiet_NaN()}, 0},
        {Date{std::numeric_limits<double>::infinity()}, 0},
        {Date{1e300}, 0},
    };
    for (const auto &[instant, offset] : refused)
        EXPECT_EQ(errorOf([&] { XmpPacket::dateString(instant, offset); }), damaged) << offset;
}

// Parsing subtracts the offset from the written local time. 22:04:09 in UTC is 1709676249, so
// +01:00 gives 3600 less, 1709672649, and -09:30 gives 34200 more. The offset itself is returned
// beside the instant, so the local time can be rebuilt later.
TEST(XmpDate, ParsingTable)
{
    const struct
    {
        const char *text;
        double unixSeconds;
        std::int64_t offset;
    } accepted[] = {
        {"2024-03-05T22:04:09+01:00", 1709672649, 3600},
        {"2024-03-05T22:04:09.5Z", 1709676249.5, 0},
        {"2024-03-05T22:04:09.250000000-09:30", 1709710449.25, -34200},
        {"2024-03-05T22:04:09+14:00", 1709625849, 50400},
        {"2024-03-05T22:04:09-00:00", 1709676249, 0},
        {"2024-02-29T00:00:00Z", 1709164800, 0},
        {"0001-01-01T00:00:00Z", -62135596800, 0},
    };
    for (const auto &c : accepted) {
        const auto parsed = XmpPacket::parseDate(QString::fromLatin1(c.text));
        // An assertion that stops the test, because the next lines read through the optional.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->instant, Date::fromUnixSeconds(c.unixSeconds)) << c.text;
        EXPECT_EQ(parsed->offsetSeconds, c.offset) << c.text;
    }
    // The accepted shape is narrow: a zone is required, T and Z are upper case, a fraction has one
    // to nine digits and fields have fixed widths. Days must exist in their month, so 29 February
    // passes in 2024 but not in 2023. Hour 24, second 60, year 0000 and offsets past 14:00 are
    // refused, and so are digits outside ASCII, which a general digit test would let through.
    for (const char *text : {
             "2024-03-05T22:04:09",                 // no zone
             "2024-03-05T22:04:09.1234567890Z",     // ten fraction digits
             "2024-03-05T22:04:09.Z",               // no fraction digit
             "2024-03-05T22:04:09.123",             // fraction to the end
             "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T22:60:00Z",
             "2024-03-05T22:04:60Z", "2024-03-05T22:04:09+14:30", "2024-03-05T22:04:09+15:00",
             "2024-03-05T22:04:09z", "2024-03-05t22:04:09Z", "0000-03-05T22:04:09Z", "2024-13-05T22:04:09Z",
             "2024-03-00T22:04:09Z", "2024-03-05T22:04:09Z ", "2024-03-05T22:04:09+0100", "2024-03-05 22:04:09Z",
             "2024-03-05T22:04:09+01:00x", "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-03-05T22:04:09Z", "2024-3-05T22:04:09Z"}) {
        // Bad text gives an empty optional here rather than an exception; turning that into the
        // damaged error is left to the packet reader.
        EXPECT_EQ(XmpPacket::parseDate(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

// The text is the shortest that reads back as the same double. A whole number keeps ".0", so 3
// becomes "3.0". Small values change to an exponent between 0.0001 and 0.00005, and 1e16 is
// written that way too, with at least two exponent digits: "5e-05".
TEST(XmpNumbers, ShortestDecimalTextTable)
{
    const std::pair<double, const char *> cases[] = {
        {12.5, "12.5"},  {3, "3.0"},        {42, "42.0"},     {0, "0.0"},
        {0.00005, "5e-05"}, {0.0001, "0.0001"}, {0.1, "0.1"},  {1.0 / 3, "0.3333333333333333"},
        {315360000, "315360000.0"}, {1.5e-7, "1.5e-07"}, {65.5, "65.5"}, {1e16, "1e+16"},
        {123456.789, "123456.789"},
    };
    for (const auto &[value, text] : cases) {
        EXPECT_EQ(shortestDecimalText(value), QString::fromLatin1(text)) << text;
        // The round trip is compared exactly, without a tolerance, since a text that lost the last
        // bit would make a stored video time differ from the one given.
        EXPECT_EQ(parseCDouble(shortestDecimalText(value)), value) << text;
    }
}

// The grammar is that of strtod in the C locale, including a plus sign, a bare leading or trailing
// point and hexadecimal: "0x1p3" is 1 times 2 to the power 3, so 8. It is stricter in what it lets
// past: empty text, surrounding space, leftover characters, nan, inf and overflow such as 1e999
// give no value.
TEST(XmpNumbers, CLibraryReadingTable)
{
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"12.5", 12.5}, {"1e3", 1000}, {"315360000", 315360000}, {"+1.5", 1.5}, {"0x1p3", 8}, {"0X10", 16},
        {".5", 0.5},    {"5.", 5},     {"-1", -1},               {"", {}},      {" 12", {}}, {"\t12", {}},
        {"12 ", {}},    {"nan", {}},   {"inf", {}},              {"-inf", {}},  {"1e999", {}}, {"1,5", {}},
        {"12abc", {}},  {"\xD9\xA1", {}},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(parseCDouble(QString::fromUtf8(text)), value) << text;
}

// A packet with provenance must have its required properties in valid form, or the whole packet is
// refused. The valid packet is read first, so the refusals below can be laid to what was changed
// in it.
TEST(XmpReading, RequiredPropertiesAndTheirRules)
{
    const auto read = XmpPacket::decode(packetWith(requiredProperties()));
    ASSERT_TRUE(read);
    FrameProvenance expected = minimalProvenance();
    expected.creatorTool = QString(); // absent CreatorTool reads as empty text
    EXPECT_EQ(*read, expected);

    // The reader folds an upper-case id to lower case. The writer does not: RefusedProvenance
    // expects an upper-case id to throw.
    const auto upper = XmpPacket::decode(packetWith(requiredProperties(QString::fromLatin1(captureID).toUpper())));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->captureID, QString::fromLatin1(captureID));

    const QString id = QString::fromLatin1(captureID);
    const QString date = QStringLiteral("2024-03-05T22:04:09Z");
    // A version must be exactly "1", so a leading space is as wrong as "2". An empty source group,
    // a date without a zone and an element where plain text belongs are refused too. Leaving out
    // the version or the date does not make the packet count as one without provenance: the other
    // provenance properties are there, so it is damaged.
    const QString bad[] = {
        // SchemaVersion
        QStringLiteral("<p:SchemaVersion>2</p:SchemaVersion><p:CaptureID>%1</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
        QStringLiteral("<p:SchemaVersion> 1</p:SchemaVersion><p:CaptureID>%1</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
        QStringLiteral("<p:CaptureID>%1</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
        // CaptureID
        QStringLiteral("<p:SchemaVersion>1</p:SchemaVersion><p:CaptureID>{%1}</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
        QStringLiteral("<p:SchemaVersion>1</p:SchemaVersion><p:CaptureID>e4b1a97c1f0e4c3a9d7b0a1b2c3d4e5f</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
        QStringLiteral("<p:SchemaVersion>1</p:SchemaVersion><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
        // SourceGroupID
        QStringLiteral("<p:SchemaVersion>1</p:SchemaVersion><p:CaptureID>%1</p:CaptureID><p:SourceGroupID></p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
        // CreateDate
        QStringLiteral("<p:SchemaVersion>1</p:SchemaVersion><p:CaptureID>%1</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID>"),
        QStringLiteral("<p:SchemaVersion>1</p:SchemaVersion><p:CaptureID>%1</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>2024-03-05T22:04:09</xmp:CreateDate>"),
        // a simple property holding an element
        QStringLiteral("<p:SchemaVersion><rdf:Alt/></p:SchemaVersion><p:CaptureID>%1</p:CaptureID><p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>%2</xmp:CreateDate>"),
    };
    for (const QString &content : bad)
        EXPECT_EQ(errorOf([&] { XmpPacket::decode(packetWith(content.arg(id, date))); }), damaged) << content;
}

// Optional means a property may be missing, not that a bad one is ignored: a faulty optional value
// makes the whole packet damaged. Video seconds run from 0 to 315360000 with the upper end
// included. A source must be an http or https address in either letter case, without user name or
// password.
TEST(XmpReading, OptionalPropertyRules)
{
    const struct
    {
        QString content;
        // Titles and descriptions need an rdf:Alt holding at least one rdf:li, with a language on
        // each item and no language twice. The last row is refused because requiredProperties()
        // already supplies a CaptureID, so this is a second one even though the value is the same.
        bool accepted;
    } cases[] = {
        {QStringLiteral("<p:VideoSeconds>12.5</p:VideoSeconds>"), true},
        {QStringLiteral("<p:VideoSeconds>1e3</p:VideoSeconds>"), true},
        {QStringLiteral("<p:VideoSeconds>315360000</p:VideoSeconds>"), true},
        {QStringLiteral("<p:VideoSeconds></p:VideoSeconds>"), false},
        {QStringLiteral("<p:VideoSeconds> 12</p:VideoSeconds>"), false},
        {QStringLiteral("<p:VideoSeconds>12 </p:VideoSeconds>"), false},
        {QStringLiteral("<p:VideoSeconds>nan</p:VideoSeconds>"), false},
        {QStringLiteral("<p:VideoSeconds>inf</p:VideoSeconds>"), false},
        {QStringLiteral("<p:VideoSeconds>-1</p:VideoSeconds>"), false},
        {QStringLiteral("<p:VideoSeconds>315360000.5</p:VideoSeconds>"), false},
        {QStringLiteral("<dc:source>https://example.com/v</dc:source>"), true},
        {QStringLiteral("<dc:source>HTTPS://Example.com/v</dc:source>"), true},
        {QStringLiteral("<dc:source>ftp://example.com/v</dc:source>"), false},
        {QStringLiteral("<dc:source>https://user@example.com/v</dc:source>"), false},
        {QStringLiteral("<dc:source>https://:secret@example.com/v</dc:source>"), false},
        {QStringLiteral("<dc:source></dc:source>"), false},
        {QStringLiteral("<dc:source>not a url</dc:source>"), false},
        {QStringLiteral("<dc:title>%1</dc:title>").arg(alt(QStringLiteral("<rdf:li xml:lang=\"en\">A</rdf:li><rdf:li xml:lang=\"x-default\">B</rdf:li>"))), true},
        {QStringLiteral("<dc:title>%1</dc:title>").arg(alt(QStringLiteral("<rdf:li>A</rdf:li>"))), false},
        {QStringLiteral("<dc:title>%1</dc:title>").arg(alt(QStringLiteral("<rdf:li xml:lang=\"en\">A</rdf:li><rdf:li xml:lang=\"en\">B</rdf:li>"))), false},
        {QStringLiteral("<dc:title>%1</dc:title>").arg(alt(QString())), false},
        {QStringLiteral("<dc:title>%1</dc:title>").arg(alt(QStringLiteral("<rdf:Bag/>"))), false},
        {QStringLiteral("<dc:title><rdf:Seq><rdf:li xml:lang=\"x-default\">A</rdf:li></rdf:Seq></dc:title>"), false},
        {QStringLiteral("<dc:title>Plain</dc:title>"), false},
        {QStringLiteral("<dc:description>%1</dc:description>").arg(alt(QStringLiteral("<rdf:li xml:lang=\"x-default\">D</rdf:li>"))), true},
        {QStringLiteral("<p:CaptureID>%1</p:CaptureID>").arg(QString::fromLatin1(captureID)), false},
    };
    for (const auto &c : cases) {
        // The row's content is added to a set of properties known to decode, so a refusal comes
        // from the row and not from something left out.
        const QByteArray packet = packetWith(requiredProperties() + c.content);
        if (c.accepted)
            EXPECT_NO_THROW(XmpPacket::decode(packet)) << c.content;
        else
            EXPECT_EQ(errorOf([&] { XmpPacket::decode(packet); }), damaged) << c.content;
    }

    // Accepted values are kept as written. The address keeps its upper-case scheme and the capture
    // method its spaces. The video time is the exception in form only, since "0x1p3" is read as a
    // number and gives 8. An absent optional property reads as no value, not as empty text.
    const auto read = XmpPacket::decode(packetWith(
        requiredProperties()
        + QStringLiteral("<dc:title>%1</dc:title><dc:source>HTTPS://Example.com/v</dc:source>"
                         "<p:VideoSeconds>0x1p3</p:VideoSeconds><p:CaptureMethod> Direct </p:CaptureMethod>"
                         "<xmp:CreatorTool>Tool</xmp:CreatorTool>")
              .arg(alt(QStringLiteral("<rdf:li xml:lang=\"en\">A</rdf:li><rdf:li xml:lang=\"de\">B</rdf:li>")))));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->title, QStringLiteral("A")) << "no x-default: the first item";
    EXPECT_EQ(read->sourceURL->text(), QStringLiteral("HTTPS://Example.com/v"));
    EXPECT_EQ(read->videoTimeSeconds, 8.0);
    EXPECT_EQ(read->captureMethod, QStringLiteral(" Direct ")) << "values are not trimmed";
    EXPECT_EQ(read->creatorTool, QStringLiteral("Tool"));
    EXPECT_EQ(read->timestampAccuracy, std::nullopt);
}

TEST(XmpReading, PropertiesAsAttributesAndDuplicates)
{
    const QString id = QString::fromLatin1(captureID);
    // RDF lets a simple property be written as an attribute of its description. Here three
    // properties come that way and one as an element, and the reader has to gather both kinds
    // before it checks that the required ones are there.
    const auto asAttributes = XmpPacket::decode(packetWith(
        QStringLiteral("<p:SourceGroupID>s</p:SourceGroupID>"),
        QStringLiteral("p:SchemaVersion=\"1\" p:CaptureID=\"%1\" xmp:CreateDate=\"2024-03-05T22:04:09Z\"").arg(id)));
    ASSERT_TRUE(asAttributes);
    EXPECT_EQ(asAttributes->captureID, id);

    // Written as an attribute and as an element, in one description.
    EXPECT_EQ(errorOf([&] { XmpPacket::decode(packetWith(requiredProperties(), QStringLiteral("p:CaptureID=\"%1\"").arg(id))); }),
              damaged);
    // In two descriptions.
    const QByteArray twoDescriptions = packetWith(
        requiredProperties() + QStringLiteral("</rdf:Description><rdf:Description rdf:about=\"\" xmlns:p=\"%1\"><p:CaptureID>%2</p:CaptureID>")
                                   .arg(QString::fromLatin1(xmpns::provenance), id));
    // The content closes the description that packetWith() opened and starts another, which the
    // template's own end tag then closes. The prefix p has to be declared again because its scope
    // ended with the first description. Duplicates are counted over all descriptions together, so
    // an equal value does not excuse the second one.
    EXPECT_EQ(errorOf([&] { XmpPacket::decode(twoDescriptions); }), damaged);
    // A title must be an element.
    EXPECT_EQ(errorOf([&] { XmpPacket::decode(packetWith(requiredProperties(), QStringLiteral("dc:title=\"T\""))); }), damaged);
}

TEST(XmpReading, PacketsWithoutProvenanceReadAsAbsent)
{
    // The same plain title makes a packet damaged when provenance is present. Without it the title
    // rules are not applied, so packets from other programs read as having no provenance instead
    // of as faulty.
    EXPECT_EQ(XmpPacket::decode(packetWith(QStringLiteral("<dc:title>Plain text title</dc:title>"))), std::nullopt);
    // Neither the odd content of the alternative nor the rating that is no number matters here,
    // and a CreatorTool alone does not count as provenance, because its namespace is the general
    // XMP one.
    EXPECT_EQ(XmpPacket::decode(packetWith(QStringLiteral("<dc:creator>%1</dc:creator><xmp:Rating>x</xmp:Rating>")
                                               .arg(alt(QStringLiteral("<broken/>"))),
                                           QStringLiteral("xmp:CreatorTool=\"Other\""))),
              std::nullopt);
    // The provenance namespace followed by "#" counts as present but is not ours.
    const QByteArray hashNamespace = packetWith(QStringLiteral("<h:CaptureID xmlns:h=\"%1#\">x</h:CaptureID>")
                                                    .arg(QString::fromLatin1(xmpns::provenance)));
    // Such a name is near enough to show that provenance was meant, so it is reported as damaged
    // instead of being passed over as foreign.
    EXPECT_EQ(errorOf([&] { XmpPacket::decode(hashNamespace); }), damaged);
}

QByteArray nested(int depth)
{
    // The description is at depth 3; each wrapper adds one.
    QString open, close;
    // Adds depth minus 3 wrappers: nested(31) adds 28 and puts the innermost element at depth 31.
    // Changing the number of levels in packetWith() would shift this count.
    for (int i = 3; i < depth; ++i) {
        open += QStringLiteral("<dc:n>");
        close.prepend(QStringLiteral("</dc:n>"));
    }
    return packetWith(open + close);
}

QByteArray withNodes(int total)
{
    // Document, xmpmeta, RDF and Description are four nodes; each empty element adds one.
    QString content;
    // Starting from the four fixed nodes, withNodes(8192) adds 8188 empty elements. They lie side
    // by side, so the node limit is reached without coming near the depth limit.
    for (int i = 4; i < total; ++i)
        content += QStringLiteral("<dc:e/>");
    return packetWith(content);
}

// Each limit is tried at the last value allowed and at the first one refused: depth 31 and 32,
// 8192 and 8193 nodes, then the maximum size and one byte more. An off-by-one change in a limit
// therefore fails on one side or the other.
TEST(XmpReading, DocumentLimitsOnBothSides)
{
    EXPECT_NO_THROW(XmpPacket::document(nested(31)));
    EXPECT_EQ(errorOf([] { XmpPacket::document(nested(32)); }), damaged);
    EXPECT_NO_THROW(XmpPacket::document(withNodes(8192)));
    EXPECT_EQ(errorOf([] { XmpPacket::document(withNodes(8193)); }), damaged);

    const QByteArray base = packetWith(QString());
    // XML allows white space after the root element, so trailing spaces bring the packet to exact
    // size without making it malformed or adding elements.
    const QByteArray atLimit = base + QByteArray(XmpPacket::maximumSize - base.size(), ' ');
    EXPECT_NO_THROW(XmpPacket::document(atLimit));
    EXPECT_EQ(errorOf([&] { XmpPacket::document(atLimit + ' '); }), damaged);

    // Document type and entity declarations are refused even inside a comment and in lower or
    // mixed case, so a check on parser events alone would not be enough. Bytes that are no UTF-8
    // cannot be written through QString, so those rows encode a stand-alone character first and
    // then replace its bytes. The rest are a root without a description, an unclosed root, an
    // undeclared prefix and empty input.
    const QByteArray refused[] = {
        packetWith(QStringLiteral("<!-- <!doctype x> -->")),
        QByteArray("<!DOCTYPE x [<!ENTITY e \"v\">]>") + packetWith(QString()),
        packetWith(QStringLiteral("<!-- <!EnTiTy -->")),
        packetWith(QStringLiteral("<dc:t>&e;</dc:t>")),
        packetWith(QStringLiteral("<dc:t>\xC3</dc:t>")).replace("\xC3\x83", "\xC3"),
        // An overlong "/" and an encoded surrogate: no UTF-8.
        packetWith(QStringLiteral("<dc:t>@</dc:t>")).replace("@", "\xC0\xAF"),
        packetWith(QStringLiteral("<dc:t>@</dc:t>")).replace("@", "\xED\xA0\x80"),
        QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>"),
        QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"),
        QByteArray("<a><undeclared:b/></a>"),
        QByteArray(),
    };
    for (const QByteArray &packet : refused)
        EXPECT_EQ(errorOf([&] { XmpPacket::document(packet); }), damaged) << packet.left(80).constData();

    // A leading byte order mark is no part of the text.
    const QByteArray plain = packetWith(requiredProperties());
    // The tree writes back the text it was given, character for character, which is what lets a
    // merge leave foreign content alone.
    EXPECT_EQ(XmpPacket::document("\xEF\xBB\xBF" + plain).toString(), QString::fromUtf8(plain));
}

// Attributes are not nodes of the tree: 20,000 of them on one description
// (about 209 kB) are within every limit, read, merge and write back whole.
TEST(XmpReading, TwentyThousandAttributesOnOneDescription)
{
    QString attributes = QStringLiteral("xmlns:a=\"urn:a\"");
    for (int i = 0; i < 20'000; ++i)
        attributes += QStringLiteral(" a:p%1=\"v\"").arg(i);
    // The attributes go on the same description as the required properties, so finding the
    // provenance means looking through all of them.
    const QByteArray packet = packetWith(requiredProperties(), attributes);
    ASSERT_GT(packet.size(), 200'000);
    ASSERT_LE(packet.size(), XmpPacket::maximumSize);

    const xml::Document document = XmpPacket::document(packet);
    EXPECT_EQ(document.toString(), QString::fromUtf8(packet));
    // The 20,000 numbered attributes, rdf:about as the one, and the four required elements.
    // Namespace declarations are not properties and do not enter the count.
    EXPECT_EQ(XmpPacket::propertyMap(document).size(), 20'000 + 1 + 4);
    FrameProvenance provenance = minimalProvenance();
    // The packet has no CreatorTool, which decodes as empty text, so the expected value has to be
    // emptied to match.
    provenance.creatorTool.clear();
    EXPECT_EQ(XmpPacket::decode(packet), provenance);
    // The provenance equals what the packet already holds, so the merge finds no conflict. The
    // check for the last attribute then shows that the long list was not cut short.
    const QByteArray merged = XmpPacket::packet(provenance, packet);
    EXPECT_TRUE(merged.contains(" a:p19999=\"v\""));
    // A repeated name breaks well-formedness in XML. Here the two copies stand at opposite ends of
    // the list, so comparing neighbours would miss the repeat.
    EXPECT_EQ(XmpPacket::decode(merged), provenance);
    // A repeated attribute is still refused, however many come between.
    EXPECT_EQ(errorOf([&] { XmpPacket::document(packetWith(requiredProperties(), attributes + QStringLiteral(" a:p0=\"w\""))); }),
              damaged);
}

// Fixes the order in which matches are listed: first the child elements of a description, then its
// attributes, then those of a description nested further in. So "child" comes first though the
// attribute and the nested value both stand earlier in the text. The nested description is found
// although it sits inside a foreign property.
TEST(XmpReading, DescriptionsAndFieldsInDocumentOrder)
{
    const QByteArray packet = packetWith(
        QStringLiteral("<dc:subject><rdf:Description rdf:about=\"\" dc:format=\"inner\"/></dc:subject><dc:format>child</dc:format>"),
        QStringLiteral("dc:format=\"attribute\""));
    const xml::Document document = XmpPacket::document(packet);
    EXPECT_EQ(XmpPacket::descriptions(document.root()).size(), 2);
    QStringList values;
    for (const xml::Node *node : XmpPacket::fields(document, QString::fromLatin1(xmpns::dublinCore), QStringLiteral("format")))
        values << node->textContent();
    EXPECT_EQ(values, (QStringList{QStringLiteral("child"), QStringLiteral("attribute"), QStringLiteral("inner")}));
}

// The elements of the first description, as "prefix:name=text".
QStringList propertyElements(const QByteArray &packet)
{
    // The nodes belong to this document, so it has to outlive the loop; the strings returned are
    // independent of it. Taking front() relies on document() having refused a packet without a
    // description. Properties written as attributes are not listed.
    const xml::Document document = XmpPacket::document(packet);
    QStringList out;
    for (const xml::Node *child : XmpPacket::descriptions(document.root()).front()->elementChildren())
        out << child->qualifiedName() + QLatin1Char('=') + child->textContent();
    return out;
}

// Without an existing packet the writer builds one from nothing. The properties come in a fixed
// order, general XMP before provenance, and absent optional ones leave no empty element behind.
// The date carries nine fraction digits and the numeric zone.
TEST(XmpWriting, FreshMinimalPacket)
{
    const QByteArray packet = XmpPacket::packet(minimalProvenance(), std::nullopt);
    EXPECT_EQ(propertyElements(packet),
              (QStringList{QStringLiteral("qmxmp:CreateDate=2024-03-05T22:04:09.250000000+01:00"),
                           QStringLiteral("qmxmp:CreatorTool=Quillmote"), QStringLiteral("qmprov:SchemaVersion=1"),
                           QStringLiteral("qmprov:CaptureID=%1").arg(QString::fromLatin1(captureID)),
                           QStringLiteral("qmprov:SourceGroupID=youtube:abc")}));
    const xml::Document document = XmpPacket::document(packet);
    // root() is the document node and not the outermost element, so x:xmpmeta is its first element
    // child.
    const xml::Node &root = *document.root().elementChildren().front();
    EXPECT_EQ(root.qualifiedName(), QStringLiteral("x:xmpmeta"));
    const xml::Node &description = *XmpPacket::descriptions(document.root()).front();
    QStringList declarations;
    for (const auto &declaration : description.namespaceDeclarations())
        declarations << declaration.prefix + QLatin1Char('=') + declaration.uri;
    // All three namespaces are declared, in this order, even though minimal provenance writes no
    // Dublin Core property.
    EXPECT_EQ(declarations, (QStringList{QStringLiteral("qmprov=") + QString::fromLatin1(xmpns::provenance),
                                         QStringLiteral("qmdc=") + QString::fromLatin1(xmpns::dublinCore),
                                         QStringLiteral("qmxmp=") + QString::fromLatin1(xmpns::xmpBasic)}));
    EXPECT_EQ(packet.count(xmpns::rdf), 1) << "the RDF namespace is declared once";
    ASSERT_EQ(description.attributes().size(), 1u);
    EXPECT_EQ(description.attributes().front()->qualifiedName(), QStringLiteral("rdf:about"));
    // An empty rdf:about refers to the file that holds the packet. It has to be written out, empty
    // value included.
    EXPECT_EQ(description.attributes().front()->value(), QString());
    EXPECT_FALSE(packet.contains("xpacket"));
    EXPECT_FALSE(packet.contains("\n")) << "no whitespace between new elements";
}

// Puts a value in every optional property the reader knows and checks both the round trip and the
// tree. The round trip alone would miss a wrong element order or a second RDF prefix, since the
// reader accepts either.
TEST(XmpWriting, FreshFullPacketTreeAndReadBack)
{
    const FrameProvenance full = fullProvenance();
    const QByteArray packet = XmpPacket::packet(full, std::nullopt);
    EXPECT_EQ(XmpPacket::decode(packet), full);

    const xml::Document document = XmpPacket::document(packet);
    const auto children = XmpPacket::descriptions(document.root()).front()->elementChildren();
    QStringList names;
    for (const xml::Node *child : children)
        names << child->qualifiedName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("qmdc:title"), QStringLiteral("qmdc:description"),
                                  QStringLiteral("qmdc:source"), QStringLiteral("qmxmp:CreateDate"),
                                  QStringLiteral("qmxmp:CreatorTool"), QStringLiteral("qmprov:SchemaVersion"),
                                  QStringLiteral("qmprov:CaptureID"), QStringLiteral("qmprov:SourceGroupID"),
                                  QStringLiteral("qmprov:VideoSeconds"), QStringLiteral("qmprov:CaptureMethod"),
                                  QStringLiteral("qmprov:TimestampAccuracy")}));
    const xml::Node &title = *children.front();
    // Sizes are asserted before front() is called, because taking the first entry of an empty list
    // is undefined and would crash the run instead of failing one test.
    ASSERT_EQ(title.elementChildren().size(), 1);
    const xml::Node &altNode = *title.elementChildren().front();
    EXPECT_EQ(altNode.qualifiedName(), QStringLiteral("rdf:Alt")) << "the description's own RDF prefix";
    ASSERT_EQ(altNode.elementChildren().size(), 1);
    const xml::Node &li = *altNode.elementChildren().front();
    EXPECT_EQ(li.qualifiedName(), QStringLiteral("rdf:li"));
    ASSERT_EQ(li.attributes().size(), 1u);
    // The language attribute is recognised by its namespace and not by its prefix text. The xml
    // prefix is bound by the XML standard itself, so the packet needs no declaration for it.
    EXPECT_EQ(li.attributes().front()->namespaceUri(), QString::fromLatin1(xmpns::xml));
    EXPECT_EQ(li.attributes().front()->value(), QStringLiteral("x-default"));
    EXPECT_EQ(li.textContent(), *full.title);
    // Index 8 is VideoSeconds in the list of names checked above: title is 0, CreateDate is 3 and
    // CaptureID is 6. A new property placed before it would move this index.
    EXPECT_EQ(children.at(8)->textContent(), QStringLiteral("65.5"));
}

// Checks that packet() uses the same number and zone forms as the tables above, so 3 seconds
// becomes "3.0" and a zero offset "+00:00".
TEST(XmpWriting, ValueTexts)
{
    const std::pair<double, const char *> seconds[] = {{12.5, "12.5"}, {3, "3.0"}, {0.00005, "5e-05"}, {0, "0.0"}};
    for (const auto &[value, text] : seconds) {
        FrameProvenance p = minimalProvenance();
        p.videoTimeSeconds = value;
        EXPECT_TRUE(propertyElements(XmpPacket::packet(p, std::nullopt))
                        .contains(QStringLiteral("qmprov:VideoSeconds=") + QLatin1String(text)))
            << text;
    }
    const std::pair<std::int64_t, const char *> offsets[] = {{0, "+00:00"}, {-16200, "-04:30"}, {50400, "+14:00"}};
    for (const auto &[offset, ending] : offsets) {
        FrameProvenance p = minimalProvenance();
        p.timezoneOffsetSeconds = offset;
        const QByteArray packet = XmpPacket::packet(p, std::nullopt);
        // Joining the zone to the closing tag proves that it ends the value, with nothing written
        // after it. -16200 seconds is four and a half hours, hence "-04:30".
        EXPECT_TRUE(packet.contains(QByteArray(ending) + "</qmxmp:CreateDate>")) << ending;
    }
}

// The writer checks values by the same rules as the reader, so it does not produce a packet that
// decode would refuse. It is stricter on the id, where upper case is an error and not folded. The
// bell character is refused because XML 1.0 cannot hold it, not even as a character reference.
TEST(XmpWriting, RefusedProvenance)
{
    const std::function<void(FrameProvenance &)> changes[] = {
        [](FrameProvenance &p) { p.captureID = p.captureID.toUpper(); },
        [](FrameProvenance &p) { p.captureID = QStringLiteral("not-a-uuid"); },
        [](FrameProvenance &p) { p.sourceID.clear(); },
        [](FrameProvenance &p) { p.schemaVersion = 2; },
        [](FrameProvenance &p) { p.videoTimeSeconds = -1; },
        [](FrameProvenance &p) { p.videoTimeSeconds = 315360001; },
        [](FrameProvenance &p) { p.videoTimeSeconds = std::numeric_limits<double>::quiet_NaN(); },
        [](FrameProvenance &p) { p.sourceURL = Url::fromString(QStringLiteral("ftp://example.com/v")); },
        [](FrameProvenance &p) { p.sourceURL = Url::fromString(QStringLiteral("https://user@example.com/v")); },
        [](FrameProvenance &p) { p.timezoneOffsetSeconds = 50460; },
        [](FrameProvenance &p) { p.timezoneOffsetSeconds = 90; },
        [](FrameProvenance &p) { p.title = QStringLiteral("bell \u0007"); },
    };
    int index = 0;
    for (const auto &change : changes) {
        // A fresh valid value for each case keeps the changes from adding up, so one refusal
        // cannot hide that a later change was accepted.
        FrameProvenance p = fullProvenance();
        change(p);
        // There is no existing packet here, so the error can only come from the provenance itself
        // and not from a merge. The index stands in for a name, as a lambda cannot be printed.
        EXPECT_EQ(errorOf([&] { XmpPacket::packet(p, std::nullopt); }), damaged) << "case " << index;
        ++index;
    }
}

// A packet as other tools write it: wrapper, padding, comments, its own
// prefixes and a foreign property.
QByteArray foreignPacket(const QString &properties, const QString &descriptionTag = {})
{
    // The default tag ends with a line break, three spaces and the closing bracket; the merge test
    // searches for exactly that piece to find where declarations go in. A tag passed by the caller
    // must be an open start tag, because the template writes the end tag.
    const QString tag = descriptionTag.isEmpty()
        ? QStringLiteral("<rdf:Description rdf:about=''\n    xmlns:dc='http://purl.org/dc/elements/1.1/'  xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n   >")
        : descriptionTag;
    // Single quotes, odd spacing, a CDATA section and a character reference for a space have
    // several equal spellings in XML. A writer that rebuilt the text from parsed values would
    // change them, so they show whether the original characters are kept.
    return (QStringLiteral("<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                           "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Other 1.0'>\n"
                           " <rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
                           "  <!-- kept -->\n  %1\n"
                           "   <dc:creator><rdf:Seq><rdf:li>Someone &amp; Co&#x20;</rdf:li></rdf:Seq></dc:creator>\n"
                           "   <dc:rights><![CDATA[<free>]]></dc:rights>%2\n"
                           "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n")
                .arg(tag, properties)
            + QString(2000, QLatin1Char(' ')) + QStringLiteral("\n<?xpacket end=\"w\"?>"))
        .toUtf8();
}

TEST(XmpWriting, MergeKeepsForeignContentByteForByte)
{
    // Characters outside the Basic Multilingual Plane before the insertion point.
    const QString titleA = QStringLiteral("\n   <!-- \U0001F305 --><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>A \U0001F305</rdf:li></rdf:Alt></dc:title>");
    const QByteArray existing = foreignPacket(titleA);
    FrameProvenance p = fullProvenance();
    // The title must equal the one already in the packet, otherwise the merge would stop with a
    // conflict.
    p.title = QStringLiteral("A \U0001F305");
    const QByteArray merged = XmpPacket::packet(p, existing);
    EXPECT_EQ(XmpPacket::decode(merged), p);

    // Everything before the description's closing ">" and everything from its
    // end tag on is unchanged; the new elements follow the old content.
    const qsizetype tagEnd = existing.indexOf("\n   >") + 4;
    // tagEnd is the position of the start tag's closing bracket, where new declarations are
    // inserted. contentEnd is where the end tag begins, and new properties go in just before it.
    // These are the two places at which the text may grow.
    const qsizetype contentEnd = existing.indexOf("</rdf:Description>");
    EXPECT_TRUE(merged.startsWith(existing.left(tagEnd))) << merged.constData();
    EXPECT_TRUE(merged.endsWith(existing.mid(contentEnd))) << merged.constData();
    // Takes what now stands between the old end of the tag and its closing bracket, which is what
    // the merge added there.
    const QByteArray declarations = merged.mid(tagEnd, merged.indexOf('>', tagEnd) - tagEnd);
    // The packet's own dc and xmp prefixes are kept; only ours is declared.
    EXPECT_EQ(declarations, QByteArray(" xmlns:qmprov=\"") + xmpns::provenance + "\"");
    EXPECT_TRUE(merged.contains("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">")) << merged.constData();
    EXPECT_TRUE(merged.contains("<xmp:CreateDate>")) << merged.constData();
    // Skips the closing bracket by starting one past tagEnd. In the merged text the same content
    // begins later by the length of the added declarations, and it must then be found there
    // unchanged.
    const QByteArray oldContent = existing.mid(tagEnd + 1, contentEnd - tagEnd - 1);
    const qsizetype contentStart = tagEnd + declarations.size() + 1;
    EXPECT_EQ(merged.mid(contentStart, oldContent.size()), oldContent);

    // The title stayed where it was; no second one was added.
    EXPECT_EQ(merged.count("title>"), 2);

    // Merging the result again changes nothing.
    EXPECT_EQ(XmpPacket::packet(p, merged), merged);
}

TEST(XmpWriting, MergeIntoEmptyDescriptionAndExistingPrefixes)
{
    // An empty-element description gains content; a prefix the packet already
    // binds to the same namespace higher up is declared again on the target.
    const QByteArray existing = QByteArray("<x:xmpmeta xmlns:x='adobe:ns:meta/' xmlns:qmdc='http://purl.org/dc/elements/1.1/'>"
                                           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                                           "<rdf:Description rdf:about='' xmlns:qmxmp='http://ns.adobe.com/xap/1.0/'/>"
                                           "<rdf:Description rdf:about='second'/></rdf:RDF></x:xmpmeta>");
    const FrameProvenance p = fullProvenance();
    // Additions go into the first description, whose empty-element form has to be opened into a
    // start and an end tag. The second one stays as it was, single quotes included.
    const QByteArray merged = XmpPacket::packet(p, existing);
    EXPECT_EQ(XmpPacket::decode(merged), p);
    // The first description itself declares qmxmp, so one declaration is enough. The qmdc binding
    // stands on the outer element and is repeated on the target, which makes two.
    EXPECT_EQ(merged.count("xmlns:qmxmp="), 1) << merged.constData();
    EXPECT_EQ(merged.count("xmlns:qmdc="), 2) << merged.constData();
    EXPECT_TRUE(merged.endsWith("</rdf:Description><rdf:Description rdf:about='second'/></rdf:RDF></x:xmpmeta>"));

    // An XML declaration and a document type-free prolog come back unchanged.
    const QByteArray declared = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?>\n<!-- prolog -->\n" + existing
        + "\n<?xpacket end='r'?>";
    // What stands outside the root element is not touched by the merge, neither the declaration
    // and comment before it nor the processing instruction after it.
    const QByteArray mergedDeclared = XmpPacket::packet(p, declared);
    EXPECT_TRUE(mergedDeclared.startsWith(declared.left(declared.indexOf("<x:xmpmeta")))) << mergedDeclared.constData();
    EXPECT_TRUE(mergedDeclared.endsWith("</x:xmpmeta>\n<?xpacket end='r'?>"));
    EXPECT_EQ(XmpPacket::decode(mergedDeclared), p);
}

TEST(XmpWriting, NamespacesThePacketUsesKeepTheirPrefix)
{
    // One description per namespace, as other tools write them: XMP toolkits
    // refuse a namespace bound to different prefixes in different descriptions.
    const QByteArray existing("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                              "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/png</dc:format></rdf:Description>"
                              "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Rating>3</xmp:Rating></rdf:Description>"
                              "</rdf:RDF></x:xmpmeta>");
    // The first description receives the new properties. It binds dc itself but lacks xmp, so that
    // prefix is taken over from the second description and declared on the first. Only the
    // provenance namespace, which the packet does not use yet, gets the writer's own prefix.
    const QByteArray merged = XmpPacket::packet(fullProvenance(), existing);
    EXPECT_EQ(XmpPacket::decode(merged), fullProvenance());
    EXPECT_TRUE(merged.contains(QByteArray("<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:qmprov=\"")
                                + xmpns::provenance + "\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><dc:format>"))
        << merged.constData();
    EXPECT_TRUE(merged.contains("<dc:title><rdf:Alt>")) << merged.constData();
    EXPECT_TRUE(merged.contains("<xmp:CreatorTool>Quillmote</xmp:CreatorTool><qmprov:SchemaVersion>")) << merged.constData();
    // The writer's own names for these two namespaces must not appear anywhere, as that would bind
    // one namespace to two prefixes.
    EXPECT_FALSE(merged.contains("qmdc") || merged.contains("qmxmp")) << merged.constData();

    // A prefix the target binds to something else is not borrowed.
    const QByteArray clash("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                           "<rdf:Description rdf:about='' xmlns:dc='urn:not-dublin-core'/>"
                           "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'/></rdf:RDF></x:xmpmeta>");
    // The first description already uses dc for another namespace. Borrowing the second one's dc
    // would declare the same prefix twice on one tag, or change the meaning of names below it, so
    // the writer falls back to qmdc.
    const QByteArray mergedClash = XmpPacket::packet(fullProvenance(), clash);
    EXPECT_TRUE(mergedClash.contains("<qmdc:title>")) << mergedClash.constData();
    EXPECT_EQ(XmpPacket::decode(mergedClash), fullProvenance());
}

// Tries a packet with an unusual RDF prefix and one where RDF is the default namespace and has no
// prefix at all. In the second form the new elements must be a bare Alt and li. That description
// also lacks the about attribute and is still accepted as the target.
TEST(XmpWriting, LanguageAlternativesUseTheDescriptionsOwnRdfPrefix)
{
    // XMP toolkits refuse a packet that binds the RDF namespace to a second
    // prefix, so the builder writes rdf:Alt with the prefix already in use.
    const std::pair<const char *, const char *> forms[] = {
        {"<x:xmpmeta xmlns:x='adobe:ns:meta/'><R:RDF xmlns:R='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<R:Description R:about=''/></R:RDF></x:xmpmeta>",
         "<qmdc:title><R:Alt><R:li xml:lang=\"x-default\">"},
        {"<x:xmpmeta xmlns:x='adobe:ns:meta/'><RDF xmlns='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<Description/></RDF></x:xmpmeta>",
         "<qmdc:title><Alt><li xml:lang=\"x-default\">"},
    };
    for (const auto &[existing, title] : forms) {
        const QByteArray merged = XmpPacket::packet(fullProvenance(), QByteArray(existing));
        EXPECT_TRUE(merged.contains(title)) << merged.constData();
        // Counts the namespace address itself, so a second binding is caught whatever prefix it
        // would use.
        EXPECT_EQ(merged.count(xmpns::rdf), 1) << merged.constData();
        EXPECT_EQ(XmpPacket::decode(merged), fullProvenance());
    }
}

// A merge does not overwrite. A property whose existing value differs from the new one raises a
// conflict that names it, while a packet or provenance that breaks the rules gives the damaged
// error. In both cases an exception leaves the caller without a new packet.
TEST(XmpWriting, ConflictsAndStructuralFaults)
{
    const QString titleA = QStringLiteral("<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>A</rdf:li></rdf:Alt></dc:title>");
    // The message carries the local name alone, without a prefix, because the prefix can differ
    // from packet to packet.
    const auto conflict = [](const char *name) {
        return QStringLiteral("Existing XMP conflicts with capture provenance (%1).").arg(QLatin1String(name));
    };
    FrameProvenance titled = fullProvenance();
    titled.title = QStringLiteral("B");
    // A title in the packet and none in the provenance is a conflict too. If it were let through,
    // reading the merged packet would give a title the caller never supplied.
    FrameProvenance untitled = fullProvenance();
    untitled.title.reset();
    // An e followed by a combining accent, which displays like the single character used further
    // down but is a different sequence of code units.
    FrameProvenance decomposed = fullProvenance();
    decomposed.title = QStringLiteral("Cafe\u0301");
    // Two faults in one value, a differing title and an offset that is no whole minute. It shows
    // which of them is reported when both are present.
    FrameProvenance titledBadOffset = titled;
    titledBadOffset.timezoneOffsetSeconds = 90;
    FrameProvenance badOffset = fullProvenance();
    badOffset.timezoneOffsetSeconds = 90;

    // The CreateDate row is a quarter of a second before sampleInstant, which is already enough
    // for a conflict. In the rows with two CaptureIDs both values equal the new one, yet they are
    // damaged and not accepted, since a property may occur just once. Whether the second copy is
    // an element or an attribute of a nested description makes no difference.
    const struct
    {
        QByteArray existing;
        FrameProvenance provenance;
        QString error;
    } cases[] = {
        {foreignPacket(titleA), titled, conflict("title")},
        {foreignPacket(titleA), untitled, conflict("title")},
        {foreignPacket(QStringLiteral("<xmp:CreateDate>2024-03-05T22:04:09+01:00</xmp:CreateDate>")), fullProvenance(),
         conflict("CreateDate")},
        // Only the first conflict in property order is named.
        {foreignPacket(QStringLiteral("<xmp:CreatorTool>Other</xmp:CreatorTool>") + titleA), titled, conflict("title")},
        {foreignPacket(QStringLiteral("<dc:source>https://other.example/</dc:source>")), fullProvenance(), conflict("source")},
        // The date text is made when its turn comes: an earlier conflict is named first.
        {foreignPacket(titleA), titledBadOffset, conflict("title")},
        {foreignPacket(QString()), badOffset, damaged},
        {foreignPacket(QStringLiteral("<dc:title>Plain</dc:title>")), fullProvenance(), damaged},
        {foreignPacket(QStringLiteral("<p:CaptureID xmlns:p='%1'>%2</p:CaptureID><p:CaptureID xmlns:p='%1'>%2</p:CaptureID>")
                           .arg(QString::fromLatin1(xmpns::provenance), QString::fromLatin1(captureID))),
         fullProvenance(), damaged},
        {foreignPacket(QStringLiteral("<rdf:Description xmlns:p='%1' p:CaptureID='%2'/>")
                           .arg(QString::fromLatin1(xmpns::provenance), QString::fromLatin1(captureID))
                           .prepend(QStringLiteral("<p:CaptureID xmlns:p='%1'>%2</p:CaptureID>")
                                        .arg(QString::fromLatin1(xmpns::provenance), QString::fromLatin1(captureID)))),
         fullProvenance(), damaged},
        {foreignPacket(QString(), QStringLiteral("<rdf:Description rdf:about='' xmlns:qmdc='urn:other'>")), fullProvenance(),
         damaged},
        {QByteArray("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"), fullProvenance(), damaged},
        {QByteArray("not xml"), fullProvenance(), damaged},
    };
    int index = 0;
    for (const auto &c : cases) {
        EXPECT_EQ(errorOf([&] { XmpPacket::packet(c.provenance, c.existing); }), c.error) << "case " << index;
        ++index;
    }

    // Canonically equal titles do not conflict.
    FrameProvenance composed = fullProvenance();
    // This title goes into a new packet, and the decomposed one is then merged into it. The two
    // compare equal after Unicode normalisation, so no conflict is raised.
    composed.title = QStringLiteral("Caf\u00E9");
    EXPECT_NO_THROW(XmpPacket::packet(decomposed, XmpPacket::packet(composed, std::nullopt)));
}

// The size limit applies twice, to the packet handed in and to the result. The second check is
// needed because the merge adds text and the existing packet may already be close to the limit.
TEST(XmpWriting, SizeLimitsOfExistingAndResult)
{
    const QByteArray base = foreignPacket(QString());
    // The spaces are put in after the root element and before the closing processing instruction,
    // where XML permits white space, so the size changes while the content stays the same.
    const qsizetype padding = base.indexOf("\n<?xpacket end");
    const auto padded = [&](qsizetype total) {
        QByteArray packet = base;
        packet.insert(padding, QByteArray(total - base.size(), ' '));
        return packet;
    };
    EXPECT_EQ(errorOf([&] { XmpPacket::packet(minimalProvenance(), padded(XmpPacket::maximumSize + 1)); }), damaged);
    // Fits before the merge, grows past the limit with the new properties.
    EXPECT_EQ(errorOf([&] { XmpPacket::packet(minimalProvenance(), padded(XmpPacket::maximumSize - 100)); }), damaged);
    // With 1500 bytes to spare the minimal properties fit, and with 100 they did not. The refusal
    // above also shows that the added text does not use up the padding, or that packet would have
    // stayed within the limit.
    EXPECT_NO_THROW(XmpPacket::packet(minimalProvenance(), padded(XmpPacket::maximumSize - 1500)));
}

} // namespace

namespace {

// What a reader makes of a packet: the provenance, nothing, or the damaged error.
struct Reading
{
    enum class Kind { present, absent, damaged } kind;
    // Filled for the present kind alone. The other two leave it empty, so two readings of the same
    // kind without provenance compare equal.
    std::optional<FrameProvenance> provenance;
    // Compares the kind and then the provenance field by field, so two readers that both find
    // provenance but differ in one value do not count as agreeing.
    friend bool operator==(const Reading &, const Reading &) = default;
};

// Maps the three ways a read can end to one value: a filled optional, an empty one, or a
// ProvenanceError. The message is dropped, so agreement between the readers covers the kind of
// failure and not its wording. Other exceptions pass through and fail the test.
template<typename Read>
Reading readingOf(Read &&read)
{
    try {
        auto provenance = read();
        return {provenance ? Reading::Kind::present : Reading::Kind::absent, std::move(provenance)};
    } catch (const ProvenanceError &) {
        return {Reading::Kind::damaged, std::nullopt};
    }
}

// Text (split by a reference, still one node), CDATA sections and comments in
// units of four nodes, after the four that packetWith() makes, up to the total.
QByteArray withMixedNodes(int total)
{
    QString content;
    int nodes = 4;
    // One unit makes four nodes: the text around the reference, the CDATA section, the text d and
    // the comment. The comment at its end keeps d from joining the next unit's first text. For
    // 8192 there are 2047 units and nothing left over; for 8193 the loop below adds one empty
    // element.
    for (; nodes + 4 <= total; nodes += 4)
        content += QStringLiteral("a&amp;b<![CDATA[c]]>d<!---->");
    for (; nodes < total; ++nodes)
        content += QStringLiteral("<dc:e/>");
    return packetWith(content);
}

} // namespace

// The reader of the indexing path works from the parser's events; over the
// same packets it must come to what the tree reader comes to.
TEST(XmpReading, EventReaderAgreesWithTreeReader)
{
    using Kind = Reading::Kind;
    const QString id = QString::fromLatin1(captureID);
    const QString prov = QString::fromLatin1(xmpns::provenance);
    const QString required = requiredProperties();
    const QString optional = QStringLiteral(
        "<dc:source>https://example.com/v?x=1&amp;y=2</dc:source><p:VideoSeconds>65.5</p:VideoSeconds>"
        "<p:CaptureMethod>direct</p:CaptureMethod><p:TimestampAccuracy>approximate</p:TimestampAccuracy>"
        "<xmp:CreatorTool>Quillmote</xmp:CreatorTool>");
    const QString li = QStringLiteral("<rdf:li xml:lang=\"%1\">%2</rdf:li>");
    const QString title = QStringLiteral("<dc:title>%1</dc:title>");
    // Puts a description deep inside a property that is not ours. Its properties still count, both
    // to complete a packet and as duplicates of those outside.
    const QString nestedDescription =
        QStringLiteral("<dc:subject><rdf:Bag><rdf:li><rdf:Description rdf:about=\"\">%1</rdf:Description></rdf:li>"
                       "</rdf:Bag></dc:subject>");

    // The table covers the places where reading from events could drift from reading a tree: text
    // arriving in pieces, nested containers inside an item, prefixes redeclared on the way, and
    // limits that must be counted while parsing. A provenance element that is no direct child of a
    // description is not a property, so that packet reads as absent and not as damaged.
    const struct
    {
        const char *name;
        QByteArray packet;
        Kind kind;
    } cases[] = {
        {"elements", packetWith(required + optional + title.arg(alt(li.arg(QStringLiteral("x-default"), QStringLiteral("T"))))
                                + QStringLiteral("<dc:description>%1</dc:description>").arg(alt(li.arg(QStringLiteral("en"), QStringLiteral("D"))))),
         Kind::present},
        {"attributes",
         packetWith(QString(), QStringLiteral("p:SchemaVersion=\"1\" p:CaptureID=\"%1\" p:SourceGroupID=\"s&amp;t\" "
                                              "xmp:CreateDate=\"2024-03-05T22:04:09Z\" p:VideoSeconds=\"2\" "
                                              "xmp:CreatorTool=\"Q\" dc:source=\"http://example.com/\" about=\"x\"")
                                   .arg(id)),
         Kind::present},
        {"two descriptions",
         packetWith(required + QStringLiteral("</rdf:Description><rdf:Description rdf:about=\"\" xmlns:p=\"%1\" "
                                              "p:CaptureMethod=\"direct\"><p:VideoSeconds>1</p:VideoSeconds>")
                                   .arg(prov)),
         Kind::present},
        {"description inside a foreign property", packetWith(nestedDescription.arg(required)), Kind::present},
        {"duplicate inside a foreign property",
         packetWith(required + nestedDescription.arg(QStringLiteral("<p:CaptureID>%1</p:CaptureID>").arg(id))), Kind::damaged},
        {"default namespace and other prefixes",
         packetWith(QStringLiteral("<SchemaVersion xmlns=\"%1\">1</SchemaVersion><q:CaptureID xmlns:q=\"%1\">%2</q:CaptureID>"
                                   "<p:SourceGroupID>s</p:SourceGroupID><xmp:CreateDate>2024-03-05T22:04:09Z</xmp:CreateDate>"
                                   "<dc:title><r:Alt xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                   "<r:li xml:lang=\"en\">E</r:li></r:Alt></dc:title>")
                        .arg(prov, id)),
         Kind::present},
        {"x-default after other languages",
         packetWith(required + title.arg(alt(li.arg(QStringLiteral("en"), QStringLiteral("E"))
                                              + li.arg(QStringLiteral("x-default"), QStringLiteral("X"))
                                              + li.arg(QStringLiteral("x-default2"), QStringLiteral("Y"))))),
         Kind::present},
        {"item text beside nested containers",
         packetWith(required + title.arg(alt(QStringLiteral("<rdf:li xml:lang=\"en\">a<rdf:Seq><rdf:li>inner</rdf:li>"
                                                            "</rdf:Seq>b<!-- c -->c<![CDATA[<d>]]></rdf:li>")))),
         Kind::present},
        {"text split by comments, CDATA and references",
         packetWith(QStringLiteral("<p:SchemaVersion><!-- one -->1</p:SchemaVersion><p:CaptureID>%1</p:CaptureID>"
                                   "<p:SourceGroupID>you<!--x-->tube<![CDATA[:a&b]]>&#x41;&lt;</p:SourceGroupID>"
                                   "<xmp:CreateDate>2024-03-05T22:04:09Z</xmp:CreateDate><p:CaptureMethod><?pi x?></p:CaptureMethod>")
                        .arg(id)),
         Kind::present},
        {"packet wrapper and byte order mark",
         "\xEF\xBB\xBF<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + packetWith(required)
             + "\n<?xpacket end=\"w\"?>\n",
         Kind::present},
        {"alternative without language", packetWith(required + title.arg(alt(QStringLiteral("<rdf:li>T</rdf:li>")))), Kind::damaged},
        {"alternative with languages equal once composed",
         packetWith(required + title.arg(alt(li.arg(QStringLiteral("e\u0301"), QStringLiteral("A"))
                                              + li.arg(QStringLiteral("\u00e9"), QStringLiteral("B"))))),
         Kind::damaged},
        {"alternative item that is no rdf:li",
         packetWith(required + title.arg(alt(QStringLiteral("<rdf:_1 xml:lang=\"en\">T</rdf:_1>")))), Kind::damaged},
        {"sequence in place of the alternative",
         packetWith(required + title.arg(QStringLiteral("<rdf:Seq>%1</rdf:Seq>").arg(li.arg(QStringLiteral("en"), QStringLiteral("T"))))),
         Kind::damaged},
        {"alternative after another element",
         packetWith(required + title.arg(QStringLiteral("<dc:x/>") + alt(li.arg(QStringLiteral("en"), QStringLiteral("T"))))),
         Kind::damaged},
        {"empty alternative", packetWith(required + title.arg(alt(QString()))), Kind::damaged},
        {"plain title", packetWith(required + title.arg(QStringLiteral("T"))), Kind::damaged},
        {"structure in a simple property",
         packetWith(required + QStringLiteral("<p:CaptureMethod><rdf:Seq><rdf:li>a</rdf:li></rdf:Seq></p:CaptureMethod>")),
         Kind::damaged},
        {"title given twice",
         packetWith(required + title.arg(alt(li.arg(QStringLiteral("en"), QStringLiteral("T")))),
                    QStringLiteral("dc:title=\"U\"")),
         Kind::damaged},
        {"unknown namespaces only",
         packetWith(QStringLiteral("<u:a xmlns:u=\"urn:u\"><u:b>x</u:b></u:a><dc:title>%1</dc:title>")
                        .arg(alt(QStringLiteral("<broken/>"))),
                    QStringLiteral("xmlns:v=\"urn:v\" v:c=\"d\"")),
         Kind::absent},
        {"provenance namespace with a fragment",
         packetWith(QStringLiteral("<h:CaptureID xmlns:h=\"%1#x\">x</h:CaptureID>").arg(prov)), Kind::damaged},
        {"provenance namespace outside a description",
         packetWith(QStringLiteral("<dc:subject><p:CaptureID>%1</p:CaptureID></dc:subject>").arg(id)), Kind::absent},
        {"bad value", packetWith(requiredProperties(QStringLiteral("not-a-uuid"))), Kind::damaged},
        {"document type", "<!DOCTYPE x [<!ENTITY e \"v\">]>" + packetWith(required), Kind::damaged},
        {"entity declaration in a comment", packetWith(required + QStringLiteral("<!-- <!ENTITY -->")), Kind::damaged},
        {"undeclared entity", packetWith(required + QStringLiteral("<dc:t>&e;</dc:t>")), Kind::damaged},
        {"no UTF-8", packetWith(required + QStringLiteral("<dc:t>@</dc:t>")).replace("@", "\xC0\xAF"), Kind::damaged},
        {"truncated", packetWith(required).chopped(20), Kind::damaged},
        {"mismatched tags", packetWith(required + QStringLiteral("<dc:a></dc:b>")), Kind::damaged},
        {"undeclared prefix", packetWith(required + QStringLiteral("<u:a/>")), Kind::damaged},
        {"no description", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>", Kind::damaged},
        {"empty", QByteArray(), Kind::damaged},
        {"too large", packetWith(required) + QByteArray(XmpPacket::maximumSize, ' '), Kind::damaged},
        {"depth at the limit", nested(31), Kind::absent},
        {"depth over the limit", nested(32), Kind::damaged},
        {"nodes at the limit", withNodes(8192), Kind::absent},
        {"nodes over the limit", withNodes(8193), Kind::damaged},
        {"text nodes at the limit", withMixedNodes(8192), Kind::absent},
        {"text nodes over the limit", withMixedNodes(8193), Kind::damaged},
    };
    for (const auto &c : cases) {
        // Given bytes, decode takes the event path; given a parsed document, it takes the tree
        // path. Both calls stay inside the lambda, so a refusal by document() counts as the tree
        // reader's answer.
        const Reading events = readingOf([&] { return XmpPacket::decode(c.packet); });
        const Reading tree = readingOf([&] { return XmpPacket::decode(XmpPacket::document(c.packet)); });
        // The events are checked against the table and the tree against the events. Comparing the
        // two readers alone would pass if both were wrong in the same way.
        EXPECT_EQ(events.kind, c.kind) << c.name;
        EXPECT_TRUE(events == tree) << c.name;
    }

    // U+FEFF opening a text (or a run of it after a reference) is a character,
    // not a byte order mark: both readers keep it, and the tree writes it back.
    const QByteArray zeroWidth = packetWith(required + QStringLiteral("<p:CaptureMethod>\uFEFFx</p:CaptureMethod>"
                                                                      "<p:TimestampAccuracy>a&amp;\uFEFFb</p:TimestampAccuracy>"
                                                                      "<dc:other a=\"\uFEFF\">\uFEFF</dc:other>"));
    // The mark is tested at the start of a value, directly after a reference and inside an
    // attribute, since these are the points where a decoder that starts afresh on a piece of text
    // might strip it.
    const auto kept = XmpPacket::decode(zeroWidth);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->captureMethod, QStringLiteral("\uFEFFx"));
    EXPECT_EQ(kept->timestampAccuracy, QStringLiteral("a&\uFEFFb"));
    EXPECT_EQ(XmpPacket::decode(XmpPacket::document(zeroWidth)), kept);
    EXPECT_EQ(XmpPacket::document(zeroWidth).toString(), QString::fromUtf8(zeroWidth));

    // The extension note is found as an element and as an attribute.
    const QString note = QStringLiteral("xmlns:n=\"http://ns.adobe.com/xmp/note/\" n:HasExtendedXMP=\"0123\"");
    // The flag is a second result, given through an optional pointer that the other calls leave
    // out. It reports that the packet names an extension, separately from the provenance that is
    // returned.
    bool found = false;
    XmpPacket::decode(packetWith(required, note), &found);
    EXPECT_TRUE(found);
    XmpPacket::decode(packetWith(required + QStringLiteral("<n:HasExtendedXMP xmlns:n=\"http://ns.adobe.com/xmp/note/\">"
                                                           "0123</n:HasExtendedXMP>")),
                      &found);
    EXPECT_TRUE(found);
    // The flag is still true from the call before, so this shows that decode also clears it and
    // that a caller may reuse the variable without resetting it.
    XmpPacket::decode(packetWith(required), &found);
    EXPECT_FALSE(found);
}
