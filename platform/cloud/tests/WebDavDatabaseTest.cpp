/*
 * Exercises WebDavDatabase against a real Apache and, for behaviour Apache does not show, against
 * a proxy, a careless server and a silent socket. The fixture gives each test its own server and
 * state folder; devices opened under different names share the server but not their stored
 * listings. Tests save records, read them back page by page through change tokens, and edit the
 * server's files directly to play another program. A save reports a record's error in its result,
 * while a failed call throws CloudError, and small helpers turn both into plain codes.
 */
#include "platform/cloud/ChangeToken.h"
#include "platform/cloud/WebDavDatabase.h"
#include "platform/cloud/tests/ApacheWebDav.h"
#include "platform/cloud/webdav/ListingSnapshots.h"
#include "platform/cloud/webdav/RecordCoding.h"
#include "tests/support/TemporaryDirectory.h"
#include "tests/support/WaitFor.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using namespace platform::cloud;
using cloudtests::ApacheWebDav;

// The fixture's zoneFolder() spells this name out again, so the two have to change together.
const ZoneID davTestZone{QStringLiteral("QuillmoteFavorites-v1")};

// Builds a record without a change tag, which a save treats as a creation. The weight 0.25 is
// exact in binary, so it can be compared after a round trip. The bytes hold a NUL and a 0xff, and
// the length 9 counts those two, the space and the six letters; without it the array would end at
// the NUL.
CloudRecord davFavorite(const QString &name, std::int64_t counter, const ZoneID &zone = davTestZone)
{
    CloudRecord record(QStringLiteral("CaptureFavoriteV1"), RecordID{name, zone});
    record.setField(QStringLiteral("captureID"), FieldValue(name));
    record.setField(QStringLiteral("counter"), FieldValue(counter));
    record.setField(QStringLiteral("weight"), FieldValue(0.25));
    record.setField(QStringLiteral("device"), FieldValue(QByteArray("\x00\xff device", 9)));
    return record;
}

// The record saved, or a test failure.
CloudRecord davSaved(const RecordSaveResult &result)
{
    if (const auto *error = std::get_if<CloudError>(&result.result)) {
        ADD_FAILURE() << "save failed with " << error->codeValue() << ": " << error->what();
        // ADD_FAILURE does not leave the function, so a record with an empty type is returned and
        // the calling test runs on, already marked as failed.
        return CloudRecord(QString(), result.recordID);
    }
    return std::get<CloudRecord>(result.result);
}

// Gives 0 for a saved record, so a comparison with 0 is the check for success.
int davErrorCode(const RecordSaveResult &result)
{
    const auto *error = std::get_if<CloudError>(&result.result);
    return error ? error->codeValue() : 0;
}

// Runs the task to its end and gives the code of the CloudError it threw, or 0 when it finished
// normally. The task's value is dropped, and exceptions of other types pass through to the test.
template<typename T>
int davThrownCode(QCoro::Task<T> task)
{
    try {
        testsupport::waitFor(std::move(task));
    } catch (const CloudError &error) {
        return error.codeValue();
    }
    return 0;
}

// What a run of pages adds up to, keyed by record name. The second map gives the record type of
// each deletion, and token is the position after the last page read.
struct DavFetched
{
    std::map<QString, CloudRecord> records;
    std::map<QString, QString> deletions;
    QByteArray token;
    int pages = 0;
};

// Reads pages until one says that no more are coming, passing each page's token to the next
// request. A start of nullopt reads the zone from the beginning. A name that comes twice keeps its
// latest outcome here, so a test that cares about repeats must look at the pages itself.
DavFetched davFetchAll(Database &database, std::optional<QByteArray> since, int limit = 200,
                       const ZoneID &zone = davTestZone)
{
    DavFetched fetched;
    for (;;) {
        ZoneChangesPage page = testsupport::waitFor(database.recordZoneChanges(zone, since, limit));
        ++fetched.pages;
        // The limit covers changes and deletions together, not each list by itself.
        EXPECT_LE(page.modifications.size() + page.deletions.size(), limit);
        for (auto &[id, outcome] : page.modifications) {
            if (const auto *record = std::get_if<CloudRecord>(&outcome))
                fetched.records.insert_or_assign(id.recordName, *record);
            else
                ADD_FAILURE() << "reading " << id.recordName.toStdString() << " failed";
        }
        for (const auto &[id, type] : page.deletions)
            fetched.deletions.insert_or_assign(id.recordName, type);
        fetched.token = page.changeToken;
        since = page.changeToken;
        if (!page.moreComing)
            return fetched;
    }
}

