/*
 * Pins down the settings search index and the functions that search it. The expected rows are
 * listed by hand in index order, and the tests compare ids, titles, pages, redirects and shortcut
 * rows with that list or with the shortcut tables the rows are built from. Normalization is
 * checked next, since queries match regardless of case, accents and kind of space. The result
 * tests then cover ranking, which goes by tier and then index order, and the grouping of ranked
 * rows by page. The final test holds the prepared index to the same answers as the plain
 * functions.
 */
#include "app/preferences/ShortcutCommand.h"
#include "app/settings/SettingsSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSet>

#include <vector>

namespace {

using namespace settings;
using preferences::SettingsDestination;
using ::testing::ElementsAreArray;

// Reduces results to their ids, so a failed comparison prints a short list and order is compared
// along with content.
std::vector<QString> idsOf(const QList<SettingsSearchEntry> &entries)
{
    std::vector<QString> ids;
    for (const auto &entry : entries)
        ids.push_back(entry.id);
    return ids;
}

std::vector<QString> texts(std::initializer_list<const char *> list)
{
    std::vector<QString> result;
    for (const char *text : list)
        result.push_back(QString::fromUtf8(text));
    return result;
}

// The page a row belongs to, read from its id's prefix.
SettingsDestination pageOfPrefix(const QString &id)
{
    // Takes the text before the first dot. "general.login" gives "general", which is matched
    // against the lowercased page names; "shortcut" and "reference" are handled first because both
    // belong to the Shortcuts page.
    const QString prefix = id.section(QLatin1Char('.'), 0, 0);
    if (prefix == u"shortcut" || prefix == u"reference")
        return SettingsDestination::shortcuts;
    for (const auto page : preferences::allSettingsDestinations)
        if (preferences::toString(page).toLower() == prefix)
            return page;
    // The failure is not fatal, so a page still has to be returned; the recorded message names the
    // id that has no page.
    ADD_FAILURE() << "no page for " << id.toStdString();
    return SettingsDestination::general;
}

// Plain literals as the expected side, converted to QString where they are compared.
struct IndexRow
{
    const char *id;
    const char *title;
};

// Every row of the index in its order, which breaks ranking ties.
const std::vector<IndexRow> kIndex = {
    {"general.login", "Launch Quillmote at login"},
    {"general.usage", "Share usage statistics"},
    {"general.privacy", "Privacy Policy"},
    {"general.open", "Open frames with a single click"},
    {"general.sidebar", "Hide sidebar when opening a frame"},
    {"appearance.theme", "Appearance"},
    {"appearance.thumbnail", "Thumbnail size"},
    {"appearance.corners", "Corner radius"},
    {"appearance.spacing", "Spacing"},
    {"appearance.timecodes", "Show timecodes"},
    {"appearance.subtitles", "Show source subtitles"},
    {"appearance.reset", "Reset Library Display…"},
    {"appearance.motion", "Reduce motion"},
    {"appearance.confirmation", "Confirmation color"},
    {"capture.browsers", "Browser connection"},
    {"capture.selection", "Use the selected folder"},
    {"capture.folder", "Default folder"},
    {"capture.choose-folder", "Choose Folder…"},
    {"capture.format", "Format"},
    {"capture.jpg-quality", "JPG quality"},
    {"capture.confirmation", "Show confirmation"},
    {"capture.sound", "Play sound"},
    {"capture.finder", "Reveal in File Manager"},
    {"capture.clipboard", "Copy to clipboard"},
    {"capture.chrome-fallback", "Chrome screenshot fallback"},
    {"capture.safari-fallback", "Safari screenshot fallback"},
    {"capture.shortcut", "Capture Frame shortcut"},
    {"capture.title", "Source title"},
    {"capture.url", "Source URL"},
    {"capture.timecode", "Video timecode"},
    {"extensions.browsers", "Safari and Chrome extensions"},
    {"extensions.routing", "Capture from"},
    {"storage.overview", "Storage usage"},
    {"storage.allowance", "Cache allowance"},
    {"storage.clear", "Clear Thumbnails…"},
    {"storage.maintenance", "Indexed frames and last completed scan"},
    {"storage.rebuild", "Rebuild Library Index…"},
    {"sync.enabled", "Sync favorites with your sync account"},
    {"sync.now", "Sync Now"},
    {"sync.recovery", "Restore Synced Favorites from This Computer…"},
    {"sync.export", "Export Private State…"},
    {"sync.import", "Import Private State…"},
    {"sync.folder", "Reveal State Folder"},
    {"updates.beta", "Beta updates"},
    {"updates.check", "Check for updates…"},
    {"updates.automatic", "Automatically check for updates"},
    {"updates.download", "Automatically download and install updates"},
    {"about.version", "Version"},
    {"about.feedback", "Feedback"},
    {"about.support", "Help & Support"},
    {"about.privacy", "Privacy"},
    {"about.downloads", "Downloads"},
    {"about.diagnostics", "Export Diagnostics…"},
    {"shortcut.capture", "Capture Frame"},
    {"shortcut.settings", "Open Settings"},
    {"shortcut.feedback", "Send Feedback"},
    {"shortcut.addFolder", "Add Folder"},
    {"shortcut.find", "Find Frames"},
    {"shortcut.sidebar", "Toggle Sidebar"},
    {"shortcut.favoritesFilter", "Toggle Favorites Filter"},
    {"shortcut.clearFilters", "Clear Filters"},
    {"shortcut.favorite", "Toggle Favorite"},
    {"shortcut.source", "Open Source"},
    {"shortcut.info", "Show/Hide Info"},
    {"shortcut.filmstrip", "Show/Hide Filmstrip"},
    {"shortcut.trash", "Move to Trash"},
    {"shortcut.compare", "Compare Copies"},
    {"shortcut.revealFrame", "Reveal Frame in File Manager"},
    {"shortcut.share", "Share Frame"},
    {"shortcut.move", "Move to Folder"},
    {"shortcut.zoomIn", "Zoom In"},
    {"shortcut.zoomOut", "Zoom Out"},
    {"shortcut.fit", "Fit Image / Reset Thumbnail Size"},
    {"shortcut.actualSize", "Actual Size"},
    {"shortcut.refreshFolder", "Refresh Current Folder"},
    {"shortcut.reconnectFolder", "Reconnect Current Folder"},
    {"shortcut.removeFolder", "Remove Current Folder from Quillmote"},
    {"shortcut.revealFolder", "Reveal Current Folder in File Manager"},
    {"reference.Arrows", "Navigate Frames"},
    {"reference.Shift+Arrows", "Extend Selection"},
    {"reference.Ctrl+Arrows", "Move Focus Only"},
    {"reference.Ctrl+Space", "Toggle Focused Selection"},
    {"reference.Space / Return", "Open or Close Preview"},
    {"reference.Escape", "Dismiss or Clear"},
    {"reference.Tab / Shift+Tab", "Move Keyboard Focus"},
    {"reference.Ctrl+C", "Copy"},
    {"reference.Ctrl+Shift+A", "Clear Selection"},
    {"reference.Ctrl+A", "Select All"},
    {"reference.Ctrl+X", "Cut"},
    {"reference.Ctrl+V", "Paste"},
    {"reference.Ctrl+Z", "Undo"},
    {"reference.Ctrl+Shift+Z", "Redo"},
    {"reference.Ctrl+W", "Close Window"},
    {"reference.Ctrl+M", "Minimize Window"},
    {"reference.Ctrl+H", "Hide Quillmote"},
    {"reference.Ctrl+Q", "Quit Quillmote"},
};

// Index order is behaviour, not just layout, because it decides between results of the same tier.
// A row added to or moved in the index needs the same change in kIndex.
TEST(SettingsSearchIndex, HoldsEveryRowInOrderOnItsPage)
{
    const auto entries = SettingsSearch::entries();
    // Fatal on purpose: the loop runs over entries but also reads kIndex at the same position, so
    // differing sizes would read past the end.
    ASSERT_EQ(entries.size(), qsizetype(kIndex.size()));
    QSet<QString> ids;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(entries[i].id, QString::fromUtf8(kIndex[std::size_t(i)].id));
        EXPECT_EQ(entries[i].title, QString::fromUtf8(kIndex[std::size_t(i)].title));
        EXPECT_EQ(entries[i].page, pageOfPrefix(entries[i].id));
        EXPECT_FALSE(entries[i].section.isEmpty());
        // A redirect and its guidance come together or not at all; a row with only one of them
        // would either send the user elsewhere without a reason or give a reason without a target.
        EXPECT_EQ(entries[i].targetID.has_value(), entries[i].guidance.has_value());
        ids.insert(entries[i].id);
    }
    // The set drops duplicates, so a smaller size means two rows share an id.
    EXPECT_EQ(ids.size(), entries.size()) << "ids identify result rows and reveal targets";
    // The first 53 rows are the fixed catalog, from general.login to about.diagnostics. The
    // shortcut and reference rows follow it.
    EXPECT_EQ(SettingsSearch::catalogEntries(), entries.mid(0, 53));
}

