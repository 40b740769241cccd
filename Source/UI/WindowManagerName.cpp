#include "WindowManagerName.h"

#include <map>

#if JUCE_LINUX
 #include <X11/Xatom.h>
 #include <X11/Xlib.h>
#endif

namespace KarvellMk2
{

#if JUCE_LINUX
namespace
{
// A connection of our own, opened once on the message thread and kept for the
// program's life: the framework's is private to it. Only properties are set
// on it, and each change is flushed at once, so the two never race.
Display* ownDisplay()
{
    static Display* const display = XOpenDisplay (nullptr);
    return display;
}

// The UTF-8 name last set on each native window: the title is asked for on
// every batch of unit reports, and only a change may cost a trip to the server.
std::map<::Window, juce::String>& namesSet()
{
    static std::map<::Window, juce::String> names;
    return names;
}

::Window nativeWindowOf (juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    return peer != nullptr ? (::Window) reinterpret_cast<uintptr_t> (peer->getNativeHandle()) : 0;
}
} // namespace
#endif

void setWindowManagerName (juce::Component& topLevel, const juce::String& title)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (topLevel.getName() != title)
        topLevel.setName (title);
#if JUCE_LINUX
    auto* display = ownDisplay();
    const auto window = nativeWindowOf (topLevel);
    if (display == nullptr || window == 0)
        return;
    auto& known = namesSet()[window];
    if (known == title)
        return;
    known = title;
    const auto utf8 = XInternAtom (display, "UTF8_STRING", False);
    const auto* text = reinterpret_cast<const unsigned char*> (title.toRawUTF8());
    const int length = (int) title.getNumBytesAsUTF8();
    for (const char* property : { "_NET_WM_NAME", "_NET_WM_ICON_NAME" })
        XChangeProperty (display, window, XInternAtom (display, property, False), utf8, 8, PropModeReplace, text, length);
    XFlush (display);
#endif
}

juce::String getWindowManagerName (juce::Component& topLevel)
{
    JUCE_ASSERT_MESSAGE_THREAD
#if JUCE_LINUX
    auto* display = ownDisplay();
    const auto window = nativeWindowOf (topLevel);
    if (display == nullptr || window == 0)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    juce::String name;
    if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_NAME", False), 0, 1024, False,
                            XInternAtom (display, "UTF8_STRING", False), &type, &format, &items, &after, &data) == Success
        && data != nullptr && format == 8)
        name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
    if (data != nullptr)
        XFree (data);
    return name;
#else
    juce::ignoreUnused (topLevel);
    return {};
#endif
}

} // namespace KarvellMk2
