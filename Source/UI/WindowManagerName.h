#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2
{

// The framework names a window only through the window manager's oldest
// property (WM_NAME). Taskbars and window switchers read the newer UTF-8 one
// first (_NET_WM_NAME), and without it some show a title such as
// "Karvell Mk2 Editor — Preset 3" garbled. This sets both: the framework's
// own, then the UTF-8 pair (_NET_WM_NAME and _NET_WM_ICON_NAME) on the
// window's native handle. A window without a peer, or a display that cannot be
// opened, keeps the framework's name alone.
void setWindowManagerName (juce::Component& topLevel, const juce::String& title);

// What the window manager would read as the window's UTF-8 name ("" if none
// is set): lets tests check the property as a taskbar sees it.
juce::String getWindowManagerName (juce::Component& topLevel);

} // namespace KarvellMk2
