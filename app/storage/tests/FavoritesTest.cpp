/*
 * Checks the favorites of a PersonalStateStore: edits and undo, the logical clock, the outbox of
 * pending records, merges of remote records, account scopes and the cloud system fields. Many
 * tests use a fixture with a store that has no path and a recorder of its notifications; those
 * that plant or read rows with sqlite() give the store a file instead. Versions link the parts: a
 * successful edit takes the next clock value, and merge, acknowledge and undo compare versions
 * with the stored row. Several refusal tests also check that rows, clock and notifications stay as
 * they were.
 */
#include "app/storage/tests/StorageTestSupport.h"

#include "platform/NotificationCenter.h"

#include "tests/support/TemporaryDirectory.h"

#include <QCoreApplication>
#include <QObject>

#include <limits>
#include <string>

namespace {

using namespace storagetest;
using storage::FavoriteMutation;
using storage::FavoriteRecord;
using storage::FavoriteVersion;
using storage::LocalFavoriteChange;
using storage::PersonalStateStore;

// Scope of a store that has never been bound to an account.
const QString unbound = QStringLiteral("unbound");
const QString invalidData = QStringLiteral("iCloud returned invalid favorite data.");

// Records the store's notifications in the order they arrive.
class NotificationRecorder
{
public:
    // Both observers append to one list, so the order between the two kinds is kept.
    NotificationRecorder()
    {
        auto &center = platform::NotificationCenter::defaultCenter();
        for (const QString &name : {PersonalStateStore::changed, PersonalStateStore::localFavoritesChanged})
            center.observe(name, &m_context, [this](const platform::Notification &n) { m_seen.append(n); });
    }
    // What arrived since the last call.
    QList<platform::Notification> take()
    {
        // Lets notifications that wait in the event queue arrive first. What is left untaken shows
        // up in the next call, so tests call take() after their setup to start from an empty list.
        QCoreApplication::processEvents();
        return std::exchange(m_seen, {});
    }
    // Empties the list like take(), so names and details of the same notifications cannot both be
    // asked for.
    QStringList takeNames()
    {
        QStringList names;
        for (const auto &n : take())
            names.append(n.name);
        return names;
    }

private:
    QObject m_context;
    QList<platform::Notification> m_seen;
};

FavoriteRecord record(const QString &key, bool value, bool isExplicit, std::int64_t counter,
                      const QString &device = QStringLiteral("remote-device"))
{
    return {key, value, FavoriteVersion{isExplicit, counter, device}};
}

// Sorted, because the tests compare which keys are queued and not the order pending() gives.
QStringList pendingKeys(PersonalStateStore &store, const QString &scope = QStringLiteral("unbound"))
{
    QStringList keys;
    for (const FavoriteRecord &r : complete(store.pending(scope)))
        keys.append(r.key);
    keys.sort();
    return keys;
}

class Favorites : public testing::Test
{
protected:
    PersonalStateStore store{std::nullopt, true, false};
    NotificationRecorder notifications;
};

// The store's first edit gets counter 1 and the store's device ID, one version for both keys. Keys
// without a row count as false in the undo data.
TEST_F(Favorites, AnEditOfTwoCaptureKeysSharesOneVersion)
{
    const QString a = captureKey(1), b = captureKey(2);
    const FavoriteMutation mutation = complete(store.setFavorites({{b, true}, {a, true}}));
    const FavoriteVersion version{true, 1, complete(store.deviceID())};
    EXPECT_EQ(mutation.records, (QList<FavoriteRecord>{{a, true, version}, {b, true, version}}));
    EXPECT_EQ(mutation.undo.scope, unbound);
    EXPECT_EQ(mutation.undo.previous, (QMap<QString, bool>{{a, false}, {b, false}}));
    EXPECT_EQ(mutation.undo.applied, (QMap<QString, FavoriteVersion>{{a, version}, {b, version}}));
    EXPECT_EQ(mutation.skipped, 0);
    EXPECT_EQ(pendingKeys(store), (QStringList{a, b}));

    // A capture key causes a second notification, after the general one, that carries the store's
    // notificationID and the scope.
    const auto seen = notifications.take();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].name, PersonalStateStore::changed);
    EXPECT_EQ(seen[1].name, PersonalStateStore::localFavoritesChanged);
    EXPECT_EQ(seen[1].userInfo.value(QStringLiteral("change")).value<LocalFavoriteChange>(),
              (LocalFavoriteChange{store.notificationID(), unbound}));
}

