#pragma once

// The art's shared measures: the panel's geometry (the 624 x 890 space every
// image is placed in), the dials' sweep and the palette.

#include <juce_graphics/juce_graphics.h>

namespace KarvellMk2::Art
{
using namespace juce;

constexpr float pi = MathConstants<float>::pi;


// Dial film strips: 99 frames in one column; the pointer sweeps 300 degrees,
// from 7 o'clock at the first frame to 5 o'clock at the last.
constexpr int dialFrames = 99;
constexpr float sweepStart = -150.0f * pi / 180.0f; // clockwise from 12 o'clock
constexpr float sweepRange = 300.0f * pi / 180.0f;

inline float pointerAngle (int frame) { return sweepStart + sweepRange * (float) frame / (float) (dialFrames - 1); }

// ---------------------------------------------------------------------------
// Panel geometry (the 624 x 890 space every image is placed in).
constexpr int panelWidth = 624;
constexpr int panelHeight = 890;
inline const Rectangle<int> pageBounds { 26, 440, 572, 428 };
inline const Rectangle<int> menuButtonBounds { 9, 16, 52, 20 };
inline const Rectangle<int> saveButtonBounds { 272, 12, 80, 28 };
inline const Rectangle<int> compareButtonBounds { 364, 12, 104, 28 };
inline const Rectangle<int> maximiseButtonBounds { 493, 7, 36, 36 };
inline const Rectangle<int> minimiseButtonBounds { 537, 7, 36, 36 };
inline const Rectangle<int> closeButtonBounds { 581, 7, 36, 36 };
inline const Rectangle<int> dividerBounds { 29, 513, 566, 4 };
inline const Rectangle<int> lowerContentBounds { 36, 548, 551, 270 };

inline Rectangle<int> dialBounds (int column, int row) { return { 21 + 149 * column, 80 + 185 * row, 136, 136 }; }
inline Point<float> dialCentre (int column, int row) { return dialBounds (column, row).toFloat().getCentre(); }
// The switch component is 40 x 104; its 40 x 64 images are fitted into it, centred.
inline Rectangle<int> switchImageBounds (int column) { return { 142 + 150 * column, 213, 40, 64 }; }

// Radii on the large dial (frame centre): the knob's skirt, and the scale
// printed on the body around it.
constexpr float largeKnobRadius = 46.0f;
constexpr float scaleInner = 54.0f;
constexpr float scaleOuter = 62.0f;

// The effect dial frame (146 x 156): the knob sits in the upper part; the
// editor writes the value into the frame's lower part.
constexpr int effectFrameWidth = 146;
constexpr int effectFrameHeight = 156;
inline const Point<float> effectKnobCentre { 73.0f, 56.0f };
constexpr float effectKnobRadius = 37.0f;

// Palette.
inline const Colour accentRed { 0xffd01c1c };
inline const Colour captionColour { 0xffe4e4e2 };
inline const Colour printColour { 0xffb9b9b6 };
inline const Colour dimPrintColour { 0xff8c8c8a };
} // namespace KarvellMk2::Art
