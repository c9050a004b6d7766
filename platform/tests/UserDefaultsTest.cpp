/*
 * Tests the UserDefaults settings store against real files: which values survive a round trip, how
 * registered defaults show through, when writes happen and what is reported when a file cannot be
 * read or saved. The fixture gives the tests a path in a temporary directory, and they often write
 * through one store and read with a second one or from the raw file. Two helpers change wider
 * state for a scope: FilePermissionsApply lowers the thread's capabilities, and CapturedWarnings
 * replaces the process's Qt message handler. Both put the earlier state back when destroyed.
 */
#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <linux/capability.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using platform::UserDefaults;
using namespace std::chrono_literals;

// Root reads and writes any file. For the calling thread only, this gives up the
// capabilities that bypass file permissions, so that a file closed to its
// owner is closed to the test too; nothing changes for an ordinary user.
class FilePermissionsApply
{
public:
    // The header's pid stays 0, which means the calling thread, so the object has to be destroyed
    // on the thread that created it. Version 3 of the interface passes capabilities as two blocks
    // of 32 bits, hence the arrays of two.
    FilePermissionsApply()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        // If the capabilities cannot be read, nothing is changed and the destructor restores
        // nothing.
        m_saved = ::syscall(SYS_capget, &m_header, m_data) == 0;
        if (!m_saved)
            return;
        __user_cap_data_struct reduced[2] = {m_data[0], m_data[1]};
        // The capability number selects the block and the bit: CAP_DAC_OVERRIDE is 1, so it is bit
        // 1 of block 0. Only the effective set is reduced; the permitted set stays, which is what
        // lets the destructor raise the capabilities again.
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        EXPECT_EQ(::syscall(SYS_capset, &m_header, reduced), 0);
    }
    ~FilePermissionsApply()
    {
        if (m_saved)
            ::syscall(SYS_capset, &m_header, m_data);
    }
    // The destructor of a copy would restore the capabilities while the original still needs them
    // reduced.
    FilePermissionsApply(const FilePermissionsApply &) = delete;
    FilePermissionsApply &operator=(const FilePermissionsApply &) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_data[2]{};
    bool m_saved = false;
};

// The warnings the settings store logs while it lives (from any thread).
class CapturedWarnings
{
public:
    // The handler is process-wide, so messages reach it from any code in the process, and they are
    // collected instead of being passed on to the earlier handler.
    CapturedWarnings() { m_previous = qInstallMessageHandler(&CapturedWarnings::handle); }
    ~CapturedWarnings()
    {
        // The earlier handler goes back first and the list is cleared after that, so the next
        // object starts with an empty list.
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(s_mutex);
        s_lines.clear();
    }
    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type < QtWarningMsg)
            return;
        std::lock_guard lock(s_mutex);
        s_lines.push_back(message);
    }
    // Static because Qt takes a plain function pointer as handler, which carries no object.
    // Objects alive at the same time would therefore share one list.
    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class UserDefaultsTest : public ::testing::Test
{
protected:
    // The "nested" folder does not exist at first, so a store that saves here has to create it.
    QString path() const { return dir.filePath(QStringLiteral("nested/defaults.json")); }
    // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
    // the same.
    QByteArray fileContents() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    testsupport::TemporaryDirectory dir;
};

