#pragma once

// What the Updates settings page shows, derived from the update controller:
// the rows' values and whether each may change, the check button's title,
// the installed summary, the status and history sections and one entry per
// listed release. The page only lays this out.

#include "app/updates/UpdatePhase.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace updates {

class UpdateController;
struct UpdateRelease;

// "Show Update" while a cycle runs (checking to installing), "Check Now" otherwise.
QString checkButtonTitle(UpdatePhase phase);

// Whether `version` orders after `other`, comparing runs of digits as numbers
// and everything else character by character: "15.10" is after "15.4.0",
// "15.4" is not after "15.4.0" (a string that ends first orders first).
bool systemVersionOrdersAfter(const QString &version, const QString &other);

// "Installed: 2.3 (230)", followed by " · Last checked " and the moment in the
// locale's abbreviated date and short time, and a period, when there is one.
QString installedSummary(const QString &version, qint64 build, const std::optional<QDateTime> &lastChecked,
                         const QLocale &locale = QLocale());

// A release's date in the locale's abbreviated style ("Mar 4, 2026" in English).
QString abbreviatedDate(const QDate &date, const QLocale &locale);

struct UpdatesNotesGroup
{
    QString title; // "New", "Improvements" or "Fixes"
    std::vector<QString> lines;

    friend bool operator==(const UpdatesNotesGroup &, const UpdatesNotesGroup &) = default;
};

struct UpdatesReleaseEntry
{
    qint64 build = 0;
    // The version and build, with " · Beta" for a pre-release.
    QString title;
    QString date;
    // "Installed version", the system it requires, or that it replaces the running app.
    std::optional<QString> statusLine;
    // The offer waits for the user and can be installed from here.
    bool reviewButton = false;
    // Only the lists that have notes, in the order new, improvements, fixes.
    std::vector<UpdatesNotesGroup> notes;

    friend bool operator==(const UpdatesReleaseEntry &, const UpdatesReleaseEntry &) = default;
};

// The status line under a release's date: the first that applies of the
// installed build, a minimum system above `runningSystemVersion` (never for
// "0.0.0", a system of unknown version), the offered build.
std::optional<QString> releaseStatusLine(const UpdateRelease &release, qint64 installedBuild,
                                         std::optional<qint64> availableBuild, const QString &runningSystemVersion);

struct UpdatesPageState
{
    struct Toggle
    {
        bool on = false;
        bool enabled = false;
        friend bool operator==(const Toggle &, const Toggle &) = default;
    };

    Toggle beta;
    Toggle automaticChecks;
    Toggle automaticDownloads;
    QString checkTitle;
    bool checkEnabled = false;
    QString installedSummary;

    // The lower part of the page.
    struct Details
    {
        // The controller's message, while unconfigured or failed.
        std::optional<QString> status;
        std::optional<QString> historyMessage;
        bool retryEnabled = true;
        std::vector<UpdatesReleaseEntry> releases;
        // "Loading release notes…" or "Published release notes will appear here." without releases.
        std::optional<QString> placeholder;

        friend bool operator==(const Details &, const Details &) = default;
    } details;

    friend bool operator==(const UpdatesPageState &, const UpdatesPageState &) = default;

    // `runningSystemVersion` is three numbers joined with ".".
    static UpdatesPageState of(const UpdateController &updates, const QString &runningSystemVersion,
                               const QLocale &locale = QLocale());
};

} // namespace updates
