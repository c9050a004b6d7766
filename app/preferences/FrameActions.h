#pragma once

#include "app/preferences/ShortcutCommand.h"

#include <functional>

namespace preferences {

// What the library window in front offers the menu bar. The window builds it
// each time it is asked; the menus never keep it.
struct FrameActions
{
    // Copies the selected frames to the clipboard.
    std::function<void()> copy = [] {};
    // Both act only while the window's grid has the focus and find can run.
    std::function<void()> selectAll = [] {};
    std::function<void()> clearSelection = [] {};
    // While the Info panel shows, Copy and Select All never fall back to frames.
    bool infoPresented = false;
    std::function<bool(ShortcutCommand)> canRun = [](ShortcutCommand) { return false; };
    std::function<void(ShortcutCommand)> run = [](ShortcutCommand) {};
};

} // namespace preferences
