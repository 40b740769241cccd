// The small controls: switches, buttons, tiles, readouts and lamps.

#include "Images.h"

#include "ArtGeometry.h"
#include "Primitives.h"

namespace KarvellMk2::Art
{
// A three-position bat toggle on its plate; position 0 up, 1 centre, 2 down.
Image renderSwitch (int position)
{
    // The 40 x 64 canvas is the same size as switchImageBounds. The plate is inset by half a pixel
    // so its one-pixel outlines sit on pixel centres rather than blurring across two rows.
    auto img = newImage (40, 64);
    Graphics g (img);
    const Rectangle<float> plate { 0.5f, 0.5f, 39.0f, 63.0f };
    // Plate: dark brushed steel with a bevel.
    ColourGradient grad (Colour (0xff3a3c40), 0.0f, 0.0f, Colour (0xff18191b), 0.0f, 64.0f, false);
    g.setGradientFill (grad);
    g.fillRoundedRectangle (plate, 6.0f);
    g.setColour (Colours::white.withAlpha (0.16f));
    // The highlight is drawn one pixel inside the plate, with its corner radius one smaller, so it
    // stays concentric with the black rim drawn after it.
    g.drawRoundedRectangle (plate.reduced (1.0f), 5.0f, 1.0f);
    g.setColour (Colours::black);
    g.drawRoundedRectangle (plate, 6.0f, 1.0f);

    // Slot the lever travels in.
    const Rectangle<float> slot { 16.0f, 7.0f, 8.0f, 50.0f };
    g.setColour (Colour (0xff060607));
    g.fillRoundedRectangle (slot, 4.0f);
    g.setColour (Colours::white.withAlpha (0.12f));
    // The faint light rim is the slot's outline moved 0.8 px down, so it shows mostly along the
    // lower lip, which makes the slot read as a recess.
    g.drawRoundedRectangle (slot.translated (0.0f, 0.8f), 4.0f, 0.8f);

    // (20, 32) is the exact centre of the 40 x 64 image, and also the middle of the slot's 7 to 57
    // span. The nut, the lever and the collar are all placed around this point.
    const Point<float> pivot { 20.0f, 32.0f };
    // Hex nut around the pivot.
    Path nut;
    // A hexagon of radius 9.5. The pi / 6 start angle turns it by half of its 60-degree corner
    // step.
    nut.addPolygon (pivot, 6, 9.5f, pi / 6.0f);
    // The shadow is drawn before the fill, so the nut covers most of it and only the offset,
    // blurred edge shows.
    DropShadow (Colours::black.withAlpha (0.8f), 3, { 0, 1 }).drawForPath (g, nut);
    ColourGradient nutGrad (Colour (0xffc9cbcf), pivot.x - 6.0f, pivot.y - 9.0f, Colour (0xff45474b), pivot.x + 4.0f, pivot.y + 9.0f, false);
    g.setGradientFill (nutGrad);
    g.fillPath (nut);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.strokePath (nut, PathStrokeType (0.8f));

    // Used twice: for the bare tip in the centre position (radius 7) and for the knob at the bat's
    // end (radius 4.6). The gradient is radial, with its centre up and left of c, so the highlight
    // sits at the top left. The shadow's circle is built by an immediately invoked lambda because
    // drawForPath takes a Path.
    auto drawBall = [&g] (Point<float> c, float r)
    {
        DropShadow (Colours::black.withAlpha (0.85f), 4, { 0, 2 }).drawForPath (g, [&] { Path p; p.addEllipse (Rectangle<float> (2 * r, 2 * r).withCentre (c)); return p; }());
        ColourGradient ball (Colour (0xfff4f5f7), c.x - r * 0.35f, c.y - r * 0.45f, Colour (0xff3d3f43), c.x + r * 0.6f, c.y + r, true);
        ball.addColour (0.35, Colour (0xffb8babe));
        g.setGradientFill (ball);
        g.fillEllipse (Rectangle<float> (2 * r, 2 * r).withCentre (c));
        g.setColour (Colours::black.withAlpha (0.5f));
        g.drawEllipse (Rectangle<float> (2 * r, 2 * r).withCentre (c), 0.7f);
    };

    // Any position other than 1 falls to the else branch. A value other than 0 draws the lever
    // down, just as 2 does.
    if (position == 1)
    {
        // Lever pointing straight out: only its round tip is seen.
        drawBall (pivot, 7.0f);
    }
    else
    {
        // The tip lies 21 px from the pivot along dir. Position 0 gives a tip at (20, 11) and
        // position 2 gives (20, 53); both lie inside the slot's 7 to 57 span.
        const float dir = position == 0 ? -1.0f : 1.0f;
        const Point<float> tip { pivot.x, pivot.y + dir * 21.0f };
        // Tapered bat, chrome, lit from above.
        Path bat;
        // A trapezoid 8.4 px wide at the pivot that narrows to 5.2 px at the tip.
        bat.startNewSubPath (pivot.x - 4.2f, pivot.y);
        bat.lineTo (tip.x - 2.6f, tip.y);
        bat.lineTo (tip.x + 2.6f, tip.y);
        bat.lineTo (pivot.x + 4.2f, pivot.y);
        bat.closeSubPath();
        DropShadow (Colours::black.withAlpha (0.8f), 4, { 0, 3 }).drawForPath (g, bat);
        // Both gradient points have y 0, so the shading runs only across the bat's width. The
        // stops at 0.35 and 0.6 put a bright streak just left of the centre line.
        ColourGradient batGrad (Colour (0xff4a4c50), pivot.x - 4.0f, 0.0f, Colour (0xff2a2b2e), pivot.x + 4.0f, 0.0f, false);
        batGrad.addColour (0.35, Colour (0xffe8e9ec));
        batGrad.addColour (0.6, Colour (0xff8d8f94));
        g.setGradientFill (batGrad);
        g.fillPath (bat);
        // The pivot collar over the bat's root.
        g.setGradientFill (ColourGradient (Colour (0xffd9dadd), pivot.x - 3.0f, pivot.y - 4.0f, Colour (0xff505256), pivot.x + 3.0f, pivot.y + 4.0f, false));
        // The 10 px collar is drawn after the bat so it hides the bat's flat root. The tip ball
        // comes last, so it sits over the narrow end.
        g.fillEllipse (Rectangle<float> (10.0f, 10.0f).withCentre (pivot));
        g.setColour (Colours::black.withAlpha (0.5f));
        g.drawEllipse (Rectangle<float> (10.0f, 10.0f).withCentre (pivot), 0.6f);
        drawBall (tip, 4.6f);
    }
    return img;
}

// Window buttons: 0 close, 1 maximise, 2 minimise.
Image renderWindowButton (int kind, bool on)
{
    // The 36 x 36 canvas is the size of the close, maximise and minimise bounds.
    auto img = newImage (36, 36);
    Graphics g (img);
    const Rectangle<float> r { 2.0f, 2.0f, 32.0f, 32.0f };
    drawKeyFace (g, r, 7.0f, on);
    // When pressed, the glyph centre moves down half a pixel with the key face. Every glyph
    // coordinate below is taken from c, so the whole glyph follows.
    const auto c = r.getCentre().translated (0.0f, on ? 0.5f : 0.0f);
    Path glyph;
    if (kind == 0)
    {
        glyph.startNewSubPath (c.x - 6.0f, c.y - 6.0f);
        glyph.lineTo (c.x + 6.0f, c.y + 6.0f);
        glyph.startNewSubPath (c.x + 6.0f, c.y - 6.0f);
        glyph.lineTo (c.x - 6.0f, c.y + 6.0f);
    }
    else if (kind == 1)
        glyph.addRectangle (c.x - 6.5f, c.y - 6.0f, 13.0f, 12.0f);
    else
    {
        glyph.startNewSubPath (c.x - 7.0f, c.y + 5.0f);
        glyph.lineTo (c.x + 7.0f, c.y + 5.0f);
    }
    // When lit, the close glyph takes a red ink and the other kinds a near-white one. When unlit,
    // all kinds share one grey.
    const Colour ink = on ? (kind == 0 ? Colour (0xffff4a3d) : Colour (0xfff4f4f2)) : Colour (0xffb4b4b2);
    if (on)
        drawGlow (g, c, 14.0f, (kind == 0 ? accentRed : Colours::white).withAlpha (0.22f));
    // The same glyph is first stroked in translucent black one pixel lower, and then in ink on
    // top, which gives an engraved edge. Mitered joins and square caps keep the rectangle's
    // corners and the line ends sharp.
    g.setColour (Colours::black.withAlpha (0.7f));
    g.strokePath (glyph, PathStrokeType (2.2f, PathStrokeType::mitered, PathStrokeType::square), AffineTransform::translation (0.0f, 1.0f));
    g.setColour (ink);
    g.strokePath (glyph, PathStrokeType (2.2f, PathStrokeType::mitered, PathStrokeType::square));
    return img;
}

// Step arrows beside a readout: `right` points right.
Image renderArrow (bool right, bool on)
{
    // The triangle is 7 px wide and 11 px tall around cx = 10. Pointing right, its base is at x 7
    // and its point at x 14.
    auto img = newImage (20, 26);
    Graphics g (img);
    drawKeyFace (g, { 0.5f, 0.5f, 19.0f, 25.0f }, 4.0f, on);
    Path tri;
    const float cx = 10.0f, cy = on ? 13.5f : 13.0f; // a pressed key sinks half a pixel
    if (right)
        tri.addTriangle (cx - 3.0f, cy - 5.5f, cx - 3.0f, cy + 5.5f, cx + 4.0f, cy);
    else
        tri.addTriangle (cx + 3.0f, cy - 5.5f, cx + 3.0f, cy + 5.5f, cx - 4.0f, cy);
    // The glow goes down before the shadow and the triangle, so it lights the face behind them.
    if (on)
        drawGlow (g, { cx, cy }, 9.0f, accentRed.withAlpha (0.35f));
    g.setColour (Colours::black.withAlpha (0.7f));
    g.fillPath (tri, AffineTransform::translation (0.0f, 1.0f));
    g.setColour (on ? Colour (0xffff5446) : Colour (0xffb0b0ae));
    g.fillPath (tri);
    return img;
}

// The menu button: three lines and a small down arrow.
Image renderMenuButton (bool on)
{
    // The 52 x 20 canvas matches menuButtonBounds.
    auto img = newImage (52, 20);
    Graphics g (img);
    drawKeyFace (g, { 0.5f, 0.5f, 51.0f, 19.0f }, 4.0f, on);
    const float dy = on ? 0.5f : 0.0f;
    const Colour ink = on ? Colour (0xfff4f4f2) : Colour (0xffb4b4b2);
    Path lines;
    // Three 15 x 2 bars at y 5, 9 and 13 (plus dy), spanning x 14 to 29. The arrow, from x 33 to
    // 41 with its point at y 13, sits beside them within the same height.
    for (int i = 0; i < 3; ++i)
        lines.addRectangle (14.0f, 5.0f + 4.0f * (float) i + dy, 15.0f, 2.0f);
    Path arrow;
    arrow.addTriangle (33.0f, 8.0f + dy, 41.0f, 8.0f + dy, 37.0f, 13.0f + dy);
    g.setColour (Colours::black.withAlpha (0.7f));
    g.fillPath (lines, AffineTransform::translation (0.0f, 1.0f));
    g.fillPath (arrow, AffineTransform::translation (0.0f, 1.0f));
    g.setColour (ink);
    g.fillPath (lines);
    // Unlit, the arrow is in the accent red while the bars are grey. Lit, both take the light ink.
    g.setColour (on ? ink : accentRed.brighter (0.1f));
    g.fillPath (arrow);
    return img;
}

// The save button: "SAVE" with a lamp that lights while there are unsaved edits.
Image renderSaveButton (bool on)
{
    // The 80 x 28 canvas matches saveButtonBounds. The key face is always drawn unpressed; `on`
    // only adds the wash, the glow and the lit lamp.
    auto img = newImage (80, 28);
    Graphics g (img);
    const Rectangle<float> r { 0.5f, 0.5f, 79.0f, 27.0f };
    drawKeyFace (g, r, 5.0f, false);
    const Point<float> lamp { 15.0f, 14.0f };
    if (on)
    {
        // A warm red wash over the key face.
        g.setGradientFill (ColourGradient (accentRed.withAlpha (0.30f), 15.0f, 14.0f, accentRed.withAlpha (0.0f), 70.0f, 14.0f, true));
        g.fillRoundedRectangle (r.reduced (1.5f), 4.0f);
        drawGlow (g, lamp, 9.0f, Colour (0xffff3020).withAlpha (0.6f));
        g.setGradientFill (ColourGradient (Colour (0xffffd0c0), lamp.x - 1.0f, lamp.y - 1.5f, Colour (0xffe01810), lamp.x + 3.5f, lamp.y + 3.5f, true));
    }
    else
        g.setGradientFill (ColourGradient (Colour (0xff5a1c1a), lamp.x - 1.0f, lamp.y - 1.5f, Colour (0xff200807), lamp.x + 3.5f, lamp.y + 3.5f, true));
    // The fill set by whichever branch ran (lit or dark lamp gradient) is used here for the 7 px
    // lamp disc.
    g.fillEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp));
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp), 0.8f);

    // The word is centred about x 47, to the right of the lamp, whose edge is at x 18.5.
    auto text = centredLine (makeFont (true, 15.0f, 0.14f), "SAVE", 47.0f, 19.5f);
    drawPrinted (g, text, on ? Colour (0xffffe8e0) : Colour (0xffa9a9a7), 0.8f);
    return img;
}

