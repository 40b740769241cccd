#pragma once

// Drawing primitives the images are built from: numeric helpers and
// deterministic noise, the fonts and printed text, brushed metal, screws,
// dial scales, key faces and glows.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

namespace KarvellMk2::Art
{
using namespace juce;

float clamp01 (float v);
float smoothStep (float e0, float e1, float x);
float mixf (float a, float b, float t);
float linearToSrgb (float v);

// Deterministic hash noise: the same picture on every run and machine.
uint32_t hash32 (uint32_t x);
float hashNoise (int x, int y, uint32_t seed);
// Smooth value noise in [0, 1].
float valueNoise (float x, float y, uint32_t seed);

struct Vec3
{
    float x, y, z;
    Vec3 operator+ (Vec3 o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec3 operator* (float s) const { return { x * s, y * s, z * s }; }
    float dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 normalised() const
    {
        const float l = std::sqrt (x * x + y * y + z * z);
        return l > 0.0f ? Vec3 { x / l, y / l, z / l } : Vec3 { 0.0f, 0.0f, 1.0f };
    }
};

// The DejaVu fonts, read from `folder`; false (with a message) if one is missing.
bool loadFonts (const File& folder);
Font makeFont (bool bold, float height, float kerning = 0.0f, float horizontalScale = 1.0f);
// Glyph arrangement of one line centred on (cx, baseline).
GlyphArrangement centredLine (const Font& font, const String& text, float cx, float baseline);
// The tight outline bounds of drawn text (for the layout checks).
Rectangle<float> inkBounds (const GlyphArrangement& glyphs);
// Text printed on metal, with a dark edge below each glyph.
void drawPrinted (Graphics& g, const GlyphArrangement& glyphs, Colour colour, float shadowAlpha = 0.75f);
// Raised lettering with a metallic fill, lighter at the top.
void drawBadgeText (Graphics& g, const GlyphArrangement& glyphs, Colour top, Colour bottom);

// Brushed, anodised metal written straight into the pixels of `area`.
void fillBrushedMetal (Image& image, Rectangle<int> area, Colour top, Colour bottom, float grain, uint32_t seed);
// A hex-socket screw set into the panel.
void drawScrew (Graphics& g, Point<float> c, float r, float rotation);
// The scale printed around a dial: 11 long and 10 short ticks over the sweep.
void drawDialScale (Graphics& g, Point<float> c, float inner, float outer, Colour colour, float longWidth, float shortWidth);
// A raised dark metal key with a bevel; `pressed` sinks it and darkens it.
void drawKeyFace (Graphics& g, Rectangle<float> r, float corner, bool pressed);
// Glow around a lit element.
void drawGlow (Graphics& g, Point<float> c, float radius, Colour colour);

// A transparent software image, so every machine renders the same bytes.
Image newImage (int w, int h);
} // namespace KarvellMk2::Art
