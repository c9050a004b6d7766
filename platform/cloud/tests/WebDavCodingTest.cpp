/*
 * Checks two WebDAV codings by feeding them text and comparing what comes back. The multistatus
 * tests build a server's answer from small string helpers and hand it to parseMultistatus with the
 * URL that was listed; the result is a list of items, or nothing when the answer is refused. The
 * record tests encode a CloudRecord and its revision as a file and decode it again, and do the
 * same for the change tag that joins revision and ETag. No server takes part, so a failure here
 * points to parsing rather than to transport.
 */
#include "platform/cloud/webdav/Multistatus.h"
#include "platform/cloud/webdav/RecordCoding.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::cloud;
using namespace platform::cloud::webdav;

// Hrefs are read against this URL: the response for the folder itself is marked self, and the
// others are named by what follows it.
const QUrl codingListed(QStringLiteral("https://dav.example/base/Quillmote/zones/Z/"));

// Wraps raw property XML in a single propstat, so the status applies to those properties rather
// than to the response as a whole. Nothing is escaped here: callers pass hrefs already
// percent-encoded and properties as ready markup.
QByteArray codingResponse(const char *href, const char *props, const char *status = "HTTP/1.1 200 OK")
{
    return QByteArrayLiteral("<D:response><D:href>") + href + "</D:href><D:propstat><D:prop>" + props
           + "</D:prop><D:status>" + status + "</D:status></D:propstat></D:response>";
}

// Declares the D prefix that the responses use; a response on its own would have an unbound
// prefix.
QByteArray codingMultistatus(const QByteArray &responses)
{
    return QByteArrayLiteral("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">") + responses
           + "</D:multistatus>";
}

TEST(WebDavMultistatus, ReadsNamesTagsAndCollections)
{
    // Hrefs come both as a bare path and as a full URL, since a server may send either form.
    const QByteArray xml = codingMultistatus(
        codingResponse("/base/Quillmote/zones/Z/", "<D:getetag>\"z\"</D:getetag><D:resourcetype><D:collection/></D:resourcetype>")
        + codingResponse("https://dav.example/base/Quillmote/zones/Z/with%20space.json",
                         "<D:getetag>\"1-a\"</D:getetag><D:resourcetype/>")
        + codingResponse("/base/Quillmote/zones/Z/a%2Fb.json", "<D:getetag>W/\"2-b\"</D:getetag>")
        + codingResponse("/base/Quillmote/zones/Z/sub/", "<D:resourcetype><D:collection/></D:resourcetype>")
        + codingResponse("/base/Quillmote/zones/Z/hidden.json", "<D:getetag>\"x\"</D:getetag>",
                         "HTTP/1.1 404 Not Found"));
    const auto items = parseMultistatus(xml, codingListed);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4) << "a response whose properties were not found is left out";
    EXPECT_TRUE((*items)[0].self);
    EXPECT_EQ((*items)[1].name, QStringLiteral("with space.json"));
    EXPECT_EQ((*items)[1].etag, QByteArray("\"1-a\""));
    EXPECT_FALSE((*items)[1].collection);
    EXPECT_EQ((*items)[2].name, QStringLiteral("a/b.json")) << "an encoded slash stays inside the name";
    EXPECT_EQ((*items)[2].etag, QByteArray("W/\"2-b\""));
    EXPECT_TRUE((*items)[3].collection);
    // A folder inside the listed one is a collection but not self, so neither flag can stand in
    // for the other.
    EXPECT_FALSE((*items)[3].self);
}

