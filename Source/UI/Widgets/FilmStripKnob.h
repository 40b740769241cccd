#pragma once

// A dial drawn as one frame of a film strip (a sheet of frames, row by row).
// Dragging up raises the value; Shift drags finely from the moment it is
// pressed, without a jump. The wheel steps it, a right-click asks the owner
// for its menu.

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
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void (double)> onValueChange; // after every drag step
    std::function<void()> onDoubleClick;
    std::function<void (int direction, bool fine)> onStep; // wheel: +1 up, -1 down
    std::function<void()> onContextMenu;                   // right-click (or the platform's popup click)
    std::function<void (bool inside)> onHover;
    std::function<void (bool dragging)> onDragStateChange;
    juce::Image filmStrip;
    double value = 0.0;
    double normalisedAtMouseDown = 0.0;
    // The drag's reference point: moved to the current place whenever Shift
    // changes, so a new scale applies only to the movement after it.
    double anchorPosition = 0.0;
    int anchorY = 0;
    int lastDragY = 0;
    bool anchorFine = false;
    bool dragging = false;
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
