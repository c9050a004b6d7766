#pragma once

// What the settings window hands its pages: the long-lived controllers (never
// owned by a page) and the window's current search request, reveal and
// effective reduce motion.

#include "app/settings/SettingsSearchNavigation.h"
#include "app/settings/SettingsSearchRequest.h"

#include <QList>
#include <QMetaObject>
#include "app/images/CacheStorageSummary.h"

#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

class QScrollArea;
class QWidget;

// General and About pages.
namespace analytics {
class UsageAnalytics;
}
namespace feedback {
class FeedbackController;
}
namespace platform {
class Bundle;
}
namespace preferences {
class LoginItemBackend;
}

namespace capture {
class CaptureCoordinator;
}
namespace favoritesync {
class FavoriteSyncController;
class FavoriteSyncSignIn;
} // namespace favoritesync
namespace storage {
class PersonalStateStore;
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

    // General and About pages.
    // The bundle whose Info.json and "BridgeConfiguration.json" the pages
    // read; the running application's when null.
    const platform::Bundle *bundle = nullptr;
    // The login item of the General page; the application's autostart entry when absent.
    std::function<std::unique_ptr<preferences::LoginItemBackend>()> loginItemBackend;
    // Opens the desktop's settings for login items; without it the approval
    // button is disabled.
    std::function<void()> openLoginItemsSettings;
    // Follows the usage statistics switch; absent in tests that leave it out.
    analytics::UsageAnalytics *analytics = nullptr;
    // The About page's feedback button is disabled without one.
    feedback::FeedbackController *feedbackController = nullptr;

    // Sync page: the favorites sync controller, the sync account's sign-in and
    // the library's personal-state store (backup export and import). Absent:
    // the page shows the defaults and those actions do nothing.
    favoritesync::FavoriteSyncController *syncController = nullptr;
    favoritesync::FavoriteSyncSignIn *syncAccount = nullptr;
    storage::PersonalStateStore *personalState = nullptr;
    // Shows the state folder in the file manager; absent: FileManagerReveal
    // on kit::sessionBus().
    std::function<void(const QString &folder)> revealStateFolder;
    // Capture page: a watch on the library's folders (the session's
    // foldersChanged, delivered to `receiver`), the session's default capture
    // folder, and files shown selected in the file manager. All optional.
    std::function<QMetaObject::Connection(QObject *receiver, std::function<void()> changed)> watchCaptureFolders;
    std::function<void(const QString &folderID)> setSessionCaptureFolder;
    std::function<void(const QList<QUrl> &files)> revealInFileManager;

    // --- Storage page ---
    // The library whose state gates rebuilding and which rebuilds its index.
    library::LibrarySession *session = nullptr;
    // The thumbnail cache as the page measures, configures and clears it;
    // the shared image pipeline's when absent.
    images::CacheUsageState::Measure measureCache;
    std::function<QCoro::Task<void>(QString cacheLimit)> configureCacheAllowance;
    std::function<QCoro::Task<std::error_code>()> clearThumbnailCache;
    std::chrono::milliseconds cacheMeasureInterval = std::chrono::seconds(3);

    // --- Updates page ---
    // Builds the page over the application's update controller, which lives
    // above this window; absent: an empty page.
    std::function<QWidget *(SettingsContext &)> updatesPage;

    // Set by the window for the page it shows.
    std::optional<SettingsSearchRequest> searchRequest;
    SettingsReveal *reveal = nullptr;
    QPointer<QScrollArea> scroll;
    std::function<bool()> reduceMotion = [] { return false; };
};

} // namespace settings::ui