// Checks the redirects from two sides: the full list of rows that have one, then the target and
// guidance of each. A new redirect therefore has to be added in both places.
TEST(SettingsSearchIndex, OnlyFourRowsRevealANeighbourWithGuidance)
{
    struct Redirect
    {
        const char *id;
        const char *targetID;
        const char *guidance;
    };
    const Redirect expected[] = {
        {"general.privacy", "general.usage", "The Privacy Policy link is not configured in this build."},
        {"capture.jpg-quality", "capture.format", "JPG quality is available when Format is JPG."},
        {"sync.now", "sync.enabled",
         "Sync Now is available when favorites sync is enabled and recovery is not required."},
        {"sync.recovery", "sync.enabled", "Recovery actions appear when synced favorites need to be restored."},
    };
    std::vector<QString> redirected;
    for (const auto &entry : SettingsSearch::entries())
        if (entry.targetID)
            redirected.push_back(entry.id);
    EXPECT_THAT(redirected, ElementsAreArray(texts({"general.privacy", "capture.jpg-quality", "sync.now", "sync.recovery"})));
    // Held in a variable so that begin and end in the search below belong to the same list.
    const auto entries = SettingsSearch::entries();
    for (const auto &row : expected) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const SettingsSearchEntry &e) { return e.id == QString::fromUtf8(row.id); });
        ASSERT_NE(entry, entries.end()) << row.id;
        EXPECT_EQ(entry->targetID, QString::fromUtf8(row.targetID));
        EXPECT_EQ(entry->guidance, QString::fromUtf8(row.guidance));
    }
}

