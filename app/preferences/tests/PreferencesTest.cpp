/*
 * Checks how Preferences loads its values from a UserDefaults store kept in a JSON file, what it
 * falls back to for unusable values, and how assignments are stored and announced. Values are
 * loaded while Preferences is constructed, so a test that needs stored input must write it through
 * defaults() before its first preferences() call. relaunch() drops both objects, and the next call
 * to either accessor builds them again from the same file. NotifyRecorder reports which properties
 * signalled a change, while persisted() shows what reached the disk.
 */
#include "app/preferences/Preferences.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "tests/support/TemporaryDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>

namespace {

using namespace preferences;
using preferences::ScreenshotFallbackMode;
using model::CaptureImageFormat;
using model::CaptureJPGQuality;
using platform::UserDefaults;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Watches every NOTIFY signal of an object and tells which fired.
class NotifyRecorder
{
public:
    // Walks the target's meta-object and attaches one QSignalSpy to each writable property that
    // has a NOTIFY signal. Only signals emitted after construction are seen, so create the
    // recorder before the assignments under test.
    explicit NotifyRecorder(QObject *target)
    {
        const QMetaObject *meta = target->metaObject();
        // Starting at propertyOffset() leaves out properties inherited from base classes, such as
        // QObject's objectName.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            // Read-only properties are skipped, so a signal belonging to a derived value does not
            // show up in take().
            if (property.isWritable() && property.hasNotifySignal())
                m_spies.emplace(property.name(), std::make_unique<QSignalSpy>(target, property.notifySignal()));
        }
    }

    // The properties notified since the last call, each once.
    std::vector<std::string> take()
    {
        // Names come out in the map's alphabetical order, not in the order the signals fired.
        // Tests that expect several names therefore match them without regard to order.
        std::vector<std::string> names;
        for (auto &[name, spy] : m_spies) {
            if (!spy->isEmpty())
                names.push_back(name);
            // Clearing here makes each call cover only the signals since the previous one. A
            // property that fired twice in between still gives one name.
            spy->clear();
        }
        return names;
    }

    std::size_t propertyCount() const { return m_spies.size(); }

private:
    // Keyed by property name. The spies are held by pointer because a QSignalSpy is a QObject and
    // can be neither copied nor moved.
    std::map<std::string, std::unique_ptr<QSignalSpy>> m_spies;
};

// Gives each test its own directory, store and Preferences object. The store and the Preferences
// object are created lazily, which lets a test prepare the file or the stored values before
// anything is loaded.
class PreferencesTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }

    // Opens the store on first use and after each relaunch(). The returned reference is valid only
    // until the next relaunch(), so call this again rather than keeping it.
    UserDefaults &defaults()
    {
        if (!m_defaults)
            m_defaults = std::make_unique<UserDefaults>(path());
        return *m_defaults;
    }

    // Starts over from the file, as the next launch does.
    void relaunch()
    {
        // Preferences was built on a reference to the store, so it goes first. The store is then
        // flushed before it is destroyed, so that values set in this run are in the file for the
        // next one.
        m_preferences.reset();
        if (m_defaults)
            m_defaults->flush();
        m_defaults.reset();
    }

    // The first call after a start or a relaunch() constructs Preferences, which loads the stored
    // values and may write some back. References obtained earlier dangle once relaunch() has run.
    Preferences &preferences()
    {
        if (!m_preferences)
            m_preferences = std::make_unique<Preferences>(defaults());
        return *m_preferences;
    }

    // The keys and values on disk.
    platform::json::Json persisted()
    {
        // Pending changes must be flushed first, since the file is read directly and not through
        // the store. This also opens the store if the test has not used it yet.
        defaults().flush();
        QFile file(path());
        // A file that cannot be opened counts as an empty object, so callers can compare or look
        // up keys without handling that case themselves.
        if (!file.open(QIODevice::ReadOnly))
            return platform::json::Json::object();
        return platform::json::parseObject(file.readAll().toStdString());
    }

    // Declared before the store and the Preferences object. Members are destroyed in reverse
    // order, so the directory still exists while those two go away.
    testsupport::TemporaryDirectory dir;

private:
    // Must stay declared ahead of m_preferences, so that at the end of a test the store outlives
    // the object built on it.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<Preferences> m_preferences;
};

