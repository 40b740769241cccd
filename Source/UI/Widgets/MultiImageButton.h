#pragma once

// A button with one image per state; the owner chooses the state shown.
// It reports on mouse down and has no pressed look.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace KarvellMk2
{

class MultiImageButton : public juce::Component
{
public:
    explicit MultiImageButton (std::vector<juce::Image> stateImages);

    void setText (const juce::String& newText);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    std::vector<juce::Image> images;
    std::vector<juce::Colour> textColours; // one per state; no caption for a state without one
    int index = 0;
    juce::String text;
    juce::Font font;
    juce::Justification justification { juce::Justification::centred };
};

} // namespace KarvellMk2