// The compare button, a sibling of the save key: "COMPARE" with an amber lamp
// that lights while the unit plays the stored preset.
Image renderCompareButton (bool on)
{
    // The 104 x 28 canvas matches compareButtonBounds. The drawing follows the save key step for
    // step: the face is never pressed, and the wash here reaches zero at radius 77 (92 - 15).
    auto img = newImage (104, 28);
    Graphics g (img);
    const Rectangle<float> r { 0.5f, 0.5f, 103.0f, 27.0f };
    drawKeyFace (g, r, 5.0f, false);
    const Point<float> lamp { 15.0f, 14.0f };
    const Colour amber (0xffffa020);
    if (on)
    {
        g.setGradientFill (ColourGradient (amber.withAlpha (0.28f), 15.0f, 14.0f, amber.withAlpha (0.0f), 92.0f, 14.0f, true));
        g.fillRoundedRectangle (r.reduced (1.5f), 4.0f);
        drawGlow (g, lamp, 9.0f, amber.withAlpha (0.6f));
        g.setGradientFill (ColourGradient (Colour (0xfffff0c0), lamp.x - 1.0f, lamp.y - 1.5f, Colour (0xffe07a08), lamp.x + 3.5f, lamp.y + 3.5f, true));
    }
    else
        g.setGradientFill (ColourGradient (Colour (0xff5a4216), lamp.x - 1.0f, lamp.y - 1.5f, Colour (0xff201606), lamp.x + 3.5f, lamp.y + 3.5f, true));
    g.fillEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp));
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp), 0.8f);

    // A 13-point font, down from SAVE's 15, for the seven letters, centred about x 59.
    auto text = centredLine (makeFont (true, 13.0f, 0.10f), "COMPARE", 59.0f, 19.0f);
    drawPrinted (g, text, on ? Colour (0xfffff2dc) : Colour (0xffa9a9a7), 0.8f);
    return img;
}

