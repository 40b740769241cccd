#pragma once

// The editor's only top-level window: no native title bar, a fixed aspect
// ratio, content laid out at the 624 x 890 design size and scaled to fit,
// maximise/restore of its own, bounds kept in the settings file whenever they
// change, and never reopened where no connected display shows it.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace KarvellMk2
{

// Scales one child uniformly to the holder's width.
class ContentZoom : public juce::Component
{
public:
    explicit ContentZoom (juce::Component* componentToScale);
    void resized() override;

private:
    juce::Component* scaled; // not owned
};

class ZoomWindow : public juce::ResizableWindow
{
public:
    struct Bounds
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // Takes ownership of `content` (the main panel). `settings` may be null.
    ZoomWindow (const juce::String& title, juce::PropertiesFile* settings, juce::Component* content,
                juce::Colour background, int defaultWidth, int defaultHeight, int minimumWidth, int minimumHeight);
    // Saves the bounds, then deletes the scaler and the main panel.
    ~ZoomWindow() override;

    // Maximises on the display the window is on (the one holding its centre).
    void toggleMaximise();
    void resized() override;
    void moved() override;

    // The window manager's close (Alt+F4, the taskbar): the same request as
    // the panel's close button. Set by the application.
    std::function<void()> onCloseRequest;
    void userTriedToCloseWindow() override;

    bool isMaximisedState() const noexcept { return isMaximized; }
    Bounds getBoundsBeforeMaximize() const noexcept { return boundsBeforeMaximize; }

    // The maximised bounds for a user area and current bounds (the window's
    // own arithmetic, exposed so it can be checked for any screen).
    static juce::Rectangle<int> maximisedBounds (juce::Rectangle<int> userArea, juce::Rectangle<int> current, double baseAspect, double screenAspect);

private:
    // No frame: the panel's art is the whole window, edge to edge, so the
    // content area has the window's own size and aspect ratio.
    juce::BorderSize<int> getBorderThickness() override { return {}; }

    juce::Rectangle<int> mainDisplayUserArea() const;
    // Writes the nine bounds keys (the file itself is written by the settings' own timer).
    void storeBounds();

    juce::PropertiesFile* settings;        // not owned, may be null
    std::unique_ptr<juce::Component> content;
    Bounds boundsBeforeMaximize;
    bool isMaximized = false;
    bool changingBounds = false;
    double baseAspect = 1.0;
    double screenAspect = 1.0;
    bool constructed = false; // bounds are stored only once the window has placed itself
};

} // namespace KarvellMk2
