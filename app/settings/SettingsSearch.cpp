/*
 * Finds settings rows by words. Entries and queries pass through the same normalization, the query
 * is split into words, and an entry matches when its joined text contains each of them; a tier
 * taken from the title then ranks the matches. Sorting is stable throughout, so the order of the
 * entry list settles ties. The static search normalizes every entry on each call, while the index
 * does that once at construction and afterwards works with positions into its list. Both share the
 * helpers below, which keeps their matching and tiers the same.
 */
#include "app/settings/SettingsSearch.h"

#include "app/preferences/ShortcutCommand.h"
#include "platform/DesktopWording.h"

#include <algorithm>
#include <iterator>

namespace settings {

using preferences::SettingsDestination;

namespace {

// Characters whose case folding is more than one character; toCaseFolded()
// leaves them as they are.
struct FullCaseFolding
{
    char16_t character;
    // Must end in a null character, because the view built from this pointer finds its length by
    // looking for one.
    const char16_t *folded;
};

// The rows must ascend by character: the lookup is a binary search, and fullyCaseFolded takes the
// first row's character as the lowest one in the table.
constexpr FullCaseFolding kFullCaseFoldings[] = {
#include "app/settings/FullCaseFolding.inc"
};

const char16_t *fullCaseFolding(char16_t character)
{
    const auto found = std::lower_bound(std::begin(kFullCaseFoldings), std::end(kFullCaseFoldings), character,
                                        [](const FullCaseFolding &row, char16_t c) { return row.character < c; });
    // lower_bound gives the first row not below the character, which may be a later character's
    // row or the end, so both are ruled out before the row is used. Null means the character has
    // no row.
    return found != std::end(kFullCaseFoldings) && found->character == character ? found->folded : nullptr;
}

// Replaces the table's characters first and leaves the one-to-one folding to toCaseFolded().
// Unchanged stretches are copied only when a replacement is met, and copied marks how far the
// source has been taken over. With a row folding ß to "ss", "Straße" appends "Stra" and "ss" at
// index 4, sets copied to 5, appends the rest "e" and ends as "strasse".
QString fullyCaseFolded(const QString &text)
{
    QString expanded;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // Characters below the table's first row cannot be in it, so they skip the binary search.
        if (c < kFullCaseFoldings[0].character)
            continue;
        if (const char16_t *folded = fullCaseFolding(c)) {
            expanded.append(QStringView(text).mid(copied, i - copied));
            expanded.append(QStringView(folded));
            copied = i + 1;
        }
    }
    // A replacement sets copied to at least 1, so 0 means that none took place and the text can be
    // folded directly.
    if (copied == 0)
        return text.toCaseFolded();
    expanded.append(QStringView(text).mid(copied));
    return expanded.toCaseFolded();
}

// Appends the text's code points, except those the filter drops, with every
// run of white space written as one space and none at either end.
template<typename Keep>
QString collapsedWhiteSpace(QStringView text, Keep keep)
{
    QString result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype length = 1;
        // A valid pair is read as one code point, so the white-space test and the filter see the
        // whole character. A surrogate without its partner goes through as a single unit.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            length = 2;
        }
        if (QChar::isSpace(c)) {
            // A space is only noted here and written once another kept character follows. Leading
            // white space is never noted, since the result is still empty, and trailing white
            // space is never written: "  Sync \t now " gives "Sync now".
            pendingSpace = !result.isEmpty();
        } else if (keep(c)) {
            // A dropped character does not reach this point, so a noted space survives it, and
            // blanks on both sides of a dropped mark still give one space.
            if (pendingSpace)
                result.append(QLatin1Char(' '));
            pendingSpace = false;
            result.append(text.mid(i, length));
        }
        // Steps over the low surrogate of a pair; the loop's own increment accounts for the first
        // unit.
        i += length - 1;
    }
    return result;
}

// The blanks between the fields keep the last word of one from running into the first of the next.
// As query words hold no blank, a match cannot span two fields. The id and the guidance are not
// searched.
QString haystackOf(const SettingsSearchEntry &entry)
{
    return SettingsSearch::normalized(entry.title + QLatin1Char(' ') + entry.section + QLatin1Char(' ')
                                      + preferences::toString(entry.page) + QLatin1Char(' ') + entry.keywords);
}

