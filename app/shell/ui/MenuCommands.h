#pragma once

#include "app/preferences/FrameActions.h"
#include "app/preferences/ShortcutChord.h"
#include "app/preferences/ShortcutCommand.h"

#include <QString>

#include <functional>
#include <optional>

namespace shortcuts {
class ShortcutStore;
}

namespace shell {

class CaptureControl;
class FeedbackControl;
class OnboardingControl;
class UpdateControl;

// The key a chord is shown with in a menu: the Qt key and its printed name.
struct KeyEquivalent
{
    int key = 0;
    QString name;

    bool operator==(const KeyEquivalent &) const = default;
};

// The key a chord prints as in a menu, on the current layout: Delete and
// Backspace by their key codes, F1 to F20, or one printed character. Nothing
// for "Space", the "Key N" fallback names and longer layout texts.
std::optional<KeyEquivalent> keyEquivalent(const preferences::ShortcutChord &chord);

// The text a command's menu item shows after its title: its first current
// chord through chordLabel(), "" when it has none that can be shown. An
// uncustomised zoomIn on a layout where its key prints "=" shows Ctrl++.
QString effectiveShortcutLabel(const shortcuts::ShortcutStore &store, preferences::ShortcutCommand command);

// The controllers and the window in front, as the menus read them when they
// are about to show or an item is chosen.
struct MenuContext
{
    CaptureControl *capture = nullptr;
    UpdateControl *updates = nullptr;
    OnboardingControl *onboarding = nullptr;
    FeedbackControl *feedback = nullptr;
    // The library window in front, when one is.
    std::optional<preferences::FrameActions> actions;
    std::function<void()> openSettings = [] {};
    std::function<void()> openFeedback = [] {};
};

// The menu bar's commands: titles, enabled states and actions, built from the
// command model and the context. One path: a chord the shortcut store routes
// and a chosen menu item both end in run().
class QuillmoteCommands
{
public:
    explicit QuillmoteCommands(MenuContext context) : m_context(std::move(context)) {}

    static QString title(preferences::ShortcutCommand command);

    // The onboarding overlay shows a step.
    bool modalPresented() const;
    bool isEnabled(preferences::ShortcutCommand command) const;
    void run(preferences::ShortcutCommand command) const;

    bool checkForUpdatesEnabled() const;
    void checkForUpdates() const;
    bool gettingStartedEnabled() const;
    void gettingStarted() const;

    const MenuContext &context() const { return m_context; }

private:
    bool recording() const;

    MenuContext m_context;
};

} // namespace shell
