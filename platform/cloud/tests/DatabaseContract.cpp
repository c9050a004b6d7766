/*
 * Pins down how a Database must behave, whatever backend implements it. Each test gets a fresh
 * backend from its parameter's factory, opens one or two devices on it and compares what they see.
 * The calls are coroutines, which small helpers run to their end on the test's thread, either for
 * the result or for the expected error. A zone must be saved before records can go into it, and
 * the token of one listing is the starting point of the next. Some changes are made through the
 * backend itself, to show how devices notice what they didn't do.
 */
#include "platform/cloud/tests/DatabaseContract.h"

#include "platform/BlockingWait.h"
#include "platform/cloud/ChangeToken.h"

#include <QCoreApplication>
#include <QSet>

#include <gmock/gmock.h>

#include <map>
#include <optional>

namespace platform::cloud::contract {
namespace {

const QString contractRecordType = QStringLiteral("ContractItem");

// Blocks until the task is done. An exception thrown by the task comes out of this call and fails
// the test, unless the caller catches it.
template<typename T>
T awaitCall(QCoro::Task<T> task)
{
    return platform::blockingWait(std::move(task));
}

// The CloudError the call fails with; a test failure when it succeeds.
template<typename T>
std::optional<CloudError> contractFailure(QCoro::Task<T> task)
{
    // Other exception types pass through and fail the test. ADD_FAILURE doesn't stop the test, so
    // callers assert that they got an error before they read its code.
    try {
        platform::blockingWait(std::move(task));
    } catch (const CloudError &error) {
        return error;
    }
    ADD_FAILURE() << "the call succeeded";
    return std::nullopt;
}

// The record has no change tag, so saving it means creating it.
CloudRecord contractRecord(const ZoneID &zone, const QString &name, const QString &title)
{
    CloudRecord record(contractRecordType, RecordID{name, zone});
    record.setField(QStringLiteral("title"), FieldValue(title));
    return record;
}

QStringList contractNames(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list.append(QString::fromLatin1(name));
    return list;
}

// A std::map keeps its keys sorted, so the result can be compared with a list of names written in
// alphabetical order.
QStringList contractKeys(const std::map<QString, CloudRecord> &records)
{
    QStringList keys;
    for (const auto &entry : records)
        keys.append(entry.first);
    return keys;
}

// Gives nullopt both when the field is missing and when it holds something other than text.
std::optional<QString> contractTitle(const CloudRecord &record)
{
    const auto value = record.field(QStringLiteral("title"));
    if (!value || !std::holds_alternative<QString>(*value))
        return std::nullopt;
    return std::get<QString>(*value);
}

// Saves one record and gives it back as saved; a failure fails the test.
CloudRecord contractSave(Database &database, const CloudRecord &record)
{
    // A record that can't be saved is reported inside its own result, not by an exception, so the
    // variant has to be checked.
    const auto results = awaitCall(database.saveRecords({record}));
    if (results.size() != 1 || !std::holds_alternative<CloudRecord>(results.front().result)) {
        ADD_FAILURE() << "saving " << record.recordID().recordName.toStdString() << " failed";
        // The unsaved record lets the test run on to its other checks, but it still has the tag it
        // came with.
        return record;
    }
    return std::get<CloudRecord>(results.front().result);
}

// Every page of the changes since the token, up to the last.
struct ContractListing
{
    // The pages are kept apart so that a test can check their sizes; the token is that of the last
    // page read.
    QList<ZoneChangesPage> pages;
    QByteArray token;