// The views point into the given string, which must outlive the list and stay unchanged; callers
// therefore hold the normalized query in a local variable. Normalization has already turned other
// white space into plain spaces, so splitting at that one character is enough. A blank query gives
// an empty list.
QList<QStringView> tokensOf(const QString &normalizedQuery)
{
    return QStringView(normalizedQuery).split(u' ', Qt::SkipEmptyParts);
}

// Words match as substrings and in any order, so "thumb" finds "thumbnails". An empty list would
// match every text, which is why the searches return early when there are no words.
bool containsAll(const QString &text, const QList<QStringView> &tokens)
{
    return std::all_of(tokens.begin(), tokens.end(), [&](QStringView token) { return text.contains(token); });
}

// Expects an entry that has already matched, since 1 is also the answer when the title holds none
// of the words. For "source title", the title "Source title" gets 3, and "Show source subtitles"
// gets 2 because "subtitles" contains "title". For "size", "JPG quality" gets 1, as only its
// keywords hold the word.
int tierOf(const QString &normalizedTitle, const QString &normalizedQuery, const QList<QStringView> &tokens)
{
    if (normalizedTitle == normalizedQuery)
        return 3;
    return containsAll(normalizedTitle, tokens) ? 2 : 1;
}

// The page's place in the list of destinations serves as its sort key. A page absent from that
// list would get the list's size and so sort after all the listed ones.
int pageOrder(SettingsDestination page)
{
    const auto found = std::find(preferences::allSettingsDestinations.begin(),
                                 preferences::allSettingsDestinations.end(), page);
    return int(found - preferences::allSettingsDestinations.begin());
}

// The other overloads end here. Text is read as UTF-8 because titles contain characters such as
// the ellipsis, and the two redirect fields start out absent.
SettingsSearchEntry row(const char *id, SettingsDestination page, const QString &section, const QString &title,
                        const char *keywords)
{
    return {QString::fromUtf8(id), page, section, title, QString::fromUtf8(keywords), {}, {}};
}

SettingsSearchEntry row(const char *id, SettingsDestination page, const char *section, const QString &title,
                        const char *keywords)
{
    return row(id, page, QString::fromUtf8(section), title, keywords);
}

SettingsSearchEntry row(const char *id, SettingsDestination page, const char *section, const char *title,
                        const char *keywords)
{
    return row(id, page, QString::fromUtf8(section), QString::fromUtf8(title), keywords);
}

// Sets the target and the guidance together, which keeps the rule that an entry has both or
// neither. The target must be the id of another row; the redirects in the catalog each name a row
// on their own page.
SettingsSearchEntry redirected(SettingsSearchEntry entry, const char *targetID, const QString &guidance)
{
    entry.targetID = QString::fromUtf8(targetID);
    entry.guidance = guidance;
    return entry;
}

SettingsSearchEntry redirected(SettingsSearchEntry entry, const char *targetID, const char *guidance)
{
    return redirected(std::move(entry), targetID, QString::fromUtf8(guidance));
}

} // namespace