// Holds the server and the state folder for one test. Google Test makes a new fixture object for
// each test, so files, zones and snapshots do not carry over from one to the next.
class WebDavDatabaseTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can take a started
    // server for granted.
    void SetUp() override { ASSERT_TRUE(apache.startError().isEmpty()) << apache.startError().toStdString(); }

    WebDavOptions options(const QString &device = QStringLiteral("device-a")) const
    {
        WebDavOptions result;
        result.baseURL = apache.baseURL();
        result.user = ApacheWebDav::user;
        result.password = ApacheWebDav::password;
        // The device name picks the folder for stored listings. Two databases opened with the same
        // name therefore act as one device before and after a restart.
        result.stateDirectory = state.filePath(device);
        result.timeout = std::chrono::seconds(10);
        return result;
    }

    // The adjust callback changes a fresh copy of the options just before the database is built,
    // so one test can swap the URL, password or size limit without affecting other devices.
    std::unique_ptr<WebDavDatabase> database(const QString &device = QStringLiteral("device-a"),
                                             const std::function<void(WebDavOptions &)> &adjust = {}) const
    {
        WebDavOptions chosen = options(device);
        if (adjust)
            adjust(chosen);
        return std::make_unique<WebDavDatabase>(chosen);
    }

    QString zoneFolder() const { return apache.documentRoot() + QStringLiteral("/Quillmote/zones/QuillmoteFavorites-v1"); }

    ApacheWebDav apache;
    testsupport::TemporaryDirectory state;
};

TEST_F(WebDavDatabaseTest, AccountAndZonesLiveInTheirFiles)
{
    auto first = database();
    auto second = database(QStringLiteral("device-b"));
    EXPECT_EQ(testsupport::waitFor(first->accountStatus()), AccountStatus::available);
    const QString user = testsupport::waitFor(first->userRecordName());
    EXPECT_FALSE(user.isEmpty());
    // The second device has its own state folder, so it can only agree on the user name by reading
    // what the first one left on the server.
    EXPECT_EQ(testsupport::waitFor(second->userRecordName()), user);
    QFile account(apache.documentRoot() + QStringLiteral("/Quillmote/account.json"));
    ASSERT_TRUE(account.open(QIODevice::ReadOnly));
    // Compared byte for byte, so spacing or an extra key in account.json would fail here.
    EXPECT_EQ(account.readAll(), QByteArray("{\"user\":\"" + user.toUtf8() + "\"}"));

    EXPECT_EQ(davThrownCode(first->fetchZone(davTestZone)), int(ErrorCode::zoneNotFound));
    const RecordZone created = testsupport::waitFor(first->saveZone(davTestZone));
    EXPECT_EQ(created.zoneID, davTestZone);
    EXPECT_EQ(testsupport::waitFor(second->saveZone(davTestZone)), created) << "an existing zone is kept";
    EXPECT_EQ(testsupport::waitFor(second->fetchZone(davTestZone)), created);
    EXPECT_TRUE(QFile::exists(zoneFolder() + QStringLiteral("/zone.json")));

    testsupport::waitFor(second->deleteZone(davTestZone));
    EXPECT_EQ(davThrownCode(first->fetchZone(davTestZone)), int(ErrorCode::zoneNotFound));
    EXPECT_EQ(davThrownCode(first->deleteZone(davTestZone)), int(ErrorCode::zoneNotFound));
    // The incarnation tells a zone made anew from the one deleted under the same name. Change
    // tokens depend on that difference, as TokensThatNoLongerApplyFail shows.
    EXPECT_NE(testsupport::waitFor(first->saveZone(davTestZone)).incarnation, created.incarnation);
}

TEST_F(WebDavDatabaseTest, SavesFetchesAndReportsConflicts)
{
    // The local variable hides the member function of the same name, so the call needs this->.
    auto database = this->database();
    testsupport::waitFor(database->saveZone(davTestZone));
    const auto saved = testsupport::waitFor(database->saveRecords({davFavorite(QStringLiteral("c1"), 1)}));
    ASSERT_EQ(saved.size(), 1);
    const CloudRecord first = davSaved(saved[0]);
    ASSERT_TRUE(first.changeTag());

    const DavFetched fetched = davFetchAll(*database, std::nullopt);
    ASSERT_EQ(fetched.records.size(), 1u);
    EXPECT_EQ(fetched.records.at(QStringLiteral("c1")), first) << "type, fields and tag come back as saved";

    // Saved again right away with the new tag: the server's weak-ETag second
    // must not read as a conflict.
    CloudRecord changed = first;
    changed.setField(QStringLiteral("counter"), FieldValue(std::int64_t(2)));
    const CloudRecord second = davSaved(testsupport::waitFor(database->saveRecords({changed}))[0]);
    EXPECT_NE(second.changeTag(), first.changeTag());

    // A stale tag and a second creation both meet the server's record.
    for (CloudRecord stale : {first, davFavorite(QStringLiteral("c1"), 9)}) {
        stale.setField(QStringLiteral("counter"), FieldValue(std::int64_t(3)));
        const auto results = testsupport::waitFor(database->saveRecords({stale}));
        ASSERT_EQ(davErrorCode(results[0]), int(ErrorCode::serverRecordChanged));
        const auto &error = std::get<CloudError>(results[0].result);
        ASSERT_TRUE(error.serverRecord);
        EXPECT_EQ(*error.serverRecord, second);
    }

    // The server's record, saved again with its tag, wins.
    CloudRecord resolved = second;
    resolved.setField(QStringLiteral("counter"), FieldValue(std::int64_t(4)));
    const CloudRecord third = davSaved(testsupport::waitFor(database->saveRecords({resolved}))[0]);
    EXPECT_EQ(third.field(QStringLiteral("counter")), FieldValue(std::int64_t(4)));
    // This token dates from before the second and third saves. Reading on from it gives the record
    // as it is now, with counter 4, and not the steps in between.
    EXPECT_EQ(davFetchAll(*database, fetched.token).records.at(QStringLiteral("c1")), third);
}

