/*
 * Checks the conversion between a stored favorite and its cloud record in both directions.
 * Encoding is tested for a new record and on top of saved system fields, whose identity must match
 * the favorite. Refusals of decoding are tested by spoiling a freshly encoded good record: a table
 * of DecodeCase entries holds the changes, and one parameterized test applies each of them and
 * expects the same error sentence. The last test holds floating and limit values that decoding
 * must still take. The tests share the constants `key` and `favorite` and open no store.
 */
#include "app/storage/FavoriteCloudRecord.h"
#include "app/storage/PersonalStateError.h"

#include <functional>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace platform::cloud;
using storage::FavoriteRecord;
using storage::FavoriteVersion;
namespace FavoriteCloudRecord = storage::FavoriteCloudRecord;

const QString key = QStringLiteral("6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b");
const FavoriteRecord favorite{key, true, FavoriteVersion{true, 42, QStringLiteral("device-1")}};

TEST(FavoriteCloudRecord, EncodesANewRecordWithExactlySixFields)
{
    const CloudRecord record = FavoriteCloudRecord::encode(favorite, std::nullopt);
    EXPECT_EQ(record.recordType(), QStringLiteral("CaptureFavoriteV1"));
    EXPECT_EQ(record.recordID(), (RecordID{key, ZoneID{QStringLiteral("QuillmoteFavorites-v1"), currentUserOwnerName}}));
    EXPECT_EQ(record.allKeys(), (QStringList{QStringLiteral("captureID"), QStringLiteral("counter"), QStringLiteral("device"),
                                             QStringLiteral("explicit"), QStringLiteral("favorite"), QStringLiteral("schema")}));
    EXPECT_EQ(record.field(QStringLiteral("counter")), FieldValue(std::int64_t(42)));
    EXPECT_EQ(record.field(QStringLiteral("schema")), FieldValue(std::int64_t(1)));
    EXPECT_EQ(FavoriteCloudRecord::decode(record), favorite);
}

TEST(FavoriteCloudRecord, EncodesOnSavedSystemFields)
{
    // The change tag is a system field and must come through the archive; the field stale stands
    // for user data and must not.
    CloudRecord saved = FavoriteCloudRecord::encode(favorite, std::nullopt);
    saved.setChangeTag(QStringLiteral("tag-3"));
    saved.setField(QStringLiteral("stale"), FieldValue(QStringLiteral("x")));
    const FavoriteRecord cleared{key, false, FavoriteVersion{true, 43, QStringLiteral("device-2")}};
    const CloudRecord record = FavoriteCloudRecord::encode(cleared, saved.encodeSystemFields());
    EXPECT_EQ(record.changeTag(), std::optional<QString>(QStringLiteral("tag-3")));
    EXPECT_FALSE(record.field(QStringLiteral("stale")));
    EXPECT_EQ(FavoriteCloudRecord::decode(record), cleared);

    // Each of the three differs from the favorite in one part of its identity: the record name,
    // the zone name or the zone owner.
    const CloudRecord otherKey(QStringLiteral("CaptureFavoriteV1"),
                               RecordID{QStringLiteral("00000000-0000-4000-8000-000000000001"), FavoriteCloudRecord::zoneID()});
    const CloudRecord otherZone(QStringLiteral("CaptureFavoriteV1"), RecordID{key, ZoneID{QStringLiteral("Other")}});
    const CloudRecord otherOwner(QStringLiteral("CaptureFavoriteV1"),
                                 RecordID{key, ZoneID{QStringLiteral("QuillmoteFavorites-v1"), QStringLiteral("someone")}});
    for (const CloudRecord &other : {otherKey, otherZone, otherOwner}) {
        try {
            FavoriteCloudRecord::encode(favorite, other.encodeSystemFields());
            ADD_FAILURE() << "accepted " << other.recordID().recordName.toStdString();
        } catch (const storage::PersonalStateError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid saved iCloud record identity."));
        }
    }
    // Bytes that cannot be read as an archive give the archive's own error; a readable header
    // without a record identity gives the store's.
    EXPECT_THROW(FavoriteCloudRecord::encode(favorite, QByteArray("not an archive")), ArchiveError);
    EXPECT_THROW(FavoriteCloudRecord::encode(favorite, QByteArray(R"({"format":"QuillmoteCloudSystemFields","version":1})")),
                 storage::PersonalStateError);
}

// One change to a good record that decoding must refuse.
struct DecodeCase
{
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    // Gets the good record by reference and may replace it as a whole, as the cases with another
    // name, zone or type do.
    std::function<void(CloudRecord &)> change;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const DecodeCase &c, std::ostream *out)
{
    *out << c.name;
}

class FavoriteCloudRecordRefused : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(FavoriteCloudRecordRefused, WithTheIncompatibleDataSentence)
{
    CloudRecord record = FavoriteCloudRecord::encode(favorite, std::nullopt);
    GetParam().change(record);
    try {
        FavoriteCloudRecord::decode(record);
        ADD_FAILURE() << "decoded";
    } catch (const storage::PersonalStateError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("iCloud returned incompatible favorite data."));
    }
}

// Makes a change that sets one field, or with std::nullopt leaves it without a value. The lambda
// keeps only the pointer `field`, so pass a string literal.
std::function<void(CloudRecord &)> setting(const char *field, std::optional<FieldValue> value)
{
    return [field, value](CloudRecord &r) { r.setField(QString::fromLatin1(field), value); };
}

