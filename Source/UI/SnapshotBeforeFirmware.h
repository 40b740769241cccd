#pragma once

// Before a firmware update the whole unit is copied into the tone history.
// The copy is tried but not required: an update is the way out of a unit
// that needs one or is failing, exactly when reads may fail. So a copy that
// cannot be kept is named to the player, who may go on without it. The copy
// runs as a task of the service; this waits for it on the message thread by
// polling, so the window goes on drawing the overlay's progress meanwhile.

#include "Model/KarvellMk2EditorService.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace KarvellMk2
{

class SnapshotBeforeFirmware : private juce::Timer
{
public:
    // Asks a question with these buttons, returns the index chosen (-1: closed).
    using Ask = std::function<int (const juce::String& title, const juce::String& message, const juce::StringArray& buttons)>;

    SnapshotBeforeFirmware (KarvellMk2EditorService& service, Ask ask, int pollMs = 10);
    ~SnapshotBeforeFirmware() override;

    // Keeps the copy, then runs `update`; when the copy fails, runs it only if
    // the player says so. With the history off or no unit, runs it at once. A second
    // call while a copy is being kept is ignored (false).
    bool keepCopyThen (std::function<void()> update);

    bool isWaiting() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override;
    void copyFailed (const juce::String& why);

    KarvellMk2EditorService& service;
    Ask ask;
    int interval;
    TaskOutcomePtr copy;
    std::function<void()> then;
};

} // namespace KarvellMk2
