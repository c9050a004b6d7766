/*
 * Turns one browser's presentation and the flags around it into a complete row description, built
 * afresh on each call with no stored state. layoutConnectionRow settles the primary control first,
 * because the recovery button is then compared with it, and settles the detail before its spoken
 * description. The small title and label functions supply the wording, and the remaining helpers
 * prepare profile ids, download links and menu text for use around the row.
 */
#include "app/settings/BrowserConnectionRowRules.h"

#include "bridge/BridgeConfiguration.h"

#include <algorithm>

namespace settings {

using Action = capture::BrowserConnectionPresentation::Action;
using State = capture::BrowserConnectionPresentation::State;

QString browserName(ConnectionBrowser browser)
{
    return browser == ConnectionBrowser::safari ? QStringLiteral("Safari") : QStringLiteral("Chrome");
}

QString connectionActionTitle(Action::Kind kind, bool connectedPrimary)
{
    switch (kind) {
    case Action::Kind::download:
        return QStringLiteral("Download Quillmote");
    case Action::Kind::safariSettings:
        // The one title that depends on connectedPrimary: once Safari is connected there is
        // nothing left to enable, so the same action reads as settings.
        return connectedPrimary ? QStringLiteral("Settings…") : QStringLiteral("Enable");
    case Action::Kind::chromeSettings:
        return QStringLiteral("Settings…");
    case Action::Kind::openSafari:
        return QStringLiteral("Open Safari");
    case Action::Kind::getChrome:
        return QStringLiteral("Get Chrome");
    case Action::Kind::openChrome:
        return QStringLiteral("Open Chrome");
    case Action::Kind::getExtension:
        return QStringLiteral("Install");
    case Action::Kind::repair:
        return QStringLiteral("Retry setup");
    }
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point to a kind added without a title. A value outside the cases gets an empty title.
    return {};
}

QString connectionActionAccessibilityLabel(Action::Kind kind, State state)
{
    switch (kind) {
    case Action::Kind::safariSettings:
        return state == State::connected ? QStringLiteral("Safari settings") : QStringLiteral("Enable Safari extension");
    case Action::Kind::chromeSettings:
        return QStringLiteral("Chrome settings");
    case Action::Kind::getExtension:
        return QStringLiteral("Install Chrome extension");
    case Action::Kind::repair:
        return QStringLiteral("Try Chrome connection again");
    default:
        // The other kinds are spoken as their visible title. The false has no effect here, since
        // only safariSettings reads it and that kind is handled above.
        return connectionActionTitle(kind, false);
    }
}

QString chromeProfileLabel(const capture::ChromeProfile &profile, const std::vector<capture::ChromeProfile> &profiles)
{
    const QString name = QString::fromStdString(profile.name);
    // The count includes the profile itself when it is in the list, so a unique name gives 1 and a
    // shared one at least 2. Two profiles called "Work", one with id "a1b2c3d4e5", make that one
    // read "Work · a1b2c3d4".
    const auto sameName = std::count_if(profiles.begin(), profiles.end(),
                                        [&](const capture::ChromeProfile &other) { return other.name == profile.name; });
    if (sameName < 2)
        return name;
    return name + QStringLiteral(" · ") + QString::fromStdString(profile.id).left(8);
}

std::optional<std::string> chromeSettingsProfileID(const std::vector<capture::ChromeProfile> &profiles)
{
    // With several profiles there is no single right answer, and the row offers a menu instead.
    if (profiles.size() == 1)
        return profiles.front().id;
    return std::nullopt;
}

std::optional<QUrl> openableDownloadURL(const QUrl &url)
{
    if (!url.isValid())
        return std::nullopt;
    // A shipped build's configuration: the https, host and placeholder checks alone.
    return bridge::BridgeConfiguration{}.publicURL(url.toString(QUrl::FullyEncoded).toStdString());
}

QString menuItemText(const QString &text)
{
    QString doubled = text;
    return doubled.replace(QLatin1Char('&'), QLatin1String("&&"));
}

BrowserConnectionRowLayout layoutConnectionRow(const BrowserConnectionRowInput &input)
{
    const capture::BrowserConnectionPresentation &presentation = input.presentation;
    const bool chrome = input.browser == ConnectionBrowser::chrome;
    const bool connected = presentation.state == State::connected;
    const std::size_t profiles = input.chromeProfiles.size();

    BrowserConnectionRowLayout row;
    row.name = browserName(input.browser);
    // Three connected profiles read "3 profiles connected"; with none or one, the presentation's
    // own status stands.
    row.status = chrome && connected && profiles >= 2
        ? QString::number(profiles) + QStringLiteral(" profiles connected")
        : presentation.status;
    row.checking = presentation.state == State::checking;
    row.checkingLabel = QStringLiteral("Checking ") + row.name + QStringLiteral(" connection");

    // Without an action, the recovery is promoted to the primary control. The comparison further
    // down then keeps it from appearing a second time.
    row.primaryAction = presentation.action ? presentation.action : presentation.recovery;
    if (const std::optional<Action> &primary = row.primaryAction) {
        row.primaryIdentifier = chrome ? QStringLiteral("connection.chrome.action") : QStringLiteral("connection.safari.action");
        // One button could not tell whose settings to open, so from two profiles on the control
        // becomes a menu. Each item carries the profile's id for the action and a label checked
        // against the whole list for equal names.
        if (primary->kind == Action::Kind::chromeSettings && profiles >= 2) {
            row.primary = BrowserConnectionRowLayout::Primary::profileMenu;
            row.primaryTitle = QStringLiteral("Settings…");
            row.primaryAccessibilityLabel = QStringLiteral("Chrome settings");
            row.primaryEnabled = !input.openingSettings;
            for (const capture::ChromeProfile &profile : input.chromeProfiles)
                row.profileItems.push_back({profile.id, chromeProfileLabel(profile, input.chromeProfiles)});
        } else {
            row.primary = BrowserConnectionRowLayout::Primary::button;
            row.primaryTitle = connectionActionTitle(primary->kind, connected);
            row.primaryAccessibilityLabel = connectionActionAccessibilityLabel(primary->kind, presentation.state);
            // An open settings request disables every kind. Repair also waits for a running Chrome
            // setup and for a busy capture.
            row.primaryEnabled = !input.openingSettings
                && !(primary->kind == Action::Kind::repair && (input.chromeSetupRunning || input.captureBusy));
        }
    }

    // The sentence on loading the bundled extension names the folder that the
    // primary button opens (or, while Chrome is closed, what comes after it).
    const bool loadInstructions = chrome && input.bundledExtension
        && (presentation.state == State::waiting || presentation.state == State::closed);
    // A connected row shows no detail. Otherwise the detail appears when attention is needed, when
    // there is no button to explain the state, or when it tells how to load the bundled extension.
    // A waiting Chrome row with an Install action therefore shows it only if the extension is
    // bundled.
    if (presentation.detail && !connected
        && (presentation.state == State::needsAttention || (!presentation.action && !presentation.recovery)
            || loadInstructions))
        row.detail = presentation.detail;
    if (row.detail && loadInstructions)
        row.detailDescription = QStringLiteral("The extension folder’s path can be selected and copied.");

    // Both sides are optionals, so a recovery differs from an absent primary as well as from
    // another action.
    if (presentation.recovery && presentation.recovery != row.primaryAction) {
        row.recovery = presentation.recovery;
        row.recoveryTitle = connectionActionTitle(presentation.recovery->kind, false);
        row.recoveryEnabled = !input.openingSettings && !input.chromeSetupRunning;
    }

    // Where Install opens the folder, no second button does.
    row.developmentFolderButton = chrome && !connected && input.developmentFolder && !input.bundledExtension;
    return row;
}

} // namespace settings
