#pragma once

// What the toolbar popover shows and what it can ask for: the controller's
// observable state (changed() follows every assignment that changes one of
// them) and the popover's operations. SafariCaptureController implements it;
// the popover view reads nothing else. Main thread only.

#include <QObject>
#include <QString>

#include <optional>

namespace safariextension {

class SafariPopupModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool connected() const = 0;
    virtual bool busy() const = 0;
    virtual QString status() const = 0;                     // empty: no status line
    virtual std::optional<QString> fallbackMode() const = 0; // "ask", "automatic", "never"
    virtual bool updatingFallback() const = 0;
    virtual QString shortcut() const = 0;                    // empty: none
    virtual bool saved() const = 0;
    virtual bool screenshotAllowed() const = 0;
    // Computed at each read: connected, not busy, and a target for the front tab.
    virtual bool canCapture() const = 0;
    // Computed at each read: an offer is stored and has not lapsed.
    virtual bool hasScreenshotOffer() const = 0;

    virtual void captureFromPopup(bool screenshot) = 0;
    virtual void openApp() = 0;
    virtual void setAutomaticFallback(bool automatic) = 0;
    virtual void popupAppeared() = 0;
    virtual void popupDisappeared() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace safariextension
