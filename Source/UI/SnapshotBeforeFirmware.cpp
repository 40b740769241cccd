#include "SnapshotBeforeFirmware.h"

#include "Files/HistorySettings.h"
#include "Files/ToneHistory.h"
#include "UI/FailureText.h"

namespace KarvellMk2
{

SnapshotBeforeFirmware::SnapshotBeforeFirmware (KarvellMk2EditorService& s, Ask a, int pollMs)
    : service (s), ask (std::move (a)), interval (pollMs)
{
}

SnapshotBeforeFirmware::~SnapshotBeforeFirmware()
{
    stopTimer();
}

bool SnapshotBeforeFirmware::keepCopyThen (std::function<void()> update)
{
    if (isTimerRunning())
        return false;

    // The same switch the service's copies follow: off means no copy and no
    // question. Without a unit there is nothing to copy, and the update itself says it cannot start.
    if (service.getState() == KarvellMk2EditorService::NotConnected
        || ! Veltrinox::HistorySettings::load (Veltrinox::HistorySettings::defaultFile()).enabled)
    {
        update();
        return true;
    }

    then = std::move (update);
    TaskOutcomePtr started;
    const auto result = service.keepUnitSnapshot (Veltrinox::SnapshotOperation::firmware, &started);
    if (result.failed() || started == nullptr)
    {
        copyFailed (failureText (result, juce::String (service.getLastError())));
        return true;
    }
    copy = std::move (started);
    startTimer (interval);
    return true;
}

void SnapshotBeforeFirmware::timerCallback()
{
    if (copy != nullptr && ! copy->isFinished())
        return;
    stopTimer();
    const auto result = copy != nullptr ? copy->getResult() : Veltrinox::Result { false, "Task cancelled" };
    copy.reset();
    if (result.ok)
    {
        auto update = std::move (then);
        then = nullptr;
        if (update)
            update();
        return;
    }
    // The service words its own failure fully (with the values) as its last error.
    const auto lastError = service.getLastError();
    copyFailed (failureText (result, lastError.empty() ? juce::String ("the unit cannot be read") : juce::String (lastError)));
}

void SnapshotBeforeFirmware::copyFailed (const juce::String& reason)
{
    auto update = std::move (then);
    then = nullptr;

    // The service's own text may already say what could not be kept.
    juce::String why = reason.trim();
    const juce::String head = "Could not keep a copy of the unit: ";
    if (why.startsWith (head))
        why = why.substring (head.length());
    if (why.endsWith ("; nothing was changed"))
        why = why.dropLastCharacters (juce::String ("; nothing was changed").length());
    if (why.isEmpty())
        why = "the unit cannot be read";

    const juce::String message = head + why + ". Update the firmware anyway?";
    const int answer = ask ? ask ("No Copy Kept", message, { "Update Anyway", "Cancel" }) : -1;
    Veltrinox::logMessage (Veltrinox::LogLevel::Info, "%s: %s", message.toRawUTF8(), answer == 0 ? "Update Anyway" : "Cancel");
    if (answer == 0 && update)
        update();
}

} // namespace KarvellMk2
