/*
 * Shades a knob pixel by pixel over an existing image. For each pixel in a box around the centre,
 * it stacks shadow, skirt, grip ring and cap into a straight-alpha colour using the over operator,
 * then composites that onto the stored pixel. Positions are in skirt radii, so one pixel is
 * 1/radius units and every edge is anti-aliased across that width. Lighting is ambient plus
 * diffuse plus a half-vector specular term, all from a fixed light. Only the knurl phase and the
 * pointer segments depend on `angle`.
 */
#include "KnobShader.h"

#include "ArtGeometry.h"
#include "Primitives.h"

#include <cmath>

namespace KarvellMk2::Art
{
namespace
{
struct Rgba
{
    float r = 0, g = 0, b = 0, a = 0;
    // Over with unpremultiplied inputs: the blended colour is divided by the new alpha. Example:
    // an empty layer under 0.72-alpha black gives a = 0.72 and colour 0. A later layer with ca = 1
    // replaces everything.
    void over (float cr, float cg, float cb, float ca)
    {
        const float outA = ca + a * (1.0f - ca);
        // Both alphas are zero here, so the colour is left alone rather than divided by zero.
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
    const auto ab = b - a;
    // Clamping t to 0..1 makes points past either end measure to the nearer endpoint. The callers
    // pass endpoints at different radii along a unit direction, so ab is never zero length.
    const float t = clamp01 ((p - a).getDotProduct (ab) / ab.getDotProduct (ab));
    return p.getDistanceFrom (a + ab * t);
}
} // namespace

void shadeKnob (Image& image, Point<float> centre, float radius, float angle, const KnobStyle& style)
{
    // Negative y is up in the image, so the light falls from above, slightly left, and mostly
    // face-on. halfway is the half vector towards a viewer looking straight down z.
    const Vec3 light = Vec3 { -0.12f, -0.62f, 0.78f }.normalised();
    const Vec3 halfway = (light + Vec3 { 0.0f, 0.0f, 1.0f }).normalised();
    const float px = 1.0f / radius; // one pixel in knob units
    // Clockwise from 12 o'clock in y-down coordinates: angle 0 gives (0, -1), and pi/2 gives (1,
    // 0).
    const Point<float> pointerDir { std::sin (angle), -std::cos (angle) };

    const float capEdge = 0.62f, gripEdge = 0.76f;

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
        const Vec3 tangent { -u.y, u.x, 0.0f };
        const float th = tangent.dot (halfway);
        // th is the half vector's component along the groove. The highlight peaks where the
        // grooves cross the light (th near 0), and the exponent 18 keeps it a narrow band.
        return strength * std::pow (jmax (0.0f, 1.0f - th * th), 18.0f) * groove;
    };

    // The image is locked read-write once, so the final composite can read the stored pixel.
    Image::BitmapData pixels (image, Image::BitmapData::readWrite);
    const int x0 = jmax (0, (int) std::floor (centre.x - radius * 1.25f));
    const int x1 = jmin (image.getWidth(), (int) std::ceil (centre.x + radius * 1.25f));
    const int y0 = jmax (0, (int) std::floor (centre.y - radius * 1.25f));
    // The shadow disc reaches 1.16 units from a centre 0.09 lower, which is 1.25 radii down. That
    // is why the bottom bound is widest. All bounds are clamped to the image.
    const int y1 = jmin (image.getHeight(), (int) std::ceil (centre.y + radius * 1.35f));

    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            // Pixel centres in knob units. Example: radius 40 at (68, 68) maps pixel (107, 68) to
            // p = (0.9875, 0).
            const Point<float> p { ((float) x + 0.5f - centre.x) / radius, ((float) y + 0.5f - centre.y) / radius };
            const float d = p.getDistanceFromOrigin();
            // At the exact centre the direction is undefined, so it is fixed to straight up to
            // keep the normals finite.
            const Point<float> u = d > 1.0e-4f ? p / d : Point<float> { 0.0f, -1.0f };
            Rgba out;

            // Soft shadow on the panel, cast downwards.
            {
                const float ds = p.getDistanceFrom ({ 0.0f, 0.09f });
                const float s = 1.0f - smoothStep (0.86f, 1.16f, ds);
                out.over (0.0f, 0.0f, 0.0f, 0.72f * s);
            }

