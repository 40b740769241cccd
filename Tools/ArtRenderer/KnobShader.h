#pragma once

#include <juce_graphics/juce_graphics.h>

namespace KarvellMk2::Art
{
using namespace juce;

// ---------------------------------------------------------------------------
// The knob, shaded pixel by pixel: a black skirt with a spun finish and a
// pointer notch, a knurled grip ring and a spun cap with the pointer line.
// Radii are in units of the skirt radius. The light is fixed above the
// panel, so only the knurls and the pointer turn from frame to frame.
struct KnobStyle
{
    float skirtAlbedo = 0.035f;
    float capAlbedo = 0.03f;
    float knurlAlbedo = 0.09f;
    int knurls = 36;
    bool skirtPointer = true;
};

// Draws the knob with its skirt radius `radius` at `centre`, the pointer at
// `angle` (clockwise from 12 o'clock), over what `image` already holds.
void shadeKnob (Image& image, Point<float> centre, float radius, float angle, const KnobStyle& style);
} // namespace KarvellMk2::Art