// The order of the rows matters: matches of equal tier on one page are shown in this order, so
// moving a row changes the results. A changed id must also be changed in the redirects that name
// it.
QList<SettingsSearchEntry> SettingsSearch::catalogEntries()
{
    using enum SettingsDestination;
    using platform::DesktopSentence;
    // Looked up once because the switch, Sync Now and recovery rows share this section title.
    const QString syncSection = platform::desktopSentence(DesktopSentence::syncSettingsSectionTitle);
    return {
        row("general.login", general, "Startup", "Launch Quillmote at login", "startup automatic launch login items"),
        row("general.usage", general, "Privacy", "Share usage statistics", "analytics telemetry privacy anonymous counts"),
        redirected(row("general.privacy", general, "Privacy", "Privacy Policy", "data collection"), "general.usage",
                   "The Privacy Policy link is not configured in this build."),
        row("general.open", general, "Opening frames", "Open frames with a single click", "double click select preview"),
        row("general.sidebar", general, "Opening frames", "Hide sidebar when opening a frame", "preview folders"),
        row("appearance.theme", appearance, "Theme", "Appearance", "system light dark theme mode"),
        row("appearance.thumbnail", appearance, "Library display", "Thumbnail size", "grid zoom scale"),
        row("appearance.corners", appearance, "Library display", "Corner radius", "rounded square thumbnails"),
        row("appearance.spacing", appearance, "Library display", "Spacing", "grid gaps thumbnails"),
        row("appearance.timecodes", appearance, "Library display", "Show timecodes", "timestamp video time"),
        row("appearance.subtitles", appearance, "Library display", "Show source subtitles", "title caption names"),
        row("appearance.reset", appearance, "Library display", "Reset Library Display…",
            "restore defaults thumbnails grid"),
        row("appearance.motion", appearance, "Motion", "Reduce motion", "animations movement fades accessibility"),
        row("appearance.confirmation", appearance, "Capture confirmation", "Confirmation color",
            "badge notification preview tint"),
        row("capture.browsers", capture, "Browsers", "Browser connection", "extensions setup chrome safari status"),
        row("capture.selection", capture, "Destination", "Use the selected folder", "save captures location destination"),
        row("capture.folder", capture, "Destination", "Default folder", "save captures location destination finder"),
        row("capture.choose-folder", capture, "Destination", "Choose Folder…",
            "save captures location destination browse"),
        row("capture.format", capture, "Image saving", "Format", "png jpg jpeg compression image type"),
        redirected(row("capture.jpg-quality", capture, "Image saving", "JPG quality", "jpeg compression image size"),
                   "capture.format", "JPG quality is available when Format is JPG."),
        row("capture.confirmation", capture, "After capture", "Show confirmation", "notification badge feedback"),
        row("capture.sound", capture, "After capture", "Play sound", "audio mute silent"),
        row("capture.finder", capture, "After capture", platform::desktopSentence(DesktopSentence::revealInFileManager),
            "show saved file"),
        row("capture.clipboard", capture, "After capture", "Copy to clipboard", "paste saved image"),
        row("capture.chrome-fallback", capture, "Screenshot fallback", "Chrome screenshot fallback",
            "direct capture unavailable automatic ask permission"),
        row("capture.safari-fallback", capture, "Screenshot fallback", "Safari screenshot fallback",
            "direct capture unavailable automatic ask permission"),
        row("capture.shortcut", capture, "Keyboard shortcut", "Capture Frame shortcut", "hotkey key binding manage"),
        row("capture.title", capture, "Saved metadata", "Source title", "filename sharing title metadata"),
        row("capture.url", capture, "Saved metadata", "Source URL", "link website address metadata privacy"),
        row("capture.timecode", capture, "Saved metadata", "Video timecode", "timestamp time metadata"),
        row("extensions.browsers", extensions, "Browsers", "Safari and Chrome extensions",
            "connect connection install enable setup repair profiles browser"),
        row("extensions.routing", extensions, "Capture browser", "Capture from",
            "automatic safari chrome routing browser"),
        row("storage.overview", storage, "Storage overview", "Storage usage",
            "cache disk space thumbnails originals index"),
        row("storage.allowance", storage, "Cache management", "Cache allowance", "limit disk space automatic gigabytes"),
        row("storage.clear", storage, "Cache management", "Clear Thumbnails…", "delete clean cache free space"),
        row("storage.maintenance", storage, "Advanced maintenance", "Indexed frames and last completed scan",
            "library index maintenance count status"),
        row("storage.rebuild", storage, "Advanced maintenance", "Rebuild Library Index…", "rescan folders repair refresh"),
        row("sync.enabled", sync, syncSection, platform::desktopSentence(DesktopSentence::syncSettingsSwitchTitle),
            "synchronization cloud account status sign in"),
        redirected(row("sync.now", sync, syncSection, QStringLiteral("Sync Now"), "refresh upload download favorites"),
                   "sync.enabled", platform::desktopSentence(DesktopSentence::syncNowGuidance)),
        redirected(row("sync.recovery", sync, syncSection,
                       platform::desktopSentence(DesktopSentence::syncRestoreFromThisComputer),
                       "recovery recreate cloud keep local"),
                   "sync.enabled", platform::desktopSentence(DesktopSentence::syncRecoveryGuidance)),
        row("sync.export", sync, "Private library backup", "Export Private State…", "backup favorites database"),
        row("sync.import", sync, "Private library backup", "Import Private State…", "restore backup favorites database"),
        row("sync.folder", sync, "Private library backup", "Reveal State Folder", "file manager database backup location"),
        row("updates.beta", updates, "Software updates", "Beta updates", "prerelease channel versions"),
        row("updates.check", updates, "Software updates", "Check for updates…",
            "check now review show update installed version release history notes"),
        row("updates.automatic", updates, "Software updates", "Automatically check for updates",
            "background new versions"),
        row("updates.download", updates, "Software updates", "Automatically download and install updates",
            "background quit installation"),
        row("about.version", about, "Quillmote", "Version", "build copy app information"),
        row("about.feedback", about, "Resources", "Feedback", "report bug suggestion contact"),
        row("about.support", about, "Resources", "Help & Support", "website documentation contact"),
        row("about.privacy", about, "Resources", "Privacy", "policy data collection website"),
        row("about.downloads", about, "Resources", "Downloads", "website install app"),
        row("about.diagnostics", about, "Diagnostics", "Export Diagnostics…", "logs troubleshooting support report"),
    };
}