TEST_F(UserDefaultsTest, EveryKindOfValueSurvivesTheFile)
{
    // The length is given because the data starts with a zero byte, which would otherwise end it.
    const QVariantMap nested{{QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
                             {QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("three")}}};
    // The integer is -(2^53 + 1), the first magnitude a double cannot hold, so it would come back
    // as -9007199254740992 if it passed through a double. The whole number 2.0 checks that a
    // double does not come back as an integer.
    const struct
    {
        const char *key;
        QVariant value;
    } cases[] = {
        {"bool", true},
        {"integer", QVariant::fromValue<qint64>(-9007199254740993LL)},
        {"double", 0.1},
        {"wholeDouble", 2.0},
        {"nan", std::nan("")},
        {"infinity", -std::numeric_limits<double>::infinity()},
        {"string", QStringLiteral("Grüße \"quoted\"")},
        {"emptyString", QString()},
        {"data", QByteArray("\x89PNG\r\n", 6)},
        {"array", QVariantList{true, QStringLiteral("x"), QVariantList{}}},
        {"dictionary", nested},
        // Dictionaries that look like the file's own tags read back as dictionaries.
        {"dataLookalike", QVariantMap{{QStringLiteral("$data"), QStringLiteral("AAEC")}}},
        {"doubleLookalike", QVariantMap{{QStringLiteral("$double"), QStringLiteral("nan")}}},
        {"dictLookalike", QVariantMap{{QStringLiteral("$dict"), QVariantMap{}}}},
    };
    {
        // This store is destroyed before the second one opens the file. No flush() is called, so
        // the values have to be on disk by the end of the scope.
        UserDefaults defaults(path());
        for (const auto &c : cases)
            ASSERT_TRUE(defaults.setValue(QString::fromLatin1(c.key), c.value)) << c.key;
    }
    UserDefaults reread(path());
    EXPECT_EQ(reread.loadError(), std::nullopt);
    for (const auto &c : cases) {
        const QVariant value = reread.value(QString::fromLatin1(c.key));
        SCOPED_TRACE(c.key);
        // NaN is not equal to itself, so it needs a check of its own.
        if (c.value.typeId() == QMetaType::Double && std::isnan(c.value.toDouble())) {
            EXPECT_TRUE(std::isnan(value.toDouble()));
            continue;
        }
        if (c.value.typeId() == QMetaType::Int) {
            EXPECT_EQ(value.typeId(), QMetaType::LongLong);
            EXPECT_EQ(value.toLongLong(), c.value.toLongLong());
            continue;
        }
        // The type is compared separately because QVariant compares numbers of different types by
        // value: qint64(2) and 2.0 would count as equal.
        EXPECT_EQ(value.typeId(), c.value.typeId());
        EXPECT_EQ(value, c.value);
    }
    // The typed readers convert only without loss: 2.0 reads as the integer 2, but 0.1 gives
    // nothing. An integer is not taken as a bool, nor a string as data.
    EXPECT_EQ(reread.doubleValue(QStringLiteral("wholeDouble")), 2.0);
    EXPECT_EQ(reread.integerValue(QStringLiteral("wholeDouble")), 2);
    EXPECT_EQ(reread.integerValue(QStringLiteral("double")), std::nullopt);
    EXPECT_EQ(reread.boolValue(QStringLiteral("integer")), std::nullopt);
    EXPECT_EQ(reread.dataValue(QStringLiteral("string")), std::nullopt);
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreReadButNeverWritten)
{
    UserDefaults defaults(path());
    defaults.registerDefaults({{QStringLiteral("showTitle"), true}, {QStringLiteral("format"), QStringLiteral("png")}});
    EXPECT_EQ(defaults.boolValue(QStringLiteral("showTitle")), true);
    // A registered default answers reads but does not count as stored.
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("showTitle")));

    defaults.setValue(QStringLiteral("format"), QStringLiteral("jpg"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("format")), QStringLiteral("jpg")) << "reads see writes at once";
    // Writes now instead of waiting for the delay, so the file can be inspected at once.
    defaults.flush();
    const QByteArray written = fileContents();
    EXPECT_TRUE(written.contains("\"format\": \"jpg\""));
    EXPECT_FALSE(written.contains("showTitle"));

    defaults.remove(QStringLiteral("format"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("format")), QStringLiteral("png")) << "the default shows again";
    // The removal has to reach the file too. The registered "png" is still in force here but must
    // not be written in place of the removed value.
    defaults.flush();
    EXPECT_FALSE(fileContents().contains("format"));
}

TEST_F(UserDefaultsTest, WritesAreDebouncedAtomicAndPrivate)
{
    UserDefaults defaults(path(), 50ms);
    defaults.setValue(QStringLiteral("a"), 1);
    defaults.setValue(QStringLiteral("b"), 2);
    EXPECT_FALSE(QFile::exists(path())) << "nothing is written before the delay";

    QSignalSpy idle(&defaults, &QObject::destroyed); // any spy gives us an event loop
    // Waits in steps of 20 ms for at most 100 rounds, about two seconds against a delay of 50 ms,
    // and stops once the file appears. The spied signal does not fire while the store lives, so
    // each wait only runs the event loop in which the delayed write can happen.
    for (int i = 0; i < 100 && !QFile::exists(path()); ++i)
        idle.wait(20);
    ASSERT_TRUE(QFile::exists(path()));
    defaults.flush();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
    // The mask keeps only the permission bits; 0600 lets the owner read and write and shuts out
    // everyone else.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("defaults.json")})
        << "no temporary file is left behind";
}

TEST_F(UserDefaultsTest, ObserversHearOnlyRealChanges)
{
    UserDefaults defaults(path());
    defaults.registerDefaults({{QStringLiteral("flag"), false}});
    QSignalSpy changes(&defaults, &UserDefaults::valueChanged);

    defaults.setValue(QStringLiteral("flag"), false); // same as the registered value
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(defaults.hasStoredValue(QStringLiteral("flag"))) << "an assignment is stored even when unchanged";
    defaults.setValue(QStringLiteral("flag"), true);
    defaults.setValue(QStringLiteral("count"), 1);
    defaults.setValue(QStringLiteral("count"), qint64(1));
    defaults.setValue(QStringLiteral("count"), 1.0); // another type is another value
    defaults.remove(QStringLiteral("missing"));
    // The three are "flag" from false to true, "count" from absent to 1, and "count" from the
    // integer 1 to the double 1.0. Storing the same number as a qint64 and removing a missing key
    // add none.
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(UserDefaultsTest, UnsupportedTypesAreRefused)
{
    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.setValue(QStringLiteral("when"), QDateTime::currentDateTime()));
    // The list type itself is supported, so this shows that the elements are checked as well.
    EXPECT_FALSE(defaults.setValue(QStringLiteral("list"), QVariantList{QPoint(1, 2)}));
    // A refused value leaves nothing behind in memory.
    EXPECT_FALSE(defaults.value(QStringLiteral("when")).isValid());
}

