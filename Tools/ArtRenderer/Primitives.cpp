/*
 * Provides the shared drawing helpers: numeric easing, seeded noise, fonts, text paths and panel
 * ornaments such as metal, screws, ticks, keys and glows. The fonts live in a file-local struct
 * that loadFonts fills and makeFont reads, so loadFonts has to run before any text is built. Noise
 * flows from hash32 through hashNoise and valueNoise into fillBrushedMetal, so the texture depends
 * only on coordinates and seed. Text helpers take a GlyphArrangement, usually from centredLine,
 * and turn it into a Path before filling or measuring it.
 */
#include "Primitives.h"

#include "ArtGeometry.h"

#include <cmath>
#include <cstdio>

namespace KarvellMk2::Art
{
namespace
{
// Fonts: DejaVu Sans from its files, so the art never depends on what a
// machine happens to have installed.
struct Fonts
{
    // Stays null until loadFonts reads its file.
    Typeface::Ptr regular;
    Typeface::Ptr bold;
};

// A single file-scope instance is shared by loadFonts and makeFont.
Fonts fonts;
} // namespace

// Small numeric helpers.
float clamp01 (float v) { return jlimit (0.0f, 1.0f, v); }
float smoothStep (float e0, float e1, float x)
{
    // t is clamped to [0, 1] before the cubic, so for example e0 = 0, e1 = 1 and x = 0.25 give
    // 0.15625.
    const float t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
// t is not clamped, so values outside [0, 1] extrapolate past a or b.
float mixf (float a, float b, float t) { return a + (b - a) * t; }

float linearToSrgb (float v)
{
    v = clamp01 (v);
    // This is the sRGB transfer curve: linear below the knee, a power of 1/2.4 above it. For
    // example, 0.5 maps to about 0.735.
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow (v, 1.0f / 2.4f) - 0.055f;
}

// Deterministic hash noise: the same picture on every run and machine.
uint32_t hash32 (uint32_t x)
{
    // Unsigned arithmetic wraps modulo 2^32, so the shifts and multiplies give identical bits on
    // every platform.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

float hashNoise (int x, int y, uint32_t seed)
{
    // Negative coordinates wrap when cast to uint32_t, which is well defined, so every integer
    // point gets its own value.
    const uint32_t h = hash32 ((uint32_t) x * 0x9E3779B1U ^ hash32 ((uint32_t) y + seed * 0x85EBCA6BU));
    // Keeps 24 bits, which a float holds exactly, and divides by 2^24 - 1, so the result is in [0,
    // 1] inclusive.
    return (float) (h & 0xffffffU) / 16777215.0f;
}

// Smooth value noise in [0, 1].
float valueNoise (float x, float y, uint32_t seed)
{
    // std::floor rather than truncation keeps negative inputs in the right cell: x = -0.5 gives
    // cell -1 with tx = 0.5.
    const float fx = std::floor (x), fy = std::floor (y);
    const int xi = (int) fx, yi = (int) fy;
    float tx = x - fx, ty = y - fy;
    // The cubic fade has zero slope at the lattice points, so neighbouring cells join without
    // creases.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = hashNoise (xi, yi, seed), b = hashNoise (xi + 1, yi, seed);
    const float c = hashNoise (xi, yi + 1, seed), d = hashNoise (xi + 1, yi + 1, seed);
    // A bilinear blend of four values in [0, 1] also stays in [0, 1].
    return mixf (mixf (a, b, tx), mixf (c, d, tx), ty);
}

bool loadFonts (const File& folder)
{
    auto load = [&folder] (const char* fileName) -> Typeface::Ptr
    {
        MemoryBlock data;
        const auto file = folder.getChildFile (fileName);
        // An empty file is treated as unreadable too.
        if (! file.loadFileAsData (data) || data.getSize() == 0)
        {
            std::fprintf (stderr, "karvell_artrenderer: cannot read the font %s\n", file.getFullPathName().toRawUTF8());
            return nullptr;
        }
        return Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    };
    // Both files are tried even if the first fails, so each missing font gets its own message.
    fonts.regular = load ("DejaVuSans.ttf");
    fonts.bold = load ("DejaVuSans-Bold.ttf");
    // Returns true only when both typefaces exist.
    return fonts.regular != nullptr && fonts.bold != nullptr;
}

Font makeFont (bool bold, float height, float kerning, float horizontalScale)
{
    // Uses whatever loadFonts stored, so text built before a successful load has no DejaVu
    // typeface behind it.
    return Font (bold ? fonts.bold : fonts.regular).withHeight (height).withExtraKerningFactor (kerning).withHorizontalScale (horizontalScale);
}

// Glyph arrangement of one line centred on (cx, baseline).
GlyphArrangement centredLine (const Font& font, const String& text, float cx, float baseline)
{
    GlyphArrangement glyphs;
    // The line is laid out at x = 0 first, so it can be measured before it is moved.
    glyphs.addLineOfText (font, text, 0.0f, baseline);
    // Whitespace glyphs are left out of the box, so leading or trailing spaces do not pull the
    // centre.
    const auto box = glyphs.getBoundingBox (0, -1, false);
    // Moves the line sideways only and keeps the baseline. A box centred at 40 with cx = 100
    // shifts by 60.
    glyphs.moveRangeOfGlyphs (0, -1, cx - box.getCentreX(), 0.0f);
    return glyphs;
}

// The tight outline bounds of drawn text (for the layout checks).
Rectangle<float> inkBounds (const GlyphArrangement& glyphs)
{
    Path p;
    glyphs.createPath (p);
    // Path bounds follow the glyph outlines, so they are tighter than line metrics that include
    // ascent and descent.
    return p.getBounds();
}

// Text printed on metal: a dark edge below each glyph keeps it crisp on the
// brushed texture.
void drawPrinted (Graphics& g, const GlyphArrangement& glyphs, Colour colour, float shadowAlpha)
{
    Path p;
    glyphs.createPath (p);
    g.setColour (Colours::black.withAlpha (shadowAlpha));
    // The shadow copy sits 1 px lower, and the coloured fill drawn over it leaves only a dark edge
    // below each glyph.
    g.fillPath (p, AffineTransform::translation (0.0f, 1.0f));
    g.setColour (colour);
    g.fillPath (p);
}

// Raised lettering with a metallic fill, lighter at the top.
void drawBadgeText (Graphics& g, const GlyphArrangement& glyphs, Colour top, Colour bottom)
{
    Path p;
    glyphs.createPath (p);
    const auto box = p.getBounds();
    g.setColour (Colours::black.withAlpha (0.85f));
    g.fillPath (p, AffineTransform::translation (0.0f, 1.5f));
    // The gradient is vertical and spans the text's own bounds; its x coordinates are both 0, so
    // only y matters.
    ColourGradient grad (top, 0.0f, box.getY(), bottom, 0.0f, box.getBottom(), false);
    // The midpoint is only 35% of the way to `bottom`, so the upper half stays light.
    grad.addColour (0.5, top.interpolatedWith (bottom, 0.35f));
    g.setGradientFill (grad);
    g.fillPath (p);
}

// ---------------------------------------------------------------------------
// Brushed, anodised metal: fine horizontal grain over a vertical light
// gradient. Written straight into the pixels of `area`.
void fillBrushedMetal (Image& image, Rectangle<int> area, Colour top, Colour bottom, float grain, uint32_t seed)
{
    // writeOnly sets pixels directly without blending; pixels outside `area` are left as they
    // were.
    Image::BitmapData pixels (image, Image::BitmapData::writeOnly);
    // At least 1, so a single-row area cannot divide by zero. With a height of 101, h is 100 and
    // row 50 blends halfway.
    const float h = (float) jmax (1, area.getHeight() - 1);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto base = top.interpolatedWith (bottom, (float) (y - area.getY()) / h);
        // Samples one noise value per row, so whole rows brighten or darken together by up to ±0.3
        // × grain.
        const float rowTone = (valueNoise (0.0f, (float) y * 0.9f, seed + 7) - 0.5f) * grain * 0.6f;
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            // The weights sum to 1, keeping streak in [0, 1]. Dividing x by 170 or 37 while y
            // changes almost every row stretches the noise into horizontal grain.
            const float streak = valueNoise ((float) x / 170.0f, (float) y / 1.1f, seed) * 0.55f
                                 + valueNoise ((float) x / 37.0f, (float) y / 0.7f, seed + 1) * 0.30f
                                 + hashNoise (x, y, seed + 2) * 0.15f;
            const float v = (streak - 0.5f) * grain + rowTone;
            // Offsets are clamped per channel, and blue moves 5% more than red and green.
            const auto c = Colour::fromFloatRGBA (clamp01 (base.getFloatRed() + v),
                                                  clamp01 (base.getFloatGreen() + v),
                                                  clamp01 (base.getFloatBlue() + v * 1.05f),
                                                  1.0f);
            pixels.setPixelColour (x, y, c);
        }
    }
}

// A hex-socket screw set into the panel.
void drawScrew (Graphics& g, Point<float> c, float r, float rotation)
{
    // Countersink shadow.
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.8f), c.x, c.y, Colours::black.withAlpha (0.0f), c.x + r + 3.0f, c.y, true));
    // The shadow disc reaches r + 3 and sits 1 px low; its radial gradient fades to clear at that
    // edge.
    g.fillEllipse (Rectangle<float> (2.0f * r + 6.0f, 2.0f * r + 6.0f).withCentre (c.translated (0.0f, 1.0f)));
    // Head: domed steel, lit from above.
    ColourGradient head (Colour (0xffb4b6ba), c.x - r * 0.3f, c.y - r, Colour (0xff2c2d30), c.x + r * 0.2f, c.y + r, false);
    head.addColour (0.45, Colour (0xff6d6f74));
    g.setGradientFill (head);
    g.fillEllipse (Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c));
    g.setColour (Colours::black.withAlpha (0.7f));
    g.drawEllipse (Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c), 0.8f);
    // Hex socket.
    Path hex;
    // A hexagon of radius 0.45 r, turned by `rotation` in radians.
    hex.addPolygon (c, 6, r * 0.45f, rotation);
    g.setColour (Colour (0xff111214));
    g.fillPath (hex);
    g.setColour (Colours::white.withAlpha (0.25f));
    // A faint outline 0.6 px lower suggests light catching the socket's lower rim.
    g.strokePath (hex, PathStrokeType (0.6f), AffineTransform::translation (0.0f, 0.6f));
}

