/*
 * Turns what the coordinator knows about a browser's connection into the state, texts and buttons
 * of its row. Both functions read the coordinator, keep nothing between calls and test the
 * possible situations one after another, so the first match decides the row. The order of the
 * tests is therefore part of the result: moving one changes which message wins when several
 * conditions hold at once.
 */
#include "app/capture/BrowserConnectionPresentation.h"

#include "app/capture/CaptureCoordinator.h"
#include "app/capture/ChromeConnectionSetup.h"
#include "app/capture/SafariConnection.h"

namespace capture {

namespace {

using Presentation = BrowserConnectionPresentation;
using Kind = Presentation::Action::Kind;

// Returned as an optional, so that the result fits straight into the action and recovery fields;
// the address stays empty, since only a download needs one.
std::optional<Presentation::Action> action(Kind kind)
{
    return Presentation::Action{kind, {}};
}

const QString waitingDetail =
    QStringLiteral("Open Safari with Quillmote enabled. The connection updates automatically.");

// How to load the extension from the folder that Install opens; the path is
// last, so that it can be selected and copied on its own.
QString loadUnpackedDetail(const QString &folder)
{
    return QStringLiteral("Install opens the extension’s folder. In chrome://extensions, turn on Developer mode, "
                          "choose Load unpacked and select that folder: ")
        + folder;
}

// The same steps while the browser is closed, where the button opens it.
QString closedLoadUnpackedDetail(const QString &folder)
{
    return QStringLiteral("Open Chrome, then in chrome://extensions turn on Developer mode, choose Load unpacked "
                          "and select the extension’s folder: ")
        + folder;
}

} // namespace

Presentation safariPresentation(const CaptureCoordinator &coordinator)
{
    using State = Presentation::State;
    const SafariConnection &safari = coordinator.safari();
    // A live connection comes before the tests of installation and version, which it makes
    // irrelevant.
    if (coordinator.safariConnected())
        return {State::connected, QStringLiteral("Connected"), {}, action(Kind::safariSettings), {}};
    if (!safari.installed())
        return {State::notInstalled, QStringLiteral("Safari not installed"), {}, {}, {}};
    if (!safari.supported())
        return {State::unavailable, QStringLiteral("Safari 18.4 or later required"), {}, {}, {}};
    if (!safari.configured())
        return {State::unavailable, QStringLiteral("A signed Quillmote build is required"), {}, {}, {}};
    if (safari.checking())
        return {State::checking, QStringLiteral("Checking Safari…"), {}, action(Kind::safariSettings), {}};
    if (safari.error())
        return {State::needsAttention, QStringLiteral("Review extension settings"), safari.error(),
                action(Kind::safariSettings), {}};
    // Safari's own availability report is preferred; the desktop is asked only when there is none.
    const bool running = safari.hasAvailability() ? safari.running()
                                                  : coordinator.desktopRunning(CaptureCoordinator::safariBundleID);
    switch (safari.enablement()) {
    case SafariConnection::Enablement::enabled:
        if (running)
            return {State::waiting, QStringLiteral("Waiting for connection"), waitingDetail,
                    action(Kind::safariSettings), {}};
        return {State::closed, QStringLiteral("Safari is closed"), {}, action(Kind::safariSettings), {}};
    case SafariConnection::Enablement::disabled:
        return {State::disabled, QStringLiteral("Extension is off"),
                QStringLiteral("Turn on Quillmote in Safari’s Extensions settings."), action(Kind::safariSettings), {}};
    case SafariConnection::Enablement::unknown:
        // Leaves the switch for the last return: with the extension's state unknown, the row says
        // so whether or not Safari is running.
        break;
    }
    return {State::waiting, QStringLiteral("Connection not confirmed"), waitingDetail, action(Kind::safariSettings),
            {}};
}

Presentation chromePresentation(const CaptureCoordinator &coordinator)
{
    using State = Presentation::State;
    using Issue = ChromeConnectionIssue;
    const ChromeConnectionSetup *setup = coordinator.chromeSetup();
    const auto issue = coordinator.connectionSetupIssue();
    const std::optional<QString> setupMessage = setup ? setup->message() : std::nullopt;

    // One problem is shown, from the first source that applies: another instance, the setup's
    // message, a failed check, the listener's issue, then the extension folder. With another
    // instance running and no detail text, problem stays empty and the later sources are not
    // consulted.
    std::optional<QString> problem;
    if (issue == Issue::anotherInstance)
        problem = coordinator.accessDetail();
    else if (setupMessage)
        problem = setupMessage;
    else if (coordinator.connectionCheckFailure())
        problem = coordinator.connectionCheckFailure();
    else if (issue)
        problem = coordinator.accessDetail();
    else if (coordinator.extensionFolderProblem())
        problem = coordinator.extensionFolderProblem();

    std::optional<QUrl> manualDownload;
    // A download is offered only for a folder or installation issue, and only while the setup
    // helper is absent or unavailable and so cannot do the work.
    if ((issue == Issue::folderAccess || issue == Issue::installation) && !(setup && setup->isAvailable()))
        manualDownload = coordinator.extensionDownloadURL();
    const bool repairable = setup && setup->state() == ChromeConnectionSetup::State::needsRepair
                            && issue != Issue::anotherInstance;
    const bool storeMissing = !coordinator.extensionStoreURL();
    const bool development = coordinator.developmentBridgeDirectory().has_value();
    // Without a store link, Install opens the extension folder the bundle ships.
    const std::optional<QString> bundledFolder = coordinator.bundledExtensionInstall();
    const bool running = coordinator.desktopRunning(CaptureCoordinator::chromeBundleID);
    const bool busy = coordinator.checkingConnection() || (setup && setup->isRunning());
    // With a store link the button stays getExtension. Without one, a closed Chrome gets
    // openChrome, and a running Chrome keeps getExtension only if there is a bundled folder to
    // open; otherwise there is no button.
    std::optional<Presentation::Action> primary = action(Kind::getExtension);
    if (storeMissing && !running)
        primary = action(Kind::openChrome);
    else if (storeMissing && !bundledFolder)
        primary = std::nullopt;
    const std::optional<QString> instructions =
        bundledFolder ? std::optional(loadUnpackedDetail(*bundledFolder)) : std::nullopt;

    if (coordinator.chromeConnected())
        return {State::connected, QStringLiteral("Connected"), {}, action(Kind::chromeSettings), {}};
    if (!coordinator.chromeInstalled())
        return {State::notInstalled, QStringLiteral("Chrome or Chromium not installed"), {}, action(Kind::getChrome),
                {}};
    // While a check or the setup runs, a problem from an earlier attempt stays hidden; it shows
    // again if it is still there afterwards.
    if (busy)
        return {State::checking, QStringLiteral("Connecting to Chrome…"), {}, primary, {}};
    if (problem) {
        std::optional<Presentation::Action> recovery;
        // Repair wins over the download when both are possible.
        if (repairable)
            recovery = action(Kind::repair);
        else if (manualDownload)
            recovery = Presentation::Action{Kind::download, *manualDownload};
        return {State::needsAttention, QStringLiteral("Setup needs attention"), problem, primary, recovery};
    }
    if (running) {
        QString detail;
        // Tested first because a development build gets no folder from bundledExtensionInstall(),
        // so without this case it would fall through to the store texts.
        if (development)
            detail = QStringLiteral("In chrome://extensions, enable Developer mode and choose Load unpacked with the "
                                    "extension folder.");
        else if (instructions)
            detail = *instructions;
        else if (storeMissing)
            detail = QStringLiteral(
                "The extension store link is unavailable in this build. Install a current Quillmote release.");
        else
            detail = QStringLiteral("Add or enable Quillmote in Chrome. The connection updates automatically.");
        return {State::waiting, QStringLiteral("Waiting for connection"), detail, primary, {}};
    }
    // Here Chrome is known to be closed, so the steps begin with opening it; with a store link
    // there is no detail.
    return {State::closed, QStringLiteral("Chrome is closed"),
            bundledFolder ? std::optional(closedLoadUnpackedDetail(*bundledFolder)) : std::nullopt, primary, {}};
}

} // namespace capture
