/*
 * Composes a preview of the whole editor panel from the named images in `art`, returning a new
 * image of panelWidth by panelHeight. composePreview paints with one Graphics onto a black panel
 * in a fixed order, so each later image covers the ones before it: body, page tab, buttons, dials,
 * switches, divider and the row of effect tiles. tintedTile supplies the coloured face of each lit
 * tile. After the tiles, the clip is narrowed to the lower content area and `page` chooses what
 * fills it: the footswitch grid, the about text, or the Amp section.
 */
#include "Preview.h"

#include "ArtGeometry.h"
#include "Primitives.h"

namespace KarvellMk2::Art
{
namespace
{
// Preview: the images at their places on the panel, as the editor shows them.
Image tintedTile (const Image& on, Colour colour)
{
    // Works on a copy, so the shared tile image in the map stays untinted for the other tiles.
    auto out = on.createCopy();
    // The readWrite lock gives direct access to the copy's pixels; the edits land in `out` once
    // `pixels` goes out of scope after the loops.
    Image::BitmapData pixels (out, Image::BitmapData::readWrite);
    for (int y = 0; y < out.getHeight(); ++y)
        for (int x = 0; x < out.getWidth(); ++x)
        {
            // Per channel on the stored (premultiplied) values, as the editor does.
            auto* p = reinterpret_cast<PixelARGB*> (pixels.getPixelPointer (x, y));
            // Equals a*b/255, rounded and clamped. For example, a=200 and b=128 give 100.39, so
            // 100.
            auto mul = [] (uint8 a, uint8 b) { return (uint8) jlimit (0, 255, roundToInt (255.0 * (a / 255.0) * (b / 255.0))); };
            // Multiplying alpha and colour alike keeps each channel at or below its alpha, so the
            // premultiplied pixel stays valid.
            p->setARGB (mul (p->getAlpha(), colour.getAlpha()), mul (p->getRed(), colour.getRed()), mul (p->getGreen(), colour.getGreen()), mul (p->getBlue(), colour.getBlue()));
        }
    return out;
}
} // namespace

// page: 0 an effect section, 1 the footswitch page, 2 the about page.
Image composePreview (const std::map<String, Image>& art, int page)
{
    // std::map::at throws std::out_of_range when a name is absent, so every file named below must
    // be in `art`.
    auto get = [&art] (const char* name) { return art.at (name); };
    auto panel = newImage (panelWidth, panelHeight);
    Graphics g (panel);
    g.fillAll (Colours::black);
    // The body goes first at the origin, and every other image is drawn over it.
    g.drawImageAt (get ("KarvellV2Body@2x.png"), 0, 0);
    const char* pageImages[3] = { "GlobalTab@2x.png", "FootswitchesTab@2x.png", "AboutTab@2x.png" };
    // The tab image is chosen by `page`, so it sits at the same index as the page numbers given
    // above.
    g.drawImageAt (get (pageImages[page]), pageBounds.getX(), pageBounds.getY());

    auto drawFitted = [&g] (const Image& img, Rectangle<int> area)
    {
        // Maps the whole image onto `area` through a transform, so button art of any pixel size
        // lands on the bounds from ArtGeometry.h.
        g.drawImageTransformed (img, RectanglePlacement (RectanglePlacement::fillDestination).getTransformToFit (img.getBounds().toFloat(), area.toFloat()));
    };
    drawFitted (get ("ListOff@2x.png"), menuButtonBounds);
    drawFitted (get ("SaveOn@2x.png"), saveButtonBounds);
    drawFitted (get ("CompareOff@2x.png"), compareButtonBounds);
    drawFitted (get ("MaximizeOff.png"), maximiseButtonBounds);
    drawFitted (get ("MinimizeOff.png"), minimiseButtonBounds);
    drawFitted (get ("CloseOn.png"), closeButtonBounds);

    const auto dial = get ("KarVellLargeDialFilm@2x.png");
    // These are frame indices into the dial film, one per dial, read in row order as r * 4 + c.
    const int frames[8] = { 0, 30, 49, 70, 98, 12, 60, 85 };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const auto b = dialBounds (c, r);
            // Frames are stacked vertically at 136 px each, so frame 30 is the 136x136 square
            // starting at y = 4080.
            g.drawImage (dial, b.getX(), b.getY(), 136, 136, 0, 136 * frames[r * 4 + c], 136, 136);
        }
    const char* switches[3] = { "SwitchUp@2x.png", "SwitchCenter@2x.png", "SwitchDown@2x.png" };
    for (int c = 0; c < 3; ++c)
        g.drawImageWithin (get (switches[c]), 142 + 150 * c, 193, 40, 104, RectanglePlacement::centred);

