/*
 * Registers every control on the body as a keepout for caption checks. Main calls this before
 * renderAll, so every caption renderBody checks is tested against all of these.
 */
#include "LayoutChecks.h"

#include "ArtGeometry.h"

namespace KarvellMk2::Art
{
void addLayoutKeepouts (LayoutChecker& layout)
{
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            layout.addCircle ("dial " + String (c) + "," + String (r), dialCentre (c, r), scaleOuter + 1.0f);
    for (int c = 0; c < 3; ++c)
        layout.addBox ("switch " + String (c), switchImageBounds (c).toFloat());
    layout.addBox ("menu button", menuButtonBounds.toFloat());
    layout.addBox ("save button", saveButtonBounds.toFloat());
    layout.addBox ("compare button", compareButtonBounds.toFloat());
    layout.addBox ("maximise button", maximiseButtonBounds.toFloat());
    layout.addBox ("minimise button", minimiseButtonBounds.toFloat());
    layout.addBox ("close button", closeButtonBounds.toFloat());
    // The top 30 pixels of the page are trimmed off, leaving that strip open to captions.
    layout.addBox ("lower page", pageBounds.toFloat().withTrimmedTop (30.0f));
    layout.addCircle ("top left screw", { 13.0f, 55.0f }, 6.0f);
    layout.addCircle ("top right screw", { (float) panelWidth - 13.0f, 55.0f }, 6.0f);
}
} // namespace KarvellMk2::Art
