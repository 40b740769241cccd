/*
 * Draws one of two images scaled to cover the component, with an optional caption on top, and
 * turns a press and release into onClick. mouseDown sets pressed, mouseUp clears it and fires
 * onClick, and paint picks the down image and down colour from toggled and pressed. Owners may
 * also write the public fields directly and repaint.
 */
#include "UI/Widgets/SimpleImageButton.h"

namespace KarvellMk2
{

SimpleImageButton::SimpleImageButton (const juce::Image& normal, const juce::Image& down)
    : normalImage (normal), downImage (down)
{
}

SimpleImageButton::SimpleImageButton (const juce::Image& both) : SimpleImageButton (both, both)
{
}

void SimpleImageButton::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void SimpleImageButton::setTextAlignment (int horizontal, int vertical)
{
    // Packs the two -1..+1 choices into one number from -4 to 4. For example (1, -1), right and
    // top, gives 1 - 3 = -2, which is topRight; (0, 0) falls to centred.
    switch (horizontal + 3 * vertical)
    {
        case 1:  justification = juce::Justification::centredRight; break;
        case 2:  justification = juce::Justification::bottomLeft; break;
        case 3:  justification = juce::Justification::centredBottom; break;
        case 4:  justification = juce::Justification::bottomRight; break;
        case -4: justification = juce::Justification::topLeft; break;
        case -3: justification = juce::Justification::centredTop; break;
        case -2: justification = juce::Justification::topRight; break;
        case -1: justification = juce::Justification::centredLeft; break;
        default: justification = juce::Justification::centred; break;
    }
    repaint();
}

void SimpleImageButton::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void SimpleImageButton::mouseUp (const juce::MouseEvent&)
{
    // Where the mouse is released does not matter: a press always clicks.
    if (! pressed)
        return;

    pressed = false;
    repaint();
    // onClick fires on each release that follows a press, so each click of a double-click fires it
    // as well, besides onDoubleClick.
    if (onClick)
        onClick();
}

void SimpleImageButton::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

void SimpleImageButton::paint (juce::Graphics& g)
{
    // toggled wins over the press; with showDownImageWhilePressed off, a press changes nothing
    // that is drawn.
    const bool down = toggled || (pressed && showDownImageWhilePressed);
    const juce::Image& image = down ? downImage : normalImage;

    if (image.isValid())
    {
        // fillDestination keeps the image's shape and covers the whole component, so an image of
        // another aspect ratio is cropped at its edges.
        const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::fillDestination)
                                   .getTransformToFit (image.getBounds().toFloat(), getLocalBounds().toFloat());
        g.drawImageTransformed (image, transform);
    }

    if (text.isNotEmpty())
    {
        // Both text colours start fully transparent, so a caption shows only once the owner sets
        // them.
        g.setColour (down ? textColourDown : textColour);
        g.setFont (font);
        g.drawFittedText (text, 0, 0, getWidth(), getHeight(), justification, 2, 0.0f);
    }
}

} // namespace KarvellMk2
