#pragma once

// The veil over the panel while the unit is absent, busy, waiting or out of
// date: a dark box with one or two lines of text, a busy spinner and, for
// long transfers, a progress bar.

#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2
{

class iStatusDisplay
{
public:
    virtual ~iStatusDisplay() = default;
    // The part before the first "\n" is the first line, the rest the second.
    virtual void setStatusText (const juce::String& text, bool isError) = 0;
    virtual void setBusy (bool busy) = 0;
    virtual void setOverlayVisible (bool shown) = 0;
    // p < 0 hides the bar.
    virtual void setProgress (double p) = 0;
};

class BusySpinner : public juce::Component, private juce::Timer
{
public:
    void paint (juce::Graphics&) override;

    int phase = 0;
    juce::Colour colourA { 0xB2555555 };
    juce::Colour colourB { 0xB2D3D3D3 };
    int spokes = 12;
    float innerRadius = 0.45f;
    float outerRadius = 0.95f;
    float spokeHalfWidth = 0.1f;
    int intervalMs = 100;

private:
    void timerCallback() override;
};

class OverlayComponent : public juce::Component, public iStatusDisplay
{
public:
    OverlayComponent();

    void setStatusText (const juce::String& text, bool isError) override;
    void setBusy (bool busy) override;
    void setOverlayVisible (bool shown) override;
    void setProgress (double p) override;

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseUp (const juce::MouseEvent&) override;

    // A click on the veil (a notice the player may click away).
    std::function<void()> onClick;

    const juce::String& getFirstLine() const noexcept { return firstLine; }
    const juce::String& getSecondLine() const noexcept { return secondLine; }

    BusySpinner spinner;
    juce::String firstLine, secondLine;
    double progress = -1.0; // declared before the bar that shows it
    juce::ProgressBar progressBar { progress };
    int boxWidth = 400;
    int progressWidth = 300;
    int progressHeight = 10;
    int boxHeight = 200;
    int textMargin = 28; // between the text and the box's edge
    int textLift = 50;
    int spinnerSize = 48;
    bool focusPending = false;
    float firstLineHeight = 24.0f;
    float secondLineHeight = 12.0f;
};

} // namespace KarvellMk2