TEST_F(PreferencesTest, FirstLaunchReadsEveryDefaultAndPersistsOnlyTheTwoWrittenBackKeys)
{
    Preferences &p = preferences();

    EXPECT_TRUE(p.shareUsageStatistics());
    EXPECT_EQ(p.captureRouting(), CaptureRoutingMode::automatic);
    EXPECT_EQ(p.defaultCaptureFolderID(), QStringLiteral("unsorted"));
    EXPECT_EQ(p.captureImageFormat(), CaptureImageFormat::png);
    EXPECT_EQ(p.captureJPGQuality(), CaptureJPGQuality::high);
    EXPECT_TRUE(p.captureToSelection());
    EXPECT_FALSE(p.revealCapture());
    EXPECT_FALSE(p.copyCapture());
    EXPECT_TRUE(p.captureConfirmation());
    EXPECT_EQ(p.captureBadgeTint(), CaptureBadgeTint::glass);
    EXPECT_EQ(p.chromeScreenshotFallback(), ScreenshotFallbackMode::ask);
    EXPECT_EQ(p.screenshotFallback(), ScreenshotFallbackMode::ask);
    EXPECT_FALSE(p.captureSound());
    EXPECT_TRUE(p.saveSourceTitle());
    EXPECT_TRUE(p.saveSourceURL());
    EXPECT_TRUE(p.saveTimecode());
    EXPECT_EQ(p.shortcutOverrides(), std::nullopt);
    EXPECT_EQ(p.captureShortcutKey(), 8);
    EXPECT_EQ(p.captureShortcutModifiers(), 4096);
    EXPECT_EQ(p.captureShortcutLabel(), QStringLiteral("Super+C"));
    EXPECT_EQ(p.cacheLimit(), QStringLiteral("3 GB"));
    EXPECT_EQ(p.appearance(), QStringLiteral("System"));
    EXPECT_TRUE(p.oneClickOpen());
    EXPECT_FALSE(p.reducedMotion());
    EXPECT_FALSE(p.filmstripVisible());
    EXPECT_TRUE(p.sidebarVisible());
    EXPECT_FALSE(p.hideSidebar());
    EXPECT_EQ(p.gridZoom(), 1.0);
    EXPECT_EQ(p.cornerRadius(), 6.0);
    EXPECT_EQ(p.spacing(), 8.0);
    EXPECT_TRUE(p.showTimecodes());
    EXPECT_TRUE(p.showSubtitles());
    EXPECT_EQ(p.settingsPage(), SettingsDestination::general);
    EXPECT_EQ(p.colorScheme(), std::nullopt);

    // Reading a default does not store it. The exceptions are the Chrome fallback and the settings
    // page, whose resolved values are written back during loading, even on a first launch with
    // nothing stored.
    EXPECT_EQ(persisted(), (platform::json::Json{{"chromeScreenshotFallback", "ask"}, {"settingsPage", "General"}}));
    // Pins the number of writable properties with a NOTIFY signal. A new preference changes this
    // count, and also the count of persisted keys in the test that assigns current values.
    EXPECT_EQ(NotifyRecorder(&p).propertyCount(), 33u);
}

