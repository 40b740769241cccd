#pragma once

// What a window manager sends when the player closes a window (Alt+F4, the
// taskbar's close): a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
// A bare X server has no window manager, so the test sends it itself.

#include <dlfcn.h>
#include <string>

namespace EditorTest
{

namespace detail
{
    inline void* x11Library() { return dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL); }
}

// A window manager makes the atoms of its protocol when it starts, and a
// program looks them up when it opens the display: on a bare X server they
// must be made before the program starts. The test's server keeps them
// (it runs with -noreset).
inline bool makeWindowManagerAtoms()
{
    void* x11 = detail::x11Library();
    if (x11 == nullptr)
        return false;
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    if (openDisplay == nullptr || closeDisplay == nullptr || internAtom == nullptr)
        return false;
    void* display = openDisplay (nullptr);
    if (display == nullptr)
        return false;
    bool made = true;
    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE" })
        made = internAtom (display, name, 0) != 0 && made;
    closeDisplay (display);
    return made;
}

inline bool sendWindowManagerClose (unsigned long window)
{
    void* x11 = detail::x11Library();
    if (x11 == nullptr)
        return false;

    // The few Xlib declarations needed, as Xlib lays them out on 64-bit Linux.
    struct ClientMessage
    {
        int type;
        unsigned long serial;
        int sendEvent;
        void* display;
        unsigned long window;
        unsigned long messageType;
        int format;
        long data[5];
    };
    union Event
    {
        int type;
        ClientMessage client;
        long pad[24];
    };
    constexpr int clientMessageType = 33; // ClientMessage
    constexpr long noEventMask = 0;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using SendEvent = int (*) (void*, unsigned long, int, long, Event*);
    using Flush = int (*) (void*);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (x11, "XCloseDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto sendEvent = reinterpret_cast<SendEvent> (dlsym (x11, "XSendEvent"));
    auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
    if (openDisplay == nullptr || closeDisplay == nullptr || internAtom == nullptr || sendEvent == nullptr || flush == nullptr)
        return false;

    void* display = openDisplay (nullptr);
    if (display == nullptr)
        return false;
    Event event {};
    event.client.type = clientMessageType;
    event.client.display = display;
    event.client.window = window;
    event.client.messageType = internAtom (display, "WM_PROTOCOLS", 0);
    event.client.format = 32;
    event.client.data[0] = (long) internAtom (display, "WM_DELETE_WINDOW", 0);
    event.client.data[1] = 0; // CurrentTime
    const bool sent = sendEvent (display, window, 0, noEventMask, &event) != 0;
    flush (display);
    closeDisplay (display);
    return sent;
}

inline bool sendWindowManagerClose (const std::string& windowId)
{
    return ! windowId.empty() && sendWindowManagerClose (std::stoul (windowId));
}

} // namespace EditorTest
