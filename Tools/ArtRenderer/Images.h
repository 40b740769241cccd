#pragma once

// Every image of the pack, and the functions that draw them.

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace KarvellMk2::Art
{
using namespace juce;

struct LayoutChecker;

// ---------------------------------------------------------------------------
// The images the editor asks for, by entry name, at the pixel sizes its
// layout is built around.
struct ImageSize
{
    const char* name;
    int width;
    int height;
};

inline constexpr ImageSize packImages[] = {
    { "KarvellV2Body@2x.png", 624, 890 },
    { "GlobalTab@2x.png", 572, 428 },
    { "FootswitchesTab@2x.png", 572, 428 },
    { "AboutTab@2x.png", 572, 428 },
    { "KarVellLargeDialFilm@2x.png", 136, 13464 },
    { "VeltrinoxFXDialsFilm@2x.png", 146, 15444 },
    { "SwitchUp@2x.png", 40, 64 },
    { "SwitchCenter@2x.png", 40, 64 },
    { "SwitchDown@2x.png", 40, 64 },
    { "CloseOff.png", 36, 36 },
    { "CloseOn.png", 36, 36 },
    { "MaximizeOff.png", 36, 36 },
    { "MaximizeOn.png", 36, 36 },
    { "MinimizeOff.png", 36, 36 },
    { "MinimizeOn.png", 36, 36 },
    { "EffectsSectionReadoutBoxArrowLeftOff@2x.png", 20, 26 },
    { "EffectsSectionReadoutBoxArrowLeftOn@2x.png", 20, 26 },
    { "EffectsSectionReadoutBoxArrowRightOff@2x.png", 20, 26 },
    { "EffectsSectionReadoutBoxArrowRightOn@2x.png", 20, 26 },
    { "ListOff@2x.png", 52, 20 },
    { "ListOn@2x.png", 52, 20 },
    { "SaveOff@2x.png", 80, 28 },
    { "SaveOn@2x.png", 80, 28 },
    { "FXBlockOff@2x.png", 60, 60 },
    { "FXBlockOn@2x.png", 60, 60 },
    { "FXReadout@2x.png", 274, 52 },
    { "FXRedLine@2x.png", 566, 4 },
    { "NotAssigned.png", 32, 32 },
    { "Assigned.png", 32, 32 },
    { "Invert.png", 32, 32 },
    { "CompareOff@2x.png", 104, 28 },
    { "CompareOn@2x.png", 104, 28 },
};

inline constexpr int iconSizes[] = { 16, 24, 32, 48, 64, 128, 256 };
inline constexpr const char* iconName = "karvell-mk2-editor.png";

// The front panel; its printed captions are checked against `layout`.
Image renderBody (LayoutChecker& layout);
// The lower panel with tab `selected` (0 global, 1 footswitch, 2 about) lit.
Image renderTabPage (int selected);
Image renderLargeDialFilm();
Image renderEffectDialFilm();
// A three-position bat toggle; position 0 up, 1 centre, 2 down.
Image renderSwitch (int position);
// Window buttons: 0 close, 1 maximise, 2 minimise.
Image renderWindowButton (int kind, bool on);
Image renderArrow (bool right, bool on);
Image renderMenuButton (bool on);
Image renderSaveButton (bool on);
// The compare button: "COMPARE" with an amber lamp that lights while comparing.
Image renderCompareButton (bool on);
Image renderTile (bool on);
Image renderReadout();
Image renderRedLine();
// Footswitch assignment states: 0 empty, 1 assigned, 2 inverted.
Image renderAssignment (int state);
// The application icon at `size` x `size` pixels.
Image renderIcon (int size);

// Every image of the pack by entry name (not the icons).
std::map<String, Image> renderAll (LayoutChecker& layout);
} // namespace KarvellMk2::Art