// Stores one raw value per case, then loads Preferences and compares the property as text. Enum
// and string settings return to their default when the stored text is unknown or has the wrong
// type. Booleans and integers differ: shareUsageStatistics defaults to true but reads false from
// "yes", and captureShortcutKey defaults to 8 but reads 0 from the string "8".
TEST_F(PreferencesTest, StoredValuesReadBackOrFallBack)
{
    using Read = std::function<QString(const Preferences &)>;
    // Each reader turns one property into a string, so that enums, booleans and numbers can share
    // a table. Booleans go through QVariant to give "true" or "false", and QString::number prints
    // 2.0 as "2".
    const Read routing = [](const Preferences &p) { return toString(p.captureRouting()); };
    const Read format = [](const Preferences &p) { return model::toString(p.captureImageFormat()); };
    const Read quality = [](const Preferences &p) { return model::toString(p.captureJPGQuality()); };
    const Read tint = [](const Preferences &p) { return toString(p.captureBadgeTint()); };
    const Read safari = [](const Preferences &p) { return preferences::toString(p.screenshotFallback()); };
    const Read page = [](const Preferences &p) { return toString(p.settingsPage()); };
    const Read folder = [](const Preferences &p) { return p.defaultCaptureFolderID(); };
    const Read label = [](const Preferences &p) { return p.captureShortcutLabel(); };
    const Read cache = [](const Preferences &p) { return p.cacheLimit(); };
    const Read appearance = [](const Preferences &p) { return p.appearance(); };
    const Read share = [](const Preferences &p) { return QVariant(p.shareUsageStatistics()).toString(); };
    const Read reduced = [](const Preferences &p) { return QVariant(p.reducedMotion()).toString(); };
    const Read sidebar = [](const Preferences &p) { return QVariant(p.sidebarVisible()).toString(); };
    const Read key = [](const Preferences &p) { return QString::number(p.captureShortcutKey()); };
    const Read zoom = [](const Preferences &p) { return QString::number(p.gridZoom()); };
    const Read radius = [](const Preferences &p) { return QString::number(p.cornerRadius()); };
    // The marker keeps a missing value apart from stored bytes. Bytes "[]" read back as "[]",
    // while the same text stored as a string counts as absent.
    const Read overrides = [](const Preferences &p) {
        return p.shortcutOverrides() ? QString::fromLatin1(*p.shortcutOverrides()) : QStringLiteral("<absent>");
    };

    // The zoom rows show that loading does not clamp: 0 and 50 come back unchanged. An integer is
    // also accepted where a double is expected, so a stored 2 gives a zoom of 2.
    const struct
    {
        const char *key;
        QVariant stored;
        Read read;
        const char *expected;
    } cases[] = {
        {"captureRouting", QStringLiteral("chrome"), routing, "chrome"},
        {"captureRouting", QStringLiteral("Safari"), routing, "automatic"},
        {"captureRouting", QVariant::fromValue<qint64>(1), routing, "automatic"},
        {"captureImageFormat", QStringLiteral("jpg"), format, "jpg"},
        {"captureImageFormat", QStringLiteral("JPG"), format, "png"},
        {"captureJPGQuality", QStringLiteral("smaller"), quality, "smaller"},
        {"captureJPGQuality", QStringLiteral("balanced"), quality, "balanced"},
        {"captureJPGQuality", QStringLiteral("low"), quality, "high"},
        {"captureBadgeTint", QStringLiteral("grey"), tint, "grey"},
        {"captureBadgeTint", QStringLiteral("gray"), tint, "glass"},
        {"captureBadgeTint", QStringLiteral("black"), tint, "black"},
        {"screenshotFallback", QStringLiteral("automatic"), safari, "automatic"},
        {"screenshotFallback", QStringLiteral("Never"), safari, "ask"},
        {"settingsPage", QStringLiteral("Sync"), page, "Sync"},
        {"settingsPage", QStringLiteral("Connections"), page, "Extensions"},
        {"settingsPage", QStringLiteral("Library"), page, "Appearance"},
        {"settingsPage", QStringLiteral("Cache"), page, "Storage"},
        {"settingsPage", QStringLiteral("connections"), page, "General"},
        {"settingsPage", QStringLiteral(""), page, "General"},
        {"settingsPage", QVariant::fromValue<qint64>(3), page, "General"},
        {"defaultCaptureFolderID", QStringLiteral("F00D"), folder, "F00D"},
        {"defaultCaptureFolderID", QVariant::fromValue<qint64>(5), folder, "unsorted"},
        {"captureShortcutLabel", QStringLiteral("Ctrl+Alt+K"), label, "Ctrl+Alt+K"},
        {"captureShortcutLabel", true, label, "Super+C"},
        {"cacheLimit", QStringLiteral("10 GB"), cache, "10 GB"},
        {"appearance", QStringLiteral("Dark"), appearance, "Dark"},
        {"appearance", 2.5, appearance, "System"},
        {"shareUsageStatistics", false, share, "false"},
        {"shareUsageStatistics", QStringLiteral("yes"), share, "false"},
        {"reducedMotion", true, reduced, "true"},
        {"sidebarVisible", false, sidebar, "false"},
        {"captureShortcutKey", QVariant::fromValue<qint64>(122), key, "122"},
        {"captureShortcutKey", QStringLiteral("8"), key, "0"},
        {"gridZoom", 0.0, zoom, "0"},
        {"gridZoom", 50.0, zoom, "50"},
        {"gridZoom", QVariant::fromValue<qint64>(2), zoom, "2"},
        {"cornerRadius", 0.5, radius, "0.5"},
        {"shortcutOverrides", QByteArray("[]"), overrides, "[]"},
        {"shortcutOverrides", QStringLiteral("[]"), overrides, "<absent>"},
    };
    for (const auto &c : cases) {
        // The order matters. relaunch() flushes the old store, which could write the file again if
        // it had been removed first. The value must then be set before preferences() constructs
        // the object that reads it.
        relaunch();
        QFile::remove(path());
        defaults().setValue(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(c.read(preferences()), QString::fromUtf8(c.expected)) << c.key << " = " << c.stored.toString().toStdString();
    }
}

// The Chrome setting keeps its own stored value when that is recognised, and otherwise takes the
// Safari setting after that one has been resolved. With Safari "never" and Chrome "Never", the
// Chrome text fails the exact match, so Chrome becomes never and "never" is written to its key.
TEST_F(PreferencesTest, ChromeFallbackInheritsAnUnusableValueFromSafariAndIsWrittenBack)
{
    // A null pointer means the key is not stored at all, which differs from the empty string, a
    // stored value that matches no mode. In the row with "bogus" twice, Safari resolves to ask
    // first and Chrome then inherits ask.
    const struct
    {
        const char *safari;
        const char *chrome;
        ScreenshotFallbackMode expectedSafari;
        ScreenshotFallbackMode expectedChrome;
    } cases[] = {
        {nullptr, nullptr, ScreenshotFallbackMode::ask, ScreenshotFallbackMode::ask},
        {"never", nullptr, ScreenshotFallbackMode::never, ScreenshotFallbackMode::never},
        {"never", "Never", ScreenshotFallbackMode::never, ScreenshotFallbackMode::never},
        {"automatic", "", ScreenshotFallbackMode::automatic, ScreenshotFallbackMode::automatic},
        {"automatic", "ask", ScreenshotFallbackMode::automatic, ScreenshotFallbackMode::ask},
        {"bogus", "never", ScreenshotFallbackMode::ask, ScreenshotFallbackMode::never},
        {"bogus", "bogus", ScreenshotFallbackMode::ask, ScreenshotFallbackMode::ask},
    };
    // Each row begins without a file, so a Chrome value written back by the previous row cannot
    // pass for a stored one.
    for (const auto &c : cases) {
        relaunch();
        QFile::remove(path());
        if (c.safari)
            defaults().setValue(QStringLiteral("screenshotFallback"), QString::fromLatin1(c.safari));
        if (c.chrome)
            defaults().setValue(QStringLiteral("chromeScreenshotFallback"), QString::fromLatin1(c.chrome));
        const Preferences &p = preferences();
        const std::string label = std::string(c.safari ? c.safari : "-") + "/" + (c.chrome ? c.chrome : "-");
        EXPECT_EQ(p.screenshotFallback(), c.expectedSafari) << label;
        EXPECT_EQ(p.chromeScreenshotFallback(), c.expectedChrome) << label;
        // No setter has been called, so this value comes from the write-back during loading. Only
        // the Chrome key is corrected: a stored Safari "bogus" stays on disk although it reads as
        // ask, and a missing Safari key stays missing.
        EXPECT_EQ(persisted()["chromeScreenshotFallback"], preferences::toString(c.expectedChrome).toStdString()) << label;
        if (c.safari)
            EXPECT_EQ(persisted()["screenshotFallback"], c.safari) << "the Safari value is left as stored";
        else
            EXPECT_FALSE(persisted().contains("screenshotFallback"));
    }
}

TEST_F(PreferencesTest, LegacySettingsPageIsNormalisedOnDisk)
{
    defaults().setValue(QStringLiteral("settingsPage"), QStringLiteral("Connections"));
    // Constructing the object is enough to replace the old name on disk; nothing is assigned here.
    preferences();
    EXPECT_EQ(persisted()["settingsPage"], "Extensions");
}

// Writes each property's own value back to it through the meta-object. Storing and notifying are
// separate decisions: an equal value is still written to the store, but no change signal follows.
TEST_F(PreferencesTest, AssigningTheCurrentValueWritesEveryPropertyButNotifiesNobody)
{
    Preferences &p = preferences();
    NotifyRecorder recorder(&p);
    const QMetaObject *meta = p.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable())
            continue;
        // A property's name doubles as its key in the store, which is what lets one loop check
        // them all. Renaming a property without keeping its key would fail here.
        const QString key = QString::fromLatin1(property.name());
        if (key == QLatin1String("shortcutOverrides"))
            continue; // absent removes the key; covered below
        // On a fresh store most keys are missing at this point, so finding the key afterwards
        // shows that the setter wrote the value even though it equals the default.
        ASSERT_TRUE(property.write(&p, property.read(&p))) << property.name();
        EXPECT_TRUE(defaults().hasStoredValue(key)) << property.name() << " was not written under its own name";
    }
    EXPECT_THAT(recorder.take(), IsEmpty());
    // The 33 writable properties less shortcutOverrides, whose absent value has no key.
    EXPECT_EQ(persisted().size(), 32u);
}

