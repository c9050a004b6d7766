#pragma once

// What one browser's connection row shows for a presentation, and which of
// its controls are live: the row widget draws this and carries out the
// actions; it works out nothing of its own.

#include "app/capture/BrowserConnectionPresentation.h"
#include "app/capture/CaptureBridgeStatus.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

namespace settings {

enum class ConnectionBrowser { safari, chrome };

// What the row reads besides its presentation.
struct BrowserConnectionRowInput
{
    ConnectionBrowser browser = ConnectionBrowser::chrome;
    capture::BrowserConnectionPresentation presentation{};
    std::vector<capture::ChromeProfile> chromeProfiles{};
    bool captureBusy = false;
    bool chromeSetupRunning = false;
    bool developmentFolder = false;
    // Chrome's Install opens the extension folder the bundle ships (no store
    // link): the sentence on loading it shows beside the buttons.
    bool bundledExtension = false;
    // A request to open Chrome's extension settings is in flight.
    bool openingSettings = false;
};

struct ChromeProfileItem
{
    std::string id;
    QString label;

    bool operator==(const ChromeProfileItem &) const = default;
};

struct BrowserConnectionRowLayout
{
    enum class Primary { none, button, profileMenu };

    QString name;
    QString status;
    // The small progress indicator while the connection is being checked.
    bool checking = false;
    QString checkingLabel;

    Primary primary = Primary::none;
    std::optional<capture::BrowserConnectionPresentation::Action> primaryAction;
    QString primaryTitle;
    QString primaryAccessibilityLabel;
    QString primaryIdentifier;
    bool primaryEnabled = false;
    // The menu's items, one per connected profile, when the primary control is the menu.
    std::vector<ChromeProfileItem> profileItems;

    std::optional<QString> detail;
    // What assistive technologies say of the detail besides its text.
    QString detailDescription;

    std::optional<capture::BrowserConnectionPresentation::Action> recovery;
    QString recoveryTitle;
    bool recoveryEnabled = false;

    bool developmentFolderButton = false;
};

BrowserConnectionRowLayout layoutConnectionRow(const BrowserConnectionRowInput &input);

// "Safari" or "Chrome".
QString browserName(ConnectionBrowser browser);

// A button title of the action table; `connectedPrimary` is the primary
// button in the `connected` state, where the Safari settings read "Settings…".
QString connectionActionTitle(capture::BrowserConnectionPresentation::Action::Kind kind, bool connectedPrimary);
QString connectionActionAccessibilityLabel(capture::BrowserConnectionPresentation::Action::Kind kind,
                                           capture::BrowserConnectionPresentation::State state);

// The profile's name, followed by " · " and the first eight characters of its
// id when another connected profile has the same name.
QString chromeProfileLabel(const capture::ChromeProfile &profile, const std::vector<capture::ChromeProfile> &profiles);

// The profile whose settings the plain "Settings…" button opens: the only one
// connected, or none.
std::optional<std::string> chromeSettingsProfileID(const std::vector<capture::ChromeProfile> &profiles);

// The download link, when it may be handed to the desktop's handler: an https
// link that a shipped build's configuration would show.
std::optional<QUrl> openableDownloadURL(const QUrl &url);

// Text from a browser shown as a menu item: every "&" doubled, so none is
// taken for a mnemonic.
QString menuItemText(const QString &text);

} // namespace settings
