#include "UI/Widgets/FilmStripKnob.h"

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

void FilmStripKnob::mouseDown (const juce::MouseEvent&)
{
    normalisedAtMouseDown = positionOf (value, minimum, maximum);
}

void FilmStripKnob::mouseDrag (const juce::MouseEvent& e)
{
    int pixels = e.mods.isShiftDown() ? dragPixelsFine : dragPixels;
    if (pixels <= 0)
        pixels = 1;

    double p = normalisedAtMouseDown - e.getDistanceFromDragStartY() / (double) pixels;
    p = p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);

    setValue (minimum + (maximum - minimum) * p);
    if (onValueChange)
        onValueChange (value);
}

void FilmStripKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

void FilmStripKnob::paint (juce::Graphics& g)
{
    const int W = getWidth();
    const int H = getHeight();
    if (! filmStrip.isValid() || frameWidth <= 0 || frameHeight <= 0 || W <= 0 || H <= 0)
        return;

    // The frame keeps its proportions and is centred.
    const float r = (float) frameHeight / (float) frameWidth;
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
