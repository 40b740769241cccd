#pragma once

// A value text that opens for typing on a double click; a typed text the
// owner refuses is replaced by the last accepted one. A value that arrives
// while the player types is kept aside and shown once typing ends, so a
// refresh never closes the text being typed.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace KarvellMk2
{

class SimpleEditLabel : public juce::Label
{
public:
    SimpleEditLabel();

    void setText (const juce::String& t);
    void setTextColour (juce::Colour c);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void textWasEdited() override;
    void editorAboutToBeHidden (juce::TextEditor*) override;

    std::function<bool (const juce::String&)> validateText;
    std::function<double()> getDragValue;
    std::function<void (double)> setDragValue;
    int dragPixels = 500;
    int dragPixelsFine = 2000;
    juce::String lastText;
    double valueAtMouseDown = 0.0;

private:
    using juce::Label::setText;
};

} // namespace KarvellMk2
