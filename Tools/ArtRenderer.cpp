// Build-time tool: draws the editor's own art and writes the image pack.
//
//   karvell_artrenderer render <art folder> <pack file> [--fonts <folder>]
//       draws every image of the pack at its pixel size into <art folder> as
//       PNG, the application icons into <art folder>/icons/<N>x<N>/apps/, and
//       writes the pack
//   karvell_artrenderer verify <pack file>
//       checks a supplied pack: well-formed, every image present once and
//       decodable at its size
//   karvell_artrenderer --preview <out.png> [--page section|footswitch|about]
//                       [--scale <s>] [--fonts <folder>]
//       puts the images together at their places on the panel, as the window
//       shows them (scale 1: the panel's 624 x 890)
//
// Everything is drawn in software from code and from the DejaVu fonts read
// straight from their files, so every machine renders the same bytes and no
// display is needed. Knobs are shaded pixel by pixel (a small lighting model
// with the light above the panel); flat parts are JUCE vector drawing.

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace juce;

namespace
{
constexpr float pi = MathConstants<float>::pi;

// ---------------------------------------------------------------------------
// The images the editor asks for, by entry name, at the pixel sizes its
// layout is built around.
struct ImageSize
{
    const char* name;
    int width;
    int height;
};

// Each entry is used three times: renderAll must produce an image under this exact name, because
// main looks it up with at(); main writes the files and pack entries in this order; and verifyPack
// checks each name's decoded size. The film heights are frame height times dialFrames: 136 × 99 =
// 13464 and 156 × 99 = 15444.
constexpr ImageSize packImages[] = {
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
};

// Sizes below 48 take renderIcon's flat, hand-drawn knob. The larger ones get the pixel-shaded
// knob and the printed scale.
constexpr int iconSizes[] = { 16, 24, 32, 48, 64, 128, 256 };
constexpr const char* iconName = "karvell-mk2-editor.png";

// Dial film strips: 99 frames in one column; the pointer sweeps 300 degrees,
// from 7 o'clock at the first frame to 5 o'clock at the last.
constexpr int dialFrames = 99;
// Angles are turned into screen directions as (sin a, −cos a), with y growing downward. So −150
// degrees points down and to the left, and 0 points straight up.
constexpr float sweepStart = -150.0f * pi / 180.0f; // clockwise from 12 o'clock
// The sweep spans 300 degrees, so the last frame lands at +150 degrees. That is the mirror of the
// first frame about the vertical.
constexpr float sweepRange = 300.0f * pi / 180.0f;

// Maps a frame index from 0 to dialFrames − 1 linearly onto the sweep. Frame 0 gives −150°, frame
// 49 gives −150 + 300 × 49 / 98 = 0° (pointer straight up), and frame 98 gives +150°.
float pointerAngle (int frame) { return sweepStart + sweepRange * (float) frame / (float) (dialFrames - 1); }

// ---------------------------------------------------------------------------
// Panel geometry (the 624 x 890 space every image is placed in).
constexpr int panelWidth = 624;
constexpr int panelHeight = 890;
// All of these rectangles are in panel pixels. pageBounds is exactly the 572 × 428 tab-page image.
// Each button rectangle matches the size of its image, so the preview's stretch-to-fit draws them
// unscaled.
const Rectangle<int> pageBounds { 26, 440, 572, 428 };
const Rectangle<int> menuButtonBounds { 9, 16, 52, 20 };
const Rectangle<int> saveButtonBounds { 272, 12, 80, 28 };
const Rectangle<int> maximiseButtonBounds { 493, 7, 36, 36 };
const Rectangle<int> minimiseButtonBounds { 537, 7, 36, 36 };
const Rectangle<int> closeButtonBounds { 581, 7, 36, 36 };
// The divider has the red-line image's size, 566 × 4. composePreview draws that image at this
// rectangle's top-left corner.
const Rectangle<int> dividerBounds { 29, 513, 566, 4 };
// composePreview clips to this area and uses its top-left corner, (36, 548), as the origin for
// every rectangle of the section content.
const Rectangle<int> lowerContentBounds { 36, 548, 551, 270 };

// Columns run 0 to 3 and are spaced 149 pixels apart; rows run 0 to 1 and are spaced 185 apart.
// For example, column 2, row 1 gives (21 + 298, 80 + 185) = (319, 265, 136, 136), which is one
// full film frame.
Rectangle<int> dialBounds (int column, int row) { return { 21 + 149 * column, 80 + 185 * row, 136, 136 }; }
// Column 0, row 0 gives (21 + 68, 80 + 68) = (89, 148). This point centres both the printed scale
// on the body and the keep-out circle around it.
Point<float> dialCentre (int column, int row) { return dialBounds (column, row).toFloat().getCentre(); }
// The switch component is 40 x 104; its 40 x 64 images are fitted into it, centred.
Rectangle<int> switchImageBounds (int column) { return { 142 + 150 * column, 213, 40, 64 }; }

// Radii on the large dial (frame centre): the knob's skirt, and the scale
// printed on the body around it.
constexpr float largeKnobRadius = 46.0f;
// The scale band runs from radius 54 to 62 around each large dial's centre. The layout keep-out
// uses 62 + 1 = 63, so captions must clear the ticks by at least a pixel plus the check's margin.
constexpr float scaleInner = 54.0f;
constexpr float scaleOuter = 62.0f;

// The effect dial frame (146 x 156): the knob sits in the upper part; the
// editor writes the value into the frame's lower part.
constexpr int effectFrameWidth = 146;
constexpr int effectFrameHeight = 156;
// The knob is centred 56 pixels down in a 156-pixel frame. The scale, with outer radius 50,
// therefore reaches y = 106 at most, which leaves the lower 50 pixels free for the editor's value
// text.
const Point<float> effectKnobCentre { 73.0f, 56.0f };
constexpr float effectKnobRadius = 37.0f;

// Palette.
const Colour accentRed { 0xffd01c1c };
const Colour captionColour { 0xffe4e4e2 };
// Captions are the brightest print on the body. Switch position marks and the brand use the dimmer
// grey, and the dial scales use printColour.
const Colour printColour { 0xffb9b9b6 };
const Colour dimPrintColour { 0xff8c8c8a };

// ---------------------------------------------------------------------------
// Small numeric helpers.
float clamp01 (float v) { return jlimit (0.0f, 1.0f, v); }
// This is the standard cubic smoothstep. It gives 0 at or below e0, 1 at or above e1, and a curve
// with zero slope at both ends. For example, smoothStep (0, 14, 7) = 0.5. e0 and e1 must differ,
// or the division is by zero.
float smoothStep (float e0, float e1, float x)
{
    const float t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
// This is linear interpolation: t = 0 gives a, t = 1 gives b, and values of t outside that range
// extrapolate.
float mixf (float a, float b, float t) { return a + (b - a) * t; }

// This is the sRGB encoding curve. shadeKnob lights in linear values and converts here before
// writing pixels. The input is clamped first, so over-bright highlights saturate at white. Worked
// example: 0.5 becomes 1.055 × 0.5^(1/2.4) − 0.055 ≈ 0.735.
float linearToSrgb (float v)
{
    v = clamp01 (v);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow (v, 1.0f / 2.4f) - 0.055f;
}

// Deterministic hash noise: the same picture on every run and machine.
uint32_t hash32 (uint32_t x)
{
    // The xor-shift and multiply steps run on uint32_t, so each product wraps modulo 2^32. That
    // makes the result identical on every platform, which byte-identical renders depend on.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Hashes y with the seed, mixes in a scaled x, and hashes again, so neighbouring pixels get
// unrelated values. The low 24 bits are divided by 2^24 − 1, so the result covers 0 to 1
// inclusive.
float hashNoise (int x, int y, uint32_t seed)
{
    const uint32_t h = hash32 ((uint32_t) x * 0x9E3779B1U ^ hash32 ((uint32_t) y + seed * 0x85EBCA6BU));
    return (float) (h & 0xffffffU) / 16777215.0f;
}

// Smooth value noise in [0, 1].
float valueNoise (float x, float y, uint32_t seed)
{
    // floor, rather than a cast, keeps negative coordinates in the correct lattice cell. The four
    // cell corners are blended bilinearly, so the result equals hashNoise exactly at integer
    // points and lies between corner values elsewhere.
    const float fx = std::floor (x), fy = std::floor (y);
    const int xi = (int) fx, yi = (int) fy;
    float tx = x - fx, ty = y - fy;
    // The fractions are eased with the smoothstep polynomial, so the noise has no slope break at
    // cell edges. Without this, the grain would show faint grid lines.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = hashNoise (xi, yi, seed), b = hashNoise (xi + 1, yi, seed);
    const float c = hashNoise (xi, yi + 1, seed), d = hashNoise (xi + 1, yi + 1, seed);
    return mixf (mixf (a, b, tx), mixf (c, d, tx), ty);
}

struct Vec3
{
    float x, y, z;
    Vec3 operator+ (Vec3 o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec3 operator* (float s) const { return { x * s, y * s, z * s }; }
    float dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
    // A zero-length vector returns the straight-up normal (0, 0, 1) instead of dividing by zero.
    Vec3 normalised() const
    {
        const float l = std::sqrt (x * x + y * y + z * z);
        return l > 0.0f ? Vec3 { x / l, y / l, z / l } : Vec3 { 0.0f, 0.0f, 1.0f };
    }
};

// ---------------------------------------------------------------------------
// Fonts: DejaVu Sans from its files, so the art never depends on what a
// machine happens to have installed.
struct Fonts
{
    // These typefaces are filled by loadFonts and read by every makeFont call. main loads them
    // before renderAll, and every text-drawing step depends on that order.
    Typeface::Ptr regular;
    Typeface::Ptr bold;
};

// This is shared global state for the whole run. It is set once in main and never reset.
Fonts fonts;

// Both files are attempted even when the first one fails, so a missing folder reports both names.
// The function returns true only when both typefaces were created.
bool loadFonts (const File& folder)
{
    auto load = [&folder] (const char* fileName) -> Typeface::Ptr
    {
        MemoryBlock data;
        const auto file = folder.getChildFile (fileName);
        // An empty file counts as unreadable, just like one that fails to load, and the lambda
        // returns null for it.
        if (! file.loadFileAsData (data) || data.getSize() == 0)
        {
            std::fprintf (stderr, "karvell_artrenderer: cannot read the font %s\n", file.getFullPathName().toRawUTF8());
            return nullptr;
        }
        // The typeface is built from the bytes in memory. Text therefore comes from these exact
        // files and never from whatever fonts the machine has installed.
        return Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    };
    fonts.regular = load ("DejaVuSans.ttf");
    fonts.bold = load ("DejaVuSans-Bold.ttf");
    return fonts.regular != nullptr && fonts.bold != nullptr;
}

// kerning is the extra-spacing factor, and horizontalScale below 1 narrows the glyphs. The switch
// captions use 0.80 to fit above their 40-pixel plates.
Font makeFont (bool bold, float height, float kerning = 0.0f, float horizontalScale = 1.0f)
{
    return Font (bold ? fonts.bold : fonts.regular).withHeight (height).withExtraKerningFactor (kerning).withHorizontalScale (horizontalScale);
}

// Glyph arrangement of one line centred on (cx, baseline).
GlyphArrangement centredLine (const Font& font, const String& text, float cx, float baseline)
{
    // The line is laid out at x = 0, its box is measured, and every glyph is shifted so the box
    // centre sits at cx. The baseline is left as passed. Example: a box from 0 to 80 with cx 100
    // shifts everything by 60.
    GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, baseline);
    const auto box = glyphs.getBoundingBox (0, -1, false);
    glyphs.moveRangeOfGlyphs (0, -1, cx - box.getCentreX(), 0.0f);
    return glyphs;
}

// The tight outline bounds of drawn text (for the layout checks).
Rectangle<float> inkBounds (const GlyphArrangement& glyphs)
{
    // Measures the filled glyph outlines rather than the glyph cells, so the bounds hug the actual
    // ink. The layout check needs this, because cell boxes include side bearings and line height.
    Path p;
    glyphs.createPath (p);
    return p.getBounds();
}

// Text printed on metal: a dark edge below each glyph keeps it crisp on the
// brushed texture.
void drawPrinted (Graphics& g, const GlyphArrangement& glyphs, Colour colour, float shadowAlpha = 0.75f)
{
    // The dark copy is drawn one pixel lower and then covered by the coloured copy. Only a
    // one-pixel dark edge shows under each stroke, and that order is what keeps the edge visible.
    Path p;
    glyphs.createPath (p);
    g.setColour (Colours::black.withAlpha (shadowAlpha));
    g.fillPath (p, AffineTransform::translation (0.0f, 1.0f));
    g.setColour (colour);
    g.fillPath (p);
}

// Raised lettering with a metallic fill, lighter at the top.
void drawBadgeText (Graphics& g, const GlyphArrangement& glyphs, Colour top, Colour bottom)
{
    // The gradient is anchored to this text's own ink box, so it runs top to bottom across the
    // letters whatever their baseline. The middle stop sits 35 % of the way toward the bottom
    // colour.
    Path p;
    glyphs.createPath (p);
    const auto box = p.getBounds();
    g.setColour (Colours::black.withAlpha (0.85f));
    // The shadow is offset 1.5 pixels and made darker than drawPrinted's, so the lettering reads
    // as raised rather than printed.
    g.fillPath (p, AffineTransform::translation (0.0f, 1.5f));
    ColourGradient grad (top, 0.0f, box.getY(), bottom, 0.0f, box.getBottom(), false);
    grad.addColour (0.5, top.interpolatedWith (bottom, 0.35f));
    g.setGradientFill (grad);
    g.fillPath (p);
}

// ---------------------------------------------------------------------------
// Layout checks: captions printed on the body must stay clear of every
// control drawn on top of it. A collision stops the build with a message.
struct LayoutChecker
{
    // A keep-out is either a rectangle or a circle. The box is used when radius is 0; the centre
    // and radius are used when radius is above 0.
    struct Keepout
    {
        String what;
        Rectangle<float> box;
        Point<float> centre;
        float radius = 0.0f; // > 0: a circle instead of the box
    };
    // addLayoutKeepouts fills the keep-outs before rendering starts. renderBody's checks append to
    // problems, and main stops before writing anything if problems is not empty.
    std::vector<Keepout> keepouts;
    StringArray problems;

    void addBox (const String& what, Rectangle<float> box) { keepouts.push_back ({ what, box, {}, 0.0f }); }
    void addCircle (const String& what, Point<float> centre, float radius) { keepouts.push_back ({ what, {}, centre, radius }); }

    // The ink box is grown by margin and tested against every keep-out, so one caption can report
    // several collisions. For a circle, the point of the grown box nearest the centre is found by
    // clamping. Example: a box spanning x 10 to 20 with a centre at x 30 clamps to 20. It is a hit
    // if that point lies within the radius.
    void check (const String& caption, Rectangle<float> ink, float margin = 2.0f)
    {
        const auto grown = ink.expanded (margin);
        for (const auto& k : keepouts)
        {
            bool hit;
            if (k.radius > 0.0f)
            {
                const float nx = jlimit (grown.getX(), grown.getRight(), k.centre.x);
                const float ny = jlimit (grown.getY(), grown.getBottom(), k.centre.y);
                hit = k.centre.getDistanceFrom ({ nx, ny }) < k.radius;
            }
            else
                hit = grown.intersects (k.box);
            if (hit)
                problems.add ("\"" + caption + "\" at " + ink.toString() + " touches " + k.what);
        }
        // The panel-edge test uses the raw ink box, not the grown one. Text may therefore sit
        // closer to the panel edge than margin allows near controls.
        if (! Rectangle<float> (0.0f, 0.0f, (float) panelWidth, (float) panelHeight).contains (ink))
            problems.add ("\"" + caption + "\" leaves the panel");
    }
};

// ---------------------------------------------------------------------------
// Brushed, anodised metal: fine horizontal grain over a vertical light
// gradient. Written straight into the pixels of `area`.
void fillBrushedMetal (Image& image, Rectangle<int> area, Colour top, Colour bottom, float grain, uint32_t seed)
{
    // Writes every pixel of the area directly with alpha 1, replacing whatever was there.
    // renderBody therefore calls this before drawing anything else with Graphics.
    Image::BitmapData pixels (image, Image::BitmapData::writeOnly);
    // Divides by height − 1 so the last row gets exactly the bottom colour. jmax keeps a one-row
    // area from dividing by zero.
    const float h = (float) jmax (1, area.getHeight() - 1);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto base = top.interpolatedWith (bottom, (float) (y - area.getY()) / h);
        // The noise varies only with y, so a whole row shifts brightness together. That gives the
        // banding of a brushed sheet.
        const float rowTone = (valueNoise (0.0f, (float) y * 0.9f, seed + 7) - 0.5f) * grain * 0.6f;
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            // The three layers' weights sum to 1 (0.55 + 0.30 + 0.15), so streak stays between 0
            // and 1. x is scaled by 1/170 and 1/37 while y is scaled near 1, so features stretch
            // far along x and change from row to row, which reads as horizontal grain.
            const float streak = valueNoise ((float) x / 170.0f, (float) y / 1.1f, seed) * 0.55f
                                 + valueNoise ((float) x / 37.0f, (float) y / 0.7f, seed + 1) * 0.30f
                                 + hashNoise (x, y, seed + 2) * 0.15f;
            // Centring on 0.5 makes the grain darken and lighten about the gradient colour, and
            // grain scales its strength. Blue gets 5 % more below, which gives a slight cool cast.
            const float v = (streak - 0.5f) * grain + rowTone;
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
    // The shadow disc is 3 pixels wider in radius than the head and shifted 1 pixel down. The
    // radial fade therefore leaves a soft dark ring, heavier below the head.
    g.fillEllipse (Rectangle<float> (2.0f * r + 6.0f, 2.0f * r + 6.0f).withCentre (c.translated (0.0f, 1.0f)));
    // Head: domed steel, lit from above.
    ColourGradient head (Colour (0xffb4b6ba), c.x - r * 0.3f, c.y - r, Colour (0xff2c2d30), c.x + r * 0.2f, c.y + r, false);
    // The mid stop keeps the dome's centre mid-grey between the bright top and the dark lower
    // edge.
    head.addColour (0.45, Colour (0xff6d6f74));
    g.setGradientFill (head);
    g.fillEllipse (Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c));
    g.setColour (Colours::black.withAlpha (0.7f));
    g.drawEllipse (Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c), 0.8f);
    // Hex socket.
    Path hex;
    // Each screw is given a different rotation, so the four sockets don't line up identically. The
    // socket radius is 45 % of the head radius.
    hex.addPolygon (c, 6, r * 0.45f, rotation);
    g.setColour (Colour (0xff111214));
    g.fillPath (hex);
    g.setColour (Colours::white.withAlpha (0.25f));
    // The faint light stroke is offset 0.6 pixels down, so the lower socket edge catches light the
    // way a recess lit from above would.
    g.strokePath (hex, PathStrokeType (0.6f), AffineTransform::translation (0.0f, 0.6f));
}

// ---------------------------------------------------------------------------
// The knob, shaded pixel by pixel: a black skirt with a spun finish and a
// pointer notch, a knurled grip ring and a spun cap with the pointer line.
// Radii are in units of the skirt radius. The light is fixed above the
// panel, so only the knurls and the pointer turn from frame to frame.
struct KnobStyle
{
    // These albedos are linear-light values and are deliberately tiny. lit adds an ambient term
    // plus diffuse, so a flat-facing surface comes out near 0.035 × 1.65 before the sRGB
    // conversion lifts it.
    float skirtAlbedo = 0.035f;
    float capAlbedo = 0.03f;
    float knurlAlbedo = 0.09f;
    // knurls is the number of ridges around the full turn of the grip ring. The effect dials use
    // 30, and the icons use 24 or 36.
    int knurls = 36;
    // When true, a short light notch is drawn on the skirt along the pointer direction, between
    // radius 0.81 and 0.95.
    bool skirtPointer = true;
};

// Holds an unpremultiplied colour with its coverage. over puts a new layer on top with the
// source-over rule, so shadeKnob can stack shadow, skirt, grip and cap in order.
struct Rgba
{
    float r = 0, g = 0, b = 0, a = 0;
    void over (float cr, float cg, float cb, float ca)
    {
        // Source-over: the new alpha is the source alpha plus the remaining coverage of what lies
        // below. Colours are weighted by their effective coverages and divided by that sum.
        const float outA = ca + a * (1.0f - ca);
        // If both layers are fully transparent, the pixel is left as it is. This avoids dividing
        // by zero.
        if (outA <= 0.0f)
            return;
        r = (cr * ca + r * a * (1.0f - ca)) / outA;
        g = (cg * ca + g * a * (1.0f - ca)) / outA;
        b = (cb * ca + b * a * (1.0f - ca)) / outA;
        a = outA;
    }
};

// Coverage of a disc of radius `radius` at distance d (anti-aliased over a pixel of size px).
float discCoverage (float d, float radius, float px) { return clamp01 ((radius - d) / px + 0.5f); }

// Distance from p to the segment a-b.
float segmentDistance (Point<float> p, Point<float> a, Point<float> b)
{
    // Projects p onto the line through a and b and clamps the parameter to 0..1, so points beyond
    // the ends measure to the nearer endpoint. a and b must differ, or the division is by zero.
    // Every call here passes distinct points along a unit direction.
    const auto ab = b - a;
    const float t = clamp01 ((p - a).getDotProduct (ab) / ab.getDotProduct (ab));
    return p.getDistanceFrom (a + ab * t);
}

// Works in knob units, where the radius is 1. Each pixel's colour is built by stacking the shadow,
// skirt, grip ring and cap through Rgba::over, converted to sRGB, and composited over what the
// image already holds. Earlier drawing, such as the effect dial's scale, therefore shows through
// wherever the knob is transparent.
void shadeKnob (Image& image, Point<float> centre, float radius, float angle, const KnobStyle& style)
{
    // Negative y points up on screen, so the light comes from slightly left, well above, and
    // toward the viewer. halfway is the half vector used for the specular term.
    const Vec3 light = Vec3 { -0.12f, -0.62f, 0.78f }.normalised();
    const Vec3 halfway = (light + Vec3 { 0.0f, 0.0f, 1.0f }).normalised();
    // Example: a radius of 46 gives px ≈ 0.0217. Each disc's edge is anti-aliased over one pixel's
    // width in knob units.
    const float px = 1.0f / radius; // one pixel in knob units
    // Angle 0 gives (0, −1), pointing up, which matches the film's (sin, −cos) convention.
    const Point<float> pointerDir { std::sin (angle), -std::cos (angle) };

    // The cap covers radius 0 to 0.62, the knurled ring 0.62 to 0.76, and the skirt 0.76 to 1.
    // Each layer is drawn as a full disc over the previous one.
    const float capEdge = 0.62f, gripEdge = 0.76f;

    // Returns ambient (0.35 × albedo), plus a diffuse term scaled by 1.3, plus Blinn-style
    // specular with the given shine and exponent.
    auto lit = [&] (Vec3 n, float albedo, float shine, float power)
    {
        const float diffuse = jmax (0.0f, n.dot (light));
        const float specular = std::pow (jmax (0.0f, n.dot (halfway)), power);
        return 0.35f * albedo + albedo * diffuse * 1.3f + shine * specular;
    };
    // Concentric machining grooves give the spun look: a highlight along the
    // axis through the light, strongest where the grooves run across it.
    auto spun = [&] (Point<float> u, float strength, float groove)
    {
        // The groove tangent at direction u runs around the circle. The highlight is strongest
        // where that tangent is perpendicular to the half vector. The exponent of 18 narrows it to
        // a thin bright band along the light's axis.
        const Vec3 tangent { -u.y, u.x, 0.0f };
        const float th = tangent.dot (halfway);
        return strength * std::pow (jmax (0.0f, 1.0f - th * th), 18.0f) * groove;
    };

    Image::BitmapData pixels (image, Image::BitmapData::readWrite);
    // The scan covers 1.25 radii left, right and up, and 1.35 radii down. The shadow disc is
    // centred 0.09 below the knob and fades out at 1.16, so it reaches 1.25 below the centre.
    // Every bound is clamped to the image.
    const int x0 = jmax (0, (int) std::floor (centre.x - radius * 1.25f));
    const int x1 = jmin (image.getWidth(), (int) std::ceil (centre.x + radius * 1.25f));
    const int y0 = jmax (0, (int) std::floor (centre.y - radius * 1.25f));
    const int y1 = jmin (image.getHeight(), (int) std::ceil (centre.y + radius * 1.35f));

    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            // Samples at pixel centres (the +0.5) and divides by the radius, so p is in knob units
            // with the origin at the knob centre.
            const Point<float> p { ((float) x + 0.5f - centre.x) / radius, ((float) y + 0.5f - centre.y) / radius };
            const float d = p.getDistanceFromOrigin();
            // At the exact centre the radial direction is undefined, so it falls back to pointing
            // up.
            const Point<float> u = d > 1.0e-4f ? p / d : Point<float> { 0.0f, -1.0f };
            Rgba out;

            // Soft shadow on the panel, cast downwards.
            {
                // The shadow is centred 0.09 knob units below the knob. It is at full strength
                // (0.72) out to 0.86 and gone by 1.16, so it spills mostly below the skirt.
                const float ds = p.getDistanceFrom ({ 0.0f, 0.09f });
                const float s = 1.0f - smoothStep (0.86f, 1.16f, ds);
                out.over (0.0f, 0.0f, 0.0f, 0.72f * s);
            }

            // Skirt: a shallow cone with a rounded lip.
            const float skirtCover = discCoverage (d, 1.0f, px);
            if (skirtCover > 0.0f)
            {
                // lip rises from 0 at radius 0.90 to 1 at the rim. The tilt goes from 18° on the
                // cone to 18 + 62 = 80° at the edge, bending the normal steeply outward to round
                // the lip.
                const float lip = smoothStep (0.90f, 1.0f, d);
                const float tilt = (18.0f + 62.0f * lip * lip) * pi / 180.0f;
                const Vec3 n { u.x * std::sin (tilt), u.y * std::sin (tilt), std::cos (tilt) };
                // The noise depends only on the radius in pixels, so the skirt shows concentric
                // rings of varying depth.
                const float groove = 0.75f + 0.5f * valueNoise (d * radius * 1.7f, 3.0f, 11);
                float v = lit (n, style.skirtAlbedo, 0.05f + 0.30f * lip, 24.0f - 10.0f * lip) + spun (u, 0.10f, groove) * (1.0f - lip);
                // The grip ring shades the skirt just below it.
                const float dc = p.getDistanceFrom ({ 0.0f, 0.06f });
                // Distance is measured from a point 0.06 below the centre. The skirt is darkened
                // by up to 60 % just outside the grip ring, fading out by radius 0.89, so the
                // shadow is deeper below the ring than above it.
                v *= 1.0f - 0.6f * (1.0f - smoothStep (gripEdge - 0.01f, gripEdge + 0.13f, dc));
                float r = v, g = v, b = v * 1.04f;
                if (style.skirtPointer)
                {
                    // The notch is a capsule from 0.81 to 0.95 along the pointer with a half-width
                    // of 0.028 knob units. Its coverage is anti-aliased over one pixel, and its
                    // brightness follows the skirt normal's diffuse light.
                    const float dl = segmentDistance (p, pointerDir * 0.81f, pointerDir * 0.95f);
                    const float c = clamp01 ((0.028f - dl) / px + 0.5f);
                    const float shade = 0.55f + 0.45f * jmax (0.0f, n.dot (light));
                    r = mixf (r, 0.80f * shade, c);
                    g = mixf (g, 0.76f * shade, c);
                    b = mixf (b, 0.66f * shade, c);
                }
                out.over (r, g, b, skirtCover);
            }

            // Knurled grip ring: ridges that turn with the knob.
            const float gripCover = discCoverage (d, gripEdge, px);
            if (gripCover > 0.0f)
            {
                // theta is measured clockwise from 12 o'clock, the same way as the pointer angle.
                // Subtracting angle fixes the ridges to the knob, so they turn from frame to frame
                // while the lighting stays still.
                const float theta = std::atan2 (p.x, -p.y) - angle;
                // f is the position within one ridge, from 0 to 1. Dividing tanh (2.5 sin) by tanh
                // (2.5) keeps facet between −1 and 1 while squaring the sine off into flat-sided
                // facets.
                const float phase = theta * (float) style.knurls / (2.0f * pi);
                const float f = phase - std::floor (phase);
                const float facet = std::tanh (2.5f * std::sin (2.0f * pi * f)) / std::tanh (2.5f);
                const Vec3 tangent { -u.y, u.x, 0.0f };
                const float tilt = 38.0f * pi / 180.0f;
                // Each ridge's normal is the ring's 38° cone normal tipped sideways along the
                // tangent by up to 0.75. One side of a ridge faces the light and the other faces
                // away.
                const Vec3 n = (Vec3 { u.x * std::sin (tilt), u.y * std::sin (tilt), std::cos (tilt) } + tangent * (0.75f * facet)).normalised();
                // valley is 0.45 at the ridge boundaries (f = 0) and 1 at mid-ridge (f = 0.5),
                // darkening the cuts between ridges.
                const float valley = 0.45f + 0.55f * (0.5f - 0.5f * std::cos (2.0f * pi * f));
                float v = lit (n, style.knurlAlbedo, 0.45f, 30.0f) * valley;
                // Upper and lower rims of the ring catch the light.
                const float rim = smoothStep (gripEdge - 0.035f, gripEdge - 0.005f, d) * (1.0f - smoothStep (gripEdge - 0.005f, gripEdge, d));
                v += rim * 0.05f * jmax (0.0f, -u.y + 0.3f);
                out.over (v, v, v * 1.03f, gripCover);
            }

            // Cap: nearly flat, spun, with a bright chamfer and the pointer line.
            const float capCover = discCoverage (d, capEdge, px);
            if (capCover > 0.0f)
            {
                // The chamfer band runs from radius 0.57 to 0.61. Across it, the tilt grows by up
                // to 46° on top of a slope of at most 4° over the flat cap.
                const float chamfer = smoothStep (capEdge - 0.05f, capEdge - 0.01f, d);
                const float tilt = (4.0f * d / capEdge + 46.0f * chamfer) * pi / 180.0f;
                const Vec3 n { u.x * std::sin (tilt), u.y * std::sin (tilt), std::cos (tilt) };
                const float groove = 0.55f + 0.9f * valueNoise (d * radius * 2.3f, 9.0f, 23);
                // The grooves converge in a small turned dimple at the centre.
                const float centreFade = smoothStep (0.03f, 0.16f, d);
                float v = lit (n, style.capAlbedo, 0.06f, 40.0f) + spun (u, 0.16f, groove) * (1.0f - chamfer) * centreFade + chamfer * 0.05f * jmax (0.0f, -u.y + 0.4f);
                // Darkens the area inside radius 0.035 to 80 %, which forms the small turned
                // dimple.
                v *= 0.8f + 0.2f * smoothStep (0.035f, 0.06f, d);
                float r = v, g = v, b = v * 1.04f;
                // The pointer line runs from radius 0.13 to 0.55 with a half-width of 0.034. It
                // stays on the cap, clear of the dimple and the chamfer.
                const float dl = segmentDistance (p, pointerDir * 0.13f, pointerDir * 0.55f);
                const float c = clamp01 ((0.034f - dl) / px + 0.5f);
                const float shade = 0.75f + 0.25f * jmax (0.0f, n.dot (light));
                r = mixf (r, 0.86f * shade, c);
                g = mixf (g, 0.82f * shade, c);
                b = mixf (b, 0.72f * shade, c);
                out.over (r, g, b, capCover);
            }

            // Pixels that no layer covered are skipped, so the image outside the knob, and any
            // existing art there, is left untouched.
            if (out.a <= 0.0f)
                continue;
            // Composite onto what the image already holds.
            const auto under = pixels.getPixelColour (x, y);
            // The stored pixel is already sRGB, so blending happens between the converted knob
            // colour and the stored colour, weighted by the two coverages. oa is the combined
            // coverage.
            const float ua = under.getFloatAlpha();
            const float oa = out.a + ua * (1.0f - out.a);
            // With zero combined coverage, the colour channels are returned as 0 instead of
            // dividing by zero.
            auto blend = [&] (float top, float bottom) { return oa > 0.0f ? (top * out.a + bottom * ua * (1.0f - out.a)) / oa : 0.0f; };
            pixels.setPixelColour (x, y, Colour::fromFloatRGBA (blend (linearToSrgb (out.r), under.getFloatRed()),
                                                                 blend (linearToSrgb (out.g), under.getFloatGreen()),
                                                                 blend (linearToSrgb (out.b), under.getFloatBlue()),
                                                                 oa));
        }
}

