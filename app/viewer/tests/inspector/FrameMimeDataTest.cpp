/*
 * Tests the clipboard and drag payload made from frames, and the reading back of the frame ids
 * that a drag carries. A payload built from a list of frames offers their URLs; one built from a
 * single readable image also offers image bytes, fetched from disk when asked for. The id list is
 * read under strict rules, and one broken rule refuses the whole list. Payloads for web links are
 * made by a separate function and checked last.
 */
#include "app/library/FrameMimeData.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using library::FrameMimeData;

// Sets just the id and the URL. The path need not exist for the tests that look at URLs and ids
// alone.
model::FrameItem fileFrame(const QString &id, const QString &path)
{
    model::FrameItem item;
    item.id = id;
    item.url = model::Url::fromLocalFile(path);
    return item;
}

// The format is passed to save, so the encoding does not depend on the file name. The size of 40
// by 30 is what the converted PNG is compared with later.
QString writeImage(const testsupport::TemporaryDirectory &dir, const QString &name, const char *format)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(FrameMimeData, copyListsEveryFileInOrderPercentEncoded)
{
    // Each name holds something that a URL must encode: a space, a # that would start a fragment,
    // a % that would start an escape, and é, which becomes the two UTF-8 bytes %C3%A9.
    const QList<model::FrameItem> frames{fileFrame("a", "/frames/with space.png"), fileFrame("b", "/frames/#hash%.png"),
                                         fileFrame("c", QStringLiteral("/frames/été.jpg"))};
    FrameMimeData data(frames, FrameMimeData::Purpose::copy);
    // The URI list ends each line with CR LF, the last one included. The copied-files form below
    // starts with the word copy, separates lines by a bare LF and has no line end after the last
    // URL.
    EXPECT_EQ(data.data(FrameMimeData::uriListType),
              "file:///frames/with%20space.png\r\nfile:///frames/%23hash%25.png\r\nfile:///frames/%C3%A9t%C3%A9.jpg\r\n");
    EXPECT_EQ(data.data(FrameMimeData::copiedFilesType),
              "copy\nfile:///frames/with%20space.png\nfile:///frames/%23hash%25.png\nfile:///frames/%C3%A9t%C3%A9.jpg");
    EXPECT_EQ(data.urls(), (QList<QUrl>{QUrl::fromLocalFile("/frames/with space.png"), QUrl::fromLocalFile("/frames/#hash%.png"),
                                        QUrl::fromLocalFile(QStringLiteral("/frames/été.jpg"))}));
    // Several frames offer no image bytes, and a copy carries no reference.
    EXPECT_EQ(data.formats(), (QStringList{FrameMimeData::uriListType, FrameMimeData::copiedFilesType}));
}

TEST(FrameMimeData, aDragAlsoCarriesTheFrameIds)
{
    const QList<model::FrameItem> frames{fileFrame("one", "/f/1.png"), fileFrame("two \"q\"", "/f/2.png")};
    FrameMimeData data(frames, FrameMimeData::Purpose::drag);
    // The second id holds quotation marks, which JSON has to escape. Reading the ids back must
    // give the plain marks again.
    EXPECT_EQ(data.data(FrameMimeData::frameReferenceType), R"([{"id":"one"},{"id":"two \"q\""}])");
    EXPECT_EQ(FrameMimeData::frameReferences(&data), (QStringList{"one", "two \"q\""}));

    // The same bytes from anywhere else are not trusted.
    QMimeData foreign;
    foreign.setData(FrameMimeData::frameReferenceType, data.data(FrameMimeData::frameReferenceType));
    EXPECT_FALSE(FrameMimeData::frameReferences(&foreign));
    // Built by the same class from the same frames, but for a copy, so there are no ids to read
    // and the answer is nullopt.
    FrameMimeData copy(frames, FrameMimeData::Purpose::copy);
    EXPECT_FALSE(FrameMimeData::frameReferences(&copy));
}

