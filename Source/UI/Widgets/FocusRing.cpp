#include "UI/Widgets/FocusRing.h"

namespace KarvellMk2
{

FocusRing::FocusRing()
{
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

void FocusRing::ring (juce::Rectangle<int> area)
{
    if (area.isEmpty())
    {
        setVisible (false);
        return;
    }
    setBounds (area.expanded (margin));
    setVisible (true);
}

void FocusRing::paint (juce::Graphics& g)
{
    const auto box = getLocalBounds().toFloat().reduced (1.5f);
    g.setColour (colour.withAlpha (0.35f));
    g.drawRoundedRectangle (box.expanded (1.0f), 8.0f, 1.0f);
    g.setColour (colour);
    g.drawRoundedRectangle (box, 7.0f, 2.0f);
}

} // namespace KarvellMk2
