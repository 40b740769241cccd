/*
 * Draws images[index] stretched to fill the button. When there is a caption and a colour for that
 * index, it draws the text over the image in that colour. onClick fires on the press itself.
 */
#include "UI/Widgets/MultiImageButton.h"

namespace KarvellMk2
{

MultiImageButton::MultiImageButton (std::vector<juce::Image> stateImages) : images (std::move (stateImages))
{
}

void MultiImageButton::setText (const juce::String& newText)
{
    text = newText;
    repaint();
}

void MultiImageButton::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void MultiImageButton::mouseUp (const juce::MouseEvent&)
{
}

void MultiImageButton::paint (juce::Graphics& g)
{
    // An index without a valid image draws no image, but the caption can still be drawn.
    const bool indexHasImage = index >= 0 && index < (int) images.size();
    if (indexHasImage && images[(size_t) index].isValid())
        g.drawImageWithin (images[(size_t) index], 0, 0, getWidth(), getHeight(),
                           juce::RectanglePlacement::fillDestination, false);

    if (text.isNotEmpty() && index >= 0 && index < (int) textColours.size())
    {
        g.setColour (textColours[(size_t) index]);
        g.setFont (font);
        // Fitted into at most two lines.
        g.drawFittedText (text, 0, 0, getWidth(), getHeight(), justification, 2, 0.0f);
    }
}

} // namespace KarvellMk2
