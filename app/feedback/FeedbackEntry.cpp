/*
 * Maps each window entry to a fixed text and back through one shared table, so the two directions
 * cannot disagree.
 */
#include "app/feedback/FeedbackEntry.h"

#include <array>
#include <utility>

namespace feedback {
namespace {

constexpr std::array<std::pair<FeedbackEntry, const char *>, 4> entryNames{{
    {FeedbackEntry::help, "help"},
    {FeedbackEntry::about, "about"},
    {FeedbackEntry::toolbar, "toolbar"},
    {FeedbackEntry::keyboard, "keyboard"},
}};

} // namespace

QString toString(FeedbackEntry entry)
{
    for (const auto &[value, name] : entryNames)
        if (value == entry)
            return QString::fromLatin1(name);
    // Reached only by a value without a table row, which is undefined behaviour; a new enumerator
    // needs its row.
    Q_UNREACHABLE();
}

std::optional<FeedbackEntry> feedbackEntryFromString(const QString &text)
{
    for (const auto &[value, name] : entryNames)
        if (text == QLatin1String(name))
            return value;
    return std::nullopt;
}

} // namespace feedback