    // Merges the pages by record name, with later entries replacing earlier ones: "a" as v1 on
    // page 1 and as v2 on page 2 gives v2. Entries that hold an error are left out, and deletions
    // aren't subtracted, so a name can be in both modified() and deleted().
    std::map<QString, CloudRecord> modified() const
    {
        std::map<QString, CloudRecord> records;
        for (const auto &page : pages)
            for (const auto &[id, result] : page.modifications)
                if (const auto *record = std::get_if<CloudRecord>(&result))
                    records.insert_or_assign(id.recordName, *record);
        return records;
    }
    // Maps the name of a deleted record to its record type.
    QMap<QString, QString> deleted() const
    {
        QMap<QString, QString> types;
        for (const auto &page : pages)
            for (const auto &[id, type] : page.deletions)
                types.insert(id.recordName, type);
        return types;
    }
};

// Without a token the listing starts at the beginning of the zone. The limit applies to a page,
// not to the whole listing.
ContractListing contractListAll(Database &database, const ZoneID &zone, std::optional<QByteArray> since,
                                int limit = 200)
{
    ContractListing listing;
    // The bound turns a backend that keeps announcing more pages into a test failure instead of a
    // hang.
    for (int guard = 0; guard < 1000; ++guard) {
        ZoneChangesPage page = awaitCall(database.recordZoneChanges(zone, since, limit));
        // Each page's token is where the next request continues; repeating the old one would ask
        // for the same page again.
        since = page.changeToken;
        listing.token = page.changeToken;
        // The flag is read first because the page is moved into the list on the next line.
        const bool more = page.moreComing;
        listing.pages.append(std::move(page));
        if (!more)
            return listing;
    }
    ADD_FAILURE() << "the listing never ends";
    return listing;
}

} // namespace

void DatabaseContract::SetUp()
{
    m_backend = GetParam().factory();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the backend
    // unchecked.
    ASSERT_TRUE(m_backend);
}

void DatabaseContract::TearDown()
{
    // The devices are locals of the test body and already gone, so the backend is the last to go.
    m_backend.reset();
    // Let calls that finish late end their coroutines.
    for (int turn = 0; turn < 10; ++turn)
        QCoreApplication::processEvents();
}

// Naming the zone after the running test keeps tests apart even where backends share storage.
// Parameterized names contain a slash, which becomes a dash: "Name/0" with the suffix "1" gives
// "Name-01".
ZoneID DatabaseContract::testZone(const char *suffix) const
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QString name = QString::fromUtf8(info->name()) + QString::fromUtf8(suffix);
    for (QChar &c : name)
        if (!c.isLetterOrNumber())
            c = QLatin1Char('-');
    return ZoneID{name};
}

TEST_P(DatabaseContract, TheAccountIsAvailableWithOneUserOnEveryDevice)
{
    auto first = backend().openDevice();
    auto second = backend().openDevice();
    EXPECT_EQ(awaitCall(first->accountStatus()), AccountStatus::available);
    const QString user = awaitCall(first->userRecordName());
    EXPECT_FALSE(user.isEmpty());
    // Both devices must report the same user, since they belong to one account.
    EXPECT_EQ(awaitCall(second->userRecordName()), user);
}

TEST_P(DatabaseContract, ZonesAreCreatedOnceAndSeenByEveryDevice)
{
    auto first = backend().openDevice();
    auto second = backend().openDevice();
    const ZoneID zone = testZone();

    // These checks have to come before saveZone(): a missing zone must be an error for listings as
    // well, not an empty result.
    auto missing = contractFailure(first->fetchZone(zone));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), ErrorCode::zoneNotFound);
    auto missingChanges = contractFailure(first->recordZoneChanges(zone, std::nullopt, 10));
    ASSERT_TRUE(missingChanges);
    EXPECT_EQ(missingChanges->code(), ErrorCode::zoneNotFound);

    const RecordZone created = awaitCall(first->saveZone(zone));
    EXPECT_EQ(created.zoneID, zone);
    EXPECT_FALSE(created.incarnation.isEmpty());
    EXPECT_EQ(awaitCall(first->fetchZone(zone)), created);
    // The comparison covers the incarnation, so a second device that saves the zone must not
    // restart it.
    EXPECT_EQ(awaitCall(second->saveZone(zone)), created) << "saving an existing zone keeps it";
    EXPECT_EQ(awaitCall(second->fetchZone(zone)), created);
}

