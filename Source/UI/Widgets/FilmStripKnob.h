#pragma once

// A dial drawn as one frame of a film strip (a sheet of frames, row by row).
// Dragging up raises the value; Shift drags finely.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace KarvellMk2
{

class FilmStripKnob : public virtual juce::Component
{
public:
    FilmStripKnob() = default;

    // frames < 0: columns x rows.
    void setFilmStrip (const juce::Image& image, int columns, int rows, int frames);
    // Not clamped; the frame shown is.
    void setValue (double v);
    double getValue() const noexcept { return value; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (double)> onValueChange; // after every drag step
    std::function<void()> onDoubleClick;
    juce::Image filmStrip;
    double value = 0.0;
    double normalisedAtMouseDown = 0.0;
    int dragPixels = 200;
    int dragPixelsFine = 1000;
    double minimum = 0.0;
    double maximum = 1.0;
    int columns = 0;
    int frameCount = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    int sourceX = 0;
    int sourceY = 0;
};

} // namespace KarvellMk2