// Clock values here: the first local edit takes 1, the empty edit 2 and the last edit 3, although
// the empty one stored no record.
TEST_F(Favorites, LocalKeysStayOutOfTheOutboxAndAnEmptyEditStillTakesAClockValue)
{
    complete(store.setFavorites({{QStringLiteral("local:frame"), true}}));
    EXPECT_TRUE(pendingKeys(store).isEmpty());
    EXPECT_EQ(notifications.takeNames(), QStringList{PersonalStateStore::changed});

    const FavoriteMutation empty = complete(store.setFavorites({}));
    EXPECT_TRUE(empty.records.isEmpty());
    EXPECT_EQ(notifications.takeNames(), QStringList{PersonalStateStore::changed});
    EXPECT_EQ(complete(store.setFavorites({{QStringLiteral("local:x"), false}})).records.value(0).version.counter, 3);
}

struct KeyCase
{
    const char *name;
    QString key;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const KeyCase &c, std::ostream *out)
{
    *out << c.name;
}

class FavoriteKeyRefused : public Favorites, public testing::WithParamInterface<KeyCase>
{
};

TEST_P(FavoriteKeyRefused, NothingIsWrittenAndTheClockStays)
{
    // The good key goes along to show that one bad key refuses the whole edit.
    EXPECT_EQ(failureMessage(store.setFavorites({{QStringLiteral("local:fine"), true}, {GetParam().key, true}})),
              QStringLiteral("Invalid favorite identifier."));
    EXPECT_TRUE(complete(store.favorites(unbound, std::nullopt)).isEmpty());
    EXPECT_TRUE(notifications.take().isEmpty());
    // Counter 1 shows that the refused edit used up no clock value.
    EXPECT_EQ(complete(store.setFavorites({{QStringLiteral("local:fine"), true}})).records.value(0).version.counter, 1);
}