TEST_P(DatabaseContract, AZoneCreatedAgainIsANewIncarnationAndOldTokensReadAsDeleted)
{
    // The zone is removed in two ways, through the Database and through the backend, and the
    // device must see the same in both cases.
    struct Deletion
    {
        const char *how;
        std::function<void(DatabaseContract &, Database &, const ZoneID &)> remove;
    };
    const Deletion deletions[] = {
        {"by a device", [](DatabaseContract &, Database &database, const ZoneID &zone) {
             awaitCall(database.deleteZone(zone));
         }},
        {"behind the back", [](DatabaseContract &test, Database &, const ZoneID &zone) {
             test.backend().deleteZoneBehindTheBack(zone);
         }},
    };
    auto device = backend().openDevice();
    int index = 0;
    for (const auto &deletion : deletions) {
        SCOPED_TRACE(deletion.how);
        // Each round uses a zone of its own, with the suffix 0 or 1, so the second doesn't start
        // from what the first left behind.
        const ZoneID zone = testZone(QByteArray::number(index++).constData());
        const RecordZone before = awaitCall(device->saveZone(zone));
        contractSave(*device, contractRecord(zone, QStringLiteral("kept"), QStringLiteral("one")));
        // This token belongs to the first incarnation and is tried twice below: while the zone is
        // missing and after it exists again.
        const QByteArray token = contractListAll(*device, zone, std::nullopt).token;

        deletion.remove(*this, *device, zone);
        auto gone = contractFailure(device->fetchZone(zone));
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->code(), ErrorCode::zoneNotFound);
        // With no zone under that name, the token makes no difference and the error is
        // zoneNotFound.
        auto goneChanges = contractFailure(device->recordZoneChanges(zone, token, 10));
        ASSERT_TRUE(goneChanges);
        EXPECT_EQ(goneChanges->code(), ErrorCode::zoneNotFound);

        const RecordZone after = awaitCall(device->saveZone(zone));
        EXPECT_NE(after.incarnation, before.incarnation);
        // The zone exists again, yet the token must be refused as userDeletedZone. An ordinary
        // page here would hide from the device that its known records are gone.
        auto oldToken = contractFailure(device->recordZoneChanges(zone, token, 10));
        ASSERT_TRUE(oldToken);
        EXPECT_EQ(oldToken->code(), ErrorCode::userDeletedZone);
        const auto fresh = contractListAll(*device, zone, std::nullopt);
        EXPECT_TRUE(fresh.modified().empty()) << "the records of the old zone are gone";
    }
}