// ---------------------------------------------------------------------------
// The scale printed around a dial: 11 long and 10 short ticks over the sweep.
void drawDialScale (Graphics& g, Point<float> c, float inner, float outer, Colour colour, float longWidth, float shortWidth)
{
    // k runs from 0 to 20, giving 21 ticks 15° apart. The even ones are the 11 long ticks, 30°
    // apart, and the odd ones are the 10 short ones.
    for (int k = 0; k <= 20; ++k)
    {
        const float a = sweepStart + sweepRange * (float) k / 20.0f;
        const bool major = (k % 2) == 0;
        // Long ticks span the whole band. Short ticks span 20 % to 65 % of it. On the large dial
        // (54 to 62), that is 55.6 to 59.2.
        const float r0 = major ? inner : inner + (outer - inner) * 0.2f;
        const float r1 = major ? outer : inner + (outer - inner) * 0.65f;
        const Point<float> dir { std::sin (a), -std::cos (a) };
        Path tick;
        tick.startNewSubPath (c + dir * r0);
        tick.lineTo (c + dir * r1);
        g.setColour (Colours::black.withAlpha (0.6f));
        // A dark copy of each tick is stroked 0.8 pixels lower first, so the printed tick has a
        // shadow edge below it.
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
    // The dark recess is the full rectangle, with a corner radius one larger than the face's. The
    // face is inset 1.5 pixels, so a dark ring always frames it.
    g.fillRoundedRectangle (r, corner + 1.0f);
    auto face = r.reduced (1.5f);
    if (pressed)
    {
        // The pressed face is near black and slightly lighter at the bottom. A dark stroke shifted
        // 0.5 pixels down adds an inner shadow at its top edge.
        ColourGradient grad (Colour (0xff151618), face.getX(), face.getY(), Colour (0xff232428), face.getX(), face.getBottom(), false);
        g.setGradientFill (grad);
        g.fillRoundedRectangle (face, corner);
        g.setColour (Colours::black.withAlpha (0.6f));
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
        g.drawRoundedRectangle (face.reduced (0.5f), corner - 0.5f, 1.0f);
    }
}

// Glow around a lit element.
void drawGlow (Graphics& g, Point<float> c, float radius, Colour colour)
{
    // A radial gradient from the full colour at c to transparent at radius. The filled disc has
    // the same radius, so the glow ends exactly at its edge.
    g.setGradientFill (ColourGradient (colour, c.x, c.y, colour.withAlpha (0.0f), c.x + radius, c.y, true));
    g.fillEllipse (Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (c));
}

// ---------------------------------------------------------------------------
// Images.

Image newImage (int w, int h) { return Image (Image::ARGB, w, h, true, SoftwareImageType()); }

// The front panel.
Image renderBody (LayoutChecker& layout)
{
    // Two brushed zones: the darker title bar from y 0 to 72, and the plate below it. They use
    // different seeds, so their grain doesn't repeat.
    auto img = newImage (panelWidth, panelHeight);
    fillBrushedMetal (img, { 0, 0, panelWidth, 72 }, Colour (0xff1b1c1f), Colour (0xff121315), 0.030f, 101);
    fillBrushedMetal (img, { 0, 72, panelWidth, panelHeight - 72 }, Colour (0xff2a2b2f), Colour (0xff1d1e21), 0.038f, 202);
    Graphics g (img);

    // Light falls off towards the edges of the plate.
    {
        // The radius is the distance from (312, 330) to (−40, −150), about 595 pixels. The fill is
        // clear at the centre, 4 % black at 55 %, and 28 % at the rim, and only the plate below y
        // 72 is filled.
        ColourGradient vignette (Colours::black.withAlpha (0.0f), 312.0f, 330.0f, Colours::black.withAlpha (0.28f), -40.0f, -150.0f, true);
        vignette.addColour (0.55, Colours::black.withAlpha (0.04f));
        g.setGradientFill (vignette);
        g.fillRect (0, 72, panelWidth, panelHeight - 72);
    }

    // Outer edge of the case: a dark outline and a thin bevel.
    g.setColour (Colours::black);
    // A 1-pixel black outline, then a light line along the top and left just inside it and a
    // darker line along the bottom and right, as if lit from the upper left.
    g.drawRect (0, 0, panelWidth, panelHeight, 1);
    g.setColour (Colours::white.withAlpha (0.10f));
    g.drawHorizontalLine (1, 1.0f, (float) panelWidth - 1.0f);
    g.drawVerticalLine (1, 1.0f, (float) panelHeight - 1.0f);
    g.setColour (Colours::black.withAlpha (0.45f));
    g.drawHorizontalLine (panelHeight - 2, 1.0f, (float) panelWidth - 1.0f);
    g.drawVerticalLine (panelWidth - 2, 1.0f, (float) panelHeight - 1.0f);

    // Seam between the title bar and the control plate, with a red pinstripe.
    g.setColour (Colours::black.withAlpha (0.9f));
    // Rows 70 and 71 are near black with a faint light row at 72, which forms the seam. The red
    // stripe sits at y 66, inset 24 pixels from each side.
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
        // The name starts at x 76, baseline 37. The model label is then placed 6 pixels after the
        // name's measured right edge, so the gap stays the same if the name or font changes.
        name.addLineOfText (nameFont, "KARVELL", 76.0f, 37.0f);
        const float nameRight = name.getBoundingBox (0, -1, false).getRight();
        GlyphArrangement model;
        model.addLineOfText (modelFont, "MK2", nameRight + 6.0f, 37.0f);
        drawBadgeText (g, name, Colour (0xffffffff), Colour (0xffa9abae));
        drawBadgeText (g, model, Colour (0xffff5a4e), Colour (0xffb01410));
        // These checks run against the keep-outs addLayoutKeepouts installed. Here that mainly
        // means the menu button, which ends at x 61.
        layout.check ("KARVELL", inkBounds (name));
        layout.check ("MK2", inkBounds (model));

        const auto tagFont = makeFont (true, 14.0f, 0.22f);
        GlyphArrangement tag;
        tag.addLineOfText (tagFont, "AMP MODELLER", 77.0f, 57.0f);
        drawPrinted (g, tag, dimPrintColour);
        layout.check ("AMP MODELLER", inkBounds (tag));

        // The maker's mark between the save button and the window buttons.
        const auto brandFont = makeFont (true, 14.0f, 0.30f);
        // Centred at x 423, between the save button's right edge (352) and the maximise button's
        // left edge (493).
        auto brand = centredLine (brandFont, "VELTRINOX", 423.0f, 31.0f);
        drawPrinted (g, brand, dimPrintColour);
        layout.check ("VELTRINOX", inkBounds (brand));
    }

    // Screws in the four corners.
    drawScrew (g, { 13.0f, 55.0f }, 6.0f, 0.3f);
    drawScrew (g, { (float) panelWidth - 13.0f, 55.0f }, 6.0f, 1.1f);
    drawScrew (g, { 13.0f, (float) panelHeight - 12.0f }, 6.0f, 0.7f);
    drawScrew (g, { (float) panelWidth - 13.0f, (float) panelHeight - 12.0f }, 6.0f, 0.1f);

    // Dials: the printed scale and the caption below each.
    const char* dialCaptions[2][4] = { { "BASS", "MIDDLE", "TREBLE", "PRESENCE" }, { "GAIN", "VOLUME", "PRESET LEVEL", "MASTER" } };
    // Scaled horizontally to 92 % so longer captions such as the preset level one fit under a
    // 136-pixel dial.
    const auto captionFont = makeFont (true, 17.0f, 0.08f, 0.92f);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const auto centre = dialCentre (c, r);
            drawDialScale (g, centre, scaleInner, scaleOuter, printColour, 2.2f, 1.4f);
            // The baseline sits 17 pixels below the dial box. For row 0 that is 80 + 136 + 17 =
            // 233.
            const float baseline = (float) dialBounds (c, r).getBottom() + 17.0f;
            auto caption = centredLine (captionFont, dialCaptions[r][c], centre.x, baseline);
            drawPrinted (g, caption, captionColour);
            layout.check (dialCaptions[r][c], inkBounds (caption));
        }

    // Switches: caption above, position numbers beside the lever positions.
    const char* switchCaptions[3] = { "AMP SLOT", "CAB SLOT", "PRESET" };
    const auto switchFont = makeFont (true, 15.5f, 0.04f, 0.80f);
    const auto numberFont = makeFont (true, 14.0f);
    for (int c = 0; c < 3; ++c)
    {
        // The switch images themselves are drawn by the editor, so the body only carries a shadow
        // slightly larger than the plate, offset 1.5 pixels down.
        const auto sw = switchImageBounds (c).toFloat();
        // A soft shadow under the switch plate.
        g.setColour (Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (sw.expanded (2.0f).translated (0.0f, 1.5f), 7.0f);

        // The caption baseline is 3 pixels above the plate top. For every column that is y 213 − 3
        // = 210.
        auto caption = centredLine (switchFont, switchCaptions[c], sw.getCentreX(), sw.getY() - 3.0f);
        drawPrinted (g, caption, captionColour);
        layout.check (switchCaptions[c], inkBounds (caption));

        // The marks sit by the lever's three positions: y 224 (top + 11), 245 (centre) and 266
        // (bottom − 11). Each baseline is set 5 pixels lower, and the marks are centred 9 pixels
        // left of the plate, at x 133 for column 0.
        const float positions[3] = { sw.getY() + 11.0f, sw.getCentreY(), sw.getBottom() - 11.0f };
        for (int i = 0; i < 3; ++i)
        {
            const String number (i + 1);
            auto glyphs = centredLine (numberFont, number, sw.getX() - 9.0f, positions[i] + 5.0f);
            drawPrinted (g, glyphs, dimPrintColour.brighter (0.2f));
            // These marks are checked with a 1-pixel margin instead of the default 2.
            layout.check ("switch mark " + number, inkBounds (glyphs), 1.0f);
        }
    }
    return img;
}