// The text after local: may take 4096 bytes in UTF-8. 4097 letters are one too many, and 2049
// characters of two bytes make 4098, though they are fewer than 4096 characters. A capture key is
// a UUID in lower case; capitals are refused and not converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavoriteKeyRefused,
    testing::Values(KeyCase{"UpperCaseUuid", QStringLiteral("00000000-0000-4000-8000-00000000000A")},
                    KeyCase{"LocalAlone", QStringLiteral("local:")},
                    KeyCase{"ZeroCharacter", QStringLiteral("local:a") + QChar(0) + QStringLiteral("b")},
                    KeyCase{"TooLong", QStringLiteral("local:") + QString(4097, QLatin1Char('x'))},
                    KeyCase{"TooLongInUtf8", QStringLiteral("local:") + QString(2049, QChar(0xe9))},
                    KeyCase{"Other", QStringLiteral("frame-1")}, KeyCase{"Empty", QString()}),
    [](const testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

TEST_F(Favorites, LongestKeysAndScalarOrder)
{
    const QString longest = QStringLiteral("local:") + QString(4096, QLatin1Char('x'));
    // U+FFFD sorts before U+1F600 as scalars, after it as UTF-16 units.
    const QString replacement = QStringLiteral("local:") + QChar(0xfffd);
    // In UTF-16 this is the pair D83D DE00, whose first unit is below FFFD, so a plain QString
    // comparison would put it before the other key.
    const QString emoji = QStringLiteral("local:") + QString::fromUcs4(U"\U0001F600");
    const FavoriteMutation mutation = complete(store.setFavorites({{emoji, true}, {replacement, true}, {longest, true}}));
    ASSERT_EQ(mutation.records.size(), 3);
    EXPECT_EQ(mutation.records[0].key, longest);
    EXPECT_EQ(mutation.records[1].key, replacement);
    EXPECT_EQ(mutation.records[2].key, emoji);
}

// The edit gives both keys counter 1, the clearing of `a` counter 2, and the undo itself runs as a
// new edit with counter 3. For `a` the expected version no longer matches the stored one, so it is
// skipped and counted.
TEST_F(Favorites, UndoRevertsOnlyKeysWhoseVersionStillMatches)
{
    const QString a = captureKey(1), b = captureKey(2);
    const FavoriteMutation edit = complete(store.setFavorites({{a, true}, {b, true}}));
    complete(store.setFavorites({{a, false}}));
    notifications.take();

    const FavoriteMutation undo = complete(store.setFavorites(edit.undo.previous, edit.undo.applied, edit.undo.scope));
    EXPECT_EQ(undo.skipped, 1);
    ASSERT_EQ(undo.records.size(), 1);
    EXPECT_EQ(undo.records[0].key, b);
    EXPECT_FALSE(undo.records[0].value);
    EXPECT_EQ(undo.records[0].version.counter, 3);
    const auto stored = complete(store.favorites(unbound, std::nullopt));
    EXPECT_FALSE(stored.value(a).value);
    EXPECT_EQ(stored.value(a).version.counter, 2) << "the newer edit was kept";

    // An expected version for a key without a row, or none for a stored key, skips too.
    const FavoriteMutation mismatched = complete(store.setFavorites(
        {{a, true}, {captureKey(3), true}}, QMap<QString, FavoriteVersion>{{captureKey(3), edit.undo.applied.value(a)}}));
    EXPECT_EQ(mismatched.skipped, 2);

    // Binding moves the store to account:K, while the undo data still names unbound. This is an
    // error, not a skip, and nothing is sent.
    complete(store.bindAccount(QStringLiteral("K")));
    notifications.take();
    EXPECT_EQ(failureMessage(store.setFavorites(edit.undo.previous, edit.undo.applied, edit.undo.scope)),
              QStringLiteral("The account changed. The operation was not applied to another account."));
    EXPECT_TRUE(notifications.take().isEmpty());
}

struct ClockCase
{
    const char *name;
    QString clock;
    std::optional<std::int64_t> nextCounter; // nothing: the edit fails
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const ClockCase &c, std::ostream *out)
{
    *out << c.name;
}

class FavoriteClock : public testing::TestWithParam<ClockCase>
{
};

TEST_P(FavoriteClock, NextVersion)
{
    testsupport::TemporaryDirectory dir;
    const QString path = dir.filePath(QStringLiteral("library.sqlite"));
    PersonalStateStore store(path, false, false);
    // Creates the settings table; without it the insert below would have nowhere to go.
    complete(store.prepare());
    sqlite(path, QStringLiteral("INSERT INTO settings VALUES('clock','%1');").arg(GetParam().clock));
    const QMap<QString, bool> edit{{QStringLiteral("local:a"), true}};
    if (GetParam().nextCounter) {
        EXPECT_EQ(complete(store.setFavorites(edit)).records.value(0).version.counter, *GetParam().nextCounter);
    } else {
        EXPECT_EQ(failureMessage(store.setFavorites(edit)), QStringLiteral("The logical revision is exhausted."));
        EXPECT_EQ(sqlite(path, QStringLiteral("SELECT count(*) FROM favorites;")), QStringLiteral("0"));
        EXPECT_EQ(sqlite(path, QStringLiteral("SELECT value FROM settings WHERE key='clock';")), GetParam().clock);
    }
}

// The next counter is the stored number plus one: +41 gives 42, -5 gives -4. Text that is no whole
// signed 64-bit number counts as 0 and so gives 1: a word, nothing, a double sign, a leading
// space, and also 9223372036854775808, one above the largest. The largest value can still be
// handed out, but from it there is no next one and the edit fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavoriteClock,
    testing::Values(ClockCase{"Largest", QStringLiteral("9223372036854775807"), std::nullopt},
                    ClockCase{"BelowLargest", QStringLiteral("9223372036854775806"),
                              std::numeric_limits<std::int64_t>::max()},
                    ClockCase{"NotANumber", QStringLiteral("soon"), 1}, ClockCase{"Empty", QString(), 1},
                    ClockCase{"Plus", QStringLiteral("+41"), 42}, ClockCase{"Negative", QStringLiteral("-5"), -4},
                    ClockCase{"PlusMinus", QStringLiteral("+-5"), 1}, ClockCase{"Spaces", QStringLiteral(" 7"), 1},
                    ClockCase{"Overflowing", QStringLiteral("9223372036854775808"), 1}),
    [](const testing::TestParamInfo<ClockCase> &info) { return std::string(info.param.name); });