// Assigns a value that differs from the current one, checks the signal and the stored form, then
// assigns it again and expects silence. Enums are stored as their strings, for example
// CaptureRoutingMode::safari as "safari", while numbers, booleans and bytes keep their own types.
TEST_F(PreferencesTest, ChangesNotifyTheirOwnPropertyAndAreStoredInTheirStoredForm)
{
    Preferences &p = preferences();
    NotifyRecorder recorder(&p);

    const struct
    {
        const char *key;
        QVariant assigned;
        QVariant stored;
    } cases[] = {
        {"shareUsageStatistics", false, false},
        {"captureRouting", QVariant::fromValue(CaptureRoutingMode::safari), QStringLiteral("safari")},
        {"defaultCaptureFolderID", QStringLiteral("folder-1"), QStringLiteral("folder-1")},
        {"captureImageFormat", QVariant::fromValue(CaptureImageFormat::jpg), QStringLiteral("jpg")},
        {"captureJPGQuality", QVariant::fromValue(CaptureJPGQuality::balanced), QStringLiteral("balanced")},
        {"captureBadgeTint", QVariant::fromValue(CaptureBadgeTint::grey), QStringLiteral("grey")},
        {"chromeScreenshotFallback", QVariant::fromValue(ScreenshotFallbackMode::never), QStringLiteral("never")},
        {"screenshotFallback", QVariant::fromValue(ScreenshotFallbackMode::automatic), QStringLiteral("automatic")},
        {"shortcutOverrides", QVariant::fromValue(std::optional<QByteArray>(QByteArray("{}"))), QByteArray("{}")},
        {"captureShortcutKey", QVariant::fromValue<qint64>(122), QVariant::fromValue<qint64>(122)},
        {"captureShortcutModifiers", QVariant::fromValue<qint64>(768), QVariant::fromValue<qint64>(768)},
        {"captureShortcutLabel", QStringLiteral("Ctrl+Shift+F1"), QStringLiteral("Ctrl+Shift+F1")},
        {"cacheLimit", QStringLiteral("1 GB"), QStringLiteral("1 GB")},
        {"hideSidebar", true, true},
        {"gridZoom", 2.5, 2.5},
        {"spacing", 0.0, 0.0},
        {"settingsPage", QVariant::fromValue(SettingsDestination::about), QStringLiteral("About")},
    };
    for (const auto &c : cases) {
        // setProperty() returns false for a name that is not a declared property, so this also
        // catches a misspelt key in the table.
        ASSERT_TRUE(p.setProperty(c.key, c.assigned)) << c.key;
        // Exactly one name is expected, so a setter must not signal for a neighbour. Changing
        // screenshotFallback, for instance, leaves chromeScreenshotFallback silent.
        EXPECT_THAT(recorder.take(), ElementsAre(c.key));
        const QVariant stored = defaults().storedValue(QString::fromLatin1(c.key));
        // The types are compared separately because QVariants of different numeric types can
        // compare equal, which would hide an integer stored as a double.
        EXPECT_EQ(stored.typeId(), c.stored.typeId()) << c.key;
        EXPECT_EQ(stored, c.stored) << c.key;
        ASSERT_TRUE(p.setProperty(c.key, c.assigned)) << c.key;
        EXPECT_THAT(recorder.take(), IsEmpty()) << c.key << " notified an assignment of the same value";
    }

    // The next launch reads what was assigned.
    relaunch();
    // A new reference is needed, because relaunch() has destroyed the object behind p.
    Preferences &again = preferences();
    EXPECT_EQ(again.captureRouting(), CaptureRoutingMode::safari);
    // Chrome has a stored value of its own by now, so it stays never although the Safari setting
    // was changed to automatic.
    EXPECT_EQ(again.chromeScreenshotFallback(), ScreenshotFallbackMode::never);
    // Loading treats text as absent for this key, so the match also shows that the value is still
    // a byte array after its trip through the JSON file.
    EXPECT_EQ(again.shortcutOverrides(), QByteArray("{}"));
    EXPECT_EQ(again.gridZoom(), 2.5);
    EXPECT_EQ(again.settingsPage(), SettingsDestination::about);
}

