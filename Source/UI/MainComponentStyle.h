#pragma once

// Colours, fonts and sizes the main panel's own files share. Text drawn at
// run time uses the default sans face, like the captions in the art.

#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2::Style
{

// An opaque colour from its RGB value.
inline juce::Colour colour (juce::uint32 rgb) noexcept
{
    return juce::Colour (0xFF000000u | rgb);
}

// Width of the section panel and the footswitch page.
constexpr int sectionWidth = 551;

constexpr juce::uint32 light = 0xDFDFDF;   // titles, readouts, headings
constexpr juce::uint32 caption = 0x959595; // knob, selector and switch captions; value texts
constexpr juce::uint32 tileText = 0x9B9B9B;
constexpr juce::uint32 tileTextOn = 0x222222;

} // namespace KarvellMk2::Style