TEST_P(DatabaseContract, SavesAreConditionalOnTheChangeTag)
{
    auto device = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(device->saveZone(zone));
    // Two saves of one record give a stale tag in `first` and the current one in `second`; the
    // cases below build on both.
    const CloudRecord first = contractSave(*device, contractRecord(zone, QStringLiteral("existing"), QStringLiteral("v1")));
    CloudRecord second = first;
    second.setField(QStringLiteral("title"), FieldValue(QStringLiteral("v2")));
    second = contractSave(*device, second);
    ASSERT_TRUE(first.changeTag() && second.changeTag());
    EXPECT_NE(*first.changeTag(), *second.changeTag()) << "every save gives a new tag";
    // This tag was valid once, but its record is then removed without the device taking part.
    const CloudRecord doomed = contractSave(*device, contractRecord(zone, QStringLiteral("gone"), QStringLiteral("x")));
    backend().deleteRecordBehindTheBack(doomed.recordID());

    struct SaveCase
    {
        const char *what;
        CloudRecord record;
        std::optional<ErrorCode> error; // none: saved
    };
    // Works on a copy, so `first`, `second` and `doomed` keep their tags for the comparisons
    // below.
    auto retitled = [](CloudRecord record, std::optional<QString> tag) {
        record.setChangeTag(std::move(tag));
        record.setField(QStringLiteral("title"), FieldValue(QStringLiteral("mine")));
        return record;
    };
    // The order matters. The conflict cases expect the server to hold v2 with the tag of `second`,
    // and the case with the current tag replaces just that, so it has to come after them.
    const SaveCase cases[] = {
        {"a new record", contractRecord(zone, QStringLiteral("fresh"), QStringLiteral("mine")), std::nullopt},
        {"no tag for a record that exists", retitled(first, std::nullopt), ErrorCode::serverRecordChanged},
        {"a stale tag", retitled(first, first.changeTag()), ErrorCode::serverRecordChanged},
        {"the current tag", retitled(second, second.changeTag()), std::nullopt},
        {"a tag for a record deleted since", retitled(doomed, doomed.changeTag()), ErrorCode::unknownItem},
        {"a record in a missing zone",
         contractRecord(ZoneID{zone.zoneName + QStringLiteral("-missing")}, QStringLiteral("lost"), QStringLiteral("mine")),
         ErrorCode::zoneNotFound},
    };
    for (const auto &saveCase : cases) {
        SCOPED_TRACE(saveCase.what);
        const auto results = awaitCall(device->saveRecords({saveCase.record}));
        ASSERT_EQ(results.size(), 1);
        // Even a missing zone is reported in the record's own result here, not thrown as it is by
        // fetchZone().
        EXPECT_EQ(results.front().recordID, saveCase.record.recordID());
        if (!saveCase.error) {
            const auto *saved = std::get_if<CloudRecord>(&results.front().result);
            ASSERT_TRUE(saved) << std::get<CloudError>(results.front().result).what();
            EXPECT_TRUE(saved->changeTag());
            // A new record had no tag and an edited one had the old tag, so in both cases the tag
            // must differ after the save.
            EXPECT_NE(saved->changeTag(), saveCase.record.changeTag());
            EXPECT_EQ(contractTitle(*saved), QStringLiteral("mine"));
            continue;
        }
        const auto *error = std::get_if<CloudError>(&results.front().result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), *saveCase.error);
        // A conflict must carry the server's current record, so the caller sees what it lost
        // against without another fetch.
        if (*saveCase.error == ErrorCode::serverRecordChanged) {
            ASSERT_TRUE(error->serverRecord);
            EXPECT_EQ(error->serverRecord->recordID(), first.recordID());
            EXPECT_EQ(error->serverRecord->changeTag(), second.changeTag());
            EXPECT_EQ(contractTitle(*error->serverRecord), QStringLiteral("v2")) << "the server's fields";
        }
    }
}

TEST_P(DatabaseContract, OneOfTwoDevicesSavingOnOneTagWins)
{
    auto first = backend().openDevice();
    auto second = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(first->saveZone(zone));
    const CloudRecord base = contractSave(*first, contractRecord(zone, QStringLiteral("shared"), QStringLiteral("base")));

    // Both edits start from `base` and so carry the same tag; whichever save lands first makes
    // that tag stale for the other.
    CloudRecord fromFirst = base;
    fromFirst.setField(QStringLiteral("title"), FieldValue(QStringLiteral("first")));
    CloudRecord fromSecond = base;
    fromSecond.setField(QStringLiteral("title"), FieldValue(QStringLiteral("second")));
    // Both start before either ends.
    auto firstSave = first->saveRecords({fromFirst});
    auto secondSave = second->saveRecords({fromSecond});
    // The order of waiting doesn't decide the winner, so the checks below accept either device.
    const auto firstResults = awaitCall(std::move(firstSave));
    const auto secondResults = awaitCall(std::move(secondSave));
    ASSERT_EQ(firstResults.size(), 1);
    ASSERT_EQ(secondResults.size(), 1);

    const auto *firstSaved = std::get_if<CloudRecord>(&firstResults.front().result);
    const auto *secondSaved = std::get_if<CloudRecord>(&secondResults.front().result);
    // Comparing the two as booleans is an exclusive or: it fails when both saves went through and
    // also when neither did.
    ASSERT_TRUE(bool(firstSaved) != bool(secondSaved)) << "exactly one wins";
    const CloudRecord &winner = firstSaved ? *firstSaved : *secondSaved;
    // The result is taken from the device that didn't win. The assertion above guarantees that it
    // holds an error, so std::get can't throw.
    const auto &loser = std::get<CloudError>((firstSaved ? secondResults : firstResults).front().result);
    EXPECT_EQ(loser.code(), ErrorCode::serverRecordChanged);
    ASSERT_TRUE(loser.serverRecord);
    // The loser must be shown what the winner saved, not the `base` they both began with.
    EXPECT_EQ(loser.serverRecord->changeTag(), winner.changeTag());
    EXPECT_EQ(contractTitle(*loser.serverRecord), contractTitle(winner));
}

