#pragma once

// The extension's entry points. The browser creates handlers at will and calls
// them on any thread; a handler keeps nothing of its own. It checks and
// decodes on the calling thread and hands everything that touches the
// controller, its page channel or the styled windows to the main thread.

#include "safari-extension/SafariCaptureController.h"

#include "platform/safari/SafariServices.h"

#include <QImage>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace safariextension {

class SafariExtensionHandler final : public platform::safari::ExtensionHandler
{
public:
    // Bytes of UTF-8 or of compact JSON.
    static constexpr std::size_t maximumChunkIDBytes = 64;
    static constexpr std::size_t maximumChunkDocumentBytes = 64;
    static constexpr std::int64_t maximumChunkIndex = 4095;
    static constexpr std::size_t maximumChunkTextBytes = 0x80000;
    static constexpr std::size_t maximumReplyBytes = 0x90000;
    static constexpr std::size_t maximumAppMessageBytes = 0x40000;
    // Toolbar validation waits this long for the window's toolbar item.
    static constexpr std::chrono::seconds toolbarItemTimeout{3};

    static inline const char *applicationMessageName = "quillmote";

    // The controller the handler works on, read on the main thread; the
    // process's shared() one unless a test gives another.
    using ControllerSource = std::function<SafariCaptureController &()>;
    // The popover's controller object; called on the main thread.
    using PopoverProvider = std::function<QObject *()>;

    explicit SafariExtensionHandler(ControllerSource controller = {});

    // Set once by the plug-in (main thread).
    static void setPopoverProvider(PopoverProvider provider);
    // The toolbar image given to each window's toolbar item: the extension
    // bundle's "ToolbarIcon@2x.png", loaded once (64 × 64 pixels, 32 × 32
    // points). A test may give its own before the first validation.
    static std::optional<QImage> toolbarIcon();
    static void useToolbarIcon(std::optional<QImage> icon);
    // Whether the window's toolbar item has been given the icon (main thread).
    static bool isStyled(const platform::safari::Window &window);

    // The field text of a rejected reply's log line for a decoding path such
    // as "discovery.videos[0].geometry.x": at most 8 components, a position
    // as "item", a name outside the reply's own field names as "unknown".
    static QString loggedField(const std::string &path);

    void messageReceived(const std::string &name, const platform::safari::Page &page,
                         const std::optional<nlohmann::json> &userInfo) override;
    void messageReceivedFromContainingApp(const std::string &name,
                                          const std::optional<nlohmann::json> &userInfo) override;
    void validateToolbarItem(const platform::safari::Window &window,
                             std::function<void(bool enabled, const QString &badgeText)> validation) override;
    void popoverWillShow(const platform::safari::Window &window) override;
    QObject *popoverViewController() override;
    void pageWillNavigate(const platform::safari::Page &page, const std::optional<QUrl> &url) override;

private:
    ControllerSource m_controller;
};

} // namespace safariextension