// The shortcut rows are built from the commands and the standard shortcuts
// the Shortcuts page shows, so their ids match the page's targets.
TEST(SettingsSearchIndex, ShortcutRowsComeFromTheCommandsAndTheStandardShortcuts)
{
    const auto entries = SettingsSearch::entries();
    // Starts just past the 53 catalog rows. The position carries on from the first loop into the
    // second, so commands must come before standard shortcuts: by the list above, 25 commands take
    // positions 53 to 77 and 18 references take 78 to 95.
    qsizetype i = 53;
    for (const auto command : preferences::allShortcutCommands) {
        const auto &entry = entries[i++];
        EXPECT_EQ(entry.section, preferences::toString(preferences::group(command))) << entry.id.toStdString();
        EXPECT_EQ(entry.keywords, preferences::detail(command)) << entry.id.toStdString();
        EXPECT_FALSE(entry.targetID);
    }
    for (const auto &reference : preferences::allShortcutReferences()) {
        const auto &entry = entries[i++];
        EXPECT_EQ(entry.id, QStringLiteral("reference.") + reference.keys);
        EXPECT_EQ(entry.section, QStringLiteral("Standard shortcuts"));
        // The key label is part of the keywords, which is why typing "ctrl+q" finds the row
        // although its title has no key in it.
        EXPECT_EQ(entry.keywords, reference.detail + QLatin1Char(' ') + reference.keys);
    }
    // Fixed positions as a check on the grouping itself, since the loop above compares it only
    // with its own source. Position 53 is shortcut.capture and 63, ten rows on, is shortcut.info.
    EXPECT_EQ(entries[53].section, QStringLiteral("Quillmote"));
    EXPECT_EQ(entries[63].section, QStringLiteral("Library")) << "Show/Hide Info is in the Library group";
}

// Both texts are UTF-16 and end at the first zero unit, because they are read without a length.
struct FoldingCase
{
    const char16_t *text;
    const char16_t *expected;
};

// Expected forms from an independent oracle: Python's casefold(), NFD and the
// Mn category, split at the White_Space property (folding_oracle.py).
const FoldingCase kFoldingCases[] = {
#include "app/settings/tests/FoldingCases.inc"
};

// Compares the whole normalized text, so case folding, removal of marks and the handling of spaces
// all have to agree with the expected form.
TEST(SettingsSearchNormalized, MatchesTheUnicodeOracle)
{
    for (const auto &row : kFoldingCases) {
        const QString text = QString::fromUtf16(row.text);
        EXPECT_EQ(SettingsSearch::normalized(text), QString::fromUtf16(row.expected))
            << "input: " << text.toStdString();
    }
}

// Normalizing an already normalized text must change nothing. Otherwise a match could depend on
// how many times a text had been through the function.
TEST(SettingsSearchNormalized, IsStableWhenAppliedAgain)
{
    for (const auto &row : kFoldingCases) {
        const QString once = SettingsSearch::normalized(QString::fromUtf16(row.text));
        EXPECT_EQ(SettingsSearch::normalized(once), once) << once.toStdString();
    }
}

