#pragma once

// A bare X server (Xvfb without a window manager) has never interned the
// window-manager atoms such as "WM_PROTOCOLS" and "WM_STATE". The framework
// only looks these up (it expects a window manager to have made them) and
// uses some unchecked when it creates a window, which kills the process with
// BadAtom. Interning them does what any window manager does at start-up.
// The connection stays open for the life of the process: Xvfb resets itself,
// forgetting every atom, when its last client leaves.

#include <dlfcn.h>
#include <initializer_list>

namespace KarvellMk2Test
{

inline bool internWindowManagerAtoms()
{
    static const bool interned = []
    {
        void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (x11 == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));

        bool done = false;
        if (openDisplay != nullptr && internAtom != nullptr)
        {
            if (void* display = openDisplay (nullptr))
            {
                done = true;
                for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                          "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                    done = internAtom (display, name, 0) != 0 && done; // a round trip: made when it returns
            }
        }
        return done;
    }();
    return interned;
}

} // namespace KarvellMk2Test