// Quarter-circle corner from the current point to `to`, bulging towards `via`.
void cornerTo (Path& p, Point<float> via, Point<float> to)
{
    // This cubic approximates a quarter circle. Each control point lies 0.5523 of the way from its
    // end toward the corner point via. Example: from (0, 0) via (10, 0) to (10, 10), the controls
    // are (5.523, 0) and (10, 4.477).
    const auto from = p.getCurrentPosition();
    constexpr float k = 0.5523f;
    p.cubicTo (from + (via - from) * k, to + (via - to) * k, to);
}

// The outline of the deck with the selected tab hanging from its bottom edge,
// as one path (so bevel and inner shadow follow the joined shape). A tab that
// reaches a side of the deck continues that side straight down.
Path deckWithTab (Rectangle<float> deck, float corner, Range<float> tab, float tabBottom, float tabCorner, float fillet)
{
    // Traced clockwise from the top-left. If the tab starts or ends within half a pixel of a deck
    // side, that side runs straight down into the tab, and the deck's rounded bottom corner and
    // fillet on that side are left out.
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
        // The fillet rounds the inside corner where the deck's bottom edge turns down into the
        // tab's side.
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

// The lower panel: the tile row and the content area in one recessed deck,
// and the three tabs below it, `selected` lit and joined to the deck.
Image renderTabPage (int selected)
{
    // The deck fills y 30 to 380. Unselected tabs hang from 382 to 426, while the selected one is
    // drawn as part of the deck's outline down to 426.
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
        // The selected tab is skipped here and drawn later as part of the deck outline. Unselected
        // tabs are drawn first so the deck's stroke overlaps them.
        if (t == selected)
            continue;
        Rectangle<float> r { tabs[t].getStart(), tabTop, tabs[t].getLength(), tabBottom - tabTop };
        Path p;
        // The four flags round only the bottom two corners. The tab's top edge stays square
        // against the deck.
        p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), 8.0f, 8.0f, false, false, true, true);
        DropShadow (Colours::black.withAlpha (0.7f), 5, { 0, 2 }).drawForPath (g, p);
        ColourGradient grad (Colour (0xff303236), 0.0f, r.getY(), Colour (0xff1c1d20), 0.0f, r.getBottom(), false);
        g.setGradientFill (grad);
        g.fillPath (p);
        g.setColour (Colours::black.withAlpha (0.9f));
        g.strokePath (p, PathStrokeType (1.0f));
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.0f), 0.0f, r.getY(), Colours::white.withAlpha (0.10f), 0.0f, r.getBottom(), false));
        // The highlight outline is made 8 pixels taller at the top. Its upper part runs into the
        // deck area, which is filled afterwards, so the bright stroke shows along the tab's sides
        // and rounded bottom.
        g.drawRoundedRectangle (r.reduced (1.5f).withTrimmedTop (-8.0f), 7.0f, 1.0f);
        // The baseline sits 6 pixels below the tab's vertical centre, which is y 410.
        auto caption = centredLine (makeFont (true, 16.0f, 0.10f), tabCaptions[t], r.getCentreX(), r.getCentreY() + 6.0f);
        drawPrinted (g, caption, Colour (0xff8e8e8c));
    }

    // The deck, with the selected tab as part of its outline.
    const Path outline = deckWithTab (deck, 10.0f, tabs[selected], tabBottom, 9.0f, 7.0f);

    // Raised bezel around the recess.
    g.setColour (Colours::white.withAlpha (0.10f));
    // A 3-pixel light stroke shifted 1 pixel down, under a 2-pixel black stroke, leaves a light
    // edge only on the lower side of each line.
    g.strokePath (outline, PathStrokeType (3.0f), AffineTransform::translation (0.0f, 1.0f));
    g.setColour (Colours::black);
    g.strokePath (outline, PathStrokeType (2.0f));
    // The recess: near black, calm, a little lighter at the top.
    {
        // The gradient runs to tabBottom rather than the deck bottom, so the selected tab shares
        // the recess's shading seamlessly.
        ColourGradient grad (Colour (0xff17181a), 0.0f, deck.getY(), Colour (0xff0f1011), 0.0f, tabBottom, false);
        grad.addColour (0.22, Colour (0xff131416));
        g.setGradientFill (grad);
        g.fillPath (outline);
    }
    // Inner shadow along the top edge.
    g.saveState();
    // Clipped to the outline, six strokes from 2 to 12 pixels wide stack up, darkest at the edge.
    // Shifting them 1.5 pixels down pushes the top strokes inside and the bottom ones out of the
    // clip, so the shadow gathers along the top.
    g.reduceClipRegion (outline);
    for (int i = 0; i < 6; ++i)
    {
        g.setColour (Colours::black.withAlpha (0.16f - 0.025f * (float) i));
        g.strokePath (outline, PathStrokeType (2.0f + 2.0f * (float) i), AffineTransform::translation (0.0f, 1.5f));
    }
    // Removes the clip, so the rule and the caption below can draw freely.
    g.restoreState();

    // A faint rule between the tile row and the content area.
    g.setColour (Colours::white.withAlpha (0.035f));
    // A dark row at y 110 over a faint light row at 111 reads as an engraved line.
    g.fillRect (14.0f, 111.0f, 544.0f, 1.0f);
    g.setColour (Colours::black.withAlpha (0.5f));
    g.fillRect (14.0f, 110.0f, 544.0f, 1.0f);

    // Caption of the selected tab, with a lit red bar below it.
    {
        const auto range = tabs[selected];
        // The centre of the selected tab's range. For tab 1 that is 199 + 184 / 2 = 291.
        const float cx = range.getStart() + range.getLength() * 0.5f;
        auto caption = centredLine (makeFont (true, 16.0f, 0.10f), tabCaptions[selected], cx, 405.0f);
        drawPrinted (g, caption, Colour (0xfff2f2f0), 0.9f);
        const auto ink = inkBounds (caption);
        // The bar is as wide as the caption's ink and sits at y 413, just below the baseline at
        // 405.
        Rectangle<float> bar { ink.getX(), 413.0f, ink.getWidth(), 2.0f };
        g.setColour (accentRed.withAlpha (0.35f));
        // A wider, faint red halo goes down first, then the bright 2-pixel core on top of it.
        g.fillRoundedRectangle (bar.expanded (2.0f, 1.5f), 2.0f);
        g.setColour (accentRed.brighter (0.2f));
        g.fillRoundedRectangle (bar, 1.0f);
    }
    return img;
}

