/*
 * Answers the popover's reads from a public PopupState and records its operations as strings in
 * `calls`, without changing any state in response. A test either uses set(), or writes `state` and
 * emits changed() itself; without the signal a view goes on showing the old values.
 */
#pragma once

// A popover model whose state the test sets directly; every operation the
// popover calls is logged in order.

#include "safari-extension/SafariPopupModel.h"

#include <QStringList>

namespace safariextension::testing {

struct PopupState
{
    // The defaults describe a popover that can capture: connected, not busy and with a target, so
    // canCapture() is true.
    bool connected = true;
    bool busy = false;
    QString status;
    std::optional<QString> fallbackMode = QStringLiteral("ask");
    bool updatingFallback = false;
    QString shortcut;
    bool target = true; // the controller knows the front tab
    bool offer = false; // an unexpired screenshot offer
};

class PopupModelFake final : public SafariPopupModel
{
public:
    PopupState state;
    QStringList calls;
    // Mutable because the const hasScreenshotOffer() counts its own calls.
    mutable int offerReads = 0;

    void set(const PopupState &next)
    {
        // Stored before the signal, since directly connected slots read the new state during the
        // emit.
        state = next;
        Q_EMIT changed();
    }

    bool connected() const override { return state.connected; }
    bool busy() const override { return state.busy; }
    QString status() const override { return state.status; }
    std::optional<QString> fallbackMode() const override { return state.fallbackMode; }
    bool updatingFallback() const override { return state.updatingFallback; }
    QString shortcut() const override { return state.shortcut; }
    bool saved() const override { return false; }
    bool screenshotAllowed() const override { return false; }
    // Neither the fallback mode nor an offer has a say in this.
    bool canCapture() const override { return state.connected && !state.busy && state.target; }
    bool hasScreenshotOffer() const override
    {
        ++offerReads;
        return state.offer;
    }

    void captureFromPopup(bool screenshot) override
    {
        // Two different entries, so a test can tell which button made the call.
        calls << (screenshot ? QStringLiteral("captureFromPopup(screenshot)") : QStringLiteral("captureFromPopup"));
    }
    void openApp() override { calls << QStringLiteral("openApp"); }
    void setAutomaticFallback(bool automatic) override
    {
        calls << (automatic ? QStringLiteral("setAutomaticFallback(true)")
                            : QStringLiteral("setAutomaticFallback(false)"));
    }
    void popupAppeared() override { calls << QStringLiteral("popupAppeared"); }
    void popupDisappeared() override { calls << QStringLiteral("popupDisappeared"); }
};

} // namespace safariextension::testing