TEST_F(UserDefaultsTest, ACorruptFileIsKeptAsideAndReported)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    // The first text is JSON cut off in the middle; the second is valid JSON but an array where an
    // object is needed.
    for (const QByteArray &corrupt : {QByteArray("{\"a\": tru"), QByteArray("[1,2,3]")}) {
        // Clears what the previous round kept; otherwise the second round would find two files set
        // aside instead of one.
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            // The scope closes the file, which writes out its buffer, before the store reads it.
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(corrupt);
        }
        UserDefaults defaults(path());
        ASSERT_TRUE(defaults.loadError());
        // The whole path of the kept file, for the user to find it.
        EXPECT_TRUE(defaults.loadError()->startsWith(
            QStringLiteral("The settings file could not be read and was kept as ") + path() + QStringLiteral(".corrupt-")));
        EXPECT_FALSE(QFile::exists(path()));
        // The end of the kept file's name is not fixed, so it is found by pattern.
        const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("defaults.json.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.front());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), corrupt) << "the unreadable file is kept byte for byte";

        // The store stays usable after setting the file aside: it saves a new file at the old
        // path, and a second store can read it.
        defaults.setValue(QStringLiteral("a"), true);
        defaults.flush();
        EXPECT_EQ(UserDefaults(path()).boolValue(QStringLiteral("a")), true);
    }
}

TEST_F(UserDefaultsTest, AFileClosedByItsPermissionsIsReportedLeftInPlaceAndNeverWrittenOver)
{
    const QByteArray original("{\n  \"kept\": true\n}\n");
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(original);
    }
    // Mode 0 stops an ordinary owner from reading the file, but not root, which is why the load
    // below runs under FilePermissionsApply.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0), 0);
    {
        CapturedWarnings warnings;
        // The optional lets the store be built inside the inner scope and outlive it. Only loading
        // runs with reduced capabilities; by the flush() below they are back, so even when root
        // runs the test the file must be spared by the store's own decision, not by a failed
        // write.
        std::optional<UserDefaults> defaults;
        {
            FilePermissionsApply closed;
            defaults.emplace(path());
        }
        const QString expected = QStringLiteral("The settings file %1 cannot be read because its permissions do not "
                                                "allow it, so Quillmote uses default settings and will not save "
                                                "changes to them.")
                                     .arg(path());
        EXPECT_EQ(defaults->loadError(), expected);
        EXPECT_EQ(warnings.lines(), QStringList{expected});
        EXPECT_FALSE(defaults->value(QStringLiteral("kept")).isValid());

        defaults->setValue(QStringLiteral("changed"), true);
        EXPECT_EQ(defaults->boolValue(QStringLiteral("changed")), true) << "the change holds in memory";
        defaults->flush();
    }
    // Checked after the store is destroyed, so a write made by its destructor would show up too.
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("defaults.json")})
        << "nothing is moved aside or added";
    // The test has to open the file again itself to compare its bytes.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0600), 0);
    EXPECT_EQ(fileContents(), original);
}

TEST_F(UserDefaultsTest, SettingsThatCannotBeSavedAreReportedInOneSentence)
{
    // A regular file where a folder is needed, so creating a folder beneath it fails even for
    // root.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString occupied = dir.filePath(QStringLiteral("occupied/defaults.json"));
    const struct
    {
        QString path;
        QString afterLoading; // a folder made where the file goes, once it has been read
        QString warning;
    } cases[] = {
        {blocker + QStringLiteral("/Quillmote/defaults.json"), {},
         QStringLiteral("The settings folder %1/Quillmote cannot be created, so settings will not be saved.")
             .arg(blocker)},
        {occupied, occupied,
         QStringLiteral("The settings file %1 cannot be written (Is a directory), so changed settings will not be "
                        "saved.")
             .arg(occupied)},
    };
    for (const auto &c : cases) {
        // Installed before the store is built, so that a warning given while loading is counted as
        // well.
        CapturedWarnings warnings;
        UserDefaults defaults(c.path);
        if (!c.afterLoading.isEmpty()) {
            // The store has already read the path as missing; the folder now in its place makes
            // the later write fail.
            ASSERT_TRUE(QDir().mkpath(c.afterLoading));
        }
        defaults.setValue(QStringLiteral("a"), true);
        defaults.flush();
        // Comparing the whole list demands exactly one warning, however many of the steps above
        // ran into the problem.
        EXPECT_EQ(warnings.lines(), QStringList{c.warning}) << c.path.toStdString();
    }
}

} // namespace