Image renderLargeDialFilm()
{
    // Frame f fills rows 136f to 136f + 135, with the knob centred 68 pixels into it. shadeKnob
    // scans at most 1.35 × 46 ≈ 62 pixels below the centre, so each frame's shadow stays inside
    // its own frame.
    auto strip = newImage (136, 136 * dialFrames);
    for (int f = 0; f < dialFrames; ++f)
        shadeKnob (strip, { 68.0f, 68.0f + 136.0f * (float) f }, largeKnobRadius, pointerAngle (f), KnobStyle {});
    return strip;
}

Image renderEffectDialFilm()
{
    // The scales are drawn with Graphics in an inner scope, which ends before shadeKnob opens the
    // pixels directly. The knob is then composited over the finished scales.
    auto strip = newImage (effectFrameWidth, effectFrameHeight * dialFrames);
    {
        Graphics g (strip);
        for (int f = 0; f < dialFrames; ++f)
            drawDialScale (g, effectKnobCentre.translated (0.0f, (float) (effectFrameHeight * f)), 43.0f, 50.0f, printColour, 2.0f, 1.3f);
    }
    KnobStyle style;
    // 30 ridges instead of the default 36, for the smaller effect knob.
    style.knurls = 30;
    for (int f = 0; f < dialFrames; ++f)
        shadeKnob (strip, effectKnobCentre.translated (0.0f, (float) (effectFrameHeight * f)), effectKnobRadius, pointerAngle (f), style);
    return strip;
}