// ---------------------------------------------------------------------------
// The scale printed around a dial: 11 long and 10 short ticks over the sweep.
void drawDialScale (Graphics& g, Point<float> c, float inner, float outer, Colour colour, float longWidth, float shortWidth)
{
    // k runs from 0 to 20, giving 21 ticks; even k are long (11) and odd k are short (10).
    for (int k = 0; k <= 20; ++k)
    {
        const float a = sweepStart + sweepRange * (float) k / 20.0f;
        const bool major = (k % 2) == 0;
        // Short ticks span from 20% to 65% of the band: with inner 40 and outer 50, they run from
        // 42 to 46.5.
        const float r0 = major ? inner : inner + (outer - inner) * 0.2f;
        const float r1 = major ? outer : inner + (outer - inner) * 0.65f;
        // Angle 0 points straight up and angles grow clockwise on screen, where y points down.
        const Point<float> dir { std::sin (a), -std::cos (a) };
        Path tick;
        tick.startNewSubPath (c + dir * r0);
        tick.lineTo (c + dir * r1);
        g.setColour (Colours::black.withAlpha (0.6f));
        // Each tick is first stroked 0.8 px lower in translucent black as a shadow, then drawn in
        // colour on top.
        g.strokePath (tick, PathStrokeType (major ? longWidth : shortWidth, PathStrokeType::curved, PathStrokeType::rounded), AffineTransform::translation (0.0f, 0.8f));
        g.setColour (major ? colour : colour.withMultipliedAlpha (0.8f));
        g.strokePath (tick, PathStrokeType (major ? longWidth : shortWidth, PathStrokeType::curved, PathStrokeType::rounded));
    }
}

