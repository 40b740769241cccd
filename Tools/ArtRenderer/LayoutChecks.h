#pragma once

#include "ArtGeometry.h"

#include <vector>

namespace KarvellMk2::Art
{
// ---------------------------------------------------------------------------
// Layout checks: captions printed on the body must stay clear of every
// control drawn on top of it. A collision stops the build with a message.
struct LayoutChecker
{
    struct Keepout
    {
        String what;
        Rectangle<float> box;
        Point<float> centre;
        float radius = 0.0f; // > 0: a circle instead of the box
    };
    std::vector<Keepout> keepouts;
    StringArray problems;

    void addBox (const String& what, Rectangle<float> box) { keepouts.push_back ({ what, box, {}, 0.0f }); }
    void addCircle (const String& what, Point<float> centre, float radius) { keepouts.push_back ({ what, {}, centre, radius }); }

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
        if (! Rectangle<float> (0.0f, 0.0f, (float) panelWidth, (float) panelHeight).contains (ink))
            problems.add ("\"" + caption + "\" leaves the panel");
    }
};

// Every control that sits on the body: the dials with their scales, the
// switches, the title bar's buttons and the lower page.
void addLayoutKeepouts (LayoutChecker& layout);
} // namespace KarvellMk2::Art
