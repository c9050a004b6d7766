#pragma once

// The coordinator's out-of-window feedback, as the panel receives it: a text
// toast, the saved badge or the screenshot offer card. The coordinator keeps
// which toast is current; the panel (capture/ui) only shows one.

#include "app/preferences/SettingValues.h"

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUuid>

#include <functional>

namespace preferences {
class Preferences;
}

namespace capture {

enum class CaptureBadgeKind { frame, screenshot };

struct ScreenshotOffer
{
    enum class Action { capture, cancel, dismiss };

    QUuid id;
    QDateTime expiresAt;
};

struct ToastRequest
{
    enum class Kind { text, badge, offer };

    QUuid id;
    Kind kind = Kind::text;
    QString message; // text toast
    int width = 0;   // badge: the saved image's pixel size
    int height = 0;
    CaptureBadgeKind badgeKind = CaptureBadgeKind::frame;
    QImage thumbnail;
    preferences::CaptureBadgeTint badgeTint = preferences::CaptureBadgeTint::glass;
    bool reducedMotion = false;
    // The badge follows these while it shows (tint and reduced motion); the
    // two values above are what they held when it was asked for.
    const preferences::Preferences *preferences = nullptr;
    bool ignoresMouseEvents = false;
    bool sizesToContent = false;
    double topInset = 22;
    // The card's answer, with "Remember my choice".
    std::function<void(ScreenshotOffer::Action, bool)> answer;
    // The badge has played its sequence.
    std::function<void()> badgeFinished;
    // Escape reached the panel.
    std::function<void()> onDismiss;
    // The content's laid-out size changed.
    std::function<void(QSizeF)> resized;
};

class ToastPresenter
{
public:
    virtual ~ToastPresenter() = default;
    // Shows a new panel for the request (the previous one is already closed).
    virtual void present(const ToastRequest &request) = 0;
    virtual void close() = 0;
    // Fits the panel to a new content size (whole pixels, both positive).
    virtual void resize(QSize size) = 0;
    // The panel's content size now; empty without a panel.
    virtual QSize contentSize() const = 0;
};

} // namespace capture
