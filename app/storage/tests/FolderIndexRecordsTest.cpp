#include "app/storage/FolderIndexRecords.h"
#include "app/storage/LocalCache.h"

#include "tests/support/TemporaryDirectory.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace storage;
namespace json = platform::json;

namespace {

CachedImageInfo fullRecord()
{
    CachedImageInfo info;
    info.revision = "730902896.5:2048:AQID";
    info.width = 1920;
    info.height = 1080.5;
    model::ProvenanceRead read;
    read.warning = QStringLiteral("Needs migration.");
    read.requiresMigration = true;
    info.portable = read;
    info.occurrenceID = QStringLiteral("occ-1");
    info.fileIdentity = QStringLiteral("identity");
    return info;
}

void writeText(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(FolderIndexRecords, RoundTripsThroughTheFile)
{
    testsupport::TemporaryDirectory directory;
    const QString path = LocalCache::indexURL(directory.path(), "folder");
    CachedFolderIndex index;
    index.frameCount = 2;
    index.lastSync = model::Date{760000000.25};
    CachedImageInfo bare;
    bare.revision = "1.0:1:";
    bare.width = 10;
    bare.height = 20;
    index.images.emplace("a/b.png", fullRecord());
    index.images.emplace(QString::fromUtf8("caf\xc3\xa9.jpg"), bare);
    ASSERT_FALSE(writeFolderIndex(path, index));

    const auto records = readFolderIndexRecords(path);
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, index.images);

    // Compact, with absent optionals left out rather than written as null.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains("\": "));
    EXPECT_FALSE(bytes.contains("null"));
    const auto object = json::parseObject(bytes.toStdString());
    EXPECT_EQ(object["version"], 2);
    EXPECT_EQ(object["frameCount"], 2);
    EXPECT_EQ(object["lastSync"], 760000000.25);
    EXPECT_FALSE(object["images"][std::string("caf\xc3\xa9.jpg")].contains("portable"));
    EXPECT_EQ(object["images"]["a/b.png"]["portable"]["requiresMigration"], true);
}

TEST(FolderIndexRecords, EmptyFolderWritesAnEmptyImagesObject)
{
    CachedFolderIndex index;
    const auto object = json::parseObject(encodeFolderIndex(index).toStdString());
    EXPECT_TRUE(object["images"].is_object());
    EXPECT_TRUE(object["images"].empty());
    EXPECT_EQ(object["frameCount"], 0);
}

TEST(FolderIndexRecords, MissingAndNullOptionalsReadAsAbsent)
{
    for (const char *text : {R"({"revision":"r","width":1,"height":2})",
                             R"({"revision":"r","width":1,"height":2,"portable":null,"occurrenceID":null,"fileIdentity":null,"extra":[1]})"}) {
        const auto info = cachedImageInfoFromJson(json::parseObject(text));
        EXPECT_EQ(info, (CachedImageInfo{"r", 1, 2, std::nullopt, std::nullopt, std::nullopt})) << text;
    }
}

struct UnreadableCase
{
    const char *name;
    const char *text;
};

void PrintTo(const UnreadableCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnreadableIndexTest : public testing::TestWithParam<UnreadableCase>
{
};

TEST_P(UnreadableIndexTest, GivesNoRecords)
{
    testsupport::TemporaryDirectory directory;
    const QString path = directory.filePath("index.json");
    writeText(path, GetParam().text);
    EXPECT_FALSE(readFolderIndexRecords(path));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableIndexTest,
    testing::Values(
        UnreadableCase{"versionOne", R"({"version":1,"frameCount":0,"lastSync":1.5,"images":{}})"},
        UnreadableCase{"versionThree", R"({"version":3,"frameCount":0,"lastSync":1.5,"images":{}})"},
        UnreadableCase{"notJSON", "{\"version\":2,"},
        UnreadableCase{"empty", ""},
        UnreadableCase{"array", "[]"},
        UnreadableCase{"versionAsText", R"({"version":"2","frameCount":0,"lastSync":1.5,"images":{}})"},
        UnreadableCase{"missingLastSync", R"({"version":2,"frameCount":0,"images":{}})"},
        UnreadableCase{"imagesAsArray", R"({"version":2,"frameCount":0,"lastSync":1.5,"images":[]})"},
        UnreadableCase{"imageWithoutWidth",
                       R"({"version":2,"frameCount":1,"lastSync":1.5,"images":{"a.png":{"revision":"r","height":2}}})"},
        UnreadableCase{"widthAsText",
                       R"({"version":2,"frameCount":1,"lastSync":1.5,"images":{"a.png":{"revision":"r","width":"1","height":2}}})"},
        UnreadableCase{"portableWithoutFlag",
                       R"({"version":2,"frameCount":1,"lastSync":1.5,"images":{"a.png":{"revision":"r","width":1,"height":2,"portable":{}}}})"}),
    [](const testing::TestParamInfo<UnreadableCase> &info) { return info.param.name; });

TEST(FolderIndexRecords, MissingFileGivesNoRecords)
{
    testsupport::TemporaryDirectory directory;
    EXPECT_FALSE(readFolderIndexRecords(directory.filePath("none.json")));
}

TEST(FolderIndexRecords, NonFiniteSizeIsNotWritten)
{
    CachedImageInfo info = fullRecord();
    info.width = std::numeric_limits<double>::infinity();
    EXPECT_THROW(toJson(info), model::JsonEncodingError);
}

} // namespace
