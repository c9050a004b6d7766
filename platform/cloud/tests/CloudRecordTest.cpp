/*
 * Checks that a record keeps typed fields and that its system fields survive being archived. Bad
 * archives are turned away at two stages: bytes that aren't a proper container make the
 * SystemFieldsArchive constructor throw, while a proper container with bad record data opens but
 * yields no record. Two parameterized suites, one for each stage, share the same case type.
 */
#include "platform/cloud/CloudRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::cloud;

// Has both a change tag and a field, so a test can tell what an archive keeps from what it drops.
CloudRecord sampleRecord()
{
    CloudRecord record(QStringLiteral("Note"), RecordID{QStringLiteral("n1"), ZoneID{QStringLiteral("Notes")}});
    record.setChangeTag(QStringLiteral("tag-7"));
    record.setField(QStringLiteral("title"), FieldValue(QStringLiteral("hello")));
    return record;
}

TEST(CloudRecord, FieldsAreTypedAndRemovable)
{
    CloudRecord record = sampleRecord();
    record.setField(QStringLiteral("count"), FieldValue(std::int64_t(3)));
    record.setField(QStringLiteral("ratio"), FieldValue(0.5));
    EXPECT_EQ(record.field(QStringLiteral("count")), FieldValue(std::int64_t(3)));
    EXPECT_EQ(record.field(QStringLiteral("ratio")), FieldValue(0.5));
    // The keys come sorted and not in the order of setting: "title" was set first but is listed
    // last.
    EXPECT_EQ(record.allKeys(), (QStringList{QStringLiteral("count"), QStringLiteral("ratio"), QStringLiteral("title")}));
    // Setting a field to nullopt removes it.
    record.setField(QStringLiteral("count"), std::nullopt);
    EXPECT_FALSE(record.field(QStringLiteral("count")));
    // sampleRecord() gives the zone just a name, so the owner must default to the current user.
    EXPECT_EQ(record.recordID().zoneID.ownerName, currentUserOwnerName);
}

TEST(CloudRecord, SystemFieldsRoundTripWithoutTheFields)
{
    const CloudRecord record = sampleRecord();
    const auto decoded = SystemFieldsArchive(record.encodeSystemFields()).record();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->recordType(), record.recordType());
    EXPECT_EQ(decoded->recordID(), record.recordID());
    EXPECT_EQ(decoded->changeTag(), record.changeTag());
    // The sample's "title" must not come back, since an archive holds system fields alone.
    EXPECT_TRUE(decoded->allKeys().isEmpty());
}

struct ArchiveCase
{
    const char *name;
    const char *bytes;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const ArchiveCase &c, std::ostream *out)
{
    *out << c.name;
}

class ArchiveContainerRefused : public testing::TestWithParam<ArchiveCase>
{
};

TEST_P(ArchiveContainerRefused, ThrowsArchiveError)
{
    EXPECT_THROW(SystemFieldsArchive(QByteArray(GetParam().bytes)), ArchiveError);
}

// The cases go from no JSON at all to a single wrong detail, such as version 2, the version as
// text, or a stray x behind a complete object. The case names become test names, so they must be
// plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveContainerRefused,
    testing::Values(ArchiveCase{"Empty", ""}, ArchiveCase{"NotJson", "bplist00"}, ArchiveCase{"Array", "[1]"},
                    ArchiveCase{"NoFormat", R"({"version":1})"},
                    ArchiveCase{"OtherFormat", R"({"format":"Other","version":1})"},
                    ArchiveCase{"NewerVersion", R"({"format":"QuillmoteCloudSystemFields","version":2})"},
                    ArchiveCase{"VersionAsText", R"({"format":"QuillmoteCloudSystemFields","version":"1"})"},
                    ArchiveCase{"TrailingBytes", R"({"format":"QuillmoteCloudSystemFields","version":1} x)"}),
    [](const testing::TestParamInfo<ArchiveCase> &info) { return std::string(info.param.name); });

class ArchiveRecordRefused : public testing::TestWithParam<ArchiveCase>
{
};

TEST_P(ArchiveRecordRefused, OpensButGivesNoRecord)
{
    // An exception from this constructor would fail the test, so reaching the next line proves
    // that the container was accepted.
    const SystemFieldsArchive archive{QByteArray(GetParam().bytes)};
    EXPECT_FALSE(archive.record());
}

// Format and version are right throughout, and each case spoils one thing in the record data. An
// unknown key is refused too, not skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveRecordRefused,
    testing::Values(
        ArchiveCase{"NoName", R"({"format":"QuillmoteCloudSystemFields","version":1,"recordType":"T","zoneName":"Z","ownerName":"O"})"},
        ArchiveCase{"NumericName", R"({"format":"QuillmoteCloudSystemFields","version":1,"recordType":"T","recordName":5,"zoneName":"Z","ownerName":"O"})"},
        ArchiveCase{"EmptyZone", R"({"format":"QuillmoteCloudSystemFields","version":1,"recordType":"T","recordName":"n","zoneName":"","ownerName":"O"})"},
        ArchiveCase{"NullTag", R"({"format":"QuillmoteCloudSystemFields","version":1,"recordType":"T","recordName":"n","zoneName":"Z","ownerName":"O","changeTag":null})"},
        ArchiveCase{"UnknownKey", R"({"format":"QuillmoteCloudSystemFields","version":1,"recordType":"T","recordName":"n","zoneName":"Z","ownerName":"O","extra":1})"}),
    [](const testing::TestParamInfo<ArchiveCase> &info) { return std::string(info.param.name); });

TEST(SystemFieldsArchive, RefusesOversizedBytes)
{
    QByteArray big = sampleRecord().encodeSystemFields();
    // Trailing spaces are valid JSON, so the size is the one reason left to refuse these bytes.
    big.append(QByteArray(SystemFieldsArchive::maximumSize, ' '));
    EXPECT_THROW(SystemFieldsArchive{big}, ArchiveError);
}

} // namespace
