#pragma once

// The ring around the control the keyboard works on. It lies above the
// controls as a component of its own (their art stays as it is drawn) and
// takes no clicks.

#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2
{

class FocusRing : public juce::Component
{
public:
    FocusRing();

    // A dial is ringed by a circle hugging its round face: a box round its
    // square bounds would cross the captions that sit in the corners beside it.
    enum class Shape { Box, Round };

    // Rings `area` (in the parent's coordinates); an empty area hides it.
    void ring (juce::Rectangle<int> area, Shape shape = Shape::Box);

    void paint (juce::Graphics&) override;

    static constexpr int margin = 3;
    Shape shape = Shape::Box;
    juce::Colour colour { 0xFFE8A33C };
};

} // namespace KarvellMk2
