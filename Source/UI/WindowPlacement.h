#pragma once

// Where the editor's window goes on the displays that are connected now.
// Pure arithmetic over rectangles, so that any arrangement of monitors (one
// unplugged since the bounds were stored, one left of or above the main one)
// can be checked without having those monitors.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace KarvellMk2
{

// One connected display: its whole area and the part windows may use.
struct DisplayArea
{
    juce::Rectangle<int> total;
    juce::Rectangle<int> user;
};

// How tall the strip along a window's top is that the player drags it by.
constexpr int windowTitleBarHeight = 36;

// The display holding `point`, else the one nearest to it; null when there
// is no display at all.
const DisplayArea* displayNearest (const std::vector<DisplayArea>& displays, juce::Point<int> point);

// Stored bounds as they may be used now. Bounds whose title bar is on some
// display stay as they are. Otherwise the window goes onto the display
// nearest to it, kept at its stored size where that fits the display's
// user area (shrunk in its own aspect ratio where it does not), placed as
// close to where it was as that display allows.
juce::Rectangle<int> placeOnDisplays (juce::Rectangle<int> stored, const std::vector<DisplayArea>& displays);

// The connected displays as the framework sees them now.
std::vector<DisplayArea> connectedDisplays();

} // namespace KarvellMk2
