#pragma once

// A switch of stacked segments (top to bottom). A press or drag reports the
// segment under the mouse; the owner sets `index`, the switch never does.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace KarvellMk2
{

class MultiToggleSwitch : public juce::Component
{
public:
    struct Segment
    {
        juce::Image image;
        float weight = 1.0f;
    };

    MultiToggleSwitch() = default;
    explicit MultiToggleSwitch (std::vector<Segment> switchSegments) : segments (std::move (switchSegments)) {}

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (int)> onChange;
    bool notifyOnSameIndex = false;
    std::vector<Segment> segments;
    int index = 0;

private:
    void pick (int y);
};

} // namespace KarvellMk2
