/*
 * Hosts the main panel inside a ContentZoom scaler in a frameless, fixed-aspect resizable window.
 * The constructor derives size limits from the main display, reads stored bounds from the settings
 * file and places the window on a connected display; toggleMaximise switches between
 * maximisedBounds and the saved bounds. changingBounds marks the window's own bounds changes, so
 * that resized and moved neither leave the maximised state nor store bounds during them, and
 * constructed holds storing off until placement is done.
 */
#include "UI/ZoomWindow.h"

#include "UI/WindowPlacement.h"

namespace KarvellMk2
{

namespace
{

// The value that means "no position stored".
constexpr int noStoredPosition = -100;

} // namespace

//==============================================================================
ContentZoom::ContentZoom (juce::Component* componentToScale) : scaled (componentToScale)
{
    if (scaled != nullptr)
    {
        // The scaler starts at the panel's design size, so the content area has that size until
        // the window is resized.
        setSize (scaled->getWidth(), scaled->getHeight());
        addAndMakeVisible (scaled);
    }
}

void ContentZoom::resized()
{
    if (scaled == nullptr)
        return;

    // Either width at 0 or below counts as 1, so the scale never collapses
    // to a transform without an inverse.
    const int ownWidth = getWidth() > 0 ? getWidth() : 1;
    const int scaledWidth = scaled->getWidth() > 0 ? scaled->getWidth() : 1;
    // Example: a panel laid out 624 wide in a 936-wide holder gives s = 1.5; the height follows
    // from the same uniform scale.
    const auto s = (float) ((double) ownWidth / (double) scaledWidth);
    scaled->setTransform (juce::AffineTransform::scale (s, s));
}

//==============================================================================
ZoomWindow::ZoomWindow (const juce::String& title, juce::PropertiesFile* settingsFile, juce::Component* contentToOwn,
                        juce::Colour background, int defaultWidth, int defaultHeight, int minimumWidth, int minimumHeight)
    : juce::ResizableWindow (title, background, true),
      settings (settingsFile),
      content (contentToOwn)
{
    setUsingNativeTitleBar (false);
    setResizable (true, true);

    const auto userArea = mainDisplayUserArea();
    const int uw = userArea.getWidth();
    const int uh = userArea.getHeight();
    // At most twice the default size, capped by the main display: a default width of 624 on a
    // 1920-wide user area allows 1248, and on a 1000-wide one only 1000.
    const int maximumWidth = uw >= 2 * defaultWidth ? 2 * defaultWidth : uw;
    const int maximumHeight = uh >= 2 * defaultHeight ? 2 * defaultHeight : uh;
    // A zero or negative default height leaves baseAspect at 0, which skips the fixed aspect ratio
    // below.
    baseAspect = defaultHeight != 0 ? (double) defaultWidth / (double) defaultHeight : 0.0;
    screenAspect = uh != 0 ? (double) uw / (double) uh : 1.0;

    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    setBounds (getX(), getY(), defaultWidth, defaultHeight);
    if (baseAspect > 0.0)
        if (auto* constrainer = getConstrainer())
            constrainer->setFixedAspectRatio (baseAspect);

    // The window owns the scaler through setContentOwned and the panel through content; the scaler
    // only points at the panel.
    setContentOwned (new ContentZoom (content.get()), true);

    // Without a settings file, or without a stored position, the window is centred at the default
    // size.
    int x = noStoredPosition, y = noStoredPosition, w = defaultWidth, h = defaultHeight;
    if (settings != nullptr)
    {
        x = settings->getIntValue ("windowX", noStoredPosition);
        y = settings->getIntValue ("windowY", noStoredPosition);
        w = settings->getIntValue ("windowWidth", defaultWidth);
        h = settings->getIntValue ("windowHeight", defaultHeight);
        isMaximized = settings->getIntValue ("isMaximized", 0) != 0;
        if (isMaximized)
        {
            boundsBeforeMaximize.x = settings->getIntValue ("boundsBeforeMaximize_x", 0);
            boundsBeforeMaximize.y = settings->getIntValue ("boundsBeforeMaximize_y", 0);
            boundsBeforeMaximize.width = settings->getIntValue ("boundsBeforeMaximize_w", defaultWidth);
            boundsBeforeMaximize.height = settings->getIntValue ("boundsBeforeMaximize_h", defaultHeight);
        }
    }

    // What was stored is used where a connected display shows it: a monitor
    // unplugged since must not leave the window where nobody can reach it.
    const auto displays = connectedDisplays();
    // Raised so that the resized and moved calls made while placing neither clear isMaximized nor
    // write bounds back.
    changingBounds = true;
    if (x == noStoredPosition || y == noStoredPosition)
        centreWithSize (w, h);
    else if (isMaximized && ! displays.empty())
    {
        // Maximised again on the display that holds the window's centre.
        const juce::Rectangle<int> stored (x, y, w, h);
        // Not null, since the displays list was checked to be non-empty.
        const auto* display = displayNearest (displays, stored.getCentre());
        const auto area = display->user;
        const double aspect = area.getHeight() != 0 ? (double) area.getWidth() / area.getHeight() : 1.0;
        setBounds (maximisedBounds (area, stored, baseAspect, aspect));
        // The restore bounds are also brought onto a connected display, so restoring later cannot
        // land out of reach.
        const auto before = placeOnDisplays ({ boundsBeforeMaximize.x, boundsBeforeMaximize.y,
                                               boundsBeforeMaximize.width, boundsBeforeMaximize.height }, displays);
        boundsBeforeMaximize = { before.getX(), before.getY(), before.getWidth(), before.getHeight() };
    }
    else
        setBounds (placeOnDisplays ({ x, y, w, h }, displays));
    changingBounds = false;
    constructed = true;
}

ZoomWindow::~ZoomWindow()
{
    // Writes the final bounds and maximised state once more before the window goes.
    storeBounds();

    // The scaler goes first: it still holds the panel as its child.
    clearContentComponent();
    content.reset();
}

void ZoomWindow::storeBounds()
{
    if (settings == nullptr)
        return;
    // Kept as they change, so that an editor that is killed (or loses its
    // display) still reopens where the player left it.
    settings->setValue ("windowX", getX());
    settings->setValue ("windowY", getY());
    settings->setValue ("windowWidth", getWidth());
    settings->setValue ("windowHeight", getHeight());
    settings->setValue ("isMaximized", isMaximized ? 1 : 0);
    settings->setValue ("boundsBeforeMaximize_x", boundsBeforeMaximize.x);
    settings->setValue ("boundsBeforeMaximize_y", boundsBeforeMaximize.y);
    settings->setValue ("boundsBeforeMaximize_w", boundsBeforeMaximize.width);
    settings->setValue ("boundsBeforeMaximize_h", boundsBeforeMaximize.height);
}

juce::Rectangle<int> ZoomWindow::mainDisplayUserArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (const auto* primary = displays.getPrimaryDisplay())
        return primary->userArea;
    if (! displays.displays.isEmpty())
        return displays.displays.getReference (0).userArea;
    return {};
}