// A three-position bat toggle on its plate; position 0 up, 1 centre, 2 down.
Image renderSwitch (int position)
{
    auto img = newImage (40, 64);
    Graphics g (img);
    const Rectangle<float> plate { 0.5f, 0.5f, 39.0f, 63.0f };
    // Plate: dark brushed steel with a bevel.
    ColourGradient grad (Colour (0xff3a3c40), 0.0f, 0.0f, Colour (0xff18191b), 0.0f, 64.0f, false);
    g.setGradientFill (grad);
    // The plate is inset half a pixel, so its 1-pixel outlines fall on whole pixels.
    g.fillRoundedRectangle (plate, 6.0f);
    g.setColour (Colours::white.withAlpha (0.16f));
    g.drawRoundedRectangle (plate.reduced (1.0f), 5.0f, 1.0f);
    g.setColour (Colours::black);
    g.drawRoundedRectangle (plate, 6.0f, 1.0f);

    // Slot the lever travels in.
    const Rectangle<float> slot { 16.0f, 7.0f, 8.0f, 50.0f };
    // The slot is 8 × 50 pixels, centred on x 20. The lever's travel from pivot y 32 to tip y 11
    // or 53 stays within it.
    g.setColour (Colour (0xff060607));
    g.fillRoundedRectangle (slot, 4.0f);
    g.setColour (Colours::white.withAlpha (0.12f));
    // A faint light outline shifted 0.8 pixels down marks the slot's lower lip.
    g.drawRoundedRectangle (slot.translated (0.0f, 0.8f), 4.0f, 0.8f);

    const Point<float> pivot { 20.0f, 32.0f };
    // Hex nut around the pivot.
    Path nut;
    // A hexagon of radius 9.5 rotated 30°, so two of its flats run vertically.
    nut.addPolygon (pivot, 6, 9.5f, pi / 6.0f);
    DropShadow (Colours::black.withAlpha (0.8f), 3, { 0, 1 }).drawForPath (g, nut);
    ColourGradient nutGrad (Colour (0xffc9cbcf), pivot.x - 6.0f, pivot.y - 9.0f, Colour (0xff45474b), pivot.x + 4.0f, pivot.y + 9.0f, false);
    g.setGradientFill (nutGrad);
    g.fillPath (nut);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.strokePath (nut, PathStrokeType (0.8f));

    // A chrome ball with a drop shadow. The shadow path is built by a lambda called in place. The
    // bright centre is offset up and to the left, toward the light.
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

    // Only 1 selects the centre position. 0 points the lever up, and any other value points it
    // down.
    if (position == 1)
    {
        // Lever pointing straight out: only its round tip is seen.
        drawBall (pivot, 7.0f);
    }
    else
    {
        // The tip is 21 pixels from the pivot: at y 11 when up, and y 53 when down.
        const float dir = position == 0 ? -1.0f : 1.0f;
        const Point<float> tip { pivot.x, pivot.y + dir * 21.0f };
        // Tapered bat, chrome, lit from above.
        Path bat;
        // A trapezoid 8.4 pixels wide at the pivot, tapering to 5.2 at the tip.
        bat.startNewSubPath (pivot.x - 4.2f, pivot.y);
        bat.lineTo (tip.x - 2.6f, tip.y);
        bat.lineTo (tip.x + 2.6f, tip.y);
        bat.lineTo (pivot.x + 4.2f, pivot.y);
        bat.closeSubPath();
        DropShadow (Colours::black.withAlpha (0.8f), 4, { 0, 3 }).drawForPath (g, bat);
        // The gradient runs across the bat's width. The bright stop at 35 % draws a chrome
        // highlight left of centre.
        ColourGradient batGrad (Colour (0xff4a4c50), pivot.x - 4.0f, 0.0f, Colour (0xff2a2b2e), pivot.x + 4.0f, 0.0f, false);
        batGrad.addColour (0.35, Colour (0xffe8e9ec));
        batGrad.addColour (0.6, Colour (0xff8d8f94));
        g.setGradientFill (batGrad);
        g.fillPath (bat);
        // The pivot collar over the bat's root.
        g.setGradientFill (ColourGradient (Colour (0xffd9dadd), pivot.x - 3.0f, pivot.y - 4.0f, Colour (0xff505256), pivot.x + 3.0f, pivot.y + 4.0f, false));
        // The collar is drawn after the bat, so it hides the bat's square root end. The tip ball
        // goes last, over the bat's narrow end.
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
    // kind 0 draws the cross, 1 draws the square, and any other value draws the bar. When on, the
    // key is pressed and the glyph centre sinks half a pixel.
    auto img = newImage (36, 36);
    Graphics g (img);
    const Rectangle<float> r { 2.0f, 2.0f, 32.0f, 32.0f };
    drawKeyFace (g, r, 7.0f, on);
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
    // When on, the close glyph turns red and the others near white. When off, all are the same
    // grey.
    const Colour ink = on ? (kind == 0 ? Colour (0xffff4a3d) : Colour (0xfff4f4f2)) : Colour (0xffb4b4b2);
    if (on)
        drawGlow (g, c, 14.0f, (kind == 0 ? accentRed : Colours::white).withAlpha (0.22f));
    g.setColour (Colours::black.withAlpha (0.7f));
    // Square caps and mitred joins keep the glyph's corners sharp. The shadow copy sits 1 pixel
    // below.
    g.strokePath (glyph, PathStrokeType (2.2f, PathStrokeType::mitered, PathStrokeType::square), AffineTransform::translation (0.0f, 1.0f));
    g.setColour (ink);
    g.strokePath (glyph, PathStrokeType (2.2f, PathStrokeType::mitered, PathStrokeType::square));
    return img;
}

// Step arrows beside a readout: `right` points right.
Image renderArrow (bool right, bool on)
{
    auto img = newImage (20, 26);
    Graphics g (img);
    // The triangle is 7 pixels wide and 11 tall, pointing away from its flat side at cx ± 3.
    drawKeyFace (g, { 0.5f, 0.5f, 19.0f, 25.0f }, 4.0f, on);
    Path tri;
    const float cx = 10.0f, cy = on ? 13.5f : 13.0f; // a pressed key sinks half a pixel
    if (right)
        tri.addTriangle (cx - 3.0f, cy - 5.5f, cx - 3.0f, cy + 5.5f, cx + 4.0f, cy);
    else
        tri.addTriangle (cx + 3.0f, cy - 5.5f, cx + 3.0f, cy + 5.5f, cx - 4.0f, cy);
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
    auto img = newImage (52, 20);
    Graphics g (img);
    // Three 15 × 2 bars at y 5, 9 and 13. When on, the key is pressed and the bars and the arrow
    // move down half a pixel.
    drawKeyFace (g, { 0.5f, 0.5f, 51.0f, 19.0f }, 4.0f, on);
    const float dy = on ? 0.5f : 0.0f;
    const Colour ink = on ? Colour (0xfff4f4f2) : Colour (0xffb4b4b2);
    Path lines;
    for (int i = 0; i < 3; ++i)
        lines.addRectangle (14.0f, 5.0f + 4.0f * (float) i + dy, 15.0f, 2.0f);
    Path arrow;
    arrow.addTriangle (33.0f, 8.0f + dy, 41.0f, 8.0f + dy, 37.0f, 13.0f + dy);
    g.setColour (Colours::black.withAlpha (0.7f));
    g.fillPath (lines, AffineTransform::translation (0.0f, 1.0f));
    g.fillPath (arrow, AffineTransform::translation (0.0f, 1.0f));
    g.setColour (ink);
    g.fillPath (lines);
    // The arrow is red on the raised key and takes the same near-white ink as the bars when
    // pressed.
    g.setColour (on ? ink : accentRed.brighter (0.1f));
    g.fillPath (arrow);
    return img;
}

// The save button: "SAVE" with a lamp that lights while there are unsaved edits.
Image renderSaveButton (bool on)
{
    auto img = newImage (80, 28);
    Graphics g (img);
    const Rectangle<float> r { 0.5f, 0.5f, 79.0f, 27.0f };
    // The key is always drawn raised. The on state is shown only by the lamp and the red wash.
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
    // The 7-pixel lamp is always drawn: lit with a bright gradient when on, dark red otherwise.
    g.fillEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp));
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawEllipse (Rectangle<float> (7.0f, 7.0f).withCentre (lamp), 0.8f);

    // The label is centred at x 47, the middle of the space to the right of the lamp.
    auto text = centredLine (makeFont (true, 15.0f, 0.14f), "SAVE", 47.0f, 19.5f);
    drawPrinted (g, text, on ? Colour (0xffffe8e0) : Colour (0xffa9a9a7), 0.8f);
    return img;
}

