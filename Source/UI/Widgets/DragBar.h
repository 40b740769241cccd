#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2
{

// An invisible strip that drags its outermost ancestor (the window).
class DragBar : public juce::Component
{
public:
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

private:
    juce::Component& outermost();
    juce::ComponentDragger dragger;
};

} // namespace KarvellMk2