TEST_P(DatabaseContract, FieldsAndSystemFieldsSurviveTheRoundTrip)
{
    auto first = backend().openDevice();
    auto second = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(first->saveZone(zone));
    CloudRecord record(contractRecordType, RecordID{QStringLiteral("typed"), zone});
    // Umlauts and quotation marks show errors in text encoding and escaping.
    record.setField(QStringLiteral("text"), FieldValue(QStringLiteral("grüße \"quoted\"")));
    // The magnitude is 2^53 + 1, the first whole number a double can't hold. A backend that passes
    // integers through doubles would return -9007199254740992.
    record.setField(QStringLiteral("count"), FieldValue(std::int64_t(-9007199254740993)));
    record.setField(QStringLiteral("ratio"), FieldValue(0.25));
    // The length is given because the leading zero byte would end a C string at once. The byte
    // 0xff isn't valid UTF-8, so treating the value as text would damage it.
    record.setField(QStringLiteral("bytes"), FieldValue(QByteArray("\0\xff\x01", 3)));
    const CloudRecord saved = contractSave(*first, record);

    const auto listed = contractListAll(*second, zone, std::nullopt).modified();
    ASSERT_TRUE(listed.contains(QStringLiteral("typed")));
    const CloudRecord &read = listed.at(QStringLiteral("typed"));
    EXPECT_EQ(read.recordType(), contractRecordType);
    EXPECT_EQ(read.changeTag(), saved.changeTag());
    for (const QString &key : record.allKeys())
        EXPECT_EQ(read.field(key), record.field(key)) << key.toStdString();
    // The loop covers the fields that were written; this comparison also catches extra ones in the
    // record that was read.
    EXPECT_EQ(read.allKeys(), record.allKeys());

    // The other device keeps only the system fields and saves from them.
    const auto restored = SystemFieldsArchive(read.encodeSystemFields()).record();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->changeTag(), saved.changeTag());
    // The restored record has no fields, just its identity and tag, and that tag must be enough
    // for the save to be accepted as an edit.
    CloudRecord edit = *restored;
    edit.setField(QStringLiteral("text"), FieldValue(QStringLiteral("edited")));
    const auto results = awaitCall(second->saveRecords({edit}));
    ASSERT_EQ(results.size(), 1);
    const auto *resaved = std::get_if<CloudRecord>(&results.front().result);
    ASSERT_TRUE(resaved) << "the archived tag is the current one";
    EXPECT_NE(resaved->changeTag(), saved.changeTag());
}