// Acknowledging compares versions. Both keys were sent with counter 1, but `a` has counter 2 by
// then, so only `b` leaves the outbox and the newer edit of `a` is still to be sent.
TEST_F(Favorites, AcknowledgeRemovesOnlyWhatIsStillStored)
{
    const QString a = captureKey(1), b = captureKey(2);
    const FavoriteMutation sent = complete(store.setFavorites({{a, true}, {b, true}}));
    complete(store.setFavorites({{a, false}}));
    complete(store.acknowledge(sent.records, unbound));
    EXPECT_EQ(pendingKeys(store), QStringList{a});
    complete(store.acknowledge(sent.records, QStringLiteral("account:other")));
    EXPECT_EQ(pendingKeys(store), QStringList{a});
}

// One merge: an optional local row (queued in the outbox), the fetched record,
// the row that must be stored afterwards and whether it is queued.
struct MergeCase
{
    const char *name;
    std::optional<FavoriteRecord> local;
    FavoriteRecord remote;
    FavoriteRecord stored;
    bool queued;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const MergeCase &c, std::ostream *out)
{
    *out << c.name;
}

class FavoriteMerge : public Favorites, public testing::WithParamInterface<MergeCase>
{
};

TEST_P(FavoriteMerge, ChoosesTheWinner)
{
    const MergeCase &c = GetParam();
    if (c.local) {
        // The local row comes in through mergeRemote(), because setFavorites() would choose
        // counter and device itself. A merge into an empty store queues nothing, so
        // enqueueAllCaptures() puts the row into the outbox; only then can a case show that a
        // merge takes it out.
        complete(store.mergeRemote({*c.local}, unbound));
        complete(store.enqueueAllCaptures(unbound));
    }
    notifications.take();
    complete(store.mergeRemote({c.remote}, unbound));
    EXPECT_EQ(complete(store.favorites(unbound, std::nullopt)).value(c.remote.key), c.stored);
    EXPECT_EQ(pendingKeys(store), c.queued ? QStringList{c.remote.key} : QStringList{});
    // One general notification follows the merge in all these cases, even if the stored row stays
    // the same; the one for local edits does not come.
    EXPECT_EQ(notifications.takeNames(), QStringList{PersonalStateStore::changed});
}

const QString k = QStringLiteral("00000000-0000-4000-8000-000000000001");