// Builds a new record, since type and ID are given to the constructor, and copies the fields. The
// captureID field keeps its old value, so a case that changes the record name must set it too,
// unless the mismatch is what it tests.
CloudRecord renamed(const CloudRecord &r, const QString &type, const RecordID &id)
{
    CloudRecord copy(type, id);
    for (const QString &k : r.allKeys())
        copy.setField(k, r.field(k));
    return copy;
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();
const QString upper = QStringLiteral("6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B");

INSTANTIATE_TEST_SUITE_P(
    Cases, FavoriteCloudRecordRefused,
    testing::Values(
        DecodeCase{"FavoriteTwo", setting("favorite", FieldValue(std::int64_t(2)))},
        DecodeCase{"FavoriteHalf", setting("favorite", FieldValue(0.5))},
        DecodeCase{"FavoriteNaN", setting("favorite", FieldValue(nan))},
        DecodeCase{"FavoriteText", setting("favorite", FieldValue(QStringLiteral("1")))},
        DecodeCase{"ExplicitMissing", setting("explicit", std::nullopt)},
        DecodeCase{"ExplicitInfinite", setting("explicit", FieldValue(infinity))},
        DecodeCase{"ExplicitMinusOne", setting("explicit", FieldValue(std::int64_t(-1)))},
        DecodeCase{"CounterNegative", setting("counter", FieldValue(std::int64_t(-1)))},
        DecodeCase{"CounterNegativeReal", setting("counter", FieldValue(-0.5 - 1))},
        DecodeCase{"CounterNaN", setting("counter", FieldValue(nan))},
        DecodeCase{"CounterInfinite", setting("counter", FieldValue(infinity))},
        DecodeCase{"CounterAboveTwoToThe62", setting("counter", FieldValue((std::int64_t(1) << 62) + 1))},
        DecodeCase{"CounterRealAboveTwoToThe62", setting("counter", FieldValue(9.3e18))},
        DecodeCase{"CounterRealBeyondInt64", setting("counter", FieldValue(1e300))},
        DecodeCase{"CounterMissing", setting("counter", std::nullopt)},
        DecodeCase{"DeviceEmpty", setting("device", FieldValue(QString()))},
        DecodeCase{"DeviceTooLong", setting("device", FieldValue(QString(129, QLatin1Char('d'))))},
        DecodeCase{"DeviceNumber", setting("device", FieldValue(std::int64_t(1)))},
        DecodeCase{"SchemaTwo", setting("schema", FieldValue(std::int64_t(2)))},
        DecodeCase{"SchemaNearOne", setting("schema", FieldValue(1.0000001))},
        DecodeCase{"UpperCaseCaptureID",
                   [](CloudRecord &r) {
                       // Name and field change together, so they still agree and only the capital
                       // letters are wrong.
                       r = renamed(r, r.recordType(), RecordID{upper, FavoriteCloudRecord::zoneID()});
                       r.setField(QStringLiteral("captureID"), FieldValue(upper));
                   }},
        DecodeCase{"CaptureIDNotTheName", setting("captureID", FieldValue(QStringLiteral("00000000-0000-4000-8000-000000000001")))},
        DecodeCase{"CaptureIDNotAUuid",
                   [](CloudRecord &r) {
                       // A local: key may be a favorite in the store, but has no place in a cloud
                       // record.
                       r = renamed(r, r.recordType(), RecordID{QStringLiteral("local:x"), FavoriteCloudRecord::zoneID()});
                       r.setField(QStringLiteral("captureID"), FieldValue(QStringLiteral("local:x")));
                   }},
        DecodeCase{"OtherZone",
                   [](CloudRecord &r) { r = renamed(r, r.recordType(), RecordID{key, ZoneID{QStringLiteral("Elsewhere")}}); }},
        DecodeCase{"OtherType",
                   [](CloudRecord &r) { r = renamed(r, QStringLiteral("CaptureFavoriteV2"), r.recordID()); }}),
    [](const testing::TestParamInfo<DecodeCase> &info) { return std::string(info.param.name); });

// Flags and schema may come as 0.0 or 1.0, and a fractional counter loses its fraction: 5.7 is
// read as 5.
TEST(FavoriteCloudRecord, DecodesWholeValuesFromFloatingNumbers)
{
    CloudRecord record = FavoriteCloudRecord::encode(favorite, std::nullopt);
    record.setField(QStringLiteral("counter"), FieldValue(5.7));
    record.setField(QStringLiteral("favorite"), FieldValue(0.0));
    record.setField(QStringLiteral("explicit"), FieldValue(1.0));
    record.setField(QStringLiteral("schema"), FieldValue(1.0));
    EXPECT_EQ(FavoriteCloudRecord::decode(record), (FavoriteRecord{key, false, FavoriteVersion{true, 5, QStringLiteral("device-1")}}));

    record.setField(QStringLiteral("counter"), FieldValue(std::int64_t(1) << 62));
    EXPECT_EQ(FavoriteCloudRecord::decode(record).version.counter, std::int64_t(1) << 62);
    // 2^62 is a power of two and so exact as a double; the limit itself is allowed in both number
    // types.
    record.setField(QStringLiteral("counter"), FieldValue(4611686018427387904.0));
    EXPECT_EQ(FavoriteCloudRecord::decode(record).version.counter, std::int64_t(1) << 62);
    // 128 letters are the longest device name of this kind; the refused case above has 129.
    record.setField(QStringLiteral("device"), FieldValue(QString(128, QLatin1Char('d'))));
    EXPECT_NO_THROW(FavoriteCloudRecord::decode(record));
}

} // namespace