// One query with both of its expected orders. The two lists hold the same rows; they differ where
// the page grouping moves a row away from its rank.
struct RankingCase
{
    const char *query;
    std::vector<QString> ranked;  // results()
    std::vector<QString> ordered; // grouped by page
};

// Runs against the real index, so a change to a title, keyword or section can alter these lists
// without any change to the ranking.
TEST(SettingsSearchResults, WorkedExamples)
{
    // Collects the rows of the Shortcuts page in index order, leaving out reference.Ctrl+X, which
    // is placed by hand below because its title is exactly "Cut".
    std::vector<QString> shortcutsPage;
    for (const auto &row : kIndex)
        if (QByteArray(row.id).startsWith("shortcut.") || QByteArray(row.id).startsWith("reference."))
            if (QByteArray(row.id) != "reference.Ctrl+X")
                shortcutsPage.push_back(QString::fromUtf8(row.id));
    // 25 commands and 18 standard shortcuts make 43 rows, less the one left out. The check keeps a
    // mistake in the filter from quietly shortening both expected lists.
    ASSERT_EQ(shortcutsPage.size(), 42u);
    // "cut" shows the three tiers at once. The title "Cut" is an exact match and comes first,
    // "Capture Frame shortcut" has it inside the title and comes second, and the rest match
    // through the page name Shortcuts and follow in index order.
    std::vector<QString> cutRanked{QStringLiteral("reference.Ctrl+X"), QStringLiteral("capture.shortcut")};
    cutRanked.insert(cutRanked.end(), shortcutsPage.begin(), shortcutsPage.end());
    // Grouping keeps the rank order inside a page, so reference.Ctrl+X still leads its group. The
    // other Shortcuts rows now come before capture.shortcut, although that one ranks higher and
    // stands earlier in the index.
    std::vector<QString> cutOrdered{QStringLiteral("reference.Ctrl+X")};
    cutOrdered.insert(cutOrdered.end(), shortcutsPage.begin(), shortcutsPage.end());
    cutOrdered.push_back(QStringLiteral("capture.shortcut"));

    const auto storage = texts({"storage.overview", "storage.allowance", "storage.clear", "storage.maintenance",
                                "storage.rebuild"});
    // "privacy" shows that groups do not follow the best rank: about.privacy is the exact title
    // and ranks first, yet its page comes last when grouped. "jpg" shows a title match beating
    // index order, as capture.format stands before capture.jpg-quality in the index.
    const RankingCase cases[] = {
        {"Spacing", texts({"appearance.spacing"}), texts({"appearance.spacing"})},
        {"storage", storage, storage},
        {"jpg", texts({"capture.jpg-quality", "capture.format"}), texts({"capture.jpg-quality", "capture.format"})},
        {"privacy", texts({"about.privacy", "general.privacy", "general.usage", "capture.url"}),
         texts({"general.privacy", "general.usage", "capture.url", "about.privacy"})},
        {"cut", cutRanked, cutOrdered},
        // A token only in the keywords, the section or the page name.
        {"telemetry", texts({"general.usage"}), texts({"general.usage"})},
        {"backup", texts({"sync.export", "sync.import", "sync.folder"}),
         texts({"sync.export", "sync.import", "sync.folder"})},
        // Tokens in any order, overlapping, inside words.
        {"code time timecode", texts({"appearance.timecodes", "capture.timecode"}),
         texts({"appearance.timecodes", "capture.timecode"})},
        // The key labels of the standard shortcuts are keywords.
        {"ctrl+q", texts({"reference.Ctrl+Q"}), texts({"reference.Ctrl+Q"})},
        // Ids, redirect targets and guidance are not searched.
        {"jpg-quality", {}, {}},
        {"configured", {}, {}},
        {"xyzzy", {}, {}},
    };
    const auto entries = SettingsSearch::entries();
    for (const auto &row : cases) {
        SCOPED_TRACE(row.query);
        const auto ranked = SettingsSearch::results(QString::fromUtf8(row.query), entries);
        EXPECT_THAT(idsOf(ranked), ElementsAreArray(row.ranked));
        EXPECT_THAT(idsOf(SettingsSearch::orderedResults(QString::fromUtf8(row.query), entries)),
                    ElementsAreArray(row.ordered));
    }
}

