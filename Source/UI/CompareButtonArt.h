#pragma once

// The compare button for an image pack that has no picture of it (a pack
// supplied from before the button existed): drawn here in the panel's style,
// the same key face, lamp and printing as the art renderer's, at the same size.

#include <juce_graphics/juce_graphics.h>

namespace KarvellMk2
{

constexpr int compareButtonWidth = 104;
constexpr int compareButtonHeight = 28;

// `on`: the lit look, while comparing.
juce::Image drawCompareButton (bool on);

} // namespace KarvellMk2