// ---------------------------------------------------------------------------
// Shared button faces.

// A raised dark metal key with a bevel; `pressed` sinks it and darkens it.
void drawKeyFace (Graphics& g, Rectangle<float> r, float corner, bool pressed)
{
    // Recess the key sits in.
    g.setColour (Colours::black.withAlpha (0.85f));
    // The recess covers the whole rectangle, and the face is inset 1.5 px so a dark rim shows
    // around it.
    g.fillRoundedRectangle (r, corner + 1.0f);
    auto face = r.reduced (1.5f);
    if (pressed)
    {
        ColourGradient grad (Colour (0xff151618), face.getX(), face.getY(), Colour (0xff232428), face.getX(), face.getBottom(), false);
        g.setGradientFill (grad);
        g.fillRoundedRectangle (face, corner);
        g.setColour (Colours::black.withAlpha (0.6f));
        // In the pressed state, a dark outline nudged 0.5 px down reads as the key's inner edge.
        g.drawRoundedRectangle (face.translated (0.0f, 0.5f), corner, 1.2f);
    }
    else
    {
        ColourGradient grad (Colour (0xff45474c), face.getX(), face.getY(), Colour (0xff1c1d20), face.getX(), face.getBottom(), false);
        grad.addColour (0.5, Colour (0xff2c2d31));
        g.setGradientFill (grad);
        g.fillRoundedRectangle (face, corner);
        // Top-edge highlight, fading out towards the middle.
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.26f), 0.0f, face.getY(), Colours::white.withAlpha (0.0f), 0.0f, face.getCentreY(), false));
        // The highlight gradient ends at the face's vertical centre, so only the upper part of the
        // outline shows.
        g.drawRoundedRectangle (face.reduced (0.5f), corner - 0.5f, 1.0f);
    }
}

// Glow around a lit element.
void drawGlow (Graphics& g, Point<float> c, float radius, Colour colour)
{
    // A radial gradient from full colour at the centre to clear at `radius`.
    g.setGradientFill (ColourGradient (colour, c.x, c.y, colour.withAlpha (0.0f), c.x + radius, c.y, true));
    g.fillEllipse (Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (c));
}

// The `true` argument clears the pixels, so undrawn areas stay fully transparent.
Image newImage (int w, int h) { return Image (Image::ARGB, w, h, true, SoftwareImageType()); }
} // namespace KarvellMk2::Art