QList<SettingsSearchEntry> SettingsSearch::entries()
{
    QList<SettingsSearchEntry> all = catalogEntries();
    const auto &references = preferences::allShortcutReferences();
    all.reserve(all.size() + qsizetype(preferences::allShortcutCommands.size()) + references.size());
    // The detail serves as keywords, so a command is also found by the words of its description.
    // The id prefixes here and below keep these rows apart from the catalog's ids.
    for (const auto command : preferences::allShortcutCommands)
        all.push_back({QStringLiteral("shortcut.") + preferences::toString(command), SettingsDestination::shortcuts,
                       preferences::toString(preferences::group(command)), preferences::title(command),
                       preferences::detail(command), {}, {}});
    for (const auto &reference : references)
        all.push_back({QStringLiteral("reference.") + reference.keys, SettingsDestination::shortcuts,
                       QStringLiteral("Standard shortcuts"), reference.title,
                       reference.detail + QLatin1Char(' ') + reference.keys, {}, {}});
    return all;
}

QString SettingsSearch::normalized(const QString &text)
{
    // Plain ASCII has no combining marks and folds only A to Z, so this branch gives the same
    // result as the full path without folding tables or decomposition.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        QString result = collapsedWhiteSpace(text, [](char32_t) { return true; });
        for (QChar &c : result)
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
        return result;
    }
    // Folding comes before decomposition because the table is looked up by single characters,
    // which decomposition could split. Afterwards "Café" is "cafe" followed by a combining accent;
    // the filter drops the accent, so a query typed with or without it finds the same entries.
    const QString decomposed = fullyCaseFolded(text).normalized(QString::NormalizationForm_D);
    return collapsedWhiteSpace(decomposed, [](char32_t c) { return QChar::category(c) != QChar::Mark_NonSpacing; });
}

QList<SettingsSearchEntry> SettingsSearch::results(const QString &query, const QList<SettingsSearchEntry> &entries)
{
    const QString q = normalized(query);
    const QList<QStringView> tokens = tokensOf(q);
    if (tokens.isEmpty())
        return {};
    std::vector<std::pair<int, qsizetype>> ranked;
    for (qsizetype p = 0; p < entries.size(); ++p) {
        if (!containsAll(haystackOf(entries[p]), tokens))
            continue;
        // Stores the position rather than the entry, so sorting moves small pairs and copies no
        // strings.
        ranked.emplace_back(tierOf(normalized(entries[p].title), q, tokens), p);
    }
    // Compares tiers alone. The pairs were added in entry order, and a stable sort keeps that
    // order within a tier; an unstable one could shuffle equal matches.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<SettingsSearchEntry> result;
    result.reserve(qsizetype(ranked.size()));
    for (const auto &[tier, p] : ranked)
        result.push_back(entries[p]);
    return result;
}