// Effect block tiles. The lit one is drawn in light greys: the editor
// multiplies it by each block's colour, so its shading carries the relief.
Image renderTile (bool on)
{
    // The 54 x 54 body sits 3 px in from each edge of the 60 x 60 canvas, which leaves room for
    // its drop shadow.
    auto img = newImage (60, 60);
    Graphics g (img);
    const Rectangle<float> body { 3.0f, 3.0f, 54.0f, 54.0f };
    Path shape;
    shape.addRoundedRectangle (body, 8.0f);
    DropShadow (Colours::black.withAlpha (0.9f), 3, { 0, 1 }).drawForPath (g, shape);
    if (on)
    {
        ColourGradient grad (Colour (0xffffffff), 0.0f, body.getY(), Colour (0xffb9b9b9), 0.0f, body.getBottom(), false);
        grad.addColour (0.5, Colour (0xffe6e6e6));
        g.setGradientFill (grad);
        g.fillPath (shape);
        // Lamp-like inner glow and a crisp bevel.
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.55f), 30.0f, 26.0f, Colours::white.withAlpha (0.0f), 30.0f, 56.0f, true));
        g.fillPath (shape);
        g.setColour (Colour (0xff7a7a7a));
        g.strokePath (shape, PathStrokeType (1.2f));
        g.setColour (Colours::white);
        g.drawRoundedRectangle (body.reduced (1.8f), 6.5f, 1.0f);
    }
    else
    {
        ColourGradient grad (Colour (0xff38393d), 0.0f, body.getY(), Colour (0xff18191b), 0.0f, body.getBottom(), false);
        grad.addColour (0.5, Colour (0xff26272a));
        g.setGradientFill (grad);
        g.fillPath (shape);
        g.setColour (Colours::black);
        g.strokePath (shape, PathStrokeType (1.2f));
        // The unlit tile's bevel is stroked with a gradient that is fully transparent 26 px below
        // the body's top, so only the upper rim catches light.
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.18f), 0.0f, body.getY(), Colours::white.withAlpha (0.0f), 0.0f, body.getY() + 26.0f, false));
        g.drawRoundedRectangle (body.reduced (1.6f), 6.5f, 1.0f);
    }
    return img;
}

