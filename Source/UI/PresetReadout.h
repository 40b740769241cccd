#pragma once

// The preset number beside the PRESET switch: always the unit's current
// preset (1-7), with a mark while it has unsaved edits. The switch has
// three positions; this readout names every preset, and a click on it
// opens the menu of all seven.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace KarvellMk2
{

class PresetReadout : public juce::Component
{
public:
    PresetReadout();

    // number 1-7; anything else shows a dash.
    void setPreset (int number, bool modified);
    int getNumber() const noexcept { return number; }
    bool isModified() const noexcept { return modified; }
    // "3", "3 *", "-".
    juce::String getText() const;

    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClick;

private:
    int number = 0;
    bool modified = false;
};

} // namespace KarvellMk2
