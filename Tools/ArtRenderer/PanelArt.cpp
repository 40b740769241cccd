// The panel itself: the front plate with its printed captions, and the
// lower deck with its three tab pages.

#include "Images.h"

#include "ArtGeometry.h"
#include "LayoutChecks.h"
#include "Primitives.h"

#include "Catalogue/PanelLayout.h"

namespace KarvellMk2::Art
{
// The front panel.
Image renderBody (LayoutChecker& layout)
{
    auto img = newImage (panelWidth, panelHeight);
    fillBrushedMetal (img, { 0, 0, panelWidth, 72 }, Colour (0xff1b1c1f), Colour (0xff121315), 0.030f, 101);
    fillBrushedMetal (img, { 0, 72, panelWidth, panelHeight - 72 }, Colour (0xff2a2b2f), Colour (0xff1d1e21), 0.038f, 202);
    Graphics g (img);

    // Light falls off towards the edges of the plate.
    {
        ColourGradient vignette (Colours::black.withAlpha (0.0f), 312.0f, 330.0f, Colours::black.withAlpha (0.28f), -40.0f, -150.0f, true);
        vignette.addColour (0.55, Colours::black.withAlpha (0.04f));
        g.setGradientFill (vignette);
        g.fillRect (0, 72, panelWidth, panelHeight - 72);
    }

    // Outer edge of the case: a dark outline and a thin bevel.
    g.setColour (Colours::black);
    g.drawRect (0, 0, panelWidth, panelHeight, 1);
    g.setColour (Colours::white.withAlpha (0.10f));
    g.drawHorizontalLine (1, 1.0f, (float) panelWidth - 1.0f);
    g.drawVerticalLine (1, 1.0f, (float) panelHeight - 1.0f);
    g.setColour (Colours::black.withAlpha (0.45f));
    g.drawHorizontalLine (panelHeight - 2, 1.0f, (float) panelWidth - 1.0f);
    g.drawVerticalLine (panelWidth - 2, 1.0f, (float) panelHeight - 1.0f);

    // Seam between the title bar and the control plate, with a red pinstripe.
    g.setColour (Colours::black.withAlpha (0.9f));
    g.fillRect (0, 70, panelWidth, 2);
    g.setColour (Colours::white.withAlpha (0.12f));
    g.fillRect (0, 72, panelWidth, 1);
    g.setColour (accentRed.withAlpha (0.9f));
    g.fillRect (24.0f, 66.0f, (float) panelWidth - 48.0f, 1.5f);

    // Product name in the free part of the title bar.
    {
        const auto nameFont = makeFont (true, 25.0f, 0.08f);
        const auto modelFont = makeFont (true, 25.0f, 0.02f);
        GlyphArrangement name;
        name.addLineOfText (nameFont, "KARVELL", 76.0f, 37.0f);
        const float nameRight = name.getBoundingBox (0, -1, false).getRight();
        GlyphArrangement model;
        model.addLineOfText (modelFont, "MK2", nameRight + 6.0f, 37.0f);
        drawBadgeText (g, name, Colour (0xffffffff), Colour (0xffa9abae));
        drawBadgeText (g, model, Colour (0xffff5a4e), Colour (0xffb01410));
        layout.check ("KARVELL", inkBounds (name));
        layout.check ("MK2", inkBounds (model));

        const auto tagFont = makeFont (true, 14.0f, 0.22f);
        GlyphArrangement tag;
        tag.addLineOfText (tagFont, "AMP MODELLER", 77.0f, 57.0f);
        drawPrinted (g, tag, dimPrintColour);
        layout.check ("AMP MODELLER", inkBounds (tag));

        // The maker's mark under the window buttons, level with the tag line.
        const auto brandFont = makeFont (true, 14.0f, 0.30f);
        auto brand = centredLine (brandFont, "VELTRINOX", 548.0f, 57.0f);
        drawPrinted (g, brand, dimPrintColour);
        layout.check ("VELTRINOX", inkBounds (brand));
    }

    // Screws in the four corners.
    drawScrew (g, { 13.0f, 55.0f }, 6.0f, 0.3f);
    drawScrew (g, { (float) panelWidth - 13.0f, 55.0f }, 6.0f, 1.1f);
    drawScrew (g, { 13.0f, (float) panelHeight - 12.0f }, 6.0f, 0.7f);
    drawScrew (g, { (float) panelWidth - 13.0f, (float) panelHeight - 12.0f }, 6.0f, 0.1f);

    // Dials: the printed scale and the caption below each.
    const auto captionFont = makeFont (true, 17.0f, 0.08f, 0.92f);
    for (int r = 0; r < KarvellMk2::numLargeDialRows; ++r)
        for (int c = 0; c < KarvellMk2::numLargeDialColumns; ++c)
        {
            const char* caption = KarvellMk2::largeDials[r][c].caption;
            const auto centre = dialCentre (c, r);
            drawDialScale (g, centre, scaleInner, scaleOuter, printColour, 2.2f, 1.4f);
            const float baseline = (float) dialBounds (c, r).getBottom() + 17.0f;
            auto glyphs = centredLine (captionFont, caption, centre.x, baseline);
            drawPrinted (g, glyphs, captionColour);
            layout.check (caption, inkBounds (glyphs));
        }

    // Switches: caption above, position numbers beside the lever positions.
    const char* switchCaptions[3] = { "AMP SLOT", "CAB SLOT", "PRESET" };
    const auto switchFont = makeFont (true, 15.5f, 0.04f, 0.80f);
    const auto numberFont = makeFont (true, 14.0f);
    for (int c = 0; c < 3; ++c)
    {
        const auto sw = switchImageBounds (c).toFloat();
        // A soft shadow under the switch plate.
        g.setColour (Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (sw.expanded (2.0f).translated (0.0f, 1.5f), 7.0f);

        auto caption = centredLine (switchFont, switchCaptions[c], sw.getCentreX(), sw.getY() - 3.0f);
        drawPrinted (g, caption, captionColour);
        layout.check (switchCaptions[c], inkBounds (caption));

        const float positions[3] = { sw.getY() + 11.0f, sw.getCentreY(), sw.getBottom() - 11.0f };
        for (int i = 0; i < 3; ++i)
        {
            const String number (i + 1);
            auto glyphs = centredLine (numberFont, number, sw.getX() - 9.0f, positions[i] + 5.0f);
            drawPrinted (g, glyphs, dimPrintColour.brighter (0.2f));
            layout.check ("switch mark " + number, inkBounds (glyphs), 1.0f);
        }
    }
    return img;
}

namespace
{
// Quarter-circle corner from the current point to `to`, bulging towards `via`.
void cornerTo (Path& p, Point<float> via, Point<float> to)
{
    const auto from = p.getCurrentPosition();
    constexpr float k = 0.5523f;
    p.cubicTo (from + (via - from) * k, to + (via - to) * k, to);
}

// The outline of the deck with the selected tab hanging from its bottom edge,
// as one path (so bevel and inner shadow follow the joined shape). A tab that
// reaches a side of the deck continues that side straight down.
Path deckWithTab (Rectangle<float> deck, float corner, Range<float> tab, float tabBottom, float tabCorner, float fillet)
{
    const float l = deck.getX(), t = deck.getY(), r = deck.getRight(), b = deck.getBottom();
    const bool flushLeft = tab.getStart() <= l + 0.5f, flushRight = tab.getEnd() >= r - 0.5f;
    Path p;
    p.startNewSubPath (l + corner, t);
    p.lineTo (r - corner, t);
    cornerTo (p, { r, t }, { r, t + corner });
    if (flushRight)
        p.lineTo (r, tabBottom - tabCorner);
    else
    {
        p.lineTo (r, b - corner);
        cornerTo (p, { r, b }, { r - corner, b });
        p.lineTo (tab.getEnd() + fillet, b);
        cornerTo (p, { tab.getEnd(), b }, { tab.getEnd(), b + fillet });
        p.lineTo (tab.getEnd(), tabBottom - tabCorner);
    }
    cornerTo (p, { tab.getEnd(), tabBottom }, { tab.getEnd() - tabCorner, tabBottom });
    p.lineTo (tab.getStart() + tabCorner, tabBottom);
    cornerTo (p, { tab.getStart(), tabBottom }, { tab.getStart(), tabBottom - tabCorner });
    if (flushLeft)
        p.lineTo (l, t + corner);
    else
    {
        p.lineTo (tab.getStart(), b + fillet);
        cornerTo (p, { tab.getStart(), b }, { tab.getStart() - fillet, b });
        p.lineTo (l + corner, b);
        cornerTo (p, { l, b }, { l, b - corner });
        p.lineTo (l, t + corner);
    }
    cornerTo (p, { l, t }, { l + corner, t });
    p.closeSubPath();
    return p;
}
} // namespace

// The lower panel: the tile row and the content area in one recessed deck,
// and the three tabs below it, `selected` lit and joined to the deck.
Image renderTabPage (int selected)
{
    auto img = newImage (572, 428);
    Graphics g (img);

    const Rectangle<float> deck { 2.0f, 30.0f, 568.0f, 350.0f };
    const float tabTop = 382.0f, tabBottom = 426.0f;
    // Under the three tab buttons (page x 4-196, 197-385, 386-572); the
    // outer two continue the deck's sides.
    const Range<float> tabs[3] = { { 2.0f, 195.0f }, { 199.0f, 383.0f }, { 387.0f, 570.0f } };
    const char* tabCaptions[3] = { "GLOBAL", "FOOTSWITCH", "ABOUT" };

    // Unselected tabs: raised keys hanging below the deck.
    for (int t = 0; t < 3; ++t)
    {
        if (t == selected)
            continue;
        Rectangle<float> r { tabs[t].getStart(), tabTop, tabs[t].getLength(), tabBottom - tabTop };
        Path p;
        p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 8.0f, 8.0f, false, false, true, true);
        DropShadow (Colours::black.withAlpha (0.7f), 5, { 0, 2 }).drawForPath (g, p);
        ColourGradient grad (Colour (0xff303236), 0.0f, r.getY(), Colour (0xff1c1d20), 0.0f, r.getBottom(), false);
        g.setGradientFill (grad);
        g.fillPath (p);
        g.setColour (Colours::black.withAlpha (0.9f));
        g.strokePath (p, PathStrokeType (1.0f));
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.0f), 0.0f, r.getY(), Colours::white.withAlpha (0.10f), 0.0f, r.getBottom(), false));
        g.drawRoundedRectangle (r.reduced (1.5f).withTrimmedTop (-8.0f), 7.0f, 1.0f);
        auto caption = centredLine (makeFont (true, 16.0f, 0.10f), tabCaptions[t], r.getCentreX(), r.getCentreY() + 6.0f);
        drawPrinted (g, caption, Colour (0xff8e8e8c));
    }

    // The deck, with the selected tab as part of its outline.
    const Path outline = deckWithTab (deck, 10.0f, tabs[selected], tabBottom, 9.0f, 7.0f);

    // Raised bezel around the recess.
    g.setColour (Colours::white.withAlpha (0.10f));
    g.strokePath (outline, PathStrokeType (3.0f), AffineTransform::translation (0.0f, 1.0f));
    g.setColour (Colours::black);
    g.strokePath (outline, PathStrokeType (2.0f));
    // The recess: near black, calm, a little lighter at the top.
    {
        ColourGradient grad (Colour (0xff17181a), 0.0f, deck.getY(), Colour (0xff0f1011), 0.0f, tabBottom, false);
        grad.addColour (0.22, Colour (0xff131416));
        g.setGradientFill (grad);
        g.fillPath (outline);
    }
    // Inner shadow along the top edge.
    g.saveState();
    g.reduceClipRegion (outline);
    for (int i = 0; i < 6; ++i)
    {
        g.setColour (Colours::black.withAlpha (0.16f - 0.025f * (float) i));
        g.strokePath (outline, PathStrokeType (2.0f + 2.0f * (float) i), AffineTransform::translation (0.0f, 1.5f));
    }
    g.restoreState();

    // A faint rule between the tile row and the content area.
    g.setColour (Colours::white.withAlpha (0.035f));
    g.fillRect (14.0f, 111.0f, 544.0f, 1.0f);
    g.setColour (Colours::black.withAlpha (0.5f));
    g.fillRect (14.0f, 110.0f, 544.0f, 1.0f);

    // Caption of the selected tab, with a lit red bar below it.
    {
        const auto range = tabs[selected];
        const float cx = range.getStart() + range.getLength() * 0.5f;
        auto caption = centredLine (makeFont (true, 16.0f, 0.10f), tabCaptions[selected], cx, 405.0f);
        drawPrinted (g, caption, Colour (0xfff2f2f0), 0.9f);
        const auto ink = inkBounds (caption);
        Rectangle<float> bar { ink.getX(), 413.0f, ink.getWidth(), 2.0f };
        g.setColour (accentRed.withAlpha (0.35f));
        g.fillRoundedRectangle (bar.expanded (2.0f, 1.5f), 2.0f);
        g.setColour (accentRed.brighter (0.2f));
        g.fillRoundedRectangle (bar, 1.0f);
    }
    return img;
}
} // namespace KarvellMk2::Art
