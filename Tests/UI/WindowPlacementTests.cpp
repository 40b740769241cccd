// Where stored window bounds go on the displays connected now: the pure
// arithmetic, for arrangements of monitors a test machine does not have.

#include "UI/WindowPlacement.h"

#include <gtest/gtest.h>

using namespace KarvellMk2;
using R = juce::Rectangle<int>;

namespace
{
// A main display with a panel along its top, and one right of it.
const DisplayArea mainDisplay { { 0, 0, 1920, 1080 }, { 0, 30, 1920, 1050 } };
// The right display has no panel, so its user area is its whole area. With the main display the
// two span x from 0 to 3200.
const DisplayArea rightDisplay { { 1920, 0, 1280, 1024 }, { 1920, 0, 1280, 1024 } };
// The left display sits at negative x and starts 200 pixels down, so bounds placed above it must
// be moved down to y 200.
const DisplayArea leftDisplay { { -1280, 200, 1280, 800 }, { -1280, 200, 1280, 800 } };
} // namespace

TEST (WindowPlacement, BoundsWhoseTitleBarIsOnNoDisplayAreMovedOntoTheNearest)
{
    struct Case
    {
        const char* what;
        std::vector<DisplayArea> displays;
        R stored, expected;
    };
    // Worked numbers: with the right display unplugged, 1920 - 416 = 1504 puts the window against
    // the main display's right edge. Far below lands at 1024 - 593 = 431 on the right display. The
    // too-tall case becomes 1024 high and 1024 × 416 / 593 ≈ 718 wide, and 3200 - 718 = 2482 keeps
    // it inside. The title bar under the panel moves to y 30, the top of the main display's user
    // area.
    const Case cases[] = {
        { "on the main display: as stored", { mainDisplay }, { 100, 100, 416, 593 }, { 100, 100, 416, 593 } },
        { "on the right display: as stored", { mainDisplay, rightDisplay }, { 2000, 50, 416, 593 }, { 2000, 50, 416, 593 } },
        { "title bar partly on screen: as stored", { mainDisplay }, { -300, 100, 416, 593 }, { -300, 100, 416, 593 } },
        { "right display unplugged: to the main one's right edge", { mainDisplay }, { 2000, 50, 416, 593 }, { 1504, 50, 416, 593 } },
        { "far below every display", { mainDisplay, rightDisplay }, { 2500, 5000, 416, 593 }, { 2500, 431, 416, 593 } },
        { "title bar under the top panel", { mainDisplay }, { 500, -10, 416, 593 }, { 500, 30, 416, 593 } },
        { "a few pixels of title bar below the panel: as stored", { mainDisplay }, { 500, 0, 416, 593 }, { 500, 0, 416, 593 } },
        { "above the left display: onto it", { mainDisplay, leftDisplay }, { -900, -700, 416, 593 }, { -900, 200, 416, 593 } },
        { "too tall for the display it lands on: shrunk in shape", { rightDisplay }, { 5000, 0, 832, 1186 }, { 2482, 0, 718, 1024 } },
        { "no display at all: as stored", {}, { 5000, 5000, 416, 593 }, { 5000, 5000, 416, 593 } },
    };
    // The case text is streamed into each failure, so a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ (placeOnDisplays (c.stored, c.displays), c.expected) << c.what;
}

TEST (WindowPlacement, DisplayNearestAPointIsTheOneHoldingItElseTheClosest)
{
    const std::vector<DisplayArea> displays { mainDisplay, rightDisplay, leftDisplay };
    // A point inside a display picks that display, regardless of its place in the list.
    EXPECT_EQ (displayNearest (displays, { 100, 100 }), &displays[0]);
    // The main display covers columns 0 to 1919, so x 1920 is already the right display's first
    // column.
    EXPECT_EQ (displayNearest (displays, { 1920, 10 }), &displays[1]) << "the first pixel right of the main display";
    EXPECT_EQ (displayNearest (displays, { 3500, 500 }), &displays[1]);
    // The point x -2000 lies left of every display, and the left display, ending at x 0, is the
    // closest.
    EXPECT_EQ (displayNearest (displays, { -2000, 100 }), &displays[2]);
    EXPECT_EQ (displayNearest ({}, { 0, 0 }), nullptr);
}
