#pragma once

// What the status overlay shows for a service state, kept apart from the
// panel so that every state, reachable or not, can be checked on its own.

#include "OverlayComponent.h"

namespace KarvellMk2
{

struct OverlayStatus
{
    juce::String text;          // empty: the overlay is hidden
    bool busy = false;          // the spinner turns
    bool showsProgress = false; // the progress bar shows the latest progress
    bool isError = false;
};

// `state` is a KarvellMk2EditorService::State value; any other value shows
// nothing. `notConnectedHint`, when not empty, becomes the second line of
// "Not Connected". `builtInFirmware`: the build carries a firmware image, so
// "Update Firmware" is on the menu; otherwise only the file command is.
// `idleNotice`, when not empty, is shown over an idle panel (its first line
// above the rest) until the player clicks it away.
OverlayStatus overlayStatusFor (int state, const juce::String& lastError, const juce::String& notConnectedHint = {},
                                bool builtInFirmware = false, const juce::String& idleNotice = {});

// Applies a status to a display: visibility, text, spinner, then progress
// (`progress` when the state shows a bar, else hidden).
void showOverlayStatus (iStatusDisplay& display, const OverlayStatus& status, double progress);

} // namespace KarvellMk2