            // Skirt: a shallow cone with a rounded lip.
            const float skirtCover = discCoverage (d, 1.0f, px);
            if (skirtCover > 0.0f)
            {
                const float lip = smoothStep (0.90f, 1.0f, d);
                // The cone slope rises from 18° on the flat part to 80° at the rim, which rounds
                // the lip over.
                const float tilt = (18.0f + 62.0f * lip * lip) * pi / 180.0f;
                const Vec3 n { u.x * std::sin (tilt), u.y * std::sin (tilt), std::cos (tilt) };
                // The groove term depends only on d, so each ring is uniform all the way around
                // the knob.
                const float groove = 0.75f + 0.5f * valueNoise (d * radius * 1.7f, 3.0f, 11);
                float v = lit (n, style.skirtAlbedo, 0.05f + 0.30f * lip, 24.0f - 10.0f * lip) + spun (u, 0.10f, groove) * (1.0f - lip);
                // The grip ring shades the skirt just below it.
                const float dc = p.getDistanceFrom ({ 0.0f, 0.06f });
                // Darkens the skirt by up to 60% next to the grip edge. The centre is offset 0.06
                // down, so the shade lies mostly below the ring.
                v *= 1.0f - 0.6f * (1.0f - smoothStep (gripEdge - 0.01f, gripEdge + 0.13f, dc));
                float r = v, g = v, b = v * 1.04f;
                if (style.skirtPointer)
                {
                    const float dl = segmentDistance (p, pointerDir * 0.81f, pointerDir * 0.95f);
                    // The notch runs from 0.81 to 0.95 radii, with a half-width of 0.028 units
                    // anti-aliased over one pixel.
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
                // Measured clockwise from up, minus `angle`, so the ridges turn with the knob.
                const float theta = std::atan2 (p.x, -p.y) - angle;
                const float phase = theta * (float) style.knurls / (2.0f * pi);
                const float f = phase - std::floor (phase);
                // f is the position within one knurl. The tanh-shaped sine flattens each facet and
                // is normalised to the range -1..1.
                const float facet = std::tanh (2.5f * std::sin (2.0f * pi * f)) / std::tanh (2.5f);
                const Vec3 tangent { -u.y, u.x, 0.0f };
                const float tilt = 38.0f * pi / 180.0f;
                const Vec3 n = (Vec3 { u.x * std::sin (tilt), u.y * std::sin (tilt), std::cos (tilt) } + tangent * (0.75f * facet)).normalised();
                // Darkest at knurl boundaries (f = 0) and brightest mid-facet.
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
                const float chamfer = smoothStep (capEdge - 0.05f, capEdge - 0.01f, d);
                // Nearly flat, about 4° at the edge, until the chamfer adds up to 46° in the last
                // 0.05 units.
                const float tilt = (4.0f * d / capEdge + 46.0f * chamfer) * pi / 180.0f;
                const Vec3 n { u.x * std::sin (tilt), u.y * std::sin (tilt), std::cos (tilt) };
                const float groove = 0.55f + 0.9f * valueNoise (d * radius * 2.3f, 9.0f, 23);
                // The grooves converge in a small turned dimple at the centre.
                const float centreFade = smoothStep (0.03f, 0.16f, d);
                float v = lit (n, style.capAlbedo, 0.06f, 40.0f) + spun (u, 0.16f, groove) * (1.0f - chamfer) * centreFade + chamfer * 0.05f * jmax (0.0f, -u.y + 0.4f);
                // Dims the centre dimple by up to 20% inside 0.06 units.
                v *= 0.8f + 0.2f * smoothStep (0.035f, 0.06f, d);
                float r = v, g = v, b = v * 1.04f;
                // The pointer line runs from 0.13 to 0.55 radii, with a half-width of 0.034 units.
                const float dl = segmentDistance (p, pointerDir * 0.13f, pointerDir * 0.55f);
                const float c = clamp01 ((0.034f - dl) / px + 0.5f);
                const float shade = 0.75f + 0.25f * jmax (0.0f, n.dot (light));
                r = mixf (r, 0.86f * shade, c);
                g = mixf (g, 0.82f * shade, c);
                b = mixf (b, 0.72f * shade, c);
                out.over (r, g, b, capCover);
            }

            // Pixels that no layer reached leave the image untouched.
            if (out.a <= 0.0f)
                continue;
            // Composite onto what the image already holds.
            const auto under = pixels.getPixelColour (x, y);
            const float ua = under.getFloatAlpha();
            // Another straight-alpha over, with the stored pixel as the bottom layer. The knob
            // colour is converted to sRGB first, and the stored colour is used as it is.
            const float oa = out.a + ua * (1.0f - out.a);
            auto blend = [&] (float top, float bottom) { return oa > 0.0f ? (top * out.a + bottom * ua * (1.0f - out.a)) / oa : 0.0f; };
            pixels.setPixelColour (x, y, Colour::fromFloatRGBA (blend (linearToSrgb (out.r), under.getFloatRed()),
                                                                 blend (linearToSrgb (out.g), under.getFloatGreen()),
                                                                 blend (linearToSrgb (out.b), under.getFloatBlue()),
                                                                 oa));
        }
}
} // namespace KarvellMk2::Art
