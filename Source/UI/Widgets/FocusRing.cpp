/*
 * A passive overlay that ring() places over the focused control, with its bounds grown by margin
 * on each side. paint draws a faint outer stroke and a solid inner one, as a circle or as a
 * rounded box.
 */
#include "UI/Widgets/FocusRing.h"

namespace KarvellMk2
{

FocusRing::FocusRing()
{
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

void FocusRing::ring (juce::Rectangle<int> area, Shape newShape)
{
    if (area.isEmpty())
    {
        setVisible (false);
        return;
    }
    shape = newShape;
    setBounds (area.expanded (margin));
    setVisible (true);
    repaint();
}

void FocusRing::paint (juce::Graphics& g)
{
    // Inset, so the 2 px stroke and the faint line one pixel outside it stay within the bounds.
    auto box = getLocalBounds().toFloat().reduced (1.5f);
    if (shape == Shape::Round)
    {
        const float side = juce::jmin (box.getWidth(), box.getHeight());
        box = box.withSizeKeepingCentre (side, side);
        g.setColour (colour.withAlpha (0.35f));
        g.drawEllipse (box.expanded (1.0f), 1.0f);
        g.setColour (colour);
        g.drawEllipse (box, 2.0f);
        return;
    }
    g.setColour (colour.withAlpha (0.35f));
    g.drawRoundedRectangle (box.expanded (1.0f), 8.0f, 1.0f);
    g.setColour (colour);
    g.drawRoundedRectangle (box, 7.0f, 2.0f);
}

} // namespace KarvellMk2