TEST_F(WebDavDatabaseTest, TwoWritersRacingOnOneTagGiveOneWinner)
{
    auto left = database(QStringLiteral("left"));
    auto right = database(QStringLiteral("right"));
    testsupport::waitFor(left->saveZone(davTestZone));
    const CloudRecord base = davSaved(testsupport::waitFor(left->saveRecords({davFavorite(QStringLiteral("race"), 1)}))[0]);

    CloudRecord leftChange = base;
    leftChange.setField(QStringLiteral("counter"), FieldValue(std::int64_t(10)));
    CloudRecord rightChange = base;
    rightChange.setField(QStringLiteral("counter"), FieldValue(std::int64_t(20)));
    // A QCoro task starts running when it is called, so calling both saves before the first
    // co_await is what makes them overlap. The coroutine reaches its captures through the lambda
    // object, so race has to stay alive until waitFor returns.
    auto race = [&]() -> QCoro::Task<std::pair<RecordSaveResult, RecordSaveResult>> {
        // Both requests are on the wire before either answer is awaited.
        auto leftSave = left->saveRecords({leftChange});
        auto rightSave = right->saveRecords({rightChange});
        auto leftResults = co_await std::move(leftSave);
        auto rightResults = co_await std::move(rightSave);
        co_return std::pair{leftResults.at(0), rightResults.at(0)};
    };
    const auto [leftResult, rightResult] = testsupport::waitFor(race());
    // Either side may win, so the roles are taken from the results. Had both saves succeeded, left
    // would count as the winner and the check on the loser would fail; had both failed, right
    // would count as the winner and fail its own check.
    const bool leftWon = davErrorCode(leftResult) == 0;
    const RecordSaveResult &winner = leftWon ? leftResult : rightResult;
    const RecordSaveResult &loser = leftWon ? rightResult : leftResult;
    ASSERT_EQ(davErrorCode(winner), 0);
    ASSERT_EQ(davErrorCode(loser), int(ErrorCode::serverRecordChanged));
    const auto &serverRecord = std::get<CloudError>(loser.result).serverRecord;
    ASSERT_TRUE(serverRecord);
    EXPECT_EQ(*serverRecord, std::get<CloudRecord>(winner.result)) << "fields and tag as the winner saved them";

    // The loser merges onto the server's record.
    CloudRecord merged = *serverRecord;
    merged.setField(QStringLiteral("counter"), FieldValue(std::int64_t(30)));
    // The merged record carries the tag of the winner's save but goes through the loser's
    // database, so a tag made by one device has to work on another.
    auto &loserDatabase = leftWon ? right : left;
    EXPECT_EQ(davErrorCode(testsupport::waitFor(loserDatabase->saveRecords({merged}))[0]), 0);
}

TEST_F(WebDavDatabaseTest, ItemErrorsAreReportedPerRecord)
{
    auto database = this->database();
    testsupport::waitFor(database->saveZone(davTestZone));
    CloudRecord known = davSaved(testsupport::waitFor(database->saveRecords({davFavorite(QStringLiteral("known"), 1)}))[0]);
    CloudRecord gone = known;
    gone.setChangeTag(known.changeTag());
    CloudRecord goneRecord(known.recordType(), RecordID{QStringLiteral("never-saved"), davTestZone});
    // The tag is a real one taken from another record, so it parses and the save fails only
    // because there is no file to replace. The tag of the foreign record below has no space in it
    // and is refused for its form.
    goneRecord.setChangeTag(known.changeTag());
    CloudRecord foreignTag = davFavorite(QStringLiteral("foreign"), 1);
    foreignTag.setChangeTag(QStringLiteral("tag-from-elsewhere"));
    CloudRecord notANumber = davFavorite(QStringLiteral("nan"), 1);
    // JSON has no way to write NaN, so such a value cannot be stored as a number.
    notANumber.setField(QStringLiteral("weight"), FieldValue(std::numeric_limits<double>::quiet_NaN()));
    CloudRecord large = davFavorite(QStringLiteral("large"), 1);
    // One field of 70 * 1024 = 71,680 bytes is enough to pass the size allowed for a record.
    large.setField(QStringLiteral("blob"), FieldValue(QByteArray(70 * 1024, 'x')));

    const QList<std::pair<CloudRecord, ErrorCode>> cases = {
        {goneRecord, ErrorCode::unknownItem},
        {davFavorite(QStringLiteral("elsewhere"), 1, ZoneID{QStringLiteral("NoSuchZone")}), ErrorCode::zoneNotFound},
        {foreignTag, ErrorCode::invalidArguments},
        {notANumber, ErrorCode::invalidArguments},
        {large, ErrorCode::limitExceeded},
    };
    QList<CloudRecord> records;
    for (const auto &[record, code] : cases)
        records.append(record);
    // The good record comes last, so a batch that stopped at its first error would be noticed.
    records.append(davFavorite(QStringLiteral("fine"), 1));
    const auto results = testsupport::waitFor(database->saveRecords(records));
    ASSERT_EQ(results.size(), cases.size() + 1);
    // Results are matched by position: the order of the answers has to be the order of the records
    // passed in.
    for (qsizetype index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(results[index].recordID, cases[index].first.recordID());
        EXPECT_EQ(davErrorCode(results[index]), int(cases[index].second)) << "case " << index;
    }
    EXPECT_EQ(davErrorCode(results.back()), 0) << "one failed record leaves the others alone";
}