juce::Rectangle<int> ZoomWindow::maximisedBounds (juce::Rectangle<int> userArea, juce::Rectangle<int> current,
                                                  double baseAspectRatio, double screenAspectRatio)
{
    const int ux = userArea.getX(), uy = userArea.getY(), uw = userArea.getWidth(), uh = userArea.getHeight();

    int width, height;
    // Fills the limiting side of the user area and derives the other from the content's aspect
    // ratio. Example: a 1920 x 1040 user area (aspect about 1.85) and a base aspect of 624 / 890
    // (about 0.70) give height 1040 and width (int) (1040 * 0.701) = 729.
    if (baseAspectRatio > screenAspectRatio)
    {
        width = uw;
        height = (int) (uw / baseAspectRatio);
    }
    else
    {
        height = uh;
        width = (int) (uh * baseAspectRatio);
    }

    // Within the user area wherever it lies: a display left of or below the
    // main one has an offset.
    int x = current.getX(), y = current.getY();
    // Right and bottom are pulled in first, then left and top, so when the size exceeds the area
    // the top-left corner still stays inside it.
    if (x + width > ux + uw)
        x = ux + uw - width;
    if (y + height > uy + uh)
        y = uy + uh - height;
    if (x < ux)
        x = ux;
    if (y < uy)
        y = uy;

    return { x, y, width, height };
}

void ZoomWindow::toggleMaximise()
{
    const auto current = getBounds();
    auto userArea = mainDisplayUserArea();
    // Falls back to the main display when no display is reported at all.
    double aspect = screenAspect;
    const auto displays = connectedDisplays();
    if (const auto* display = displayNearest (displays, current.getCentre()))
    {
        userArea = display->user;
        aspect = userArea.getHeight() != 0 ? (double) userArea.getWidth() / userArea.getHeight() : 1.0;
    }

    changingBounds = true;
    isMaximized = ! isMaximized;

    if (isMaximized)
    {
        // The bounds to come back to are the ones held just before maximising.
        boundsBeforeMaximize = { current.getX(), current.getY(), current.getWidth(), current.getHeight() };
        setBounds (maximisedBounds (userArea, current, baseAspect, aspect));
    }
    else
    {
        setBounds (boundsBeforeMaximize.x, boundsBeforeMaximize.y, boundsBeforeMaximize.width, boundsBeforeMaximize.height);
    }

    changingBounds = false;
    // Stored here because the bounds changes above ran with changingBounds set and stored nothing.
    storeBounds();
}

void ZoomWindow::resized()
{
    // Only a resize the window did not make itself (the corner, the system)
    // leaves the maximised state.
    if (! changingBounds)
        isMaximized = false;

    juce::ResizableWindow::resized();
    // Storing waits for construction to finish, so the default bounds set early in the constructor
    // never overwrite the stored ones.
    if (constructed && ! changingBounds)
        storeBounds();
}

void ZoomWindow::moved()
{
    juce::ResizableWindow::moved();
    if (constructed && ! changingBounds)
        storeBounds();
}

void ZoomWindow::userTriedToCloseWindow()
{
    // Without onCloseRequest set, the window manager's close does nothing.
    if (onCloseRequest)
        onCloseRequest();
}

} // namespace KarvellMk2
