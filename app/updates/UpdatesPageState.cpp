/*
 * Turns the controller's current state into the plain values that the update settings page lays
 * out, keeping no page state between calls. UpdatesPageState::of() reads the controller once,
 * derives the button title and toggles, and builds one entry for each release visible on the
 * chosen channel. The free functions supply the wording, the dates and the version comparison, and
 * take the locale and running system version as parameters. Nothing here changes the controller,
 * so the state can be rebuilt whenever changed() fires.
 */
#include "app/updates/UpdatesPageState.h"

#include "app/updates/ReleaseHistory.h"
#include "app/updates/UpdateController.h"
#include "platform/DesktopWording.h"

#include <QRegularExpression>

namespace updates {

// The first group holds the phases in which UpdateController::check() brings the open cycle to the
// front instead of starting one. The switch names each phase and has no default, so a compiler can
// warn when a new one is added.
QString checkButtonTitle(UpdatePhase phase)
{
    switch (phase) {
    case UpdatePhase::checking:
    case UpdatePhase::available:
    case UpdatePhase::downloading:
    case UpdatePhase::extracting:
    case UpdatePhase::ready:
    case UpdatePhase::preparing:
    case UpdatePhase::installing:
        return QStringLiteral("Show Update");
    case UpdatePhase::unconfigured:
    case UpdatePhase::idle:
    case UpdatePhase::current:
    case UpdatePhase::failed:
        break;
    }
    return QStringLiteral("Check Now");
}

// Walks both strings in step until something differs. "14.04" against "14.4" compares 14 with 14,
// then "04" trimmed to "4" with "4", and both end together, so neither orders after the other.
bool systemVersionOrdersAfter(const QString &version, const QString &other)
{
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < version.size() && j < other.size()) {
        if (isDigit(version[i]) && isDigit(other[j])) {
            qsizetype endI = i;
            while (endI < version.size() && isDigit(version[endI]))
                ++endI;
            qsizetype endJ = j;
            while (endJ < other.size() && isDigit(other[endJ]))
                ++endJ;
            // Numbers of any length: leading zeros dropped, then the longer
            // run is the larger, then the digits decide.
            QStringView a = QStringView(version).sliced(i, endI - i);
            QStringView b = QStringView(other).sliced(j, endJ - j);
            // One digit is always kept, so "0" and "00" compare as equal.
            while (a.size() > 1 && a.front() == u'0')
                a = a.sliced(1);
            while (b.size() > 1 && b.front() == u'0')
                b = b.sliced(1);
            if (a.size() != b.size())
                return a.size() > b.size();
            if (const int order = a.compare(b); order != 0)
                return order > 0;
            i = endI;
            j = endJ;
            continue;
        }
        // Differing characters are ordered by code unit, also when only one of them is a digit:
        // "1.5" orders after "1-5" because "." is above "-".
        if (version[i] != other[j])
            return version[i] > other[j];
        ++i;
        ++j;
    }
    // No difference was found, so only leftover text decides: "15.4.1" orders after "15.4", and
    // equal strings give false.
    return i < version.size() && j >= other.size();
}

QString abbreviatedDate(const QDate &date, const QLocale &locale)
{
    // The locale's long date without the weekday and with short month names.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The pattern takes the punctuation and spaces around the weekday with it: "dddd, MMMM d,
    // yyyy" ends up as "MMM d, yyyy". A space replaces it so that the parts on either side of a
    // weekday in the middle do not run together.
    static const QRegularExpression weekday(QStringLiteral("\\s*dddd[,.]?\\s*"));
    format.replace(weekday, QStringLiteral(" "));
    format = format.trimmed();
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // A format with nothing left after the weekday is removed falls back to the locale's short
    // date.
    if (format.isEmpty())
        return locale.toString(date, QLocale::ShortFormat);
    return locale.toString(date, format);
}

QString installedSummary(const QString &version, qint64 build, const std::optional<QDateTime> &lastChecked,
                         const QLocale &locale)
{
    QString summary = QStringLiteral("Installed: %1 (%2)").arg(version).arg(build);
    if (lastChecked) {
        // The controller records the moment in UTC, so it is converted before being split: 23:30
        // UTC shows as 00:30 on the next day at UTC+1.
        const QDateTime local = lastChecked->toLocalTime();
        summary += QStringLiteral(" \u00b7 Last checked %1, %2.")
                       .arg(abbreviatedDate(local.date(), locale), locale.toString(local.time(), QLocale::ShortFormat));
    }
    return summary;
}

