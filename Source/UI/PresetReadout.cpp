/*
 * Shows the unit's preset as a lit digit from 1 to 7, or a dash, with an amber star while edits
 * are unsaved. setPreset stores the values and repaints, paint draws them, and a click calls
 * onClick.
 */
#include "PresetReadout.h"

namespace KarvellMk2
{

PresetReadout::PresetReadout()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTitle ("Preset");
}

void PresetReadout::setPreset (int newNumber, bool newModified)
{
    // Any number outside 1 to 7 becomes 0, the dash case shared by getText and paint.
    if (newNumber < 1 || newNumber > 7)
        newNumber = 0;
    // Nothing is repainted when neither value changed.
    if (newNumber == number && newModified == modified)
        return;
    number = newNumber;
    modified = newModified;
    repaint();
}

juce::String PresetReadout::getText() const
{
    if (number == 0)
        return "-";
    return juce::String (number) + (modified ? " *" : "");
}

void PresetReadout::paint (juce::Graphics& g)
{
    // A small display window under the switch's caption: dark glass, a lit
    // digit, the edit mark in amber.
    const auto box = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (juce::Colour (0xFF0B0D0E));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (juce::Colour (0xFF3A3D40));
    g.drawRoundedRectangle (box, 5.0f, 1.5f);

    auto area = getLocalBounds().reduced (2);
    const float height = (float) area.getHeight();
    g.setColour (juce::Colour (0xFFE6EDF2));
    g.setFont (juce::Font (height * 0.8f, juce::Font::bold));
    g.drawText (number == 0 ? juce::String ("-") : juce::String (number), area, juce::Justification::centred, false);

    if (modified)
    {
        g.setColour (juce::Colour (0xFFE8A33C));
        g.setFont (juce::Font (height * 0.7f, juce::Font::bold));
        // The star is drawn at the top of the right third of the area.
        g.drawText ("*", area.removeFromRight (area.getWidth() / 3), juce::Justification::centredTop, false);
    }
}

void PresetReadout::mouseUp (const juce::MouseEvent& e)
{
    // onClick fires only if the mouse is released inside the readout, so dragging off it cancels
    // the click.
    if (onClick && getLocalBounds().contains (e.getPosition()))
        onClick();
}

} // namespace KarvellMk2
