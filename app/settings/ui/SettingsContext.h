#pragma once

// What the settings window hands its pages: the long-lived controllers (never
// owned by a page) and the window's current search request, reveal and
// effective reduce motion.

#include "app/settings/SettingsSearchNavigation.h"
#include "app/settings/SettingsSearchRequest.h"

#include "app/images/CacheStorageSummary.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <system_error>

class QScrollArea;

namespace capture {
class CaptureCoordinator;
}
namespace preferences {
class Preferences;
}
namespace shortcuts {
class ShortcutStore;
}
namespace library {
class LibrarySession;
}
namespace storage {
class PersonalStateStore;
}

namespace settings::ui {

class SettingsReveal;

// The feedback window as the settings window reaches it.
class SettingsFeedbackAccess
{
public:
    virtual ~SettingsFeedbackAccess() = default;
    virtual bool isVisible() const = 0;
    // The next opening counts as asked for from the keyboard.
    virtual void markKeyboardEntry() = 0;
};

struct SettingsContext
{
    preferences::Preferences *preferences = nullptr;
    capture::CaptureCoordinator *capture = nullptr;
    shortcuts::ShortcutStore *shortcuts = nullptr;
    // Absent until the window has a sync controller.
    std::function<std::optional<SettingsSyncState>()> syncState;
    // Absent when the application has no feedback controller.
    SettingsFeedbackAccess *feedback = nullptr;
    std::function<void()> openSettings;
    std::function<void()> openFeedbackWindow;

    // --- Storage page ---
    // The library whose state gates rebuilding and which rebuilds its index.
    library::LibrarySession *session = nullptr;
    // The thumbnail cache as the page measures, configures and clears it;
    // the shared image pipeline's when absent.
    images::CacheUsageState::Measure measureCache;
    std::function<QCoro::Task<void>(QString cacheLimit)> configureCacheAllowance;
    std::function<QCoro::Task<std::error_code>()> clearThumbnailCache;
    std::chrono::milliseconds cacheMeasureInterval = std::chrono::seconds(3);

    // --- Private library backup ---
    // The store exported and imported into; the session's when absent.
    std::function<storage::PersonalStateStore *()> personalState;
    // Reveals the state folder; the desktop's file manager when absent.
    std::function<void(const QString &folder)> revealFolder;

    // Set by the window for the page it shows.
    std::optional<SettingsSearchRequest> searchRequest;
    SettingsReveal *reveal = nullptr;
    QPointer<QScrollArea> scroll;
    std::function<bool()> reduceMotion = [] { return false; };
};

} // namespace settings::ui