TEST_P(DatabaseContract, ChangesComeInPagesOfAtMostTheLimit)
{
    auto writer = backend().openDevice();
    auto reader = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(writer->saveZone(zone));
    QList<CloudRecord> records;
    // The names run from item-000 to item-449, padded to three digits.
    for (int index = 0; index < 450; ++index)
        records.append(contractRecord(zone, QStringLiteral("item-%1").arg(index, 3, 10, QLatin1Char('0')),
                                      QString::number(index)));
    // The batches start at 0, 150 and 300, so the 450 records are written in three calls.
    for (qsizetype start = 0; start < records.size(); start += 150) {
        const auto results = awaitCall(writer->saveRecords(records.mid(start, 150)));
        for (const auto &result : results)
            ASSERT_TRUE(std::holds_alternative<CloudRecord>(result.result));
    }

    const auto listing = contractListAll(*reader, zone, std::nullopt, 200);
    // The loop below indexes three pages, so a different number has to stop the test here.
    ASSERT_EQ(listing.pages.size(), 3);
    // 450 records at a limit of 200 make pages of 200, 200 and 50, and the last one must say that
    // nothing follows.
    const int sizes[] = {200, 200, 50};
    const bool more[] = {true, true, false};
    QSet<QString> seen;
    for (int index = 0; index < 3; ++index) {
        const auto &page = listing.pages[index];
        EXPECT_EQ(page.modifications.size(), sizes[index]) << "page " << index;
        EXPECT_EQ(page.moreComing, more[index]) << "page " << index;
        EXPECT_TRUE(page.deletions.isEmpty());
        for (const auto &[id, result] : page.modifications) {
            // No name may come twice. Together with the final count of 450 this proves that the
            // pages neither repeat nor skip a record.
            EXPECT_FALSE(seen.contains(id.recordName)) << id.recordName.toStdString() << " twice";
            seen.insert(id.recordName);
        }
    }
    EXPECT_EQ(seen.size(), 450);
}

TEST_P(DatabaseContract, ChangesSinceATokenHoldModificationsAndDeletions)
{
    auto writer = backend().openDevice();
    auto reader = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(writer->saveZone(zone));
    CloudRecord edited = contractSave(*writer, contractRecord(zone, QStringLiteral("edited"), QStringLiteral("v1")));
    const CloudRecord removed = contractSave(*writer, contractRecord(zone, QStringLiteral("removed"), QStringLiteral("v1")));
    contractSave(*writer, contractRecord(zone, QStringLiteral("untouched"), QStringLiteral("v1")));
    const auto first = contractListAll(*reader, zone, std::nullopt);
    // The first listing gives the reader its starting token and proves that all three records were
    // visible before the changes.
    EXPECT_EQ(contractKeys(first.modified()), contractNames({"edited", "removed", "untouched"}));

    edited.setField(QStringLiteral("title"), FieldValue(QStringLiteral("v2")));
    // The saved copy is kept because its new tag is what the reader is expected to see.
    edited = contractSave(*writer, edited);
    backend().deleteRecordBehindTheBack(removed.recordID());
    const CloudRecord added = contractSave(*writer, contractRecord(zone, QStringLiteral("added"), QStringLiteral("v1")));

    // Starting from the first token, "untouched" must be missing from the result, and "removed"
    // must come as a deletion.
    const auto second = contractListAll(*reader, zone, first.token);
    const auto modified = second.modified();
    EXPECT_EQ(contractKeys(modified), contractNames({"added", "edited"}));
    EXPECT_EQ(modified.at(QStringLiteral("edited")).changeTag(), edited.changeTag());
    EXPECT_EQ(contractTitle(modified.at(QStringLiteral("edited"))), QStringLiteral("v2"));
    EXPECT_EQ(modified.at(QStringLiteral("added")).changeTag(), added.changeTag());
    const auto deleted = second.deleted();
    EXPECT_EQ(deleted.keys(), contractNames({"removed"}));
    // A deleted record can't be read any more, so the deletion itself has to say which type it
    // was.
    EXPECT_EQ(deleted.value(QStringLiteral("removed")), contractRecordType);
}

