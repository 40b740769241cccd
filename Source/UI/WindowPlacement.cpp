#include "UI/WindowPlacement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <limits>

namespace KarvellMk2
{

namespace
{
    // Squared distance from a point to a rectangle (0 inside it).
    long long distanceSquared (juce::Rectangle<int> area, juce::Point<int> p)
    {
        const long long dx = p.x < area.getX() ? area.getX() - p.x : (p.x >= area.getRight() ? p.x - area.getRight() + 1 : 0);
        const long long dy = p.y < area.getY() ? area.getY() - p.y : (p.y >= area.getBottom() ? p.y - area.getBottom() + 1 : 0);
        return dx * dx + dy * dy;
    }
} // namespace

const DisplayArea* displayNearest (const std::vector<DisplayArea>& displays, juce::Point<int> point)
{
    const DisplayArea* best = nullptr;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (const auto& display : displays)
    {
        const long long d = distanceSquared (display.total, point);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = &display;
        }
    }
    return best;
}

juce::Rectangle<int> placeOnDisplays (juce::Rectangle<int> stored, const std::vector<DisplayArea>& displays)
{
    if (displays.empty() || stored.getWidth() <= 0 || stored.getHeight() <= 0)
        return stored;

    // The title bar is what the player needs to reach: while some of it is
    // on a display's usable area the window can be dragged back by hand.
    const auto titleBar = stored.withHeight (std::min (windowTitleBarHeight, stored.getHeight()));
    for (const auto& display : displays)
        if (display.user.intersects (titleBar))
            return stored;

    const DisplayArea* target = displayNearest (displays, stored.getCentre());
    const auto area = target->user.isEmpty() ? target->total : target->user;

    int width = stored.getWidth(), height = stored.getHeight();
    if (width > area.getWidth() || height > area.getHeight())
    {
        // Too big for this display: the largest size of the same shape that
        // fits (integer arithmetic: the limiting side fits exactly).
        const long long w = width, h = height;
        if (w * area.getHeight() > h * area.getWidth())
        {
            width = area.getWidth();
            height = std::max (1, (int) (h * area.getWidth() / w));
        }
        else
        {
            height = area.getHeight();
            width = std::max (1, (int) (w * area.getHeight() / h));
        }
    }

    const int x = juce::jlimit (area.getX(), area.getRight() - width, stored.getX());
    const int y = juce::jlimit (area.getY(), area.getBottom() - height, stored.getY());
    return { x, y, width, height };
}

std::vector<DisplayArea> connectedDisplays()
{
    std::vector<DisplayArea> result;
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        result.push_back ({ display.totalArea, display.userArea });
    return result;
}

} // namespace KarvellMk2