// An explicit row beats an implicit one whatever the counters, 1 against 90. Between two explicit
// rows the higher counter wins, and with equal counters the greater device name, b over a. Two
// implicit rows are joined: the value is true if either is true, and the version is the remote
// one, so true at 2 and false at 7 give true at 7, while false at 2 and false at 1 give false at
// 1. The row is queued exactly when the stored result differs from the remote record.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavoriteMerge,
    testing::Values(
        MergeCase{"NoLocalRow", std::nullopt, record(k, true, true, 5), record(k, true, true, 5), false},
        MergeCase{"NewerRemoteReplacesAndLeavesTheOutbox", record(k, false, true, 3, QStringLiteral("a")),
                  record(k, true, true, 4, QStringLiteral("a")), record(k, true, true, 4, QStringLiteral("a")), false},
        MergeCase{"SameCounterHigherDeviceWins", record(k, false, true, 4, QStringLiteral("a")),
                  record(k, true, true, 4, QStringLiteral("b")), record(k, true, true, 4, QStringLiteral("b")), false},
        MergeCase{"OlderRemoteLosesAndLocalIsQueued", record(k, true, true, 9), record(k, false, true, 8),
                  record(k, true, true, 9), true},
        MergeCase{"ExplicitRemoteBeatsImplicitLocal", record(k, true, false, 90), record(k, false, true, 1),
                  record(k, false, true, 1), false},
        MergeCase{"ExplicitLocalBeatsImplicitRemote", record(k, false, true, 1), record(k, true, false, 90),
                  record(k, false, true, 1), true},
        MergeCase{"ImplicitTrueStaysSet", record(k, true, false, 2), record(k, false, false, 7),
                  record(k, true, false, 7), true},
        MergeCase{"ImplicitSameVersionTrueStaysSet", record(k, true, false, 7), record(k, false, false, 7),
                  record(k, true, false, 7), true},
        MergeCase{"ImplicitBothFalse", record(k, false, false, 2), record(k, false, false, 1),
                  record(k, false, false, 1), false},
        MergeCase{"IdenticalRemoteLeavesTheOutbox", record(k, true, true, 6), record(k, true, true, 6),
                  record(k, true, true, 6), false}),
    [](const testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

// The records apply one after the other: 99 loses to 100, then the second 100 wins by its device,
// z being greater than remote-device. The clock follows the highest counter, so the next local
// edit gets 101.
TEST_F(Favorites, AMergeRaisesTheClockAndMergesRepeatedKeysInOrder)
{
    complete(store.mergeRemote({record(k, true, true, 100), record(k, false, true, 99), record(k, false, true, 100, QStringLiteral("z"))},
                              unbound));
    EXPECT_EQ(complete(store.favorites(unbound, std::nullopt)).value(k), record(k, false, true, 100, QStringLiteral("z")));
    EXPECT_EQ(complete(store.setFavorites({{QStringLiteral("local:a"), true}})).records.value(0).version.counter, 101);

    // A batch for another scope changes nothing and is no error.
    notifications.take();
    complete(store.mergeRemote({record(captureKey(7), true, true, 500)}, QStringLiteral("account:gone")));
    EXPECT_FALSE(complete(store.favorites(unbound, std::nullopt)).contains(captureKey(7)));
    EXPECT_TRUE(notifications.take().isEmpty());
    // 102 and not 501: a batch for another scope does not raise the clock either.
    EXPECT_EQ(complete(store.setFavorites({{QStringLiteral("local:a"), true}})).records.value(0).version.counter, 102);
}

struct BadBatchCase
{
    const char *name;
    // Comes after two good records, which must leave no trace when this one is refused.
    FavoriteRecord third;
    QString message;
};

// Failure reports name the case instead of dumping its bytes.
void PrintTo(const BadBatchCase &c, std::ostream *out)
{
    *out << c.name;
}

class FavoriteMergeRefused : public Favorites, public testing::WithParamInterface<BadBatchCase>
{
};

TEST_P(FavoriteMergeRefused, TheWholeBatchRollsBack)
{
    // The contradictory case repeats this key, counter and device with the other value.
    complete(store.mergeRemote({record(k, true, true, 1, QStringLiteral("here"))}, unbound));
    const auto before = complete(store.favorites(unbound, std::nullopt));
    notifications.take();
    EXPECT_EQ(failureMessage(store.mergeRemote(
                  {record(captureKey(2), true, true, 50), record(captureKey(3), true, false, 60), GetParam().third},
                  unbound)),
              GetParam().message);
    EXPECT_EQ(complete(store.favorites(unbound, std::nullopt)), before);
    EXPECT_TRUE(notifications.take().isEmpty());
    // The good records carried counters 50 and 60; if they had counted, this edit would get 61.
    EXPECT_EQ(complete(store.setFavorites({{QStringLiteral("local:a"), true}})).records.value(0).version.counter, 2)
        << "the clock was not raised";
}

// Device names are limited to 128 bytes in UTF-8, so 65 characters of two bytes, 130 bytes, are
// too long. A local: key is fine in an edit but not in a remote record. Two records with the same
// counter and device but different values cannot be ordered by version, and this has its own
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavoriteMergeRefused,
    testing::Values(
        BadBatchCase{"LongDevice", record(captureKey(4), true, true, 1, QString(129, QLatin1Char('d'))), invalidData},
        BadBatchCase{"LongDeviceInUtf8", record(captureKey(4), true, true, 1, QString(65, QChar(0xe9))), invalidData},
        BadBatchCase{"EmptyDevice", record(captureKey(4), true, true, 1, QString()), invalidData},
        BadBatchCase{"NegativeCounter", record(captureKey(4), true, true, -1), invalidData},
        BadBatchCase{"CounterAboveTwoToThe62", record(captureKey(4), true, true, (std::int64_t(1) << 62) + 1), invalidData},
        BadBatchCase{"LargestCounter", record(captureKey(4), true, true, std::numeric_limits<std::int64_t>::max()),
                     invalidData},
        BadBatchCase{"UpperCaseKey", record(QStringLiteral("00000000-0000-4000-8000-00000000000A"), true, true, 1),
                     invalidData},
        BadBatchCase{"LocalKey", record(QStringLiteral("local:x"), true, true, 1), invalidData},
        BadBatchCase{"ContradictoryRevision", record(k, false, true, 1, QStringLiteral("here")),
                     QStringLiteral("iCloud returned contradictory favorite revisions.")}),
    [](const testing::TestParamInfo<BadBatchCase> &info) { return std::string(info.param.name); });

