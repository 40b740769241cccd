#pragma once

// The panel's compare: the button, the menu item and the shortcut start and
// end it; every edit goes through beginEdit first, which ends a compare
// instead of editing the stored preset; and each attach looks for an edit a
// compare left on disk (after a quit, an unplugged unit or a failure) and
// puts it back, asking first when the unit has changed since.

#include "Model/CompareSession.h"
#include "UI/TaskFollower.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace KarvellMk2
{

class MainComponent;

class CompareCommands
{
public:
    CompareCommands (MainComponent& panel, KarvellMk2EditorService& service);
    ~CompareCommands();

    CompareCommands (const CompareCommands&) = delete;
    CompareCommands& operator= (const CompareCommands&) = delete;

    // Where the edit is kept while comparing; without one compare is never
    // offered. Replaces the session (only while not comparing).
    void setHeldEditFile (const juce::File& file);
    CompareSession& getSession() noexcept { return *session; }

    bool isComparing() const noexcept { return session->isComparing(); }
    // The button and the menu item are on: a compare can start or end now.
    bool isAvailable() const;
    // Starts a compare, or ends the one running.
    void toggle();
    // The gate every edit passes: true when the edit may go ahead. While
    // comparing it starts bringing the edit back and returns false, so the
    // stored preset is never edited.
    bool beginEdit();
    // Quitting: starts bringing a compared edit back; true when it is on its
    // way (the quit waits for the unit as for any transfer). The edit is on
    // disk either way.
    bool endForQuit();

    // The panel's update calls this whenever the service's state may have
    // changed: attaching and leaving show there.
    void serviceStateChanged();

    // The look changed (phase, availability): the panel redraws.
    std::function<void()> onChanged;

private:
    void started (bool ok);
    void ended (bool ok);
    void lookForHeldEdit();
    void putBackHeldEdit (const Veltrinox::HeldEdit& held);
    void changed();

    MainComponent& panel;
    KarvellMk2EditorService& service;
    std::unique_ptr<CompareSession> session;
    TaskFollower follower;
    bool attached = false;      // a unit was attached at the last look
    bool lookedForHeld = false; // this attach has looked for a held edit
};

} // namespace KarvellMk2
