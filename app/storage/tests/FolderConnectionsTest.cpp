// The stored list of connected folders and the Unsorted inbox.
#include "app/storage/FolderConnections.h"

#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <system_error>
#include <vector>

namespace {

using storage::FolderConnection;
namespace FolderConnections = storage::FolderConnections;
using testsupport::TemporaryDirectory;

const QString key = QStringLiteral("connectedFolders");

// The first entry's two bytes, 01 02, are "AQI=" in base64, the text that the handwritten JSON
// below carries, so changing that entry breaks those tests as well. The others cover a non-ASCII
// name, a 300-byte bookmark of non-text bytes and an empty bookmark.
QList<FolderConnection> abc()
{
    return {{QStringLiteral("a"), QStringLiteral("A"), QByteArray("\x01\x02", 2)},
            {QStringLiteral("b"), QStringLiteral("B ä"), QByteArray(300, '\xff')},
            {QStringLiteral("c"), QStringLiteral("C"), QByteArray()}};
}

class FolderConnectionsTest : public testing::Test
{
protected:
    // Must be declared before defaults, whose initializer calls temp.filePath(); members are
    // constructed in declaration order and destroyed in reverse.
    TemporaryDirectory temp;
    platform::UserDefaults defaults{temp.filePath(QStringLiteral("defaults.json"))};
};

TEST_F(FolderConnectionsTest, MissingValueIsEmptyAndASavedListReadsBackInOrder)
{
    EXPECT_TRUE(FolderConnections::load(defaults).isEmpty());
    FolderConnections::save(abc(), defaults);
    EXPECT_EQ(FolderConnections::load(defaults), abc());
    // And from the file, by another reader.
    defaults.flush();
    // The flush above has to come first, because this second object shares only the path with the
    // first one and can learn the list only from disk.
    platform::UserDefaults again(defaults.filePath());
    EXPECT_EQ(FolderConnections::load(again), abc());
}

TEST_F(FolderConnectionsTest, UndecodableListsReadAsEmptyAndAreKeptAsideBeforeTheNextSave)
{
    // The inputs fail in turn for a missing bookmark, a bad second entry after a good one, an
    // object instead of an array, invalid base64, a numeric id and text that isn't JSON. The
    // second one shows that a single bad entry empties the whole list, with no partial result.
    const QList<QByteArray> broken = {
        R"([{"id":"a","name":"A"}])",
        R"([{"id":"a","name":"A","bookmark":"AQI="},{"id":"b","name":"B"}])",
        R"({"id":"a","name":"A","bookmark":"AQI="})",
        R"([{"id":"a","name":"A","bookmark":"not base64!"}])",
        R"([{"id":1,"name":"A","bookmark":"AQI="}])",
        "not json",
    };
    for (const QByteArray &bytes : broken) {
        SCOPED_TRACE(bytes.toStdString());
        // Clears the copy kept by the previous pass, so the check after save() can't be satisfied
        // by old bytes.
        defaults.remove(QString::fromLatin1(FolderConnections::unreadableKey));
        defaults.setValue(key, bytes);
        EXPECT_TRUE(FolderConnections::load(defaults).isEmpty());
        EXPECT_EQ(defaults.dataValue(key), bytes) << "untouched by reading";
        // It is save() that moves the undecodable bytes to unreadableKey before writing the new
        // list; load() has left them in place.
        FolderConnections::save({abc()[0]}, defaults);
        EXPECT_EQ(defaults.dataValue(QString::fromLatin1(FolderConnections::unreadableKey)), bytes);
        EXPECT_EQ(FolderConnections::load(defaults), QList<FolderConnection>{abc()[0]});
    }
    // A readable list is simply replaced.
    defaults.remove(QString::fromLatin1(FolderConnections::unreadableKey));
    // The stored value here is the valid one-entry list from the last pass of the loop, so save()
    // has nothing to keep aside.
    FolderConnections::save(abc(), defaults);
    EXPECT_FALSE(defaults.hasStoredValue(QString::fromLatin1(FolderConnections::unreadableKey)));
}

TEST_F(FolderConnectionsTest, ExtraKeysAndAnyKeyOrderAreAccepted)
{
    defaults.setValue(key, QByteArray(R"([{"bookmark":"AQI=","extra":true,"name":"A","id":"a"}])"));
    EXPECT_EQ(FolderConnections::load(defaults), QList<FolderConnection>{abc()[0]});
}

struct ReorderCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    std::vector<const char *> folderIDs;
    std::vector<const char *> expected;
};

QStringList texts(const std::vector<const char *> &list)
{
    QStringList result;
    for (const char *text : list)
        result.append(QString::fromLatin1(text));
    return result;
}

class Reordered : public testing::TestWithParam<ReorderCase>
{
};

// Listed ids come first, in the order given, and the rest follow in stored order: {"b", "a"}
// applied to a, b, c gives b, a, c. An id with no connection adds nothing, so {"c", "x"} gives c,
// a, b.
TEST_P(Reordered, KeepsUnlistedConnectionsInTheirOldOrder)
{
    QStringList order;
    for (const auto &connection : FolderConnections::reordered(abc(), texts(GetParam().folderIDs)))
        order.append(connection.id);
    EXPECT_EQ(order, texts(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    FolderConnections, Reordered,
    testing::Values(ReorderCase{"moved_to_front", {"b", "a"}, {"b", "a", "c"}},
                    ReorderCase{"unknown_id_ignored", {"c", "x"}, {"c", "a", "b"}},
                    ReorderCase{"empty_keeps_order", {}, {"a", "b", "c"}},
                    ReorderCase{"full_reverse", {"c", "b", "a"}, {"c", "b", "a"}}),
    [](const testing::TestParamInfo<ReorderCase> &info) { return std::string(info.param.name); });

TEST(UnsortedInbox, CreatesMissingParentsAcceptsAnExistingOneAndReportsAFileInTheWay)
{
    TemporaryDirectory temp;
    const QString inbox = temp.filePath(QStringLiteral("Quillmote/Library/Unsorted"));
    storage::UnsortedInbox::prepare(inbox);
    EXPECT_TRUE(QFileInfo(inbox).isDir());
    // A second call on the existing directory must succeed without throwing.
    storage::UnsortedInbox::prepare(inbox);
    EXPECT_TRUE(QFileInfo(inbox).isDir());

    // An ordinary file takes the place of a parent directory, so creating anything beneath it
    // fails with ENOTDIR.
    QFile blocker(temp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        storage::UnsortedInbox::prepare(temp.filePath(QStringLiteral("file/Library/Unsorted")));
        // Reached only when prepare() returns normally, which would hide the failure from its
        // caller.
        ADD_FAILURE();
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), ENOTDIR);
    }
    EXPECT_TRUE(storage::UnsortedInbox::defaultLocation().endsWith(QStringLiteral("/Quillmote/Library/Unsorted")));
}

} // namespace