TEST(FrameMimeData, aFrameReferenceIsReadStrictly)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        // nullopt means the bytes were refused. That differs from an empty list, which is the
        // valid answer for "[]".
        std::optional<QStringList> ids;
    };
    // The loop includes the limit itself, so the array has maximumReferences + 1 entries, one more
    // than is accepted.
    QJsonArray tooMany;
    for (qsizetype i = 0; i <= FrameMimeData::maximumReferences; ++i)
        tooMany.append(QJsonObject{{"id", "x"}});
    // The "too large" row is an array of blanks between two brackets, maximumReferenceBytes + 2
    // bytes long. It is valid JSON for an empty list, so its size is the sole reason to refuse it.
    // An unknown key also refuses the list, even beside a good id.
    const Case cases[] = {
        {"empty array", "[]", QStringList{}},
        {"two ids", R"([{"id":"a"},{"id":"b"}])", QStringList{"a", "b"}},
        {"not json", "[{", std::nullopt},
        {"object", R"({"id":"a"})", std::nullopt},
        {"number id", R"([{"id":1}])", std::nullopt},
        {"empty id", R"([{"id":""}])", std::nullopt},
        {"extra key", R"([{"id":"a","path":"/etc"}])", std::nullopt},
        {"bare string", R"(["a"])", std::nullopt},
        {"too many", QJsonDocument(tooMany).toJson(QJsonDocument::Compact), std::nullopt},
        {"too large", "[" + QByteArray(FrameMimeData::maximumReferenceBytes, ' ') + "]", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FrameMimeData::parseFrameReference(c.bytes), c.ids) << c.name;
}

TEST(FrameMimeData, aSingleFrameOffersItsOwnBytesAndAPngOnRequest)
{
    testsupport::TemporaryDirectory dir;
    const QString png = writeImage(dir, "frame.png", "PNG");
    FrameMimeData pngData({fileFrame("p", png)}, FrameMimeData::Purpose::copy);
    EXPECT_TRUE(pngData.formats().contains(FrameMimeData::pngType));
    EXPECT_FALSE(pngData.formats().contains(FrameMimeData::jpegType));
    // The bytes must equal the file's own, which shows that a PNG is passed on as it is and not
    // encoded again.
    EXPECT_EQ(pngData.data(FrameMimeData::pngType), fileBytes(png));

    const QString jpeg = writeImage(dir, "frame.jpg", "JPEG");
    // A JPEG is offered in two forms: its own bytes, and a PNG made from them. The PNG file above
    // offers no JPEG in return.
    FrameMimeData jpegData({fileFrame("j", jpeg)}, FrameMimeData::Purpose::drag);
    EXPECT_TRUE(jpegData.hasFormat(FrameMimeData::jpegType));
    EXPECT_TRUE(jpegData.hasFormat(FrameMimeData::pngType));
    EXPECT_FALSE(jpegData.hasFormat(QStringLiteral("image/tiff")));
    EXPECT_EQ(jpegData.data(FrameMimeData::jpegType), fileBytes(jpeg));
    // Decoding with PNG named as the format fails for JPEG bytes, so a matching size shows that a
    // real conversion took place.
    const QImage converted = QImage::fromData(jpegData.data(FrameMimeData::pngType), "PNG");
    EXPECT_EQ(converted.size(), QSize(40, 30));

    // A file gone since the payload was made gives nothing, not stale bytes.
    QFile::remove(png);
    // This same payload already gave the bytes once, above. An empty result now means that the
    // file is read at each request and the first answer was not kept.
    EXPECT_TRUE(pngData.data(FrameMimeData::pngType).isEmpty());
}

TEST(FrameMimeData, linksAreOneUrlOrPlainTextLines)
{
    std::unique_ptr<QMimeData> one(FrameMimeData::links({QUrl("https://v.example/watch?v=1&t=12")}));
    // The & in the query must stay as it is. A single link is offered both as a URI list and as
    // text, and just the list form has a line end.
    EXPECT_EQ(one->data(FrameMimeData::uriListType), "https://v.example/watch?v=1&t=12\r\n");
    EXPECT_EQ(one->text(), QStringLiteral("https://v.example/watch?v=1&t=12"));

    std::unique_ptr<QMimeData> three(
        FrameMimeData::links({QUrl("https://a.example/1"), QUrl("https://b.example/2"), QUrl("ftp://c.example/3")}));
    // With several links the URI list is left out and the text form holds them, joined by LF with
    // none after the last.
    EXPECT_FALSE(three->hasFormat(FrameMimeData::uriListType));
    EXPECT_EQ(three->text(), QStringLiteral("https://a.example/1\nhttps://b.example/2\nftp://c.example/3"));
}

} // namespace