TEST_P(DatabaseContract, AChangeMadeDuringAListingShowsOnTheNextFetch)
{
    auto writer = backend().openDevice();
    auto reader = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(writer->saveZone(zone));
    std::map<QString, CloudRecord> saved;
    // The saved copies are kept because the test doesn't know which records the first page will
    // hold, and it needs the current tag to edit one.
    for (const QString &name : contractNames({"a", "b", "c", "d"})) {
        const CloudRecord record = contractSave(*writer, contractRecord(zone, name, QStringLiteral("v1")));
        saved.insert_or_assign(record.recordID().recordName, record);
    }

    // Four records at a limit of 2 leave the listing half done, which is the moment to change
    // something.
    const ZoneChangesPage firstPage = awaitCall(reader->recordZoneChanges(zone, std::nullopt, 2));
    ASSERT_EQ(firstPage.modifications.size(), 2);
    ASSERT_TRUE(firstPage.moreComing);
    // Change a record the reader has already been given.
    const QString changedName = firstPage.modifications.front().first.recordName;
    ASSERT_TRUE(saved.contains(changedName));
    CloudRecord changed = saved.at(changedName);
    changed.setField(QStringLiteral("title"), FieldValue(QStringLiteral("v2")));
    changed = contractSave(*writer, changed);

    // Continues from the first page's token as if nothing had happened in between.
    auto rest = contractListAll(*reader, zone, firstPage.changeToken, 2);
    QSet<QString> listed;
    for (const auto &[id, result] : firstPage.modifications)
        listed.insert(id.recordName);
    // The set allows the changed record to be listed a second time in the remaining pages, but
    // none of the four may be missing.
    for (const QString &name : contractKeys(rest.modified()))
        listed.insert(name);
    const QStringList all = contractNames({"a", "b", "c", "d"});
    EXPECT_EQ(listed, QSet<QString>(all.begin(), all.end())) << "every record is listed once the listing ends";

    // The change must show here even if the rest of the listing already had it. Otherwise a reader
    // that keeps just the final token could miss the edit.
    const auto next = contractListAll(*reader, zone, rest.token, 2);
    ASSERT_TRUE(next.modified().contains(changedName));
    EXPECT_EQ(next.modified().at(changedName).changeTag(), changed.changeTag());
    EXPECT_EQ(contractTitle(next.modified().at(changedName)), QStringLiteral("v2"));
}

TEST_P(DatabaseContract, NothingChangedGivesAnEmptyPageAndAToken)
{
    auto device = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(device->saveZone(zone));
    contractSave(*device, contractRecord(zone, QStringLiteral("one"), QStringLiteral("v1")));
    const auto first = contractListAll(*device, zone, std::nullopt);
    // The same token is used in both rounds, so asking with it must not use it up.
    for (int round = 0; round < 2; ++round) {
        const ZoneChangesPage page = awaitCall(device->recordZoneChanges(zone, first.token, 200));
        EXPECT_TRUE(page.modifications.isEmpty());
        EXPECT_TRUE(page.deletions.isEmpty());
        EXPECT_FALSE(page.moreComing);
        // An empty page needs a token too, because the caller stores it for its next request.
        EXPECT_FALSE(page.changeToken.isEmpty());
        const ZoneChangesPage after = awaitCall(device->recordZoneChanges(zone, page.changeToken, 200));
        EXPECT_TRUE(after.modifications.isEmpty() && after.deletions.isEmpty()) << "the new token works too";
    }
}

TEST_P(DatabaseContract, ATokenOfAForgottenHistoryHasExpired)
{
    auto device = backend().openDevice();
    const ZoneID zone = testZone();
    awaitCall(device->saveZone(zone));
    contractSave(*device, contractRecord(zone, QStringLiteral("one"), QStringLiteral("v1")));
    // The token is valid at this point, so the error below can come just from the history being
    // forgotten.
    const auto first = contractListAll(*device, zone, std::nullopt);

    backend().forgetChangeHistory();
    auto expired = contractFailure(device->recordZoneChanges(zone, first.token, 200));
    ASSERT_TRUE(expired);
    // The zone itself still exists, so this must be told apart from userDeletedZone: the reader
    // has to list again, but the records aren't gone.
    EXPECT_EQ(expired->code(), ErrorCode::changeTokenExpired);
    EXPECT_EQ(contractKeys(contractListAll(*device, zone, std::nullopt).modified()), contractNames({"one"}))
        << "a listing from the beginning still works";
}

} // namespace platform::cloud::contract