// The limit holds for remote counters only; the local clock may go on above it, here to 2^62 + 1.
TEST_F(Favorites, ACounterOfTwoToThe62IsAccepted)
{
    const std::int64_t limit = std::int64_t(1) << 62;
    complete(store.mergeRemote({record(k, true, true, limit)}, unbound));
    EXPECT_EQ(complete(store.setFavorites({{QStringLiteral("local:a"), true}})).records.value(0).version.counter, limit + 1);
}

TEST(FavoriteScopes, BindingCopiesUnboundFavoritesThatAreMissingOrNewer)
{
    testsupport::TemporaryDirectory dir;
    const QString path = dir.filePath(QStringLiteral("library.sqlite"));
    PersonalStateStore store(path, false, false);
    const QString fresh = captureKey(1), newer = captureKey(2), older = captureKey(3), same = captureKey(4);
    complete(store.mergeRemote({record(fresh, true, true, 5, QStringLiteral("d")), record(newer, true, true, 5, QStringLiteral("d")),
                               record(older, true, true, 5, QStringLiteral("d")), record(same, true, true, 5, QStringLiteral("d"))},
                              unbound));
    // The columns are scope, key, value, explicit, counter and device. The account's rows are
    // false and the unbound ones true, so the value shows which row won: against the unbound
    // counter 5, 4 loses, 6 wins, and an equal 5 keeps the account's row.
    sqlite(path, QStringLiteral("INSERT INTO favorites VALUES('account:K','%1',0,1,4,'d'),('account:K','%2',0,1,6,'d'),"
                                "('account:K','%3',0,1,5,'d');")
                     .arg(newer, older, same));
    NotificationRecorder notifications;
    complete(store.bindAccount(QStringLiteral("K")));
    EXPECT_EQ(notifications.takeNames(), QStringList{PersonalStateStore::changed});
    const auto account = complete(store.favorites(QStringLiteral("account:K"), std::nullopt));
    EXPECT_EQ(account.value(fresh), record(fresh, true, true, 5, QStringLiteral("d")));
    EXPECT_EQ(account.value(newer), record(newer, true, true, 5, QStringLiteral("d")));
    EXPECT_EQ(account.value(older), record(older, false, true, 6, QStringLiteral("d")));
    EXPECT_EQ(account.value(same), record(same, false, true, 5, QStringLiteral("d")));
    EXPECT_EQ(pendingKeys(store, QStringLiteral("account:K")), (QStringList{fresh, newer}));
    EXPECT_EQ(complete(store.favorites(unbound, std::nullopt)).size(), 4) << "copied, not moved";

    complete(store.bindAccount(QStringLiteral("K")));
    EXPECT_TRUE(notifications.take().isEmpty());
}

// The path is unbound, account:A, signed-out, account:B and back to account:A. Only the step from
// unbound to an account copies favorites; signed-out and account:B start empty, and rows of a
// scope stay stored while it is not active.
TEST_F(Favorites, ScopeTransitions)
{
    const QString a = captureKey(1);
    complete(store.setFavorites({{a, true}}));
    notifications.take();

    complete(store.bindAccount(std::nullopt));
    EXPECT_EQ(complete(store.activeScope()), unbound) << "an unbound store stays unbound";
    EXPECT_TRUE(notifications.take().isEmpty());

    complete(store.bindAccount(QStringLiteral("A")));
    EXPECT_EQ(complete(store.activeScope()), QStringLiteral("account:A"));
    EXPECT_EQ(notifications.takeNames(), QStringList{PersonalStateStore::changed});
    EXPECT_TRUE(complete(store.favorites(QStringLiteral("account:A"), std::nullopt)).value(a).value);
    EXPECT_EQ(pendingKeys(store, QStringLiteral("account:A")), QStringList{a});

    complete(store.bindAccount(QStringLiteral("A")));
    EXPECT_TRUE(notifications.take().isEmpty()) << "the same scope again changes nothing";

    // Made in account:A, so it must show up neither in signed-out nor in account:B.
    complete(store.setFavorites({{captureKey(2), true}}));
    complete(store.bindAccount(std::nullopt));
    EXPECT_EQ(complete(store.activeScope()), QStringLiteral("signed-out"));
    EXPECT_TRUE(complete(store.favorites(QStringLiteral("signed-out"), std::nullopt)).isEmpty());

    complete(store.bindAccount(QStringLiteral("B")));
    EXPECT_EQ(complete(store.activeScope()), QStringLiteral("account:B"));
    EXPECT_TRUE(complete(store.favorites(QStringLiteral("account:B"), std::nullopt)).isEmpty()) << "nothing copied";
    complete(store.bindAccount(QStringLiteral("A")));
    EXPECT_EQ(complete(store.favorites(QStringLiteral("account:A"), std::nullopt)).size(), 2);
}