// Goes through the ranked list once for each page, so entries of one page keep their relative
// ranking while the pages follow the order of the destinations.
QList<SettingsSearchEntry> SettingsSearch::groupedByPage(const QList<SettingsSearchEntry> &ranked)
{
    QList<SettingsSearchEntry> grouped;
    grouped.reserve(ranked.size());
    for (const auto page : preferences::allSettingsDestinations)
        for (const auto &entry : ranked)
            if (entry.page == page)
                grouped.push_back(entry);
    return grouped;
}

QList<SettingsSearchEntry> SettingsSearch::orderedResults(const QString &query,
                                                          const QList<SettingsSearchEntry> &entries)
{
    return groupedByPage(results(query, entries));
}

// The body reads m_entries because the parameter has already been moved from. The three lists run
// in parallel, with one position naming an entry, its searchable text and its normalized title; a
// change to the entries would have to rebuild the other two. No method changes them after
// construction.
SettingsSearchIndex::SettingsSearchIndex(QList<SettingsSearchEntry> entries)
    : m_entries(std::move(entries))
{
    m_haystacks.reserve(std::size_t(m_entries.size()));
    m_titles.reserve(std::size_t(m_entries.size()));
    for (const auto &entry : m_entries) {
        m_haystacks.push_back(haystackOf(entry));
        m_titles.push_back(SettingsSearch::normalized(entry.title));
    }
}

// Normalizes only the query and compares it with the stored texts. Matches come out in ascending
// position, and both callers rely on that for their stable sorts to break ties by entry order. A
// blank query gives none.
std::vector<SettingsSearchIndex::Match> SettingsSearchIndex::matches(const QString &query) const
{
    std::vector<Match> found;
    const QString q = SettingsSearch::normalized(query);
    const QList<QStringView> tokens = tokensOf(q);
    if (tokens.isEmpty())
        return found;
    for (qsizetype p = 0; p < m_entries.size(); ++p)
        if (containsAll(m_haystacks[std::size_t(p)], tokens))
            found.push_back({pageOrder(m_entries[p].page), tierOf(m_titles[std::size_t(p)], q, tokens), p});
    return found;
}

// Ignores the page number in each match and sorts by tier alone, the best first.
std::vector<qsizetype> SettingsSearchIndex::rankedPositions(const QString &query) const
{
    std::vector<Match> found = matches(query);
    std::stable_sort(found.begin(), found.end(), [](const Match &a, const Match &b) { return a.tier > b.tier; });
    std::vector<qsizetype> positions;
    positions.reserve(found.size());
    for (const Match &match : found)
        positions.push_back(match.position);
    return positions;
}

// One sort by page and then by falling tier gives what ranking followed by regrouping would.
// Matches with page and tier (1, 1), (0, 1) and (1, 3) come out as (0, 1), (1, 3), (1, 1).
std::vector<qsizetype> SettingsSearchIndex::orderedPositions(const QString &query) const
{
    std::vector<Match> found = matches(query);
    std::stable_sort(found.begin(), found.end(), [](const Match &a, const Match &b) {
        return a.page != b.page ? a.page < b.page : a.tier > b.tier;
    });
    std::vector<qsizetype> positions;
    positions.reserve(found.size());
    for (const Match &match : found)
        positions.push_back(match.position);
    return positions;
}

// Copies the entries in the order given. The positions must come from this index, because they are
// used without a range check of their own.
QList<SettingsSearchEntry> SettingsSearchIndex::select(const std::vector<qsizetype> &positions) const
{
    QList<SettingsSearchEntry> selected;
    selected.reserve(qsizetype(positions.size()));
    for (const qsizetype p : positions)
        selected.push_back(m_entries[p]);
    return selected;
}

QList<SettingsSearchEntry> SettingsSearchIndex::results(const QString &query) const
{
    return select(rankedPositions(query));
}

QList<SettingsSearchEntry> SettingsSearchIndex::orderedResults(const QString &query) const
{
    return select(orderedPositions(query));
}

} // namespace settings
