#pragma once

// The value text beside a large dial: shown while the dial is dragged or the
// pointer rests on it, flashed when the unit changes it, and faded out
// shortly after. It also opens for typing, like the section dials' texts.
// It takes no clicks unless it is being typed into, so the dial under it
// keeps its drag.

#include "UI/Widgets/SimpleEditLabel.h"

namespace KarvellMk2
{

class ValueReadout : public SimpleEditLabel, private juce::Timer
{
public:
    // How long the text stays after the last reason to show it, and how
    // long it then takes to fade.
    explicit ValueReadout (int holdMs = 1200, int fadeMs = 300);

    void setTimings (int holdMs, int fadeMs);

    // Shown for as long as held (drag, hover); the fade starts at release.
    void setHeld (bool held);
    // Shown now, fading after the hold time.
    void flash();
    // Opens the text for typing (Return on the dial, "Type a value...").
    void startTyping();

    // Visible with some opacity left.
    bool isShown() const noexcept { return isVisible() && getAlpha() > 0.0f; }

    void paint (juce::Graphics&) override;
    void editorAboutToBeHidden (juce::TextEditor*) override;

private:
    void timerCallback() override;
    void restartHold();

    int holdMs;
    int fadeMs;
    bool held = false;
    juce::uint32 holdEnds = 0; // millisecond counter
};

} // namespace KarvellMk2
