#pragma once

// The editor's look-and-feel: the framework's own, with one fixed sans-serif
// face so captions look the same whatever fonts a desktop offers.

#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2
{

class EditorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr const char* sansSerifTypefaceName = "DejaVu Sans";

    EditorLookAndFeel();
};

// Makes the editor's look-and-feel the default for every component (start-up,
// before any component exists); uninstall restores the framework's default at
// shutdown, after the last component is gone. Message thread only.
void installEditorLookAndFeel();
void uninstallEditorLookAndFeel();

} // namespace KarvellMk2