// The recessed display window that choice readouts and name boxes print into.
Image renderReadout()
{
    // The outer bezel fills the 274 x 52 canvas. The glass is inset 2.5 px from it, leaving a
    // visible ring.
    auto img = newImage (274, 52);
    Graphics g (img);
    const Rectangle<float> outer { 0.5f, 0.5f, 273.0f, 51.0f };
    // Bezel: dark above, catching light below (a recess).
    g.setGradientFill (ColourGradient (Colour (0xff050506), 0.0f, 0.0f, Colour (0xff3b3c40), 0.0f, 52.0f, false));
    g.fillRoundedRectangle (outer, 7.0f);
    const auto glass = outer.reduced (2.5f);
    g.setGradientFill (ColourGradient (Colour (0xff1b1d20), 0.0f, glass.getY(), Colour (0xff0b0c0d), 0.0f, glass.getBottom(), false));
    g.fillRoundedRectangle (glass, 5.0f);
    // Inner shadow along the top and a faint reflection.
    g.saveState();
    Path glassPath;
    glassPath.addRoundedRectangle (glass, 5.0f);
    g.reduceClipRegion (glassPath);
    // Four strokes, 2, 4, 6 and 8 px wide, with alpha falling from 0.22 to 0.07, each moved 1.5 px
    // down. Clipped to the glass, only their inner halves show; they stack darkest at the edge and
    // heaviest along the top, where the shift pulls them inward.
    for (int i = 0; i < 4; ++i)
    {
        g.setColour (Colours::black.withAlpha (0.22f - 0.05f * (float) i));
        g.strokePath (glassPath, PathStrokeType (2.0f + 2.0f * (float) i), AffineTransform::translation (0.0f, 1.5f));
    }
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.045f), 0.0f, glass.getY(), Colours::white.withAlpha (0.0f), 0.0f, glass.getCentreY(), false));
    // The reflection covers only the glass's upper half, fading out by its centre line.
    g.fillRect (glass.withHeight (glass.getHeight() * 0.5f));
    g.restoreState();
    g.setColour (Colours::black);
    g.drawRoundedRectangle (outer, 7.0f, 1.0f);
    return img;
}

