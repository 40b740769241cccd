#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2
{

// An image stretched over the whole component.
class StaticImage : public juce::Component
{
public:
    StaticImage() = default;
    explicit StaticImage (const juce::Image& i) : image (i) {}

    void setImage (const juce::Image& i);
    void paint (juce::Graphics&) override;

    juce::Image image;
};

} // namespace KarvellMk2
