#pragma once

#include "app/preferences/SettingValues.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace settings {

// One row of the settings search index. Its dotted id ("capture.jpg-quality")
// is also the search target identifier of the row that holds the setting.
struct SettingsSearchEntry
{
    QString id;
    preferences::SettingsDestination page = preferences::SettingsDestination::general;
    // The section of the page; shown under the title in a result row.
    QString section;
    QString title;
    // Further words, separated by single spaces; never shown.
    QString keywords;
    // A neighbouring row to reveal, with the sentence that says why, while the
    // setting itself is unavailable. Either both are present or neither.
    std::optional<QString> targetID;
    std::optional<QString> guidance;

    bool operator==(const SettingsSearchEntry &) const = default;
};

// The search over the settings window's fixed index. Stateless.
class SettingsSearch
{
public:
    SettingsSearch() = delete;

    // The 53 fixed rows of the settings pages.
    static QList<SettingsSearchEntry> catalogEntries();
    // The whole index, 96 rows: the fixed rows, one row per shortcut command
    // and one per standard shortcut, in the order that breaks ranking ties.
    static QList<SettingsSearchEntry> entries();

    // The form every comparison uses: full case folding, canonical
    // decomposition without non-spacing marks, and the white-space runs
    // collapsed to single spaces with none at either end.
    static QString normalized(const QString &text);

    // The entries whose title, section, page name and keywords contain every
    // word of the query; the exact title first, then those whose title holds
    // every word, then the rest, each tier in entry order. Nothing for a
    // blank query.
    static QList<SettingsSearchEntry> results(const QString &query, const QList<SettingsSearchEntry> &entries);
    // Ranked results regrouped by page, in page order; the ranking orders
    // results only within a page.
    static QList<SettingsSearchEntry> groupedByPage(const QList<SettingsSearchEntry> &ranked);
    // groupedByPage(results(query, entries)): the order the sidebar shows.
    static QList<SettingsSearchEntry> orderedResults(const QString &query, const QList<SettingsSearchEntry> &entries);
};

// The same search over entries whose normal forms are folded once, when the
// index is built; its results equal SettingsSearch's for the same entries.
class SettingsSearchIndex
{
public:
    explicit SettingsSearchIndex(QList<SettingsSearchEntry> entries = SettingsSearch::entries());

    const QList<SettingsSearchEntry> &entries() const { return m_entries; }

    // Positions in entries(), in the order of SettingsSearch::results or
    // SettingsSearch::orderedResults.
    std::vector<qsizetype> rankedPositions(const QString &query) const;
    std::vector<qsizetype> orderedPositions(const QString &query) const;

    QList<SettingsSearchEntry> results(const QString &query) const;
    QList<SettingsSearchEntry> orderedResults(const QString &query) const;

private:
    struct Match
    {
        int page;
        int tier;
        qsizetype position;
    };
    std::vector<Match> matches(const QString &query) const;
    QList<SettingsSearchEntry> select(const std::vector<qsizetype> &positions) const;

    QList<SettingsSearchEntry> m_entries;
    std::vector<QString> m_haystacks;
    std::vector<QString> m_titles;
};

} // namespace settings
