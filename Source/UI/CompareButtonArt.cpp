/*
 * Paints the compare key into a transparent image of the fixed button size, in layers: a dark
 * recess, a graded face with a top highlight, an amber lamp that is lit or dark, and the label
 * over a shadow.
 */
#include "CompareButtonArt.h"

namespace KarvellMk2
{

juce::Image drawCompareButton (bool on)
{
    using namespace juce;
    Image img (Image::ARGB, compareButtonWidth, compareButtonHeight, true, SoftwareImageType());
    Graphics g (img);
    // Inset by half a pixel so that the outline falls on pixel centres and stays inside the image.
    const Rectangle<float> r { 0.5f, 0.5f, (float) compareButtonWidth - 1.0f, (float) compareButtonHeight - 1.0f };

    // The key: a recess, a dark graded face and a highlight along its top edge.
    g.setColour (Colours::black.withAlpha (0.85f));
    g.fillRoundedRectangle (r, 6.0f);
    const auto face = r.reduced (1.5f);
    ColourGradient grad (Colour (0xff45474c), 0.0f, face.getY(), Colour (0xff1c1d20), 0.0f, face.getBottom(), false);
    grad.addColour (0.5, Colour (0xff2c2d31));
    g.setGradientFill (grad);
    g.fillRoundedRectangle (face, 5.0f);
    // The highlight fades from the face's top to its middle, so only the upper part of the rim is
    // drawn light.
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.26f), 0.0f, face.getY(), Colours::white.withAlpha (0.0f), 0.0f,
                                       face.getCentreY(), false));
    g.drawRoundedRectangle (face.reduced (0.5f), 4.5f, 1.0f);

    const Point<float> lamp { 15.0f, 14.0f };
    const Colour amber (0xffffa020);
    if (on)
    {
        // Lit: a wide radial glow spreads from the lamp across the face out to x 92, then a
        // tighter halo of radius 9 sits around the bulb.
        g.setGradientFill (ColourGradient (amber.withAlpha (0.28f), lamp.x, lamp.y, amber.withAlpha (0.0f), 92.0f, lamp.y, true));
        g.fillRoundedRectangle (face, 4.0f);
        g.setGradientFill (ColourGradient (amber.withAlpha (0.6f), lamp.x, lamp.y, amber.withAlpha (0.0f), lamp.x + 9.0f, lamp.y, true));
        g.fillEllipse (Rectangle<float> (18.0f, 18.0f).withCentre (lamp));
        g.setGradientFill (ColourGradient (Colour (0xfffff0c0), lamp.x - 1.0f, lamp.y - 1.5f, Colour (0xffe07a08), lamp.x + 3.5f,
                                           lamp.y + 3.5f, true));
    }
    else
        g.setGradientFill (ColourGradient (Colour (0xff5a4216), lamp.x - 1.0f, lamp.y - 1.5f, Colour (0xff201606), lamp.x + 3.5f,
                                           lamp.y + 3.5f, true));
    // Both branches leave the bulb's gradient set, so this one fill draws either the lit or the
    // dark bulb.
    g.fillEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp));
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp), 0.8f);

    // Printed: a dark edge under the letters.
    const Font font = Font (13.0f, Font::bold).withExtraKerningFactor (0.10f);
    // The label sits to the right of the lamp, from x 26 to 92.
    const Rectangle<float> textArea { 26.0f, 5.0f, 66.0f, 19.0f };
    g.setFont (font);
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawText ("COMPARE", textArea.translated (0.0f, 1.0f), Justification::centred, false);
    g.setColour (on ? Colour (0xfffff2dc) : Colour (0xffa9a9a7));
    g.drawText ("COMPARE", textArea, Justification::centred, false);
    return img;
}

} // namespace KarvellMk2