TEST(WebDavMultistatus, RefusesWhatIsNoPlainMultistatus)
{
    // The second and third entries are well-formed XML and differ in the root element: one has the
    // right name but lacks the DAV: namespace, the other is an HTML page. Chopping five characters
    // cuts the closing root tag off after "multist", as in an answer that ended early.
    const QByteArray refused[] = {
        // Entity expansion through a document type declaration.
        QByteArrayLiteral("<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                          "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&b;</D:href></D:response></D:multistatus>"),
        QByteArrayLiteral("<?xml version=\"1.0\"?><multistatus><response/></multistatus>"),
        QByteArrayLiteral("<html><body>Not WebDAV</body></html>"),
        codingMultistatus(codingResponse("/a.json", "<D:getetag>\"1\"</D:getetag>")).chopped(5),
        QByteArray(),
    };
    for (const QByteArray &xml : refused)
        EXPECT_FALSE(parseMultistatus(xml, codingListed)) << xml.constData();
}

// `levels` elements, each inside the one before.
QByteArray codingNested(const char *name, int levels)
{
    const QByteArray open = QByteArrayLiteral("<") + name + ">";
    const QByteArray close = QByteArrayLiteral("</") + name + ">";
    return open.repeated(levels) + close.repeated(levels);
}

TEST(WebDavMultistatus, RefusesNestingDeeperThanAListingGoes)
{
    // A lock's owner is XML of the locking client's choice, among the deepest
    // parts of a server's answer: eight levels here.
    const QByteArray locked = codingResponse(
        "/base/Quillmote/zones/Z/locked.json",
        "<D:getetag>\"l\"</D:getetag><D:lockdiscovery><D:activelock><D:owner><D:href>me</D:href></D:owner>"
        "</D:activelock></D:lockdiscovery>");
    struct Case
    {
        const char *name;
        QByteArray xml;
        bool read;
    };
    // Depth counts from the root, where multistatus, response, propstat and prop already make
    // four. The server's own property adds x:p and nine x:q, 14 in all, and must be read; 13
    // levels of D:x inside prop reach 17 and must be refused. The parser's limit has to stay
    // between those two. The cases of 100,000 levels put the nesting below the root, in an href
    // and in a property, so the limit has to hold in all three places.
    const Case cases[] = {
        {"a lock's owner", codingMultistatus(locked), true},
        {"nesting of the server's own properties",
         codingMultistatus(codingResponse("/base/Quillmote/zones/Z/a.json",
                                          "<D:getetag>\"a\"</D:getetag><x:p xmlns:x=\"urn:x\">" + codingNested("x:q", 9)
                                              + "</x:p>")),
         true},
        {"deep below the root", codingMultistatus(codingNested("D:x", 100'000)), false},
        {"deep inside an href",
         codingMultistatus("<D:response><D:href>/a.json" + codingNested("D:x", 100'000) + "</D:href></D:response>"),
         false},
        {"deep inside a property",
         codingMultistatus(codingResponse("/base/Quillmote/zones/Z/a.json",
                                          "<D:getetag>\"a\"" + codingNested("D:x", 100'000) + "</D:getetag>")),
         false},
        {"just too deep",
         codingMultistatus(codingResponse("/base/Quillmote/zones/Z/a.json", codingNested("D:x", 13))), false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const auto items = parseMultistatus(test.xml, codingListed);
        EXPECT_EQ(items.has_value(), test.read);
        if (items) {
            EXPECT_EQ(items->size(), 1);
        }
    }
}

TEST(WebDavMultistatus, AListingOfManyPiecesReadsWhole)
{
    // Far more than one piece of the reader's feed, and a name across pieces.
    QByteArray responses;
    // The padding runs from 0 to 240 letters, so entries differ in length and the borders between
    // pieces do not keep falling on the same spot of an entry.
    for (int index = 0; index < 3000; ++index)
        responses += codingResponse(QByteArray("/base/Quillmote/zones/Z/r" + QByteArray::number(index) + "-"
                                               + QByteArray(index % 7 * 40, 'n') + ".json")
                                        .constData(),
                                    "<D:getetag>\"e\"</D:getetag>");
    // Whitespace after the root element is still a complete document and must not spoil the
    // result.
    const QByteArray xml = codingMultistatus(responses) + "\n  ";
    ASSERT_GT(xml.size(), 4 * 64 * 1024);
    const auto items = parseMultistatus(xml, codingListed);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 3000);
    // 2999 % 7 is 3, so the last name carries 3 * 40 = 120 letters.
    EXPECT_EQ(items->back().name, QStringLiteral("r2999-") + QString(2999 % 7 * 40, QLatin1Char('n'))
                                      + QStringLiteral(".json"));
    // The missing 100 bytes take the trailing blanks, the closing root tag and part of the last
    // response. The 2999 whole responses before the cut must not come back as a shorter listing,
    // because records absent from a listing count as deleted.
    EXPECT_FALSE(parseMultistatus(xml.left(xml.size() - 100), codingListed)) << "cut short in the last piece";
}

TEST(WebDavRecordFile, RoundTripsAndRefusesMalformedFiles)
{
    // The decoder gets the id as an argument, since the file's JSON holds format, version, type,
    // revision and fields but no record name.
    const RecordID id{QStringLiteral("r"), ZoneID{QStringLiteral("Z")}};
    CloudRecord record(QStringLiteral("T"), id);
    record.setField(QStringLiteral("s"), FieldValue(QStringLiteral("text")));
    // Values at the edges: the lowest 64-bit integer, a double with a whole value that a bare JSON
    // number could not tell from an integer, and bytes that begin with NUL, which need their
    // length given.
    record.setField(QStringLiteral("i"), FieldValue(std::int64_t(INT64_MIN)));
    record.setField(QStringLiteral("d"), FieldValue(1.0));
    record.setField(QStringLiteral("b"), FieldValue(QByteArray("\0\1", 2)));
    const QString revision = QStringLiteral("0b0e6b1c-3f43-4c1e-9d55-0a6f0f6d7e11");
    const auto decoded = decodeRecordFile(encodeRecordFile(record, revision), id);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->record, record);
    EXPECT_EQ(decoded->revision, revision);

    // The faults range from the envelope (version, format, missing revision) to single values: a
    // fractional int64, bytes that do not decode, two types in one field, and an unknown type.
    const char *malformed[] = {
        R"({"format":"QuillmoteRecord","version":2,"type":"T","revision":"r","fields":{}})",
        R"({"format":"Other","version":1,"type":"T","revision":"r","fields":{}})",
        R"({"format":"QuillmoteRecord","version":1,"type":"T","fields":{}})",
        R"({"format":"QuillmoteRecord","version":1,"type":"T","revision":"r","fields":{"a":{"int64":1.5}}})",
        R"({"format":"QuillmoteRecord","version":1,"type":"T","revision":"r","fields":{"a":{"bytes":"%%%"}}})",
        R"({"format":"QuillmoteRecord","version":1,"type":"T","revision":"r","fields":{"a":{"string":"x","int64":1}}})",
        R"({"format":"QuillmoteRecord","version":1,"type":"T","revision":"r","fields":{"a":{"date":1}}})",
        R"({"format":"QuillmoteRecord","version":1,"type":"T","revision":"r","fields":[]})",
        R"([1,2])",
    };
    for (const char *text : malformed)
        EXPECT_FALSE(decodeRecordFile(QByteArray(text), id)) << text;
}

TEST(WebDavRecordFile, ChangeTagsCarryRevisionAndETag)
{
    const QString revision = QStringLiteral("0b0e6b1c-3f43-4c1e-9d55-0a6f0f6d7e11");
    // The ETag contains a space on purpose. A tag is the revision, a space and the ETag, so
    // parsing has to split at the first space, which works because a UUID has none.
    const auto parts = parseChangeTag(makeChangeTag(revision, QByteArray("W/\"7-5f a\"")));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->revision, revision);
    EXPECT_EQ(parts->etag, QByteArray("W/\"7-5f a\""));
    // The last of these has a proper revision and the space, but no ETag behind it.
    for (const char *tag : {"", "no-space", "not-a-uuid \"e\"", "0b0e6b1c-3f43-4c1e-9d55-0a6f0f6d7e11 "})
        EXPECT_FALSE(parseChangeTag(QString::fromLatin1(tag))) << tag;
}

} // namespace
