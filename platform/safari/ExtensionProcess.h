#pragma once

// The browser's side of the extension's process: starts the extension
// bundle's executable with one end of a socket pair (ExtensionWire.h), passes
// the browser's calls of the entry points across (so this object is the
// extension's handler as the browser sees it) and answers the extension's
// requests from a Browser. It restarts nothing: when the process ends, it
// says so once and stays ended.
//
// Requests of the extension, the answers of its toolbar validations and the
// events below are handled on the thread that started the process, from its
// event loop, and so are the entry points called (as the simulator does).

#include "platform/safari/SafariServices.h"

#include <QString>

#include <sys/types.h>

#include <functional>
#include <memory>

namespace platform {
class Bundle;
}

namespace platform::safari {

class ExtensionProcessState;

class ExtensionProcess final : public ExtensionHandler
{
public:
    struct Events
    {
        // The process showed (or could not show) the popover that
        // popoverViewController() asked for.
        std::function<void(bool shown)> popover;
        // The process ended; the status as waitpid() reports it.
        std::function<void(int status)> finished;
    };

    // Starts the executable that the extension bundle's Info.json names
    // ("CFBundleExecutable", in Contents/MacOS). Its standard output and
    // error go to logFile, or to this process's standard error when empty.
    // Null with the reason in error when it cannot start.
    static std::unique_ptr<ExtensionProcess> start(const Bundle &extension, QString *error = nullptr,
                                                   const QString &logFile = {});
    // Closes the socket, which ends the process; one that has not ended
    // within 3 s is killed.
    ~ExtensionProcess() override;

    // The browser whose objects the extension reaches; without one every
    // request is answered without a value. Not owned; set on the starting thread.
    void setBrowser(Browser *browser);
    void setEvents(Events events);

    bool isRunning() const;
    pid_t pid() const;

    void messageReceived(const std::string &name, const Page &page,
                         const std::optional<nlohmann::json> &userInfo) override;
    void messageReceivedFromContainingApp(const std::string &name,
                                          const std::optional<nlohmann::json> &userInfo) override;
    void validateToolbarItem(const Window &window,
                             std::function<void(bool enabled, const QString &badgeText)> validation) override;
    void popoverWillShow(const Window &window) override;
    // The popover lives in the extension's process, which shows it itself
    // (Events::popover tells when); nothing to return here.
    QObject *popoverViewController() override;
    void pageWillNavigate(const Page &page, const std::optional<QUrl> &url) override;

private:
    ExtensionProcess() = default;
    std::shared_ptr<ExtensionProcessState> m_state;
};

} // namespace platform::safari
