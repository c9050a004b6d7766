#include "platform/UserDefaults.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

using platform::UserDefaults;
using namespace std::chrono_literals;

class UserDefaultsTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("nested/defaults.json")); }
    QByteArray fileContents() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    testsupport::TemporaryDirectory dir;
};

TEST_F(UserDefaultsTest, EveryKindOfValueSurvivesTheFile)
{
    const QVariantMap nested{{QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
                             {QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("three")}}};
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
        UserDefaults defaults(path());
        for (const auto &c : cases)
            ASSERT_TRUE(defaults.setValue(QString::fromLatin1(c.key), c.value)) << c.key;
    }
    UserDefaults reread(path());
    EXPECT_EQ(reread.loadError(), std::nullopt);
    for (const auto &c : cases) {
        const QVariant value = reread.value(QString::fromLatin1(c.key));
        SCOPED_TRACE(c.key);
        if (c.value.typeId() == QMetaType::Double && std::isnan(c.value.toDouble())) {
            EXPECT_TRUE(std::isnan(value.toDouble()));
            continue;
        }
        if (c.value.typeId() == QMetaType::Int) {
            EXPECT_EQ(value.typeId(), QMetaType::LongLong);
            EXPECT_EQ(value.toLongLong(), c.value.toLongLong());
            continue;
        }
        EXPECT_EQ(value.typeId(), c.value.typeId());
        EXPECT_EQ(value, c.value);
    }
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
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("showTitle")));

    defaults.setValue(QStringLiteral("format"), QStringLiteral("jpg"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("format")), QStringLiteral("jpg")) << "reads see writes at once";
    defaults.flush();
    const QByteArray written = fileContents();
    EXPECT_TRUE(written.contains("\"format\": \"jpg\""));
    EXPECT_FALSE(written.contains("showTitle"));

    defaults.remove(QStringLiteral("format"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("format")), QStringLiteral("png")) << "the default shows again";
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
    for (int i = 0; i < 100 && !QFile::exists(path()); ++i)
        idle.wait(20);
    ASSERT_TRUE(QFile::exists(path()));
    defaults.flush();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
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
    EXPECT_EQ(changes.count(), 3);
}

TEST_F(UserDefaultsTest, UnsupportedTypesAreRefused)
{
    UserDefaults defaults(path());
    EXPECT_FALSE(defaults.setValue(QStringLiteral("when"), QDateTime::currentDateTime()));
    EXPECT_FALSE(defaults.setValue(QStringLiteral("list"), QVariantList{QPoint(1, 2)}));
    EXPECT_FALSE(defaults.value(QStringLiteral("when")).isValid());
}

TEST_F(UserDefaultsTest, ACorruptFileIsKeptAsideAndReported)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    for (const QByteArray &corrupt : {QByteArray("{\"a\": tru"), QByteArray("[1,2,3]")}) {
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(path()).absolutePath());
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(corrupt);
        }
        UserDefaults defaults(path());
        ASSERT_TRUE(defaults.loadError());
        EXPECT_TRUE(defaults.loadError()->startsWith(QStringLiteral("The settings file could not be read and was kept as defaults.json.corrupt-")));
        EXPECT_FALSE(QFile::exists(path()));
        const QStringList aside = QDir(QFileInfo(path()).absolutePath()).entryList({QStringLiteral("defaults.json.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QFileInfo(path()).absolutePath() + QLatin1Char('/') + aside.front());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), corrupt) << "the unreadable file is kept byte for byte";

        defaults.setValue(QStringLiteral("a"), true);
        defaults.flush();
        EXPECT_EQ(UserDefaults(path()).boolValue(QStringLiteral("a")), true);
    }
}

} // namespace