// Effect block tiles. The lit one is drawn in light greys: the editor
// multiplies it by each block's colour, so its shading carries the relief.
Image renderTile (bool on)
{
    auto img = newImage (60, 60);
    Graphics g (img);
    const Rectangle<float> body { 3.0f, 3.0f, 54.0f, 54.0f };
    Path shape;
    shape.addRoundedRectangle (body, 8.0f);
    // The drop shadow is drawn from the tile's shape before the face fills over it, so only the
    // part outside the shape shows.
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
        // The off tile's highlight fades out 26 pixels below its top, so only the upper outline is
        // lit.
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.18f), 0.0f, body.getY(), Colours::white.withAlpha (0.0f), 0.0f, body.getY() + 26.0f, false));
        g.drawRoundedRectangle (body.reduced (1.6f), 6.5f, 1.0f);
    }
    return img;
}

// The recessed display window that choice readouts and name boxes print into.
Image renderReadout()
{
    auto img = newImage (274, 52);
    Graphics g (img);
    const Rectangle<float> outer { 0.5f, 0.5f, 273.0f, 51.0f };
    // Bezel: dark above, catching light below (a recess).
    g.setGradientFill (ColourGradient (Colour (0xff050506), 0.0f, 0.0f, Colour (0xff3b3c40), 0.0f, 52.0f, false));
    g.fillRoundedRectangle (outer, 7.0f);
    // The glass is inset 2.5 pixels, leaving a bezel whose gradient runs from dark at the top to
    // lighter at the bottom.
    const auto glass = outer.reduced (2.5f);
    g.setGradientFill (ColourGradient (Colour (0xff1b1d20), 0.0f, glass.getY(), Colour (0xff0b0c0d), 0.0f, glass.getBottom(), false));
    g.fillRoundedRectangle (glass, 5.0f);
    // Inner shadow along the top and a faint reflection.
    g.saveState();
    Path glassPath;
    glassPath.addRoundedRectangle (glass, 5.0f);
    g.reduceClipRegion (glassPath);
    // Like the deck's inner shadow: four widening strokes clipped to the glass and shifted down,
    // so the shadow gathers at the top edge.
    for (int i = 0; i < 4; ++i)
    {
        g.setColour (Colours::black.withAlpha (0.22f - 0.05f * (float) i));
        g.strokePath (glassPath, PathStrokeType (2.0f + 2.0f * (float) i), AffineTransform::translation (0.0f, 1.5f));
    }
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.045f), 0.0f, glass.getY(), Colours::white.withAlpha (0.0f), 0.0f, glass.getCentreY(), false));
    // A faint white wash that fades from the glass top to its centre. It is drawn over the top
    // half only, still inside the clip.
    g.fillRect (glass.withHeight (glass.getHeight() * 0.5f));
    g.restoreState();
    g.setColour (Colours::black);
    g.drawRoundedRectangle (outer, 7.0f, 1.0f);
    return img;
}

// The red line the effect chain runs along (the tiles sit on it).
Image renderRedLine()
{
    // The pixels are written directly. Each of the four rows has its own colour and alpha, which
    // gives the line a lit core in rows 1 and 2.
    auto img = newImage (566, 4);
    Image::BitmapData pixels (img, Image::BitmapData::writeOnly);
    const float rowAlpha[4] = { 0.45f, 1.0f, 1.0f, 0.55f };
    const Colour rowColour[4] = { Colour (0xff5a0a0a), Colour (0xffe8302a), Colour (0xffc81c1a), Colour (0xff400606) };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 566; ++x)
        {
            // The ends fade out over 14 pixels. x = 0 gives 0, x = 7 gives 0.5, and x = 14 onward
            // gives 1; using 565 − x mirrors the fade on the right.
            const float ends = smoothStep (0.0f, 14.0f, (float) x) * smoothStep (0.0f, 14.0f, (float) (565 - x));
            pixels.setPixelColour (x, y, rowColour[y].withAlpha (rowAlpha[y] * ends));
        }
    return img;
}

// Footswitch assignment states: 0 an empty socket, 1 a lit lamp, 2 an
// inverted (red, hatched) lamp.
Image renderAssignment (int state)
{
    auto img = newImage (32, 32);
    Graphics g (img);
    const Point<float> c { 16.0f, 16.0f };
    const auto outer = Rectangle<float> (30.0f, 30.0f).withCentre (c);
    const auto inner = Rectangle<float> (24.0f, 24.0f).withCentre (c);
    // Bezel ring.
    g.setGradientFill (ColourGradient (Colour (0xff0a0a0b), c.x, 1.0f, Colour (0xff4a4b4f), c.x, 31.0f, false));
    g.fillEllipse (outer);
    // 0 draws the empty socket, 1 the lit lamp, and any other value the inverted lamp.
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
        // Lines from (k, 32) to (k + 32, 0) are 45° diagonals, 5 pixels apart, for k from −24 to
        // 31. They cover the whole 32-pixel image, and the clip keeps them inside the lamp.
        for (float k = -24.0f; k < 32.0f; k += 5.0f)
            g.drawLine (k, 32.0f, k + 32.0f, 0.0f, 1.3f);
        g.restoreState();
        g.setColour (Colour (0xffe03a30));
        g.drawEllipse (inner.reduced (0.8f), 1.4f);
    }
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawEllipse (outer, 0.8f);
    return img;
}

