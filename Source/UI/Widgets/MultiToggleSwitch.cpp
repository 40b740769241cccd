/*
 * Splits the height among the segments in proportion to their weights, and turns the y of a press
 * or drag into the segment under it, which it reports through onChange. paint draws only the image
 * of the index set by the owner.
 */
#include "UI/Widgets/MultiToggleSwitch.h"

namespace KarvellMk2
{

void MultiToggleSwitch::mouseDown (const juce::MouseEvent& e)
{
    pick (e.getMouseDownY());
}

void MultiToggleSwitch::mouseDrag (const juce::MouseEvent& e)
{
    // A drag beyond the top or bottom hits no segment, so nothing is reported.
    pick (e.getMouseDownY() + e.getDistanceFromDragStartY());
}

void MultiToggleSwitch::pick (int y)
{
    if (! onChange)
        return;

    float total = 0.0f;
    for (const auto& segment : segments)
        total += segment.weight;

    // Segment edges are computed in single precision and truncated, so the
    // rounding remainder at the bottom belongs to no segment.
    const float height = (float) getHeight();
    int top = 0;
    int hit = -1;
    for (size_t i = 0; i < segments.size(); ++i)
    {
        // Example: three weights of 1 on 100 px give bottoms of 33, 66 and 99, so y 99 hits
        // nothing.
        const int bottom = (int) (segments[i].weight / total * height + (float) top);
        if (top <= y && y < bottom)
        {
            hit = (int) i;
            break;
        }
        top = bottom;
    }

    // Without notifyOnSameIndex, staying on the current segment reports nothing, so a drag within
    // it does not repeat.
    if (hit < 0 || (hit == index && ! notifyOnSameIndex))
        return;

    onChange (hit);
}

void MultiToggleSwitch::paint (juce::Graphics& g)
{
    if (index < 0 || index >= (int) segments.size())
        return;

    const juce::Image& image = segments[(size_t) index].image;
    if (image.isValid())
        g.drawImageWithin (image, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement (0), false);
}

} // namespace KarvellMk2
