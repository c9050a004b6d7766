/*
 * Fixes the stored form of the sync checkpoint: which keys are written, how bytes and dates are
 * encoded, and which input is refused. Encoded bytes are also parsed as plain JSON, so an error
 * made alike in encode and decode would still show.
 */
#include "app/sync/FavoriteSyncCheckpoint.h"

#include "platform/Json.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using favoritesync::FavoriteSyncCheckpoint;

TEST(FavoriteSyncCheckpoint, EmptyIsExactlyTheTwoBooleans)
{
    // Unset optional fields are left out, not written as null, and the key order is fixed.
    EXPECT_EQ(FavoriteSyncCheckpoint{}.encode(), QByteArray(R"({"zoneKnown":false,"zoneDeleted":false})"));
}

TEST(FavoriteSyncCheckpoint, FullRoundTripWritesBase64AndReferenceDateSeconds)
{
    FavoriteSyncCheckpoint checkpoint;
    checkpoint.engine = QByteArray(R"({"version":1})");
    // Nine bytes: 00, 01, five letters, ff and the literal's own closing zero. The length is given
    // because the text would otherwise end at its first byte.
    checkpoint.directFetchToken = QByteArray("\x00\x01token\xff", 9);
    checkpoint.zoneKnown = true;
    // 2001-01-02 00:00:01.5 UTC: 86401.5 s after the reference date.
    checkpoint.lastSuccess = QDateTime(QDate(2001, 1, 2), QTime(0, 0, 1, 500), QTimeZone::utc());

    const QByteArray bytes = checkpoint.encode();
    const auto object = platform::json::parseObject(bytes.toStdString());
    EXPECT_EQ(object.at("directFetchToken"), checkpoint.directFetchToken->toBase64().toStdString());
    EXPECT_DOUBLE_EQ(object.at("lastSuccess").get<double>(), 86401.5);
    EXPECT_EQ(object.at("zoneDeleted"), false);
    EXPECT_EQ(FavoriteSyncCheckpoint::decode(bytes), checkpoint);
}

TEST(FavoriteSyncCheckpoint, ReadsWhatOthersWrote)
{
    struct Case
    {
        const char *json;
        bool decodes;
        bool zoneDeleted = false;
    };
    // Unknown keys and a null engine are accepted. Both booleans are required and must be real
    // ones, so 0 and "yes" fail, as do bad base64 and a date given as text.
    const Case cases[] = {
        {R"({"zoneKnown":true,"zoneDeleted":true})", true, true},
        {R"({"zoneDeleted":false,"zoneKnown":false,"futureKey":[1,2],"engine":null})", true},
        {R"({"zoneKnown":false})", false},
        {R"({"zoneKnown":false,"zoneDeleted":0})", false},
        {R"({"zoneKnown":"yes","zoneDeleted":false})", false},
        {R"({"zoneKnown":false,"zoneDeleted":false,"directFetchToken":"not base64!"})", false},
        {R"({"zoneKnown":false,"zoneDeleted":false,"lastSuccess":"yesterday"})", false},
        {R"([])", false},
        {"not json", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        if (c.decodes) {
            EXPECT_EQ(FavoriteSyncCheckpoint::decode(QByteArray(c.json)).zoneDeleted, c.zoneDeleted);
        } else {
            // Text that is no JSON at all has to raise the same exception type as a wrong field.
            EXPECT_THROW(FavoriteSyncCheckpoint::decode(QByteArray(c.json)), platform::json::DecodingError);
        }
    }
}

} // namespace