// Uses three made-up rows on one page, so that tier and index order alone decide and edits to the
// real index cannot disturb the result.
TEST(SettingsSearchResults, TiersThenIndexOrder)
{
    // The section is the same for all rows, which lets the "images" query match each of them
    // outside the title. There is no redirect or guidance.
    const auto entry = [](const char *id, const char *title, const char *keywords) {
        return SettingsSearchEntry{QString::fromUtf8(id), SettingsDestination::capture, QStringLiteral("Images"),
                                   QString::fromUtf8(title), QString::fromUtf8(keywords), {}, {}};
    };
    // Listed from the weakest to the strongest match for "JPG quality". That query must therefore
    // reverse the list completely, which index order alone could not produce.
    const QList<SettingsSearchEntry> entries{
        entry("keywords", "Output", "jpg quality"),
        entry("title-words", "Quality of JPG output", ""),
        entry("exact", "JPG quality", ""),
    };
    struct Case
    {
        const char *query;
        std::vector<QString> ranked;
    };
    // The same row can change tier with the query. For "output" the row called keywords wins
    // because its title is exactly "Output", while for "jpg" it comes last, matching through its
    // keywords only.
    const Case cases[] = {
        // Both words in the title, but not the title itself: tier 2 in index order.
        {"quality jpg", texts({"title-words", "exact", "keywords"})},
        // The title's words in its order; the spaces between them do not count.
        {"JPG    quality", texts({"exact", "title-words", "keywords"})},
        {"  jpg\tQUALITY\n", texts({"exact", "title-words", "keywords"})},
        {"jpg", texts({"title-words", "exact", "keywords"})},
        {"output", texts({"keywords", "title-words"})},
        {"images", texts({"keywords", "title-words", "exact"})},
    };
    for (const auto &row : cases)
        EXPECT_THAT(idsOf(SettingsSearch::results(QString::fromUtf8(row.query), entries)), ElementsAreArray(row.ranked))
            << row.query;
}

// A query with no words must give an empty list rather than match everything, as a test that all
// of its words are found would hold trivially.
TEST(SettingsSearchResults, BlankQueriesFindNothing)
{
    const auto entries = SettingsSearch::entries();
    // The last one is the ideographic space, which is not ASCII, so trimming ASCII spaces alone
    // would not be enough.
    for (const char *query : {"", " ", "\t\n", " \r\n\t ", "\u3000"}) {
        EXPECT_TRUE(SettingsSearch::results(QString::fromUtf8(query), entries).isEmpty()) << query;
        EXPECT_TRUE(SettingsSearch::orderedResults(QString::fromUtf8(query), entries).isEmpty()) << query;
    }
}

// Compares complete result lists, so the typed form has to give the same rows in the same order as
// the plain word, not merely find something.
TEST(SettingsSearchResults, CapitalsSpacesAndAccentsFindWhatThePlainWordFinds)
{
    const auto entries = SettingsSearch::entries();
    // The accented spellings cover both encodings: precomposed letters, and a plain e followed by
    // a combining acute accent. The folder row separates its words with a no-break space and an em
    // space, which must act as one ordinary space.
    const struct
    {
        const char *plain;
        const char *typed;
    } cases[] = {
        {"zoom", "  ZOOM  "}, {"reveal", "révéal"}, {"reveal", "re\u0301veal"},
        {"reveal folder", "REVEAL\u00A0\u2003folder"}, {"storage", "Storage"},
    };
    for (const auto &row : cases) {
        const auto plain = SettingsSearch::results(QString::fromUtf8(row.plain), entries);
        // Without this, two empty lists would compare equal and the row would prove nothing.
        EXPECT_FALSE(plain.isEmpty()) << row.plain;
        EXPECT_EQ(SettingsSearch::results(QString::fromUtf8(row.typed), entries), plain) << row.typed;
    }
}

// SettingsSearchIndex and the static functions are two routes to the same answer, and this keeps
// them from drifting apart. A change to matching or ranking in one has to show up in the other.
TEST(SettingsSearchResults, IndexWithFoldedTextsGivesTheSameResults)
{
    const SettingsSearchIndex index;
    const auto entries = SettingsSearch::entries();
    // Fatal, because the comparisons below mean nothing unless both sides search the same rows in
    // the same order.
    ASSERT_EQ(index.entries(), entries);
    // Chosen for variety: blank queries, single letters that match many rows, punctuation, several
    // words, and folding. "ſync" begins with a long s, which Unicode case folding turns into a
    // plain s. No expected lists are needed, since the two routes check each other.
    for (const char *query : {"", "  ", "cut", "privacy", "storage", "jpg", "quality jpg", "JPG quality", "révéal",
                              "re", "e", "a b c", "ctrl+", "sync now", "Sync Now", "favorites", "/", "…", "file manager",
                              "ſync", "STRASSE"}) {
        const QString q = QString::fromUtf8(query);
        EXPECT_EQ(index.results(q), SettingsSearch::results(q, entries)) << query;
        EXPECT_EQ(index.orderedResults(q), SettingsSearch::orderedResults(q, entries)) << query;
    }
}

} // namespace