TEST_F(WebDavDatabaseTest, NamesStayInsideTheirCollection)
{
    auto database = this->database();
    testsupport::waitFor(database->saveZone(davTestZone));
    // These characters mean something in a URL or need encoding there, but are ordinary in a file
    // name. They must reach the disk unchanged, with "per%cent" stored as per%cent.json.
    const QStringList safe = {QStringLiteral("with space"), QStringLiteral("per%cent"), QStringLiteral("q?uery#frag"),
                              QStringLiteral("ünïcødé"), QStringLiteral("a:b;c=d&e+f")};
    // The name "zone" is refused because zone.json in the same folder describes the zone itself,
    // and "ZONE" because the two would be one file where case is ignored. The last name is refused
    // for its length of 201 characters.
    const QStringList unsafe = {QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral("..\\up"),
                                QStringLiteral(".hidden"), QStringLiteral(".."), QStringLiteral("zone"), QStringLiteral("ZONE"),
                                QStringLiteral(""), QStringLiteral("line\nbreak"), QString(201, QLatin1Char('n'))};
    QList<CloudRecord> records;
    for (const QString &name : safe + unsafe)
        records.append(davFavorite(name, 1));
    records.append(davFavorite(QStringLiteral("x"), 1, ZoneID{QStringLiteral("../../outside")}));
    const auto results = testsupport::waitFor(database->saveRecords(records));
    for (qsizetype index = 0; index < results.size(); ++index)
        EXPECT_EQ(davErrorCode(results[index]), index < safe.size() ? 0 : int(ErrorCode::invalidArguments))
            << results[index].recordID.recordName.toStdString();
    EXPECT_EQ(davThrownCode(database->saveZone(ZoneID{QStringLiteral("..")})), int(ErrorCode::invalidArguments));

    QStringList onDisk;
    // The search starts at the document root rather than in the zone folder, so that a file
    // written to a neighbouring folder shows up in the comparison too.
    QDirIterator files(apache.documentRoot(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        onDisk.append(QDir(apache.documentRoot()).relativeFilePath(files.next()));
    QStringList expected = {QStringLiteral("Quillmote/zones/QuillmoteFavorites-v1/zone.json")};
    for (const QString &name : safe)
        expected.append(QStringLiteral("Quillmote/zones/QuillmoteFavorites-v1/") + name + QStringLiteral(".json"));
    onDisk.sort();
    expected.sort();
    EXPECT_EQ(onDisk, expected);

    const DavFetched fetched = davFetchAll(*database, std::nullopt);
    QStringList names;
    // The map already iterates in QString order, the same order that sort() gives the expected
    // names, so only that list needs sorting.
    for (const auto &[name, record] : fetched.records)
        names.append(name);
    QStringList sortedSafe = safe;
    sortedSafe.sort();
    EXPECT_EQ(names, sortedSafe);
}

TEST_F(WebDavDatabaseTest, ChangeTokensResumeOnAnotherInstanceAndShowLaterChanges)
{
    auto writer = database(QStringLiteral("writer"));
    testsupport::waitFor(writer->saveZone(davTestZone));
    QList<CloudRecord> records;
    for (int index = 0; index < 5; ++index)
        records.append(davFavorite(QStringLiteral("r%1").arg(index), index));
    for (const auto &result : testsupport::waitFor(writer->saveRecords(records)))
        EXPECT_EQ(davErrorCode(result), 0);

    // Two records a page; the reader "restarts" after the first page.
    QByteArray token;
    QStringList firstPage;
    {
        // The inner block ends this reader before the next one is opened under the same name. The
        // second instance has only the token and the files in the state folder to go on.
        auto reader = database(QStringLiteral("reader"));
        ZoneChangesPage page = testsupport::waitFor(reader->recordZoneChanges(davTestZone, std::nullopt, 2));
        EXPECT_TRUE(page.moreComing);
        ASSERT_EQ(page.modifications.size(), 2);
        for (const auto &[id, outcome] : page.modifications)
            firstPage.append(id.recordName);
        token = page.changeToken;
    }
    auto reader = database(QStringLiteral("reader"));
    DavFetched rest = davFetchAll(*reader, token, 2);
    // Two of the five records came on the first page; the other three fill one page of two and one
    // of one.
    EXPECT_EQ(rest.pages, 2);
    for (const QString &name : firstPage)
        EXPECT_FALSE(rest.records.count(name)) << "no record comes twice";
    EXPECT_EQ(rest.records.size() + firstPage.size(), 5u);

    // Nothing new: an empty page and the same position.
    const ZoneChangesPage quiet = testsupport::waitFor(reader->recordZoneChanges(davTestZone, rest.token, 2));
    EXPECT_TRUE(quiet.modifications.isEmpty());
    EXPECT_TRUE(quiet.deletions.isEmpty());
    EXPECT_FALSE(quiet.moreComing);

    // A change and a deletion (by another program, on the server's disk).
    CloudRecord changed = records[1];
    changed.setChangeTag(std::nullopt);
    // The copies in records were never given the tags of their saves. The record is fetched again
    // for the tag that a change to an existing file needs.
    const DavFetched full = davFetchAll(*writer, std::nullopt);
    changed = full.records.at(QStringLiteral("r1"));
    changed.setField(QStringLiteral("counter"), FieldValue(std::int64_t(100)));
    const CloudRecord saved = davSaved(testsupport::waitFor(writer->saveRecords({changed}))[0]);
    ASSERT_TRUE(QFile::remove(zoneFolder() + QStringLiteral("/r3.json")));

    const DavFetched later = davFetchAll(*reader, quiet.changeToken, 2);
    ASSERT_EQ(later.records.size(), 1u);
    EXPECT_EQ(later.records.at(QStringLiteral("r1")), saved);
    // The type comes with the deletion although the file is gone, because this reader had read r3
    // on an earlier page.
    EXPECT_EQ(later.deletions, (std::map<QString, QString>{{QStringLiteral("r3"), QStringLiteral("CaptureFavoriteV1")}}));
}

// As a second device does, or another program on the server: a record gone
// between the listing and the read of its page, and files that are no record.
TEST_F(WebDavDatabaseTest, RecordsGoneOrUnreadableWhenTheirPageIsReadLeaveTheOthers)
{
    auto writer = database(QStringLiteral("writer"));
    testsupport::waitFor(writer->saveZone(davTestZone));
    QList<CloudRecord> records;
    for (int index = 0; index < 6; ++index)
        records.append(davFavorite(QStringLiteral("r%1").arg(index), index));
    for (const auto &result : testsupport::waitFor(writer->saveRecords(records)))
        ASSERT_EQ(davErrorCode(result), 0);
    // The file is closed when the lambda ends, so its bytes are on disk before the next request.
    // An ASSERT in here leaves only the lambda, not the test.
    const auto overwrite = [&](const QString &name, const QByteArray &bytes) {
        QFile file(zoneFolder() + QLatin1Char('/') + name + QStringLiteral(".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // This file is too large and r3 below is JSON that breaks off, so the two give different
    // errors further down.
    overwrite(QStringLiteral("r1"), QByteArray(70 * 1024, ' '));
    overwrite(QStringLiteral("r3"), QByteArrayLiteral("{\"format\":\"QuillmoteRecord\""));

    auto reader = database(QStringLiteral("reader"));
    // With six records and two to a page, taken in name order, the pages are r0 and r1, r2 and r3,
    // r4 and r5. The test needs r2 to be outside the first page, so that its file can vanish after
    // the listing but before the read.
    const ZoneChangesPage first = testsupport::waitFor(reader->recordZoneChanges(davTestZone, std::nullopt, 2));
    ASSERT_TRUE(first.moreComing);
    // Listed, then gone before its page is read.
    ASSERT_TRUE(QFile::remove(zoneFolder() + QStringLiteral("/r2.json")));
    const ZoneChangesPage second = testsupport::waitFor(reader->recordZoneChanges(davTestZone, first.changeToken, 2));
    const ZoneChangesPage third = testsupport::waitFor(reader->recordZoneChanges(davTestZone, second.changeToken, 2));
    EXPECT_FALSE(third.moreComing);

    // Failed records must appear among the modifications with their own error, while r2 turns into
    // a deletion instead of an error.
    std::map<QString, int> outcomes; // 0: the record, else the error's code
    QStringList deleted;
    for (const ZoneChangesPage *page : {&first, &second, &third}) {
        for (const auto &[id, outcome] : page->modifications) {
            const auto *error = std::get_if<CloudError>(&outcome);
            outcomes[id.recordName] = error ? error->codeValue() : 0;
        }
        for (const auto &[id, type] : page->deletions)
            deleted.append(id.recordName + QLatin1Char(':') + type);
    }
    const std::map<QString, int> expected = {{QStringLiteral("r0"), 0},
                                             {QStringLiteral("r1"), int(ErrorCode::limitExceeded)},
                                             {QStringLiteral("r3"), int(ErrorCode::serverRejectedRequest)},
                                             {QStringLiteral("r4"), 0},
                                             {QStringLiteral("r5"), 0}};
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(deleted, QStringList{QStringLiteral("r2:")}) << "a record never read has no known type";

    // Taken as listed: none of them comes again until its file changes.
    const ZoneChangesPage quiet = testsupport::waitFor(reader->recordZoneChanges(davTestZone, third.changeToken, 2));
    EXPECT_TRUE(quiet.modifications.isEmpty());
    EXPECT_TRUE(quiet.deletions.isEmpty());
    // A valid file in place of the broken one changes the listing for r3 alone. The oversized r1
    // is still unreadable but has not changed, so just one record comes back.
    overwrite(QStringLiteral("r3"), webdav::encodeRecordFile(records[3], QStringLiteral("0b0e6b1c-3f43-4c1e-9d55-0a6f0f6d7e11")));
    const DavFetched repaired = davFetchAll(*reader, quiet.changeToken, 2);
    ASSERT_EQ(repaired.records.size(), 1u);
    EXPECT_EQ(repaired.records.at(QStringLiteral("r3")).field(QStringLiteral("counter")), FieldValue(std::int64_t(3)));
    EXPECT_TRUE(repaired.deletions.empty());
}

TEST_F(WebDavDatabaseTest, ADeepListingReadsAsOneThatCannotBeRead)
{
    auto writer = database(QStringLiteral("writer"));
    testsupport::waitFor(writer->saveZone(davTestZone));
    // A million levels, 11 MB; listings of 64 MiB are read.
    cloudtests::HostileDavProxy proxy(apache.baseURL(), {QStringLiteral("--deep-listing"), QStringLiteral("1000000")});
    ASSERT_TRUE(proxy.startError().isEmpty()) << proxy.startError().toStdString();
    auto reader = database(QStringLiteral("reader"), [&](WebDavOptions &options) { options.baseURL = proxy.baseURL(); });
    try {
        testsupport::waitFor(reader->recordZoneChanges(davTestZone, std::nullopt, 10));
        ADD_FAILURE() << "the listing was taken";
    } catch (const CloudError &error) {
        // The code tells the reason apart: a listing that is too long gives limitExceeded, as in
        // AHugeListingIsRefused, so this one was refused for its nesting and not for its size.
        EXPECT_EQ(error.code(), ErrorCode::serverRejectedRequest);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The sync server sent a listing Quillmote cannot read."));
    }
}

TEST_F(WebDavDatabaseTest, AFolderTheAccountMayNotWriteToIsNamedNotItsPassword)
{
    ApacheWebDav readOnly({QStringLiteral("shared")});
    ASSERT_TRUE(readOnly.startError().isEmpty()) << readOnly.startError().toStdString();
    const QUrl folder = readOnly.baseURL().resolved(QUrl(QStringLiteral("shared/")));
    auto database = this->database(QStringLiteral("device-a"), [&](WebDavOptions &options) { options.baseURL = folder; });
    // An available account therefore says nothing about writing; it takes the probe or a save to
    // find that out.
    EXPECT_EQ(testsupport::waitFor(database->accountStatus()), AccountStatus::available) << "reading is allowed";
    // The placeholder takes the folder the user entered. Even when the refused request was for
    // something below it, the message names that folder and points to write access, not to the
    // password.
    const QString refused = QStringLiteral("The sync server refused access to the sync folder (403 Forbidden). Check "
                                           "that this account may write to %1.");
    // The parameter is generic because the three tasks return different types. A task that
    // succeeds gives 0 and an empty text, which matches none of the expected pairs.
    const auto failure = [](auto task) -> std::pair<int, QString> {
        try {
            testsupport::waitFor(std::move(task));
        } catch (const CloudError &error) {
            return {error.codeValue(), error.localizedDescription()};
        }
        return {0, QString()};
    };
    // The probe's scratch file is written in the folder itself; the zone's
    // collections below it.
    EXPECT_EQ(failure(database->probe()),
              std::pair(int(ErrorCode::permissionFailure), refused.arg(folder.toDisplayString())));
    EXPECT_EQ(failure(database->saveZone(davTestZone)),
              std::pair(int(ErrorCode::permissionFailure), refused.arg(folder.toDisplayString())));
    EXPECT_EQ(failure(database->userRecordName()),
              std::pair(int(ErrorCode::permissionFailure), refused.arg(folder.toDisplayString())))
        << "account.json is made in Quillmote/, which is made in the folder";
}

TEST_F(WebDavDatabaseTest, TokensThatNoLongerApplyFail)
{
    auto database = this->database();
    const RecordZone zone = testsupport::waitFor(database->saveZone(davTestZone));
    const QByteArray token = davFetchAll(*database, std::nullopt).token;

    // Each variant starts from a token the database has just issued and changes one part, so the
    // zone in it still fits and only that part can be the cause.
    ServerChangeToken unknownSnapshot = *ServerChangeToken::unarchive(token);
    unknownSnapshot.snapshot = QStringLiteral("0123456789abcdef-00000000-0000-4000-8000-000000000000");
    ServerChangeToken pastTheEnd = *ServerChangeToken::unarchive(token);
    // The zone has no records yet, so an offset of 7 lies beyond the end of its listing.
    pastTheEnd.offset = 7;
    ServerChangeToken escaping = *ServerChangeToken::unarchive(token);
    // The snapshot name leads to a file on the device. A name that would climb out of the state
    // folder is treated like one that does not exist.
    escaping.snapshot = QStringLiteral("../../account");
    const QList<std::pair<QByteArray, ErrorCode>> cases = {
        {unknownSnapshot.archive(), ErrorCode::changeTokenExpired},
        {pastTheEnd.archive(), ErrorCode::changeTokenExpired},
        {escaping.archive(), ErrorCode::changeTokenExpired},
        {QByteArrayLiteral("not a token"), ErrorCode::changeTokenExpired},
    };
    for (const auto &[bytes, code] : cases)
        EXPECT_EQ(davThrownCode(database->recordZoneChanges(davTestZone, bytes, 10)), int(code)) << bytes.constData();

    // Another device deletes the zone and creates it again.
    auto other = this->database(QStringLiteral("device-b"));
    testsupport::waitFor(other->deleteZone(davTestZone));
    // The order matters: while the zone is gone the answer is zoneNotFound. Once it exists again
    // the same token gives userDeletedZone, because it belongs to the earlier incarnation and must
    // not be applied to the new zone.
    EXPECT_EQ(davThrownCode(database->recordZoneChanges(davTestZone, token, 10)), int(ErrorCode::zoneNotFound));
    EXPECT_NE(testsupport::waitFor(other->saveZone(davTestZone)).incarnation, zone.incarnation);
    EXPECT_EQ(davThrownCode(database->recordZoneChanges(davTestZone, token, 10)), int(ErrorCode::userDeletedZone));
}

TEST_F(WebDavDatabaseTest, OldListingSnapshotsArePruned)
{
    auto database = this->database();
    testsupport::waitFor(database->saveZone(davTestZone));
    davSaved(testsupport::waitFor(database->saveRecords({davFavorite(QStringLiteral("p"), 1)}))[0]);
    const QByteArray firstToken = davFetchAll(*database, std::nullopt).token;
    QByteArray token = firstToken;
    for (int round = 0; round < 6; ++round) {
        // Another program touches the file: a new ETag, a new listing.
        QFile file(zoneFolder() + QStringLiteral("/p.json"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        // A newline after the JSON leaves the record readable, so each round yields it once as
        // changed.
        file.write("\n");
        file.close();
        const DavFetched fetched = davFetchAll(*database, token);
        EXPECT_EQ(fetched.records.size(), 1u) << "round " << round;
        token = fetched.token;
    }
    // This looks into the default device's folder, the one the database above uses. The first read
    // and the six rounds produce seven different listings, of which keptPerZone may remain.
    const QStringList snapshots = QDir(options().stateDirectory).entryList({QStringLiteral("*.json")}, QDir::Files);
    EXPECT_EQ(snapshots.size(), webdav::ListingSnapshotStore::keptPerZone) << snapshots.join(QLatin1Char(' ')).toStdString();
    // The oldest token has lost its snapshot and expires, while the newest must still work and
    // show nothing new. Pruning may not take the listing that the latest token refers to.
    EXPECT_EQ(davThrownCode(database->recordZoneChanges(davTestZone, firstToken, 10)), int(ErrorCode::changeTokenExpired));
    EXPECT_TRUE(testsupport::waitFor(database->recordZoneChanges(davTestZone, token, 10)).modifications.isEmpty());
}

TEST_F(WebDavDatabaseTest, AHugeListingIsRefused)
{
    auto database = this->database(QStringLiteral("device-a"),
                                   [](WebDavOptions &options) { options.maximumListingSize = 8 * 1024; });
    testsupport::waitFor(database->saveZone(davTestZone));
    // Only the length of the listing matters, so the files stay empty. Sixty entries pass the
    // limit of 8192 bytes once they take 137 bytes each.
    for (int index = 0; index < 60; ++index) {
        QFile file(zoneFolder() + QStringLiteral("/filler-%1.json").arg(index));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(davThrownCode(database->recordZoneChanges(davTestZone, std::nullopt, 10)), int(ErrorCode::limitExceeded));
}

TEST_F(WebDavDatabaseTest, WrongPasswordAndStoppedServer)
{
    auto intruder = database(QStringLiteral("device-a"), [](WebDavOptions &options) { options.password = QStringLiteral("wrong"); });
    // A refused password is thrown as an error, whereas a server that cannot be reached, further
    // down, is an ordinary status.
    EXPECT_EQ(davThrownCode(intruder->accountStatus()), int(ErrorCode::notAuthenticated));
    EXPECT_EQ(davThrownCode(intruder->saveZone(davTestZone)), int(ErrorCode::notAuthenticated));
    try {
        testsupport::waitFor(intruder->userRecordName());
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const CloudError &error) {
        // The password in this test is the word "wrong" itself, so the check shows that it does
        // not get into a message meant for display.
        EXPECT_FALSE(error.localizedDescription().contains(QStringLiteral("wrong")));
        EXPECT_TRUE(error.localizedDescription().endsWith(QLatin1Char('.')));
    }

    auto database = this->database();
    apache.stop();
    EXPECT_EQ(testsupport::waitFor(database->accountStatus()), AccountStatus::temporarilyUnavailable);
    EXPECT_EQ(davThrownCode(database->fetchZone(davTestZone)), int(ErrorCode::networkFailure));
    // With no server to ask, the whole call throws instead of giving one result per record as in
    // ItemErrorsAreReportedPerRecord.
    EXPECT_EQ(davThrownCode(database->saveRecords({davFavorite(QStringLiteral("a"), 1)})), int(ErrorCode::networkFailure));
}

TEST(WebDavDatabaseTransport, PlainHttpOnlyToLoopback)
{
    testsupport::TemporaryDirectory state;
    // An empty URL means that no account is set up. The two loopback URLs use ports that were free
    // when asked for, so the scheme and host are accepted and the connection then fails.
    const QList<std::pair<QString, AccountStatus>> reachable = {
        {QString(), AccountStatus::noAccount},
        {QStringLiteral("http://127.0.0.1:%1/dav/").arg(cloudtests::freeLoopbackPort()), AccountStatus::temporarilyUnavailable},
        {QStringLiteral("http://localhost:%1/").arg(cloudtests::freeLoopbackPort()), AccountStatus::temporarilyUnavailable},
    };
    for (const auto &[url, status] : reachable) {
        WebDavDatabase database(WebDavOptions{QUrl(url), QStringLiteral("u"), QStringLiteral("p"), state.path()});
        EXPECT_EQ(testsupport::waitFor(database.accountStatus()), status) << url.toStdString();
    }
    // A private network address is not loopback, and being on loopback does not help a scheme
    // other than HTTP. These throw, where the unreachable servers above give a status.
    for (const char *url : {"http://example.com/dav/", "http://10.0.0.1/", "ftp://127.0.0.1/", "file:///tmp/dav/"}) {
        WebDavDatabase database(WebDavOptions{QUrl(QString::fromLatin1(url)), QStringLiteral("u"), QStringLiteral("p"),
                                              state.path()});
        EXPECT_EQ(davThrownCode(database.accountStatus()), int(ErrorCode::invalidArguments)) << url;
        EXPECT_EQ(davThrownCode(database.probe()), int(ErrorCode::invalidArguments)) << url;
    }
}

TEST(WebDavDatabaseTransport, ASilentServerTimesOut)
{
    testsupport::TemporaryDirectory state;
    QTcpServer silent;
    // The socket listens, so a connection can be made, but nothing ever writes an answer. What
    // ends the requests is the timeout of 300 milliseconds given below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    WebDavDatabase database(WebDavOptions{QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())),
                                          QStringLiteral("u"), QStringLiteral("p"), state.path(),
                                          std::chrono::milliseconds(300)});
    EXPECT_EQ(testsupport::waitFor(database.accountStatus()), AccountStatus::temporarilyUnavailable);
    EXPECT_EQ(davThrownCode(database.fetchZone(davTestZone)), int(ErrorCode::networkFailure));
}

TEST_F(WebDavDatabaseTest, ProbeAcceptsApacheAndRefusesAServerIgnoringIfMatch)
{
    auto database = this->database();
    testsupport::waitFor(database->probe());
    // The root must hold no folders either, so the probe may not create Quillmote/ as a side
    // effect. The check relies on no zone or account having been made in this test.
    EXPECT_TRUE(QDir(apache.documentRoot()).isEmpty()) << "the scratch file is gone";

    cloudtests::CarelessDavServer careless;
    ASSERT_TRUE(careless.startError().isEmpty()) << careless.startError().toStdString();
    // As with database above, the local name hides the member function, hence this->.
    WebDavOptions options = this->options();
    options.baseURL = careless.baseURL();
    WebDavDatabase share(options);
    try {
        testsupport::waitFor(share.probe());
        ADD_FAILURE() << "the careless server was accepted";
    } catch (const CloudError &error) {
        // Conflict detection rests on the server honouring If-Match: a write with an outdated ETag
        // has to fail. Where the header is ignored, both writers in a race would succeed and one
        // change would be lost, so the probe turns the server down before any records go there.
        EXPECT_EQ(error.code(), ErrorCode::serverRejectedRequest);
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("overwrite each other")))
            << error.what();
    }
}

} // namespace
