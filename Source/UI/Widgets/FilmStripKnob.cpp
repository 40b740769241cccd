/*
 * Shows a value as one cell of a film strip. setValue maps the value into 0..1 between minimum and
 * maximum, picks the nearest of frameCount frames and stores that cell's corner, and paint draws
 * the cell scaled to fit. A drag turns vertical pixels into a position against an anchor that is
 * reset whenever Shift changes. Wheel, double click, right click and hover only call the owner's
 * callbacks.
 */
#include "UI/Widgets/FilmStripKnob.h"

#include <cmath>

namespace KarvellMk2
{

namespace
{

// An empty range (minimum == maximum) counts as position 0 rather than
// dividing by zero.
double positionOf (double v, double minimum, double maximum) noexcept
{
    const double range = maximum - minimum;
    if (! (range != 0.0))
        return 0.0;
    // Clamped to 0..1. Example: 1.5 in 0..1 gives 1.
    const double p = (v - minimum) / range;
    if (! (p > 0.0)) // also NaN
        return 0.0;
    return p < 1.0 ? p : 1.0;
}

} // namespace

void FilmStripKnob::setFilmStrip (const juce::Image& image, int newColumns, int rows, int frames)
{
    filmStrip = image;
    columns = newColumns;
    // Integer division, so leftover pixels at the right and bottom edges are never shown. setValue
    // at the end recomputes the cell for the new grid.
    frameWidth = newColumns > 0 ? image.getWidth() / newColumns : 0;
    frameHeight = rows > 0 ? image.getHeight() / rows : 0;
    frameCount = frames >= 0 ? frames : newColumns * rows;
    setValue (value);
}

void FilmStripKnob::setValue (double v)
{
    value = v;
    const double p = positionOf (v, minimum, maximum);

    if (columns > 0 && frameCount > 0)
    {
        // Rounded to the nearest frame. Example: 128 frames and p 0.5 give (127 × 0.5 + 0.5) = 64,
        // which with 16 columns is column 0, row 4.
        const int frame = (int) ((frameCount - 1) * p + 0.5);
        sourceX = frameWidth * (frame % columns);
        sourceY = (frame / columns) * frameHeight;
    }
    else
    {
        sourceX = sourceY = 0;
    }
    repaint();
}

void FilmStripKnob::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        if (onContextMenu)
            onContextMenu();
        return;
    }
    normalisedAtMouseDown = positionOf (value, minimum, maximum);
    anchorPosition = normalisedAtMouseDown;
    anchorY = lastDragY = e.getMouseDownY();
    anchorFine = e.mods.isShiftDown();
    dragging = true;
    if (onDragStateChange)
        onDragStateChange (true);
}

void FilmStripKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;

    // A position in the knob's coordinates, taken from the press point plus the distance dragged.
    const int y = e.getMouseDownY() + e.getDistanceFromDragStartY();
    const bool fine = e.mods.isShiftDown();
    if (fine != anchorFine)
    {
        // Shift pressed or let go: the movement so far keeps the scale it had.
        const int before = anchorFine ? dragPixelsFine : dragPixels;
        // Example: 50 px up at 200 px per range adds 0.25 to the anchor. The anchor then moves to
        // that point, so later movement uses the new scale.
        double p = anchorPosition - (lastDragY - anchorY) / (double) juce::jmax (1, before);
        anchorPosition = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
        anchorY = lastDragY;
        anchorFine = fine;
    }
    lastDragY = y;

    const int pixels = juce::jmax (1, fine ? dragPixelsFine : dragPixels);
    // Moving up makes y smaller and raises p. Example: 100 px up at dragPixels 200 adds 0.5.
    double p = anchorPosition - (y - anchorY) / (double) pixels;
    p = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);

    // Because p is clamped, a drag never leaves minimum..maximum. onValueChange runs on every drag
    // event, even when the value did not change.
    setValue (minimum + (maximum - minimum) * p);
    if (onValueChange)
        onValueChange (value);
}

void FilmStripKnob::mouseUp (const juce::MouseEvent&)
{
    if (! dragging)
        return;
    dragging = false;
    if (onDragStateChange)
        onDragStateChange (false);
}

void FilmStripKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        return;
    if (onDoubleClick)
        onDoubleClick();
}

void FilmStripKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The larger axis wins, and a horizontal movement counts with its sign flipped.
    const float delta = std::abs (wheel.deltaY) >= std::abs (wheel.deltaX) ? wheel.deltaY : -wheel.deltaX;
    if (! onStep || delta == 0.0f)
    {
        // The base class passes the wheel on to the parent.
        juce::Component::mouseWheelMove (e, wheel); // the panel around scrolls
        return;
    }
    onStep ((delta > 0.0f) != wheel.isReversed ? 1 : -1, e.mods.isShiftDown());
}

void FilmStripKnob::mouseEnter (const juce::MouseEvent&)
{
    if (onHover)
        onHover (true);
}

void FilmStripKnob::mouseExit (const juce::MouseEvent&)
{
    if (onHover)
        onHover (false);
}

void FilmStripKnob::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    if (! filmStrip.isValid() || frameWidth <= 0 || frameHeight <= 0 || W <= 0 || H <= 0)
        return;

    // The frame keeps its proportions and is centred.
    const float r = (float) frameHeight / (float) frameWidth;
    // Example: a 100×120 frame (r 1.2) in a 100×100 knob gives h 100 and w 83, centred
    // horizontally.
    int w, h;
    if (r > (float) H / (float) W)
    {
        h = H;
        w = (int) ((float) H / r);
    }
    else
    {
        w = W;
        h = (int) ((float) W * r);
    }

    g.drawImage (filmStrip, (W - w) / 2, (H - h) / 2, w, h, sourceX, sourceY, frameWidth, frameHeight);
}

} // namespace KarvellMk2