// The application icon: the unit's knob on a dark plate with the red stripe.
// Small sizes get a flat, bolder knob that still reads at 16 pixels.
Image renderIcon (int size)
{
    auto img = newImage (size, size);
    const float s = (float) size;
    // The knob sits a little above centre, at 44 % of the height, leaving room for the red stripe
    // below it. The pointer is fixed at 40°.
    const Point<float> knobCentre { s * 0.5f, s * 0.44f };
    const float knobAngle = 40.0f * pi / 180.0f;
    const bool small = size < 48;
    {
        Graphics g (img);
        // Small icons use a half-pixel inset so the outline lands on whole pixels. Larger ones use
        // 4 % of the size, so 256 gives 10.24.
        const auto plate = Rectangle<float> (s, s).reduced (small ? 0.5f : s * 0.04f);
        const float corner = s * 0.2f;
        // The line width is a 64th of the size, at least 1 pixel. So 256 gives 4 and 32 gives 1.
        const float line = jmax (1.0f, s / 64.0f);
        g.setGradientFill (ColourGradient (Colour (0xff45474c), 0.0f, plate.getY(), Colour (0xff17181a), 0.0f, plate.getBottom(), false));
        g.fillRoundedRectangle (plate, corner);
        g.setColour (accentRed);
        // The stripe is 5 % of the size, rounded, with a minimum of 2 pixels below 48. So 16 gives
        // round (0.8) = 1, raised to 2, while 256 gives 13. Its top is rounded too, so its edges
        // fall on whole pixels.
        const float stripeHeight = jmax (small ? 2.0f : 1.0f, std::round (s * 0.05f));
        g.fillRect (Rectangle<float> (plate.getX() + corner * 0.6f, std::round (plate.getBottom() - s * 0.16f), plate.getWidth() - corner * 1.2f, stripeHeight));
        if (! small)
        {
            g.setColour (Colours::white.withAlpha (0.14f));
            g.drawRoundedRectangle (plate.reduced (line), corner - line, line);
        }
        g.setColour (Colours::black);
        g.drawRoundedRectangle (plate, corner, line);
        // This is the same test as ! small, so only the shaded-knob sizes get the printed scale.
        if (size >= 48)
            drawDialScale (g, knobCentre, s * 0.33f, s * 0.38f, printColour, s * 0.022f, s * 0.014f);
        if (small)
        {
            // The flat knob's radius is 30 % of the size, 4.8 pixels at 16. Its pointer stroke is
            // at least 1.6 pixels wide, because 0.09 × 16 is only 1.44.
            const float r = s * 0.30f;
            const auto disc = Rectangle<float> (2.0f * r, 2.0f * r).withCentre (knobCentre);
            g.setGradientFill (ColourGradient (Colour (0xffa4a6aa), knobCentre.x, disc.getY(), Colour (0xff3c3d41), knobCentre.x, disc.getBottom(), false));
            g.fillEllipse (disc);
            g.setColour (Colours::black);
            g.drawEllipse (disc, jmax (1.0f, s / 24.0f));
            const Point<float> dir { std::sin (knobAngle), -std::cos (knobAngle) };
            Path pointer;
            pointer.startNewSubPath (knobCentre);
            pointer.lineTo (knobCentre + dir * (r * 0.95f));
            g.setColour (Colour (0xfffffbf0));
            g.strokePath (pointer, PathStrokeType (jmax (1.6f, s * 0.09f), PathStrokeType::curved, PathStrokeType::rounded));
        }
    }
    // Runs after the Graphics scope ends, because shadeKnob opens the image's pixels directly. The
    // knurls are 36 from 128 up and 24 below, and the raised albedos lift the knob off the dark
    // plate.
    if (! small)
    {
        KnobStyle style;
        style.knurls = size >= 128 ? 36 : 24;
        style.skirtAlbedo = 0.05f;
        style.capAlbedo = 0.05f;
        shadeKnob (img, knobCentre, s * 0.30f, knobAngle, style);
    }
    return img;
}

// ---------------------------------------------------------------------------
// Rendering everything by name.
std::map<String, Image> renderAll (LayoutChecker& layout)
{
    // The keys must match packImages' names. The body is rendered first and is the only image that
    // feeds the layout checks.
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
    // The names are built as the kind name plus Off or On. The index k follows
    // renderWindowButton's order: 0 close, 1 maximise, 2 minimise.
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
    out["FXBlockOff@2x.png"] = renderTile (false);
    out["FXBlockOn@2x.png"] = renderTile (true);
    out["FXReadout@2x.png"] = renderReadout();
    out["FXRedLine@2x.png"] = renderRedLine();
    out["NotAssigned.png"] = renderAssignment (0);
    out["Assigned.png"] = renderAssignment (1);
    out["Invert.png"] = renderAssignment (2);
    return out;
}

// Each dial's keep-out is a circle of radius 63 over the printed scale. The other keep-outs are
// the rectangles of the switches and buttons, and the lower page below its top 30 pixels, where
// the deck begins.
void addLayoutKeepouts (LayoutChecker& layout)
{
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            layout.addCircle ("dial " + String (c) + "," + String (r), dialCentre (c, r), scaleOuter + 1.0f);
    for (int c = 0; c < 3; ++c)
        layout.addBox ("switch " + String (c), switchImageBounds (c).toFloat());
    layout.addBox ("menu button", menuButtonBounds.toFloat());
    layout.addBox ("save button", saveButtonBounds.toFloat());
    layout.addBox ("maximise button", maximiseButtonBounds.toFloat());
    layout.addBox ("minimise button", minimiseButtonBounds.toFloat());
    layout.addBox ("close button", closeButtonBounds.toFloat());
    layout.addBox ("lower page", pageBounds.toFloat().withTrimmedTop (30.0f));
}

// ---------------------------------------------------------------------------
// The pack: u32 table offset, u32 entry count, the blobs, the names, then the
// table of (name offset, name length, data offset, data size); every blob and
// name starts at a multiple of 4.
void writeU32 (MemoryBlock& block, size_t at, uint32_t v)
{
    // Writes four bytes, least significant first. at + 4 must not pass the block's size, and
    // buildPack sizes the block before each write.
    auto* p = static_cast<uint8_t*> (block.getData()) + at;
    p[0] = (uint8_t) v;
    p[1] = (uint8_t) (v >> 8);
    p[2] = (uint8_t) (v >> 16);
    p[3] = (uint8_t) (v >> 24);
}

// The inverse of writeU32: four bytes read as a little-endian unsigned value.
uint32_t readU32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }

// Reserves an 8-byte header, appends every blob and then every name, each starting on a multiple
// of 4, then the 16-byte table entries. The header is filled in last. Example: a 10-byte blob
// named "a.png" sits at 8, its name at 20, and the table at 28, so the header holds (28, 1).
MemoryBlock buildPack (const std::vector<std::pair<String, MemoryBlock>>& entries)
{
    MemoryBlock pack;
    // Rounds the size up to a multiple of 4, so 18 becomes 20. The padding bytes are zero-filled.
    auto align4 = [&pack] { pack.setSize ((pack.getSize() + 3) & ~(size_t) 3, true); };
    pack.setSize (8, true);
    struct Placed { uint32_t nameOffset, nameLength, dataOffset, dataSize; };
    std::vector<Placed> placed (entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
    {
        align4();
        placed[i].dataOffset = (uint32_t) pack.getSize();
        placed[i].dataSize = (uint32_t) entries[i].second.getSize();
        pack.append (entries[i].second.getData(), entries[i].second.getSize());
    }
    for (size_t i = 0; i < entries.size(); ++i)
    {
        align4();
        const auto name = entries[i].first.toStdString();
        placed[i].nameOffset = (uint32_t) pack.getSize();
        placed[i].nameLength = (uint32_t) name.size();
        pack.append (name.data(), name.size());
    }
    align4();
    const auto tableOffset = pack.getSize();
    pack.setSize (tableOffset + 16 * entries.size(), true);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        writeU32 (pack, tableOffset + 16 * i, placed[i].nameOffset);
        writeU32 (pack, tableOffset + 16 * i + 4, placed[i].nameLength);
        writeU32 (pack, tableOffset + 16 * i + 8, placed[i].dataOffset);
        writeU32 (pack, tableOffset + 16 * i + 12, placed[i].dataSize);
    }
    writeU32 (pack, 0, (uint32_t) tableOffset);
    writeU32 (pack, 4, (uint32_t) entries.size());
    return pack;
}

// Checks a pack the way the editor reads it, plus what the art must be: each
// image present once and decodable at its size. Returns the problems found.
StringArray verifyPack (const MemoryBlock& pack)
{
    StringArray problems;
    const auto* bytes = static_cast<const uint8_t*> (pack.getData());
    // Offsets and sizes are widened to 64 bits, so adding two 32-bit fields cannot wrap past a
    // short pack's size.
    const uint64_t size = pack.getSize();
    if (size < 8)
        return { "shorter than its header" };
    const uint64_t tableOffset = readU32 (bytes), count = readU32 (bytes + 4);
    // The whole table must fit before any entry is read. Otherwise the function returns at once
    // with a single problem.
    if (tableOffset + 16 * count > size)
        return { "its entry table lies outside the pack" };
    std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> byName;
    for (uint64_t i = 0; i < count; ++i)
    {
        const auto* e = bytes + tableOffset + 16 * i;
        const uint64_t nameOffset = readU32 (e), nameLength = readU32 (e + 4), dataOffset = readU32 (e + 8), dataSize = readU32 (e + 12);
        // An entry that points outside the pack is reported and skipped, and the remaining entries
        // are still checked.
        if (nameOffset + nameLength > size || dataOffset + dataSize > size)
        {
            problems.add ("entry " + String ((int) i) + " points outside the pack");
            continue;
        }
        // Entries are grouped by name, so repeated names keep all their locations in file order.
        // Names not in packImages are collected but never examined.
        byName[std::string (reinterpret_cast<const char*> (bytes + nameOffset), (size_t) nameLength)].push_back ({ (uint32_t) dataOffset, (uint32_t) dataSize });
    }
    for (const auto& wanted : packImages)
    {
        const auto found = byName.find (wanted.name);
        if (found == byName.end())
        {
            problems.add (String (wanted.name) + " is missing");
            continue;
        }
        // The editor reads the last entry of a name.
        const auto [offset, length] = found->second.back();
        // The stream reads straight from the pack's bytes without copying them. loadFrom works out
        // the image format from the data itself.
        MemoryInputStream in (bytes + offset, length, false);
        const auto image = ImageFileFormat::loadFrom (in);
        if (! image.isValid())
            problems.add (String (wanted.name) + " does not decode as an image");
        else if (image.getWidth() != wanted.width || image.getHeight() != wanted.height)
            problems.add (String (wanted.name) + " is " + String (image.getWidth()) + " x " + String (image.getHeight())
                          + ", the editor's layout needs " + String (wanted.width) + " x " + String (wanted.height));
    }
    return problems;
}