// NaN compares unequal to itself, so setting NaN over NaN passes for a change and signals again.
// The property keeps the NaN as given.
TEST_F(PreferencesTest, NaNAlwaysCountsAsAChange)
{
    Preferences &p = preferences();
    NotifyRecorder recorder(&p);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    p.setGridZoom(nan);
    p.setGridZoom(nan);
    p.setCornerRadius(nan);
    // gridZoom was set twice but is listed once, and the recorder's order is alphabetical, hence
    // the unordered match.
    EXPECT_THAT(recorder.take(), UnorderedElementsAre("gridZoom", "cornerRadius"));
    p.setGridZoom(nan);
    EXPECT_THAT(recorder.take(), ElementsAre("gridZoom"));
    EXPECT_TRUE(std::isnan(p.gridZoom()));
    p.setGridZoom(1.0);
    EXPECT_THAT(recorder.take(), ElementsAre("gridZoom"));
}

// Follows the optional through its states: absent, present but empty, present with bytes, and
// absent again. Absence is expressed by having no key in the store, so assigning nullopt removes
// the key instead of storing an empty value.
TEST_F(PreferencesTest, AbsentShortcutOverridesRemoveTheKey)
{
    Preferences &p = preferences();
    NotifyRecorder recorder(&p);

    // Already absent on a first launch, so this is no change and leaves no key behind.
    p.setShortcutOverrides(std::nullopt);
    EXPECT_THAT(recorder.take(), IsEmpty());
    EXPECT_FALSE(defaults().hasStoredValue(QStringLiteral("shortcutOverrides")));

    p.setShortcutOverrides(QByteArray());
    EXPECT_THAT(recorder.take(), ElementsAre("shortcutOverrides")) << "empty data is present, not absent";
    EXPECT_TRUE(defaults().hasStoredValue(QStringLiteral("shortcutOverrides")));

    p.setShortcutOverrides(QByteArray("[1]"));
    p.setShortcutOverrides(QByteArray("[1]"));
    EXPECT_THAT(recorder.take(), ElementsAre("shortcutOverrides"));

    // Going from "[1]" to absent is a change: it signals once, and the key disappears from the
    // store and from the flushed file.
    p.setShortcutOverrides(std::nullopt);
    EXPECT_THAT(recorder.take(), ElementsAre("shortcutOverrides"));
    EXPECT_FALSE(defaults().hasStoredValue(QStringLiteral("shortcutOverrides")));
    EXPECT_FALSE(persisted().contains("shortcutOverrides"));
}

