/*
 * Derives the sync section from one snapshot of the controller's state, keeping nothing between
 * calls. The two format helpers trim the locale's own long patterns, so field order and separators
 * stay as the locale has them, and the rows that carry a time are written with those patterns.
 * Being signed out overrides the enabled, syncing, recovery and error states.
 */
#include "app/settings/FavoriteSyncSettingsRows.h"

#include "platform/DesktopWording.h"

#include <QRegularExpression>

namespace settings {
namespace {

// The locale's long date without the weekday, its month name abbreviated.
QString syncRowsDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy" below; the day's own d or
    // dd is too short to match.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The locale's long time without the time zone.
QString syncRowsTimeFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Takes the blank and the parentheses along with the zone, so "HH:mm:ss (t)" leaves
    // "HH:mm:ss".
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    format.remove(zone);
    return format.trimmed();
}

} // namespace

QString syncDateAndTime(const QDateTime &when, const QLocale &locale)
{
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), syncRowsDateFormat(locale)) + QStringLiteral(", ")
        + locale.toString(local.time(), syncRowsTimeFormat(locale));
}

QString syncTime(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.toLocalTime().time(), syncRowsTimeFormat(locale));
}

SyncPaneRows syncPaneRows(const SyncPaneState &state, const QLocale &locale)
{
    SyncPaneRows rows;
    rows.signedIn = state.account.has_value();
    rows.accountLine = state.account ? state.account->user + QStringLiteral(" — ") + state.account->server
                                     : syncpane::notSignedIn;
    rows.switchOn = state.enabled && !state.signedOut;
    rows.switchEnabled = !state.signedOut;
    if (state.signedOut)
        rows.statusLine = platform::desktopSentence(platform::DesktopSentence::syncSignInRequired);
    else
        rows.statusLine = state.isSyncing ? syncpane::syncingLine : state.status;
    if (state.lastSuccess)
        rows.lastSuccessLine = QStringLiteral("Last successful sync: ") + syncDateAndTime(*state.lastSuccess, locale);
    if (!state.signedOut)
        rows.errorLine = state.error;
    rows.errorTone = state.isConfigurationUnavailable ? SyncErrorTone::secondary : SyncErrorTone::alert;
    rows.recoveryButtons = state.needsZoneRecovery && !state.signedOut;
    rows.syncNowRow = !state.needsZoneRecovery && state.enabled && !state.signedOut;
    rows.syncNowEnabled = !state.isConfigurationUnavailable && !state.isSyncing;
    rows.progress = rows.syncNowRow && state.isSyncing;
    // Testing isSyncing here keeps the finish time from ever standing beside the progress
    // indicator, and a present error hides it too.
    if (rows.syncNowRow && !state.isSyncing && state.lastRequestCompleted && !state.error)
        rows.finishedLine = QStringLiteral("Sync finished at ") + syncTime(*state.lastRequestCompleted, locale);
    return rows;
}

} // namespace settings