MemoryBlock encodePng (const Image& image)
{
    MemoryOutputStream out;
    PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Writes through a temporary beside the target, so an interrupted run never
// leaves a half-written file that looks up to date.
bool writeFileSafely (const File& file, const void* data, size_t size)
{
    // The parent folder is created first, since the icon paths nest several folders deep.
    if (! file.getParentDirectory().createDirectory())
        return false;
    const auto partial = file.getSiblingFile (file.getFileName() + ".part");
    if (! partial.replaceWithData (data, size))
        return false;
    // If the rename fails, the function returns false and the data stays under the .part name; the
    // target file is untouched.
    return partial.moveFileTo (file);
}

// ---------------------------------------------------------------------------
// Preview: the images at their places on the panel, as the editor shows them.
Image tintedTile (const Image& on, Colour colour)
{
    // Works on a copy. Each stored premultiplied channel is multiplied by the matching colour
    // channel over 255 and rounded. Example: a channel of 200 tinted by 128 gives 255 × (200/255)
    // × (128/255) ≈ 100. An opaque colour leaves alpha unchanged.
    auto out = on.createCopy();
    Image::BitmapData pixels (out, Image::BitmapData::readWrite);
    for (int y = 0; y < out.getHeight(); ++y)
        for (int x = 0; x < out.getWidth(); ++x)
        {
            // Per channel on the stored (premultiplied) values, as the editor does.
            auto* p = reinterpret_cast<PixelARGB*> (pixels.getPixelPointer (x, y));
            auto mul = [] (uint8 a, uint8 b) { return (uint8) jlimit (0, 255, roundToInt (255.0 * (a / 255.0) * (b / 255.0))); };
            p->setARGB (mul (p->getAlpha(), colour.getAlpha()), mul (p->getRed(), colour.getRed()), mul (p->getGreen(), colour.getGreen()), mul (p->getBlue(), colour.getBlue()));
        }
    return out;
}

// page: 0 an effect section, 1 the footswitch page, 2 the about page.
Image composePreview (const std::map<String, Image>& art, int page)
{
    // at() throws if a name is missing, so every name used here must be rendered by renderAll.
    auto get = [&art] (const char* name) { return art.at (name); };
    auto panel = newImage (panelWidth, panelHeight);
    Graphics g (panel);
    g.fillAll (Colours::black);
    // The page image goes over the body at pageBounds, the same place the layout keep-out
    // protects.
    g.drawImageAt (get ("KarvellV2Body@2x.png"), 0, 0);
    const char* pageImages[3] = { "GlobalTab@2x.png", "FootswitchesTab@2x.png", "AboutTab@2x.png" };
    g.drawImageAt (get (pageImages[page]), pageBounds.getX(), pageBounds.getY());

    // fillDestination stretches the image to the area. Button areas match their images' sizes, so
    // only the 66- and 54-pixel tiles are actually scaled.
    auto drawFitted = [&g] (const Image& img, Rectangle<int> area)
    {
        g.drawImageTransformed (img, RectanglePlacement (RectanglePlacement::fillDestination).getTransformToFit (img.getBounds().toFloat(), area.toFloat()));
    };
    drawFitted (get ("ListOff@2x.png"), menuButtonBounds);
    drawFitted (get ("SaveOn@2x.png"), saveButtonBounds);
    drawFitted (get ("MaximizeOff.png"), maximiseButtonBounds);
    drawFitted (get ("MinimizeOff.png"), minimiseButtonBounds);
    drawFitted (get ("CloseOn.png"), closeButtonBounds);

    const auto dial = get ("KarVellLargeDialFilm@2x.png");
    // Frames are listed in row-major order. 0 and 98 are the sweep's ends, and 49 points straight
    // up.
    const int frames[8] = { 0, 30, 49, 70, 98, 12, 60, 85 };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const auto b = dialBounds (c, r);
            // The source rectangle begins 136 × frame pixels down the strip, which selects that
            // frame.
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
        // Truncation to int gives the tile spacing: i = 3 yields 36 + 210 = 246, and i = 7 yields
        // 36 + 491 = 527.
        const int base = 36 - (int) ((float) i * -70.14286f);
        const int d = i == 3 ? 3 : -3;
        // d = 3 grows the Amp tile to 66 pixels, at (243, 482). The others shrink to 54, so i = 0
        // sits at (39, 488).
        const Rectangle<int> b { base - d, 485 - d, 60 + 2 * d, 60 + 2 * d };
        // Lit tiles are the light-grey On tile multiplied by a colour of brightness 0.9. Unlit
        // tiles use the dark Off tile as it is.
        const auto img = lit[i] ? tintedTile (get ("FXBlockOn@2x.png"), Colour (hues[i], sats[i], 0.9f, (uint8) 255)) : get ("FXBlockOff@2x.png");
        drawFitted (img, b);
        g.setColour (Colour (lit[i] ? 0xff222222 : 0xff9b9b9b));
        g.setFont (tileFont);
        g.drawFittedText (captions[i], b, Justification::centred, 2, 0.0f);
    }

    // The clip is never restored, because everything drawn after this point belongs to the content
    // area.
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
                // Cycles through the three states for the demo: row 0 gives 0 and 2, row 1 gives 1
                // and 0, and so on.
                const int state = (r + 2 * f) % 3;
                // Cells sit 70 pixels apart per block, with the A row at y 116 and the B row at
                // 156, both relative to the section origin.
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
            // Legend text boxes are 164 pixels wide, at x 30, 194 and 357; the third is shifted
            // one pixel left.
            g.drawFittedText (legend[k], Rectangle<int> (30 + 164 * k - (k == 2 ? 1 : 0), 236, 164, 32) + section, Justification::centred, 2, 0.0f);
        }
        return panel;
    }
    if (page == 2)
    {
        g.setColour (Colour (0xff959595));
        g.setFont (makeFont (false, 24.0f));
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
    // The two arrows sit inside the right end of the second readout, which spans x 136 to 410.
    drawFitted (get ("EffectsSectionReadoutBoxArrowLeftOff@2x.png"), Rectangle<int> (358, 78, 20, 26) + section);
    drawFitted (get ("EffectsSectionReadoutBoxArrowRightOn@2x.png"), Rectangle<int> (381, 78, 20, 26) + section);
    const auto fx = get ("VeltrinoxFXDialsFilm@2x.png");
    const char* titles[4] = { "DRIVE", "TONE", "LEVEL", "DEPTH" };
    const int fxFrames[4] = { 0, 49, 98, 20 };
    for (int k = 0; k < 4; ++k)
    {
        // Knob frames are 141 pixels apart. Each image is drawn 6 pixels left of and 9 below the
        // row position.
        const int xoff = (int) (141.0 * k), rowTop = 122;
        g.drawImage (fx, section.x + xoff - 6, section.y + rowTop + 9, 146, 156, 0, 156 * fxFrames[k], 146, 156);
        g.setColour (Colour (0xff959595));
        g.setFont (makeFont (false, 18.0f));
        // The frame is shown as a value from 0 to 10 with one decimal: 98 gives 10.0, 49 gives 5.0
        // and 20 gives 2.0.
        g.drawFittedText (String (fxFrames[k] / 9.8, 1), Rectangle<int> (xoff + 9, rowTop + 120, 108, 32) + section, Justification::centred, 1, 0.0f);
        g.setFont (makeFont (false, 24.0f));
        g.drawFittedText (titles[k], Rectangle<int> (xoff - 11, rowTop + 147, 148, 52) + section, Justification::centredTop, 2, 0.0f);
    }
    return panel;
}

// Prints the message with the tool's prefix and returns exit code 1. Usage errors return 2
// instead.
int fail (const String& message)
{
    std::fprintf (stderr, "karvell_artrenderer: %s\n", message.toRawUTF8());
    return 1;
}

int usage()
{
    std::fprintf (stderr, "usage: karvell_artrenderer render <art folder> <pack file> [--fonts <folder>]\n"
                          "       karvell_artrenderer verify <pack file>\n"
                          "       karvell_artrenderer --preview <out.png> [--page section|footswitch|about] [--scale <s>] [--fonts <folder>]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // Arguments are decoded as UTF-8, so non-ASCII paths survive.
    StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (String::fromUTF8 (argv[i]));
    if (args.isEmpty())
        return usage();

    // This is the default font folder. A --fonts folder is resolved relative to the working
    // directory.
    File fontFolder ("/usr/share/fonts/truetype/dejavu");
    float scale = 1.0f;
    int page = 0;
    StringArray positional;
    // Options may appear anywhere. An option given without a following value falls through into
    // positional and makes the command fail the checks below.
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--fonts" && i + 1 < args.size())
            fontFolder = File::getCurrentWorkingDirectory().getChildFile (args[++i]);
        else if (args[i] == "--page" && i + 1 < args.size())
            page = StringArray { "section", "footswitch", "about" }.indexOf (args[++i]);
        else if (args[i] == "--scale" && i + 1 < args.size())
            scale = args[++i].getFloatValue();
        else
            positional.add (args[i]);
    }
    const auto cwd = File::getCurrentWorkingDirectory();

    // StringArray returns an empty string for an index out of range, so an argument list holding
    // only options safely falls through to usage. Verify needs no fonts, so it runs before any are
    // loaded.
    if (positional[0] == "verify" && positional.size() == 2)
    {
        MemoryBlock pack;
        const auto file = cwd.getChildFile (positional[1]);
        if (! file.loadFileAsData (pack))
            return fail ("cannot read the image pack " + file.getFullPathName());
        const auto problems = verifyPack (pack);
        if (! problems.isEmpty())
            return fail ("the image pack " + file.getFullPathName() + " cannot be used: " + problems.joinIntoString ("; "));
        return 0;
    }

    const bool render = positional[0] == "render" && positional.size() == 3;
    // A preview requires a positive scale and a known page. render takes the art folder and the
    // pack file.
    const bool preview = positional[0] == "--preview" && positional.size() == 2 && scale > 0.0f && page >= 0;
    if (! render && ! preview)
        return usage();
    // The fonts must be loaded before renderAll, since every caption and label goes through
    // makeFont.
    if (! loadFonts (fontFolder))
        return 1;

    // The keep-outs are set up before rendering, so renderBody's checks see them. A collision
    // stops both modes before any file is written.
    LayoutChecker layout;
    addLayoutKeepouts (layout);
    const auto art = renderAll (layout);
    if (! layout.problems.isEmpty())
        return fail ("the panel layout has collisions:\n  " + layout.problems.joinIntoString ("\n  "));

    if (preview)
    {
        auto panel = composePreview (art, page);
        // Rescales only when the scale isn't 1, so the default preview is the panel at its own
        // pixel size.
        if (scale != 1.0f)
            panel = panel.rescaled (roundToInt (panelWidth * scale), roundToInt (panelHeight * scale), Graphics::highResamplingQuality);
        const auto png = encodePng (panel);
        if (! writeFileSafely (cwd.getChildFile (positional[1]), png.getData(), png.getSize()))
            return fail ("cannot write " + positional[1]);
        return 0;
    }

    const auto artFolder = cwd.getChildFile (positional[1]);
    std::vector<std::pair<String, MemoryBlock>> entries;
    // The PNGs and the pack entries follow packImages' order. The jassert only fires in debug
    // builds.
    for (const auto& wanted : packImages)
    {
        const auto& image = art.at (wanted.name);
        jassert (image.getWidth() == wanted.width && image.getHeight() == wanted.height);
        auto png = encodePng (image);
        if (! writeFileSafely (artFolder.getChildFile (wanted.name), png.getData(), png.getSize()))
            return fail ("cannot write " + artFolder.getChildFile (wanted.name).getFullPathName());
        entries.emplace_back (wanted.name, std::move (png));
    }
    // Each icon lands in its own size folder under the art folder, created by writeFileSafely as
    // needed.
    for (const int size : iconSizes)
    {
        const auto png = encodePng (renderIcon (size));
        const auto file = artFolder.getChildFile ("icons/" + String (size) + "x" + String (size) + "/apps/" + iconName);
        if (! writeFileSafely (file, png.getData(), png.getSize()))
            return fail ("cannot write " + file.getFullPathName());
    }
    const auto pack = buildPack (entries);
    // The pack is built and checked in memory first, so an unusable pack is never written. The
    // pack file is the last one written.
    const auto problems = verifyPack (pack);
    if (! problems.isEmpty())
        return fail ("the rendered pack is unusable: " + problems.joinIntoString ("; "));
    if (! writeFileSafely (cwd.getChildFile (positional[2]), pack.getData(), pack.getSize()))
        return fail ("cannot write " + positional[2]);
    return 0;
}
