/*
 * Renders the square application icon at any requested size: a shaded rounded plate with a red
 * stripe and a knob turned 40 degrees clockwise from 12 o'clock. The plate, the stripe, the
 * outlines and, from 48 px up, the printed scale are drawn through one Graphics in a block that
 * closes before the knob is shaded. Below 48 px the knob is a flat disc with a thick pointer,
 * drawn in that same block. From 48 px up, shadeKnob renders it instead.
 */
#include "Images.h"

#include "ArtGeometry.h"
#include "KnobShader.h"
#include "Primitives.h"

#include <cmath>

namespace KarvellMk2::Art
{
// The application icon: the unit's knob on a dark plate with the red stripe.
// Small sizes get a flat, bolder knob that still reads at 16 pixels.
Image renderIcon (int size)
{
    auto img = newImage (size, size);
    const float s = (float) size;
    const Point<float> knobCentre { s * 0.5f, s * 0.44f };
    const float knobAngle = 40.0f * pi / 180.0f;
    // This threshold decides the plate inset, the stripe minimum, the bevel, the scale (size >= 48
    // is the same test) and which knob is drawn.
    const bool small = size < 48;
    {
        Graphics g (img);
        const auto plate = Rectangle<float> (s, s).reduced (small ? 0.5f : s * 0.04f);
        const float corner = s * 0.2f;
        const float line = jmax (1.0f, s / 64.0f);
        g.setGradientFill (ColourGradient (Colour (0xff45474c), 0.0f, plate.getY(), Colour (0xff17181a), 0.0f, plate.getBottom(), false));
        g.fillRoundedRectangle (plate, corner);
        g.setColour (accentRed);
        // Small icons get a stripe of at least 2 px. At 16 px, for example, 0.8 rounds to 1 and is
        // raised to 2. The stripe's top is also rounded to a whole pixel.
        const float stripeHeight = jmax (small ? 2.0f : 1.0f, std::round (s * 0.05f));
        g.fillRect (Rectangle<float> (plate.getX() + corner * 0.6f, std::round (plate.getBottom() - s * 0.16f), plate.getWidth() - corner * 1.2f, stripeHeight));
        if (! small)
        {
            g.setColour (Colours::white.withAlpha (0.14f));
            g.drawRoundedRectangle (plate.reduced (line), corner - line, line);
        }
        g.setColour (Colours::black);
        g.drawRoundedRectangle (plate, corner, line);
        if (size >= 48)
            drawDialScale (g, knobCentre, s * 0.33f, s * 0.38f, printColour, s * 0.022f, s * 0.014f);
        if (small)
        {
            const float r = s * 0.30f;
            const auto disc = Rectangle<float> (2.0f * r, 2.0f * r).withCentre (knobCentre);
            g.setGradientFill (ColourGradient (Colour (0xffa4a6aa), knobCentre.x, disc.getY(), Colour (0xff3c3d41), knobCentre.x, disc.getBottom(), false));
            g.fillEllipse (disc);
            g.setColour (Colours::black);
            g.drawEllipse (disc, jmax (1.0f, s / 24.0f));
            // (sin, -cos) measures the angle clockwise from 12 o'clock, the same convention as the
            // dial sweep, so 40 degrees points up and to the right.
            const Point<float> dir { std::sin (knobAngle), -std::cos (knobAngle) };
            Path pointer;
            pointer.startNewSubPath (knobCentre);
            pointer.lineTo (knobCentre + dir * (r * 0.95f));
            g.setColour (Colour (0xfffffbf0));
            g.strokePath (pointer, PathStrokeType (jmax (1.6f, s * 0.09f), PathStrokeType::curved, PathStrokeType::rounded));
        }
    }
    if (! small)
    {
        KnobStyle style;
        // 36 knurls from 128 px up, and 24 for sizes from 48 to 127.
        style.knurls = size >= 128 ? 36 : 24;
        style.skirtAlbedo = 0.05f;
        style.capAlbedo = 0.05f;
        shadeKnob (img, knobCentre, s * 0.30f, knobAngle, style);
    }
    return img;
}
} // namespace KarvellMk2::Art
