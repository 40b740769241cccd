/*
 * Draws the dimmed veil with its status box, animates the busy spinner, and turns each editor
 * service state into the text and flags that showOverlayStatus pushes onto any iStatusDisplay.
 * overlayStatusFor builds an OverlayStatus from the state and the strings passed in.
 * showOverlayStatus then shows the veil only when that text is non-empty, so any state that leaves
 * the text empty hides it. The spinner's timer runs only while the spinner is showing. The overlay
 * takes keyboard focus in the first paint after it is shown.
 */
#include "OverlayComponent.h"

#include "OverlayStatus.h"

#include "Model/KarvellMk2EditorService.h"

namespace KarvellMk2
{

// --- BusySpinner ------------------------------------------------------------------------

void BusySpinner::paint (juce::Graphics& g)
{
    const int size = juce::jmin (getWidth(), getHeight());
    // Scaling by half the smaller side maps a radius of 1 onto the component. A 48-pixel square
    // scales by 24 about its centre.
    const auto origin = juce::AffineTransform::scale ((float) (size / 2))
                            .translated ((float) (getWidth() / 2), (float) (getHeight() / 2));

    juce::Path spoke;
    // The spoke points straight up, from 0.95 to 0.45 of the radius, and is rounded at both ends.
    spoke.addRoundedRectangle (-spokeHalfWidth, -outerRadius, 2.0f * spokeHalfWidth, outerRadius - innerRadius,
                               spokeHalfWidth, spokeHalfWidth, true, true, true, true);

    for (int i = 0; i < spokes; ++i)
    {
        // The spoke at `phase` is the lightest; the others fade toward dark behind it.
        const float toB = spokes > 1 ? (float) (spokes - (i + phase) % spokes - 1) / (float) (spokes - 1) : 0.0f;
        g.setColour (colourA.interpolatedWith (colourB, toB));
        const auto rotation = juce::AffineTransform::rotation ((float) i * (-juce::MathConstants<float>::twoPi / (float) spokes));
        g.fillPath (spoke, rotation.followedBy (origin));
    }

    // Painting while shown restarts the timer; the interval is never below 1 ms.
    if (isShowing() && ! isTimerRunning())
        startTimer (juce::jmax (1, intervalMs));
}

void BusySpinner::timerCallback()
{
    // Hidden spinners stop, so the animation costs nothing while the overlay is away.
    if (! isShowing())
    {
        stopTimer();
        return;
    }
    // The wrap uses at least 1, so zero spokes never divides by zero.
    phase = (phase + 1) % juce::jmax (1, spokes);
    repaint();
}

// --- OverlayComponent -----------------------------------------------------------------

OverlayComponent::OverlayComponent()
{
    addAndMakeVisible (spinner);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xFF222222));
    progressBar.setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xFF555555));
    progressBar.setPercentageDisplay (false);
    addChildComponent (progressBar);
    // Needed so the focus grab in paint can take the keyboard.
    setWantsKeyboardFocus (true);
}

void OverlayComponent::setStatusText (const juce::String& text, bool)
{
    // Only the first newline splits the text. "Error:\nX\nY" gives "Error:" and "X\nY", and the
    // second part wraps as one block. isError does not change the look.
    const int newline = text.indexOfChar ('\n');
    firstLine = newline < 0 ? text : text.substring (0, newline);
    secondLine = newline < 0 ? juce::String() : text.substring (newline + 1);
    repaint();
}

void OverlayComponent::setBusy (bool busy)
{
    spinner.setVisible (busy);
}

void OverlayComponent::setOverlayVisible (bool shown)
{
    // Focus is taken in the next paint, once the veil is drawn. Hiding leaves the flag set, so a
    // veil hidden before it was painted still takes focus when it next appears.
    if (shown)
        focusPending = true;
    setVisible (shown);
}

void OverlayComponent::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void OverlayComponent::setProgress (double p)
{
    // The bar reads the referenced progress member, so the value is stored even while the bar is
    // hidden.
    progressBar.setVisible (p >= 0.0);
    progress = p;
}

void OverlayComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The spinner is centred across and sits textLift / 2 below the middle. In a 600-pixel height
    // that is 25 + 300 - 24 = 301. The bar sits 15 pixels above the spinner.
    const int spinnerY = textLift / 2 + h / 2 - spinnerSize / 2;
    spinner.setBounds (w / 2 - spinnerSize / 2, spinnerY, spinnerSize, spinnerSize);
    progressBar.setBounds (w / 2 - progressWidth / 2, spinnerY - progressHeight - 15, progressWidth, progressHeight);
}

void OverlayComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xBB333333));

    const juce::Rectangle<float> box ((float) (getWidth() / 2 - boxWidth / 2), (float) (getHeight() / 2 - boxHeight / 2),
                                      (float) boxWidth, (float) boxHeight);
    g.setColour (juce::Colour (0xBB000000));
    g.fillRoundedRectangle (box, 32.0f);

    g.setColour (juce::Colours::white);
    // The text keeps clear of the box's rounded edge; a long second line (an
    // error, a hint naming a menu item) wraps onto more lines rather than
    // being squeezed narrower.
    auto textArea = box.translated (0.0f, (float) -textLift).reduced ((float) textMargin, 0.0f).toNearestInt();
    g.setFont (juce::Font (firstLineHeight));
    g.drawFittedText (firstLine, textArea, juce::Justification::centred, 2);

    // The second line starts 35 pixels lower and may wrap onto 3 lines. A scale of 1.0 means it is
    // never squeezed.
    textArea.translate (0, 35);
    g.setFont (juce::Font (secondLineHeight));
    g.drawFittedText (secondLine, textArea, juce::Justification::centred, 3, 1.0f);

    if (focusPending)
    {
        focusPending = false;
        grabKeyboardFocus(); // nothing underneath keeps the keyboard while covered
    }
}

// --- Status per service state -------------------------------------------------------

OverlayStatus overlayStatusFor (int state, const juce::String& lastError, const juce::String& notConnectedHint,
                                bool builtInFirmware, const juce::String& idleNotice)
{
    using State = KarvellMk2EditorService::State;
    OverlayStatus status;

    // A state not listed leaves the text empty, so showOverlayStatus hides the veil.
    switch (state)
    {
        case State::NotConnected:
            status.text = "Not Connected";
            // The hint becomes the second line.
            if (notConnectedHint.isNotEmpty())
                status.text << "\n" << notConnectedHint;
            break;
        // Idle shows only the notice passed in; an empty notice hides the veil.
        case State::Idle: status.text = idleNotice; break;
        case State::Busy: status = { "Busy", true, false, false }; break;
        case State::Refreshing: status = { "Refreshing...", true, false, false }; break;
        case State::Sending: status = { "Sending...", true, false, false }; break;
        case State::Receiving: status = { "Receiving...", true, false, false }; break;
        // Restoring and BackingUp reuse the Sending and Receiving texts, with a different second
        // flag.
        case State::Restoring: status = { "Sending...", true, true, false }; break;
        case State::BackingUp: status = { "Receiving...", true, true, false }; break;
        case State::UpdatingFirmware: status = { "Updating FW...", true, true, false }; break;
        case State::WaitingForReconnect: status.text = "Update Complete\nPlease disconnect/reconnect power supply"; break;
        case State::FirmwareUpdateRequired:
            status.text = builtInFirmware ? "Firmware update required\nSelect 'Update Firmware' from the file menu"
                                          : "Firmware update required\nSelect 'Update Firmware from File' from the file menu";
            break;
        case State::Failed:
            // No dead end: the way out is on the next line (and "Reconnect" on the menu).
            status = { "Error:\n" + (lastError.isEmpty() ? juce::String() : lastError + "\n") + "Unplug the unit and plug it in again",
                       false, false, true };
            break;
        default: break;
    }
    return status;
}

void showOverlayStatus (iStatusDisplay& display, const OverlayStatus& status, double progress)
{
    // The veil appears only for non-empty text. States that show no progress pass -1, which hides
    // the bar.
    display.setOverlayVisible (status.text.isNotEmpty());
    display.setStatusText (status.text, status.isError);
    display.setBusy (status.busy);
    display.setProgress (status.showsProgress ? progress : -1.0);
}

} // namespace KarvellMk2
