/*
 * Holds one image and paints it over the component's whole bounds, repainting whenever setImage
 * replaces it.
 */
#include "UI/Widgets/StaticImage.h"

namespace KarvellMk2
{

void StaticImage::setImage (const juce::Image& i)
{
    image = i;
    repaint();
}

void StaticImage::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    // stretchToFit ignores the image's aspect ratio.
    g.drawImageTransformed (image, juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                       .getTransformToFit (image.getBounds().toFloat(), getLocalBounds().toFloat()));
}

} // namespace KarvellMk2