    g.drawImageAt (get ("FXRedLine@2x.png"), dividerBounds.getX(), dividerBounds.getY());

    // Tiles as the editor lays them out, the current (Amp) one enlarged.
    const float hues[8] = { 0.5625f, 0.625f, 0.125f, 0.0f, 1.0f, 0.8125f, 0.25f, 0.0625f };
    const float sats[8] = { 1.0f, 0.7f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    const char* captions[8] = { "GTE", "CMP", "BST", "AMP", "EQ", "ECO", "REV", "CAB" };
    const bool lit[8] = { true, false, true, true, false, true, false, true };
    const auto tileFont = makeFont (true, 20.0f);
    for (int i = 0; i < 8; ++i)
    {
        // The cast truncates toward zero, so i = 3 gives -210.43 and then -210, which makes base
        // 246.
        const int base = 36 - (int) ((float) i * -70.14286f);
        // A positive d grows the tile and a negative d shrinks it around the same centre. Amp (i =
        // 3) becomes {243, 482, 66, 66}, while tile 0 becomes {39, 488, 54, 54}.
        const int d = i == 3 ? 3 : -3;
        const Rectangle<int> b { base - d, 485 - d, 60 + 2 * d, 60 + 2 * d };
        // Lit tiles are tinted with their own hue at brightness 0.9; unlit tiles use the plain off
        // image.
        const auto img = lit[i] ? tintedTile (get ("FXBlockOn@2x.png"), Colour (hues[i], sats[i], 0.9f, (uint8) 255)) : get ("FXBlockOff@2x.png");
        drawFitted (img, b);
        // Captions are dark on lit tiles and grey on unlit ones.
        g.setColour (Colour (lit[i] ? 0xff222222 : 0xff9b9b9b));
        g.setFont (tileFont);
        g.drawFittedText (captions[i], b, Justification::centred, 2, 0.0f);
    }

    // From here on, page content cannot paint outside lowerContentBounds, and the rectangles below
    // are offset by its top-left corner.
    g.reduceClipRegion (lowerContentBounds);
    const Point<int> section = lowerContentBounds.getPosition();
    if (page == 1)
    {
        // The footswitch assignment grid and its legend.
        g.setColour (Colour (0xffdfdfdf));
        g.setFont (makeFont (false, 30.0f));
        g.drawFittedText ("FOOTSWITCH ASSIGN", Rectangle<int> (101, 18, 350, 32) + section, Justification::centred, 2, 0.0f);
        const char* cells[3] = { "NotAssigned.png", "Assigned.png", "Invert.png" };
        const Colour cellText[3] = { Colour (0xff9b9b9b), Colour (0xff222222), Colour (0xff9b9b9b) };
        const char* blocks[8] = { "GTE", "CMP", "BST", "AMP", "EQ", "ECO", "REV", "CAB" };
        for (int r = 0; r < 8; ++r)
        {
            const auto caption = Rectangle<int> (2 + 70 * r, 57, 56, 56) + section;
            drawFitted (get ("FXBlockOff@2x.png"), caption);
            g.setColour (Colour (0xff9b9b9b));
            g.setFont (tileFont);
            g.drawFittedText (blocks[r], caption, Justification::centred, 2, 0.0f);
            for (int f = 0; f < 2; ++f)
            {
                // Cycles the three cell states across the grid. Row 0 gets state 0 then 2, row 1
                // gets 1 then 0, and row 2 gets 2 then 1.
                const int state = (r + 2 * f) % 3;
                const auto cell = Rectangle<int> (14 + 70 * r, 116 + 40 * f, 32, 32) + section;
                drawFitted (get (cells[state]), cell);
                g.setColour (cellText[state]);
                g.drawFittedText (f == 0 ? "A" : "B", cell, Justification::centred, 2, 0.0f);
            }
        }
        const int legendX[3] = { 96, 260, 423 };
        const char* legend[3] = { "NOT ASSIGNED", "ASSIGNED", "INVERT" };
        for (int k = 0; k < 3; ++k)
        {
            drawFitted (get (cells[k]), Rectangle<int> (legendX[k], 200, 32, 32) + section);
            g.setColour (Colour (0xffdfdfdf));
            g.setFont (makeFont (false, 24.0f));
            // The captions are 164 px wide at x = 30, 194 and 357, with the last one shifted 1 px
            // left.
            g.drawFittedText (legend[k], Rectangle<int> (30 + 164 * k - (k == 2 ? 1 : 0), 236, 164, 32) + section, Justification::centred, 2, 0.0f);
        }
        // Returning here skips the Amp section, which is drawn only for other page values.
        return panel;
    }
    if (page == 2)
    {
        g.setColour (Colour (0xff959595));
        g.setFont (makeFont (false, 24.0f));
        // The two lines of text are fixed, centred in the whole lower content area.
        g.drawFittedText ("Editor Version: 4.2.0.0\nFirmware Version: (unknown)", lowerContentBounds, Justification::centred, 2, 0.0f);
        return panel;
    }

    // The Amp section's first rows: a name box, then a row of effect knobs,
    // seen through the viewport.
    drawFitted (get ("FXReadout@2x.png"), Rectangle<int> (136, 9, 274, 52) + section);
    g.setColour (Colour (0xffdfdfdf));
    g.setFont (makeFont (false, 24.0f));
    g.drawFittedText ("Copper Fox", Rectangle<int> (136, 9, 274, 52) + section, Justification::centred, 2, 0.0f);
    drawFitted (get ("FXReadout@2x.png"), Rectangle<int> (136, 65, 274, 52) + section);
    g.drawFittedText ("Stereo", Rectangle<int> (136, 65, 274, 52) + section, Justification::centred, 2, 0.0f);
    drawFitted (get ("EffectsSectionReadoutBoxArrowLeftOff@2x.png"), Rectangle<int> (358, 78, 20, 26) + section);
    drawFitted (get ("EffectsSectionReadoutBoxArrowRightOn@2x.png"), Rectangle<int> (381, 78, 20, 26) + section);
    const auto fx = get ("VeltrinoxFXDialsFilm@2x.png");
    const char* titles[4] = { "DRIVE", "TONE", "LEVEL", "DEPTH" };
    const int fxFrames[4] = { 0, 49, 98, 20 };
    for (int k = 0; k < 4; ++k)
    {
        // The knob columns are 141 px apart: 0, 141, 282 and 423.
        const int xoff = (int) (141.0 * k), rowTop = 122;
        // The FX film is a vertical strip of 146x156 frames. It is drawn 6 px left of the column
        // and 9 px below the row top.
        g.drawImage (fx, section.x + xoff - 6, section.y + rowTop + 9, 146, 156, 0, 156 * fxFrames[k], 146, 156);
        g.setColour (Colour (0xff959595));
        g.setFont (makeFont (false, 18.0f));
        // The readout is the frame number divided by 9.8 with one decimal, so 49 shows "5.0" and
        // 98 shows "10.0".
        g.drawFittedText (String (fxFrames[k] / 9.8, 1), Rectangle<int> (xoff + 9, rowTop + 120, 108, 32) + section, Justification::centred, 1, 0.0f);
        g.setFont (makeFont (false, 24.0f));
        g.drawFittedText (titles[k], Rectangle<int> (xoff - 11, rowTop + 147, 148, 52) + section, Justification::centredTop, 2, 0.0f);
    }
    return panel;
}
} // namespace KarvellMk2::Art