TEST(FavoriteScopes, BindingCopiesContributionsAndPersistsTheScope)
{
    testsupport::TemporaryDirectory dir;
    // The block closes the first store before the file is opened again, so the scope must come
    // from the file.
    const QString path = dir.filePath(QStringLiteral("library.sqlite"));
    {
        PersonalStateStore store(path, false, false);
        complete(store.prepare());
        // i2 exists in both scopes with different captures. The account's row stays, and only i1,
        // which it lacks, is copied.
        sqlite(path, QStringLiteral("INSERT INTO contributions VALUES('unbound','i1','c1',1),('unbound','i2','c2',0),"
                                    "('account:K','i2','mine',1);"));
        complete(store.bindAccount(QStringLiteral("K")));
    }
    EXPECT_EQ(sqlite(path, QStringLiteral("SELECT item,capture,value FROM contributions WHERE scope='account:K' "
                                          "ORDER BY item;")),
              QStringLiteral("i1|c1|1\ni2|mine|1"));
    PersonalStateStore reopened(path, false, false);
    EXPECT_EQ(complete(reopened.activeScope()), QStringLiteral("account:K"));
}

TEST_F(Favorites, SyncStateAndSystemFields)
{
    // The store is still unbound here, so these calls work for a scope that is not active.
    const QString scope = QStringLiteral("account:A");
    EXPECT_EQ(complete(store.syncState(scope)), std::nullopt);
    complete(store.saveSyncState(QByteArray("checkpoint"), scope));
    EXPECT_EQ(complete(store.syncState(scope)), QByteArray("checkpoint"));
    complete(store.saveSyncState(std::nullopt, scope));
    EXPECT_EQ(complete(store.syncState(scope)), std::nullopt);
    // Saving empty bytes reads back as nothing, just as saving std::nullopt does; the system
    // fields of a key below treat empty bytes the same way.
    complete(store.saveSyncState(QByteArray(), scope));
    EXPECT_EQ(complete(store.syncState(scope)), std::nullopt);

    complete(store.saveCloudSystemFields({{captureKey(1), QByteArray("one")}, {captureKey(2), QByteArray()}}, scope));
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(1), scope)), QByteArray("one"));
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(2), scope)), std::nullopt);
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(1), unbound)), std::nullopt);
    complete(store.saveCloudSystemFields({{captureKey(1), QByteArray("two")}}, scope));
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(1), scope)), QByteArray("two"));
    complete(store.clearCloudSystemFields(scope));
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(1), scope)), std::nullopt);
}

