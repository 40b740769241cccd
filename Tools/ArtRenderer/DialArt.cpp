// The dial film strips: one knob per frame, turning over the sweep.

#include "Images.h"

#include "ArtGeometry.h"
#include "KnobShader.h"
#include "Primitives.h"

namespace KarvellMk2::Art
{
Image renderLargeDialFilm()
{
    // Frames are stacked in one column, each 136 px tall. Frame f's knob is centred at (68, 68 +
    // 136 f), and pointerAngle (f) turns it across the sweep.
    auto strip = newImage (136, 136 * dialFrames);
    for (int f = 0; f < dialFrames; ++f)
        shadeKnob (strip, { 68.0f, 68.0f + 136.0f * (float) f }, largeKnobRadius, pointerAngle (f), KnobStyle {});
    return strip;
}

Image renderEffectDialFilm()
{
    auto strip = newImage (effectFrameWidth, effectFrameHeight * dialFrames);
    {
        Graphics g (strip);
        for (int f = 0; f < dialFrames; ++f)
            drawDialScale (g, effectKnobCentre.translated (0.0f, (float) (effectFrameHeight * f)), 43.0f, 50.0f, printColour, 2.0f, 1.3f);
    }
    KnobStyle style;
    style.knurls = 30;
    for (int f = 0; f < dialFrames; ++f)
        shadeKnob (strip, effectKnobCentre.translated (0.0f, (float) (effectFrameHeight * f)), effectKnobRadius, pointerAngle (f), style);
    return strip;
}
} // namespace KarvellMk2::Art
