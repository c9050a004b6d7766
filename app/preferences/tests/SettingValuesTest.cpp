/*
 * Checks the enums behind the settings: their stored strings, their hashes, and the symbols and
 * colours attached to them. One shared template runs the round trips for three enums, while
 * separate tests cover rejected text, older settings page names and colour lookups. Exact parsing
 * and the lenient reading of a saved page are different functions, and both are checked.
 */
#include "app/preferences/SettingValues.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

using namespace preferences;

// Takes the cases and their stored strings in parallel order, and converts each pair both ways.
// Adding or reordering a case means updating the matching list of strings.
template<typename Enum, std::size_t N>
void expectRoundTrips(const std::array<Enum, N> &cases, std::optional<Enum> (*fromString)(const QString &),
                      const std::vector<const char *> &rawValues)
{
    // Ends the helper early if the lengths differ, because rawValues is indexed up to N below.
    ASSERT_EQ(rawValues.size(), N);
    QSet<QString> seen;
    for (std::size_t i = 0; i < N; ++i) {
        const QString raw = QString::fromUtf8(rawValues[i]);
        EXPECT_EQ(toString(cases[i]), raw);
        EXPECT_EQ(fromString(raw), cases[i]) << rawValues[i];
        // Both hashes use the same arbitrary seed, since a different seed may change the result.
        EXPECT_EQ(qHash(cases[i], 7), qHash(raw, 7)) << "a case hashes as its stored string";
        seen.insert(raw);
    }
    // A repeated string would collapse in the set and leave it smaller than N.
    EXPECT_EQ(seen.size(), qsizetype(N));
}

TEST(SettingValues, StoredFormsRoundTripInListedOrder)
{
    expectRoundTrips(allSettingsDestinations, settingsDestinationFromString,
                     {"General", "Appearance", "Shortcuts", "Capture", "Extensions", "Storage", "Sync", "Updates",
                      "About"});
    expectRoundTrips(allCaptureBadgeTints, captureBadgeTintFromString,
                     {"glass", "red", "orange", "yellow", "green", "blue", "mint", "indigo", "purple", "pink",
                      "brown", "grey", "black"});
    expectRoundTrips(allCaptureRoutingModes, captureRoutingModeFromString, {"automatic", "safari", "chrome"});
}

TEST(SettingValues, OnlyExactStoredFormsMatch)
{
    for (const char *text : {"gray", "Grey", "GLASS", " red", ""})
        EXPECT_EQ(captureBadgeTintFromString(QString::fromLatin1(text)), std::nullopt) << text;
    for (const char *text : {"Safari", "CHROME", "auto", ""})
        EXPECT_EQ(captureRoutingModeFromString(QString::fromLatin1(text)), std::nullopt) << text;
    // "Connections", "Library" and "Cache" are refused here, although
    // settingsDestinationFromSavedValue() accepts them as older names.
    for (const char *text : {"general", "Connections", "Library", "Cache", ""})
        EXPECT_EQ(settingsDestinationFromString(QString::fromLatin1(text)), std::nullopt) << text;
}

// Reading a saved page gives a page for each input: a current name maps to itself, an older name
// to its successor, such as "Cache" to storage, and a missing, empty or unknown value to general.
// Older names match by exact case, so "connections" gives general.
TEST(SettingValues, SavedSettingsPageNames)
{
    const struct
    {
        std::optional<QString> saved;
        SettingsDestination page;
    } cases[] = {
        {std::nullopt, SettingsDestination::general},
        {QStringLiteral("Connections"), SettingsDestination::extensions},
        {QStringLiteral("Library"), SettingsDestination::appearance},
        {QStringLiteral("Cache"), SettingsDestination::storage},
        {QStringLiteral("connections"), SettingsDestination::general},
        {QStringLiteral("Sync"), SettingsDestination::sync},
        {QStringLiteral("About"), SettingsDestination::about},
        {QStringLiteral(""), SettingsDestination::general},
        {QStringLiteral("Nowhere"), SettingsDestination::general},
    };
    for (const auto &c : cases)
        EXPECT_EQ(settingsDestinationFromSavedValue(c.saved), c.page) << c.saved.value_or(QStringLiteral("<absent>")).toStdString();
}

// Colours need not be unique: general, sync and updates are all blue.
TEST(SettingValues, PageSymbolsAndColours)
{
    const struct
    {
        SettingsDestination page;
        const char *symbol;
        NamedColor color;
    } pages[] = {
        {SettingsDestination::general, "gearshape.fill", NamedColor::blue},
        {SettingsDestination::appearance, "paintpalette.fill", NamedColor::purple},
        {SettingsDestination::shortcuts, "command", NamedColor::indigo},
        {SettingsDestination::capture, "viewfinder", NamedColor::red},
        {SettingsDestination::extensions, "puzzlepiece.extension.fill", NamedColor::mint},
        {SettingsDestination::storage, "internaldrive.fill", NamedColor::orange},
        {SettingsDestination::sync, "icloud.fill", NamedColor::blue},
        {SettingsDestination::updates, "arrow.down.circle.fill", NamedColor::blue},
        {SettingsDestination::about, "info.circle.fill", NamedColor::gray},
    };
    for (const auto &p : pages) {
        EXPECT_EQ(symbol(p.page), QString::fromLatin1(p.symbol));
        EXPECT_EQ(color(p.page), p.color) << p.symbol;
    }
}

TEST(SettingValues, TintColours)
{
    // Glass has no colour of its own, so callers must handle an empty result.
    EXPECT_EQ(color(CaptureBadgeTint::glass), std::nullopt);
    EXPECT_EQ(color(CaptureBadgeTint::grey), NamedColor::gray);
    EXPECT_EQ(toString(NamedColor::gray), QStringLiteral("gray"));
    for (const auto tint : allCaptureBadgeTints) {
        // These two break the naming rule checked below: glass has no colour, and the tint "grey"
        // maps to a colour spelt "gray".
        if (tint == CaptureBadgeTint::glass || tint == CaptureBadgeTint::grey)
            continue;
        // Stops before the dereference below if a tint has no colour.
        ASSERT_TRUE(color(tint).has_value()) << toString(tint).toStdString();
        EXPECT_EQ(toString(*color(tint)), toString(tint)) << "other tints use the colour of their own name";
    }
}

} // namespace