TEST_F(Favorites, SystemFieldsOfABatchInOneQuery)
{
    const QString scope = QStringLiteral("account:A");
    // The key with a quote in it checks that such a key is found and cleared like the others.
    complete(store.saveCloudSystemFields({{captureKey(1), QByteArray("one")}, {captureKey(2), QByteArray("two")},
                                          {captureKey(3), QByteArray()}, {QStringLiteral("it's"), QByteArray("q")}},
                                         scope));
    complete(store.saveCloudSystemFields({{captureKey(1), QByteArray("other scope")}}, unbound));
    // Keys without system fields are left out of the map: captureKey(3) was saved empty and
    // captureKey(4) not at all. captureKey(2) has some but was not asked for.
    const QMap<QString, QByteArray> found = complete(
        store.cloudSystemFields(QList<QString>{captureKey(1), captureKey(3), captureKey(4), QStringLiteral("it's")}, scope));
    EXPECT_EQ(found, (QMap<QString, QByteArray>{{captureKey(1), QByteArray("one")}, {QStringLiteral("it's"), QByteArray("q")}}));

    // This overload clears only the listed keys of the scope; the same key in unbound keeps its
    // bytes.
    complete(store.clearCloudSystemFields(QList<QString>{captureKey(1), QStringLiteral("it's")}, scope));
    EXPECT_EQ(complete(store.cloudSystemFields(QList<QString>{captureKey(1), captureKey(2)}, scope)),
              (QMap<QString, QByteArray>{{captureKey(2), QByteArray("two")}}));
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(1), unbound)), QByteArray("other scope"));
}

TEST_F(Favorites, HasPendingFollowsTheOutboxOfTheScope)
{
    EXPECT_FALSE(complete(store.hasPending(unbound)));
    complete(store.setFavorites({{captureKey(1), true}}));
    EXPECT_TRUE(complete(store.hasPending(unbound)));
    EXPECT_FALSE(complete(store.hasPending(QStringLiteral("account:A"))));
    // Hands back exactly the versions that pending() gave, so each row matches and the outbox gets
    // empty.
    complete(store.acknowledge(complete(store.pending(unbound)), unbound));
    EXPECT_FALSE(complete(store.hasPending(unbound)));
}

TEST_F(Favorites, AMergeWithSystemFieldsStoresBothOrNeither)
{
    complete(store.bindAccount(QStringLiteral("A")));
    const QString scope = QStringLiteral("account:A");
    complete(store.mergeRemote({record(captureKey(1), true, true, 5)}, {{captureKey(1), QByteArray("tag-1")}}, scope));
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(1), scope)), QByteArray("tag-1"));
    EXPECT_TRUE(complete(store.favorites(scope, std::nullopt)).value(captureKey(1)).value);

    // A batch the merge refuses leaves no tag behind.
    try {
        // The record for captureKey(2) is good and comes first, yet its tag must not stay when the
        // counter -1 of the next one is refused.
        complete(store.mergeRemote({record(captureKey(2), true, true, 5), record(captureKey(3), true, true, -1)},
                                   {{captureKey(2), QByteArray("tag-2")}, {captureKey(3), QByteArray("tag-3")}},
                                   scope));
        ADD_FAILURE() << "no error";
    } catch (const storage::PersonalStateError &error) {
        EXPECT_EQ(error.message(), invalidData);
    }
    EXPECT_EQ(complete(store.cloudSystemFields(QList<QString>{captureKey(2), captureKey(3)}, scope)).size(), 0);

    // Another scope than the current one: nothing at all.
    complete(store.mergeRemote({record(captureKey(4), true, true, 5)}, {{captureKey(4), QByteArray("tag-4")}},
                               QStringLiteral("account:B")));
    // saveCloudSystemFields() writes to a scope that is not active, as the tests above use it, but
    // a merge does not.
    EXPECT_EQ(complete(store.cloudSystemFields(captureKey(4), QStringLiteral("account:B"))), std::nullopt);
}

TEST_F(Favorites, EnqueueAllCapturesQueuesEveryCaptureKeyUnchanged)
{
    // The two records show that neither value nor explicit flag matters for queueing: one is set
    // and explicit, the other cleared and implicit. The local: key added next stays out.
    complete(store.mergeRemote({record(captureKey(1), true, true, 3), record(captureKey(2), false, false, 4)}, unbound));
    complete(store.setFavorites({{QStringLiteral("local:a"), true}}));
    const auto before = complete(store.favorites(unbound, std::nullopt));
    // Rows that a merge stored just as they were fetched are not queued by themselves.
    EXPECT_TRUE(pendingKeys(store).isEmpty());
    notifications.take();
    complete(store.enqueueAllCaptures(unbound));
    EXPECT_EQ(pendingKeys(store), (QStringList{captureKey(1), captureKey(2)}));
    EXPECT_EQ(complete(store.favorites(unbound, std::nullopt)), before);
    EXPECT_TRUE(notifications.take().isEmpty());
}

} // namespace
