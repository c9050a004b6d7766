/*
 * Filters settings rows by joining each row's fields into one string and looking for the trimmed
 * search in it after both have gone through the same folding.
 */
#include "app/shortcuts/ShortcutSearch.h"

#include "app/shortcuts/ShortcutStore.h"

namespace shortcuts::search {

namespace {

// Case-folded, with combining marks removed after canonical decomposition.
QString folded(const QString &text)
{
    // The compatibility form also splits characters such as the ligature U+FB01 into "fi". An
    // accented "É" becomes "E" plus U+0301, the loop drops the mark and case folding leaves "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const auto category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        result.append(c);
    }
    return result.toCaseFolded();
}

} // namespace

QString trimmed(const QString &search)
{
    return search.trimmed();
}

bool containsFolded(const QString &text, const QString &needle)
{
    return folded(text).contains(folded(needle));
}

bool matches(preferences::ShortcutCommand command, const ShortcutStore &store, const QString &search)
{
    const QString needle = trimmed(search);
    if (needle.isEmpty())
        return true;
    // The joining space lets a search run from the end of one field into the next, but only in
    // this order: title, detail, group, label.
    const QString text = QStringList{preferences::title(command), preferences::detail(command),
                                     preferences::toString(preferences::group(command)), store.label(command)}
                             .join(QLatin1Char(' '));
    return containsFolded(text, needle);
}

bool matches(const preferences::ShortcutReference &reference, const QString &search)
{
    const QString needle = trimmed(search);
    if (needle.isEmpty())
        return true;
    return containsFolded(QStringList{reference.title, reference.detail, reference.keys}.join(QLatin1Char(' ')),
                          needle);
}

} // namespace shortcuts::search