std::optional<QString> releaseStatusLine(const UpdateRelease &release, qint64 installedBuild,
                                         std::optional<qint64> availableBuild, const QString &runningSystemVersion)
{
    // Tested first, so the installed release is labeled as such even when its stated minimum is
    // above the running system.
    if (release.build == installedBuild)
        return QStringLiteral("Installed version");
    // "0.0.0" is a system whose os-release names no version (a rolling
    // release): nothing can be said about what it runs.
    const bool systemKnown = runningSystemVersion != QLatin1String("0.0.0");
    // A minimum of "15.4" on "15.3.2" gives the requirement, since 4 is above 3; on "15.4.0" it
    // does not, since "15.4" ends first.
    if (systemKnown && systemVersionOrdersAfter(release.minimumSystemVersion, runningSystemVersion))
        return platform::desktopSentence(platform::DesktopSentence::updateRequiresSystemVersion)
            .arg(release.minimumSystemVersion);
    if (availableBuild && release.build == *availableBuild)
        return QStringLiteral("Replaces the running app and relaunches.");
    return std::nullopt;
}

namespace {

UpdatesReleaseEntry pageReleaseEntry(const UpdateRelease &release, const UpdateController &updates,
                                 const QString &runningSystemVersion)
{
    UpdatesReleaseEntry entry;
    entry.build = release.build;
    entry.title = QStringLiteral("%1 (%2)").arg(release.version).arg(release.build);
    if (release.channel == QLatin1String("beta"))
        entry.title += QStringLiteral(" \u00b7 Beta");
    entry.date = release.displayDate();
    entry.statusLine =
        releaseStatusLine(release, updates.installedBuild(), updates.availableBuild(), runningSystemVersion);
    // An empty availableBuild() never equals a build number. Offers with an information URL get no
    // button, matching install(), which refuses them.
    entry.reviewButton = updates.availableBuild() == release.build && updates.phase() == UpdatePhase::available
                         && !updates.informationURL();
    // Points into the release's own lists, so lines are copied only for groups that have some; the
    // array order is the order on the page.
    const std::pair<const char *, const std::vector<QString> *> lists[] = {
        {"New", &release.notes.newFeatures},
        {"Improvements", &release.notes.improvements},
        {"Fixes", &release.notes.fixes},
    };
    for (const auto &[title, lines] : lists) {
        if (!lines->empty())
            entry.notes.push_back({QString::fromLatin1(title), *lines});
    }
    return entry;
}

} // namespace

UpdatesPageState UpdatesPageState::of(const UpdateController &updates, const QString &runningSystemVersion,
                                      const QLocale &locale)
{
    UpdatesPageState state;
    const bool configured = updates.configuration().has_value();
    // The channel is locked while a cycle is open, the same condition under which setBetaUpdates()
    // ignores a change.
    state.beta = {updates.betaUpdates(), updates.canChangeChannel()};
    state.checkTitle = checkButtonTitle(updates.phase());
    // Needs only a configuration, not canCheck(), because during a cycle the button still serves
    // to show the update.
    state.checkEnabled = configured;
    state.automaticChecks = {updates.automaticChecks(), configured};
    // Mirrors the guard in setAutomaticDownloads(), so the toggle is enabled just when a change
    // would take effect.
    state.automaticDownloads = {updates.automaticDownloads(), configured && updates.automaticChecks()};
    // Qualified because the plain name would find this struct's field instead of the function.
    state.installedSummary = updates::installedSummary(updates.installedVersion(), updates.installedBuild(),
                                              updates.lastChecked(), locale);

    Details &details = state.details;
    if (updates.phase() == UpdatePhase::unconfigured || updates.phase() == UpdatePhase::failed)
        details.status = updates.message();
    details.historyMessage = updates.historyMessage();
    details.retryEnabled = !updates.refreshingHistory();
    if (const auto &history = updates.history()) {
        for (const UpdateRelease &release : history->visible(updates.betaUpdates()))
            details.releases.push_back(pageReleaseEntry(release, updates, runningSystemVersion));
    }
    // Tests the list rather than the history, so a history with no release visible on this channel
    // also gets a placeholder. Saved releases stay listed during a refresh, without the loading
    // text.
    if (details.releases.empty())
        details.placeholder = updates.refreshingHistory() ? QStringLiteral("Loading release notes\u2026")
                                                          : QStringLiteral("Published release notes will appear here.");
    return state;
}

} // namespace updates
