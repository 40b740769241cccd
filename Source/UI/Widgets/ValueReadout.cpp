/*
 * Shows a dial's value text on a dark rounded box, at full opacity while held or until the hold
 * time ends, then fades it on a 30 ms timer and hides it. setHeld, flash and the end of typing all
 * restart the hold through restartHold; typing stops the timer and takes clicks until the editor
 * closes.
 */
#include "UI/Widgets/ValueReadout.h"

namespace KarvellMk2
{

ValueReadout::ValueReadout (int hold, int fade) : holdMs (hold), fadeMs (fade)
{
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

void ValueReadout::setTimings (int hold, int fade)
{
    // Negative times count as zero; a zero fade hides the readout on the first tick after the
    // hold.
    holdMs = juce::jmax (0, hold);
    fadeMs = juce::jmax (0, fade);
}

void ValueReadout::setHeld (bool shouldHold)
{
    held = shouldHold;
    restartHold();
}

void ValueReadout::flash()
{
    restartHold();
}

void ValueReadout::restartHold()
{
    holdEnds = juce::Time::getMillisecondCounter() + (juce::uint32) holdMs;
    setAlpha (1.0f);
    setVisible (true);
    startTimer (30);
}

void ValueReadout::startTyping()
{
    stopTimer();
    setAlpha (1.0f);
    setVisible (true);
    setInterceptsMouseClicks (true, true);
    showEditor();
}

void ValueReadout::editorAboutToBeHidden (juce::TextEditor* editor)
{
    SimpleEditLabel::editorAboutToBeHidden (editor);
    setInterceptsMouseClicks (false, false);
    restartHold();
}

void ValueReadout::timerCallback()
{
    if (isBeingEdited())
        return;
    const auto now = juce::Time::getMillisecondCounter();
    if (held || now < holdEnds)
    {
        setAlpha (1.0f);
        return;
    }
    // Example: with fadeMs 300, a tick 150 ms past holdEnds gives alpha 0.5.
    const float faded = fadeMs > 0 ? 1.0f - (float) (now - holdEnds) / (float) fadeMs : 0.0f;
    if (faded <= 0.0f)
    {
        stopTimer();
        setVisible (false);
        // Opacity goes back to full so that the next show starts opaque.
        setAlpha (1.0f);
        return;
    }
    setAlpha (faded);
}

void ValueReadout::paint (juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xE0101010));
    g.fillRoundedRectangle (box, 6.0f);
    g.setColour (juce::Colour (0xFF5A5A5A));
    g.drawRoundedRectangle (box, 6.0f, 1.0f);
    if (isBeingEdited())
        return; // the editor draws the text
    g.setColour (findColour (juce::Label::textColourId));
    g.setFont (getFont());
    g.drawFittedText (getText(), getLocalBounds().reduced (4, 0), juce::Justification::centred, 1, 0.8f);
}

} // namespace KarvellMk2