// The scheme is derived from the appearance text. "System" gives no scheme, "Dark" gives dark, and
// the other texts tried give light, including "dark" and "system", because the match is
// case-sensitive.
TEST_F(PreferencesTest, ColorSchemeFollowsAppearance)
{
    Preferences &p = preferences();
    const struct
    {
        const char *appearance;
        std::optional<ColorScheme> scheme;
    } cases[] = {
        {"System", std::nullopt},
        {"Dark", ColorScheme::dark},
        {"Light", ColorScheme::light},
        {"dark", ColorScheme::light},
        {"system", ColorScheme::light},
        {"", ColorScheme::light},
    };
    // Rows run in order on one object, and each text differs from the one before it, so each
    // assignment after the first signals. Six rows give five signals, and the last four do so
    // although the scheme stays light.
    QSignalSpy spy(&p, &Preferences::appearanceChanged);
    for (const auto &c : cases) {
        p.setAppearance(QString::fromLatin1(c.appearance));
        EXPECT_EQ(p.colorScheme(), c.scheme) << c.appearance;
    }
    EXPECT_EQ(spy.count(), int(std::size(cases)) - 1) << "the first assignment keeps \"System\"";
}

TEST_F(PreferencesTest, TheStoreIsReadOnlyOnce)
{
    Preferences &p = preferences();
    // Writes to the store behind the back of a Preferences object that is already loaded. Its
    // captureSound stays false until relaunch() flushes the store and a new object reads the file.
    defaults().setValue(QStringLiteral("captureSound"), true);
    EXPECT_FALSE(p.captureSound());
    relaunch();
    EXPECT_TRUE(preferences().captureSound());
}

} // namespace
