#pragma once

// A button drawn from two images (normal and down look) with an optional
// caption; the text-only variants draw just the caption, or nothing at all
// (an invisible click area).

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace KarvellMk2
{

class SimpleImageButton : public juce::Component
{
public:
    SimpleImageButton (const juce::Image& normal, const juce::Image& down);
    explicit SimpleImageButton (const juce::Image& both);

    void setText (const juce::String& newText);
    // Each of horizontal and vertical is -1, 0 or +1 (left/top, centre, right/bottom).
    void setTextAlignment (int horizontal, int vertical);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Owners write these fields directly and call repaint.
    std::function<void()> onClick;        // on release after a press, wherever released
    std::function<void()> onDoubleClick;
    juce::Image normalImage;
    juce::Image downImage;
    bool showDownImageWhilePressed = true;
    bool toggled = false;                 // forces the down look
    bool pressed = false;
    juce::String text;
    juce::Colour textColour { 0x00000000 };
    juce::Colour textColourDown { 0x00000000 };
    juce::Font font;
    juce::Justification justification { juce::Justification::centred };
};

class SimpleTextButton : public SimpleImageButton
{
public:
    explicit SimpleTextButton (const juce::String& caption = {})
        : SimpleImageButton (juce::Image(), juce::Image())
    {
        text = caption;
    }
};

class SimpleLabel : public SimpleTextButton
{
public:
    explicit SimpleLabel (const juce::String& caption = {}) : SimpleTextButton (caption) {}
};

} // namespace KarvellMk2