// The red line the effect chain runs along (the tiles sit on it).
Image renderRedLine()
{
    // The 566 x 4 canvas matches dividerBounds. Pixels are written directly through BitmapData,
    // with no Graphics context.
    auto img = newImage (566, 4);
    Image::BitmapData pixels (img, Image::BitmapData::writeOnly);
    // The two middle rows are fully opaque and the outer rows partly so, which softens the top and
    // bottom edges.
    const float rowAlpha[4] = { 0.45f, 1.0f, 1.0f, 0.55f };
    const Colour rowColour[4] = { Colour (0xff5a0a0a), Colour (0xffe8302a), Colour (0xffc81c1a), Colour (0xff400606) };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 566; ++x)
        {
            // The two factors mirror each other. The left one takes x, and the right one takes 565
            // - x, the distance from the last column. Both ends are therefore shaded the same over
            // their first 14 pixels.
            const float ends = smoothStep (0.0f, 14.0f, (float) x) * smoothStep (0.0f, 14.0f, (float) (565 - x));
            pixels.setPixelColour (x, y, rowColour[y].withAlpha (rowAlpha[y] * ends));
        }
    return img;
}

// Footswitch assignment states: 0 an empty socket, 1 a lit lamp, 2 an
// inverted (red, hatched) lamp.
Image renderAssignment (int state)
{
    // The 30 px outer ring and the 24 px inner disc, both centred, leave a 3 px bezel.
    auto img = newImage (32, 32);
    Graphics g (img);
    const Point<float> c { 16.0f, 16.0f };
    const auto outer = Rectangle<float> (30.0f, 30.0f).withCentre (c);
    const auto inner = Rectangle<float> (24.0f, 24.0f).withCentre (c);
    // Bezel ring.
    g.setGradientFill (ColourGradient (Colour (0xff0a0a0b), c.x, 1.0f, Colour (0xff4a4b4f), c.x, 31.0f, false));
    g.fillEllipse (outer);
    // Any state other than 0 or 1 draws the inverted lamp.
    if (state == 0)
    {
        g.setGradientFill (ColourGradient (Colour (0xff0f1011), c.x, 4.0f, Colour (0xff232428), c.x, 28.0f, false));
        g.fillEllipse (inner);
        g.setColour (Colour (0xff5c5d61));
        g.drawEllipse (inner.reduced (1.0f), 1.2f);
    }
    else if (state == 1)
    {
        drawGlow (g, c, 16.0f, Colour (0xfffff2d8).withAlpha (0.35f));
        ColourGradient lamp (Colour (0xfffffcf2), c.x - 3.0f, c.y - 4.0f, Colour (0xffd8cdb4), c.x + 8.0f, c.y + 12.0f, true);
        g.setGradientFill (lamp);
        g.fillEllipse (inner);
        g.setColour (Colours::white.withAlpha (0.8f));
        g.drawEllipse (inner.reduced (0.8f), 1.0f);
    }
    else
    {
        ColourGradient lamp (Colour (0xff7a1c18), c.x - 3.0f, c.y - 4.0f, Colour (0xff3a0908), c.x + 8.0f, c.y + 12.0f, true);
        g.setGradientFill (lamp);
        g.fillEllipse (inner);
        // Diagonal hatching marks the inverted sense.
        g.saveState();
        Path clip;
        clip.addEllipse (inner);
        g.reduceClipRegion (clip);
        g.setColour (Colour (0xffd8302a).withAlpha (0.35f));
        // k runs from -24 to 31 in steps of 5, giving 12 lines. Each runs at 45 degrees from (k,
        // 32) up to (k + 32, 0). The negative starts let the lines reach the disc's lower left as
        // well.
        for (float k = -24.0f; k < 32.0f; k += 5.0f)
            g.drawLine (k, 32.0f, k + 32.0f, 0.0f, 1.3f);
        g.restoreState();
        g.setColour (Colour (0xffe03a30));
        g.drawEllipse (inner.reduced (0.8f), 1.4f);
    }
    // The black outer outline is drawn last, over all three states.
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawEllipse (outer, 0.8f);
    return img;
}
} // namespace KarvellMk2::Art
