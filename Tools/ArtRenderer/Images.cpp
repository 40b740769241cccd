/*
 * Draws every pack image once and stores it under its pack entry name, 32 entries in all, with no
 * icons. Main looks each packImages name up with map::at, so every key here must match that table
 * exactly. renderBody is the only call that takes `layout`, so caption collisions are recorded in
 * it during this call.
 */
#include "Images.h"

namespace KarvellMk2::Art
{
// Rendering everything by name.
std::map<String, Image> renderAll (LayoutChecker& layout)
{
    std::map<String, Image> out;
    out["KarvellV2Body@2x.png"] = renderBody (layout);
    out["GlobalTab@2x.png"] = renderTabPage (0);
    out["FootswitchesTab@2x.png"] = renderTabPage (1);
    out["AboutTab@2x.png"] = renderTabPage (2);
    out["KarVellLargeDialFilm@2x.png"] = renderLargeDialFilm();
    out["VeltrinoxFXDialsFilm@2x.png"] = renderEffectDialFilm();
    out["SwitchUp@2x.png"] = renderSwitch (0);
    out["SwitchCenter@2x.png"] = renderSwitch (1);
    out["SwitchDown@2x.png"] = renderSwitch (2);
    // The order follows renderWindowButton's kinds (0 close, 1 maximise, 2 minimise). For example,
    // k = 1 gives "MaximizeOff.png" and "MaximizeOn.png", which have no @2x suffix.
    const char* windowButtons[3] = { "Close", "Maximize", "Minimize" };
    for (int k = 0; k < 3; ++k)
    {
        out[String (windowButtons[k]) + "Off.png"] = renderWindowButton (k, false);
        out[String (windowButtons[k]) + "On.png"] = renderWindowButton (k, true);
    }
    out["EffectsSectionReadoutBoxArrowLeftOff@2x.png"] = renderArrow (false, false);
    out["EffectsSectionReadoutBoxArrowLeftOn@2x.png"] = renderArrow (false, true);
    out["EffectsSectionReadoutBoxArrowRightOff@2x.png"] = renderArrow (true, false);
    out["EffectsSectionReadoutBoxArrowRightOn@2x.png"] = renderArrow (true, true);
    out["ListOff@2x.png"] = renderMenuButton (false);
    out["ListOn@2x.png"] = renderMenuButton (true);
    out["SaveOff@2x.png"] = renderSaveButton (false);
    out["SaveOn@2x.png"] = renderSaveButton (true);
    out["CompareOff@2x.png"] = renderCompareButton (false);
    out["CompareOn@2x.png"] = renderCompareButton (true);
    out["FXBlockOff@2x.png"] = renderTile (false);
    out["FXBlockOn@2x.png"] = renderTile (true);
    out["FXReadout@2x.png"] = renderReadout();
    out["FXRedLine@2x.png"] = renderRedLine();
    // The indices follow renderAssignment's states: 0 empty, 1 assigned, 2 inverted.
    out["NotAssigned.png"] = renderAssignment (0);
    out["Assigned.png"] = renderAssignment (1);
    out["Invert.png"] = renderAssignment (2);
    return out;
}
} // namespace KarvellMk2::Art
