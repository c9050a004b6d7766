#pragma once

// What one browser's connection row shows: a state, a status line, an
// optional sentence, a primary and a recovery action.

#include <QString>
#include <QUrl>

#include <optional>

namespace capture {

class CaptureCoordinator;

struct BrowserConnectionPresentation
{
    enum class State { connected, checking, notInstalled, unavailable, disabled, waiting, closed, needsAttention };

    struct Action
    {
        enum class Kind { download, safariSettings, chromeSettings, openSafari, getChrome, openChrome, getExtension,
                          repair };
        Kind kind;
        QUrl url; // download only

        bool operator==(const Action &) const = default;
    };

    State state;
    QString status;
    std::optional<QString> detail;
    std::optional<Action> action;
    std::optional<Action> recovery;

    bool operator==(const BrowserConnectionPresentation &) const = default;
};

BrowserConnectionPresentation safariPresentation(const CaptureCoordinator &coordinator);
BrowserConnectionPresentation chromePresentation(const CaptureCoordinator &coordinator);

} // namespace capture
