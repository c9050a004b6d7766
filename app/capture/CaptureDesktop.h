#pragma once

// The desktop services the coordinator calls: which browsers are installed and
// running, opening and revealing, the clipboard, the sound, folder and save
// panels and the alert. Every member has a harmless default; the application
// fills them from capture/ui, tests with their own.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>

namespace capture {

struct CaptureDesktop
{
    // An application for the bundle identifier is installed.
    std::function<bool(const std::string &bundleIdentifier)> installed = [](const std::string &) { return false; };
    // At least one process of that application runs.
    std::function<bool(const std::string &bundleIdentifier)> running = [](const std::string &) { return false; };
    std::function<std::optional<std::string>()> frontmostApplication = [] { return std::nullopt; };
    // Opens the URLs with the application; false when it cannot.
    std::function<bool(const QUrl &, const std::string &bundleIdentifier)> openWith =
        [](const QUrl &, const std::string &) { return false; };
    // Opens an https URL in the default browser.
    std::function<bool(const QUrl &)> openURL = [](const QUrl &) { return false; };
    // Opens a folder in the file manager.
    std::function<bool(const QString &path)> openFolder = [](const QString &) { return false; };
    std::function<void(const QString &path)> reveal = [](const QString &) {};
    std::function<void(const QString &path)> copyFile = [](const QString &) {};
    std::function<void()> playCaptureSound = [] {};
    std::function<void()> activate = [] {};
    // A modeless folder chooser; the completion gets the chosen folder's path,
    // or nothing when cancelled.
    std::function<void(const QString &title, const QString &message, const QString &prompt,
                       std::function<void(std::optional<QString>)> completion)>
        chooseFolder = [](const QString &, const QString &, const QString &,
                          std::function<void(std::optional<QString>)> completion) { completion(std::nullopt); };
    // A save panel for one file; the completion gets the path or nothing.
    std::function<void(const QString &suggestedName, std::function<void(std::optional<QString>)> completion)>
        chooseSaveFile = [](const QString &, std::function<void(std::optional<QString>)> completion) {
            completion(std::nullopt);
        };
    // A modal alert that does not wait for its answer: `chosen` later gets the
    // index of the chosen button (-1 when it was closed without one). The
    // call returned closes it early, without an answer.
    std::function<std::function<void()>(const QString &message, const QString &informative,
                                        const QStringList &buttons, std::function<void(int)> chosen)>
        alert = [](const QString &, const QString &, const QStringList &, std::function<void(int)> chosen) {
            chosen(1);
            return std::function<void()>([] {});
        };
};

} // namespace capture
